/*
 * Shared style functions for the views. They derive text styles from a base font, and tone and
 * surface colours from a widget's palette, or from the application's palette when no widget is
 * given. They also back an icon with a light rounded shape when its main colour contrasts too
 * little with the background. Dark or light is judged from the Window colour's lightness, below
 * 0.5 counting as dark, and status colours come from the theme manager for that theme.
 */
#include "Widgets/ViewStyle.h"

#include "Theme/ThemeManager.h"

#include <QApplication>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QWidget>

#include <cmath>
#include <tuple>
#include <utility>

namespace ViewStyle {

namespace {

QPalette paletteOf(const QWidget* widget) {
    return widget ? widget->palette() : QApplication::palette();
}

}  // namespace

QFont font(TextStyle style, const QFont& base) {
    QFont f = base;
    // A font sized in pixels reports a point size of -1; 10 points is then the base, so Title3
    // becomes 14 points.
    const qreal size = base.pointSizeF() > 0 ? base.pointSizeF() : 10.0;
    switch (style) {
        case TextStyle::Body:
            break;
        case TextStyle::Title3:
            f.setPointSizeF(size * 1.4);
            f.setWeight(QFont::DemiBold);
            break;
        case TextStyle::Headline:
            f.setPointSizeF(size * 1.1);
            f.setWeight(QFont::DemiBold);
            break;
        case TextStyle::Callout:
            f.setPointSizeF(size * 0.92);
            break;
        case TextStyle::Caption:
            f.setPointSizeF(size * 0.82);
            break;
        case TextStyle::LargeNumber:
            f.setPointSizeF(size * 2.6);
            f.setWeight(QFont::DemiBold);
            f.setStyleHint(QFont::SansSerif);
            break;
    }
    return f;
}

QFont monospacedDigits(const QFont& font) {
    QFont f = font;
    f.setStyleHint(QFont::Monospace);
    // Families are tried in order, the generic monospace last; the style hint helps when none of
    // them is installed.
    f.setFamilies({QStringLiteral("DejaVu Sans Mono"), QStringLiteral("Noto Sans Mono"),
                   QStringLiteral("Liberation Mono"), QStringLiteral("monospace")});
    return f;
}

QFont demiBold(const QFont& font) {
    QFont f = font;
    f.setWeight(QFont::DemiBold);
    return f;
}

bool isDark(const QWidget* widget) {
    return paletteOf(widget).color(QPalette::Window).lightnessF() < 0.5;
}

double contrast(const QColor& a, const QColor& b) {
    const auto luminance = [](const QColor& c) {
        const auto linear = [](qreal v) {
            // The ratio runs from 1 for equal colours to 21 for black against white: (1 + 0.05) /
            // (0 + 0.05).
            return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    return (qMax(la, lb) + 0.05) / (qMin(la, lb) + 0.05);
}

QColor mainColour(const QImage& image) {
    QHash<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) == 255) ++counts[image.pixel(x, y)];
    QRgb most = 0;
    int seen = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > seen) std::tie(most, seen) = std::pair(it.key(), it.value());
    return QColor::fromRgb(most);
}

QColor over(const QColor& top, const QColor& bottom) {
    // Blends top onto bottom by top's alpha, giving an opaque result; white at alpha 0.5 over
    // black gives grey at 0.5 in each channel.
    const qreal a = top.alphaF();
    return QColor::fromRgbF(top.redF() * a + bottom.redF() * (1 - a),
                            top.greenF() * a + bottom.greenF() * (1 - a),
                            top.blueF() * a + bottom.blueF() * (1 - a));
}

namespace {

// The part of an image that is not transparent, in its device pixels.
QRect visibleBounds(const QImage& image) {
    QRect bounds;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) > 0) bounds |= QRect(x, y, 1, 1);
    return bounds;
}

}  // namespace

QPixmap standingOut(const QPixmap& image, int side, qreal ratio, const QColor& background) {
    const QImage pixels = image.toImage().convertToFormat(QImage::Format_ARGB32);
    // A contrast of 3 or more leaves the icon as it is.
    if (contrast(mainColour(pixels), background) >= 3.0) return image;
    constexpr qreal inset = 2;
    constexpr qreal padding = 2;
    QPixmap backed(QSize(side, side) * ratio);
    backed.setDevicePixelRatio(ratio);
    backed.fill(Qt::transparent);
    QPainter painter(&backed);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    const QRectF target(inset, inset, side - 2 * inset, side - 2 * inset);
    const QRectF visible = visibleBounds(pixels);
    // Image pixels to target points: a 64-pixel-wide image on a 32-point side gives a target width
    // of 28 and a scale of 0.4375.
    const qreal scale = target.width() / image.width();
    // The shape wraps only the visible part of the icon, widened by 2 points on each side and
    // clipped to the pixmap.
    const QRectF shape = QRectF(target.topLeft() + visible.topLeft() * scale, visible.size() * scale)
                             .adjusted(-padding, -padding, padding, padding)
                             .intersected(QRectF(0, 0, side, side));
    painter.setPen(Qt::NoPen);
    // The backing is the light theme's window colour made darker by 10 %, whatever the current
    // theme.
    painter.setBrush(ThemeManager::palette(ThemeManager::Theme::light).color(QPalette::Window).darker(110));
    const qreal radius = qMin(6.0, side / 5.0);
    painter.drawRoundedRect(shape, radius, radius);
    painter.drawPixmap(target, image, QRectF(image.rect()));
    return backed;
}

QColor color(Tone tone, const QWidget* widget) {
    const QPalette pal = paletteOf(widget);
    // Same lightness rule as isDark, read from the same palette.
    const auto theme = pal.color(QPalette::Window).lightnessF() < 0.5 ? ThemeManager::Theme::dark
                                                                      : ThemeManager::Theme::light;
    QColor text = pal.color(QPalette::WindowText);
    switch (tone) {
        case Tone::Primary:
            return text;
        case Tone::Secondary:
            text.setAlphaF(0.70);
            return text;
        case Tone::Tertiary:
            text.setAlphaF(0.64);
            return text;
        case Tone::Red:
            return ThemeManager::statusColours(theme).red;
        case Tone::Green:
            return ThemeManager::statusColours(theme).green;
        case Tone::Orange:
            return ThemeManager::statusColours(theme).orange;
        case Tone::Accent:
            // The link colour: the selection colour is too dark for text on dark cards.
            return pal.color(QPalette::Link);
    }
    return text;
}

QColor cardBackground(const QWidget* widget) {
    const QPalette pal = paletteOf(widget);
    // On dark palettes cards are lighter than the window (135 %); on light ones they take the Base
    // colour.
    return isDark(widget) ? pal.color(QPalette::Window).lighter(135) : pal.color(QPalette::Base);
}

QColor cardBorder(const QWidget* widget) {
    QColor c = paletteOf(widget).color(QPalette::WindowText);
    c.setAlphaF(isDark(widget) ? 0.14 : 0.10);
    return c;
}

QColor separator(const QWidget* widget) {
    QColor c = paletteOf(widget).color(QPalette::WindowText);
    c.setAlphaF(isDark(widget) ? 0.18 : 0.13);
    return c;
}

QColor sidebarBackground(const QWidget* widget) {
    const QColor window = paletteOf(widget).color(QPalette::Window);
    // The sidebar is darker than the window in both themes, more so in dark (118 against 104).
    return isDark(widget) ? window.darker(118) : window.darker(104);
}

QColor statusBarBackground(const QWidget* widget) {
    const QColor window = paletteOf(widget).color(QPalette::Window);
    // Unlike the sidebar, the status bar is a little lighter than the window in dark themes.
    return isDark(widget) ? window.lighter(112) : window.darker(103);
}

QColor selectedSecondary(const QWidget* widget) {
    QColor c = paletteOf(widget).color(QPalette::HighlightedText);
    c.setAlphaF(0.94);
    return c;
}

}  // namespace ViewStyle
