/*
 * Plain-text label whose palette and font are rebuilt from the shared style. applyTone sets the
 * tone colour over the application palette, and applyFont builds the style's font from the
 * application font, then runs the optional adjustment. Both run at construction and again on the
 * watcher's signals. With an elide mode set, paintEvent draws a shortened text itself when the
 * text does not fit, event shows the whole text as a tooltip, and minimumSizeHint lets the label
 * shrink to a few characters.
 */
#include "Widgets/ToneLabel.h"

#include "Widgets/AppearanceWatcher.h"

#include <QApplication>
#include <QEvent>
#include <QHelpEvent>
#include <QPainter>
#include <QStyle>
#include <QToolTip>

#include <utility>

ToneLabel::ToneLabel(ViewStyle::TextStyle style, ViewStyle::Tone tone, QWidget* parent)
    : QLabel(parent), style_(style), tone_(tone) {
    setTextFormat(Qt::PlainText);
    setTextInteractionFlags(Qt::NoTextInteraction);
    applyFont();
    applyTone();
    connect(&AppearanceWatcher::instance(), &AppearanceWatcher::paletteChanged, this, &ToneLabel::applyTone);
    connect(&AppearanceWatcher::instance(), &AppearanceWatcher::fontChanged, this, &ToneLabel::applyFont);
}

void ToneLabel::setTone(ViewStyle::Tone tone) {
    // The same tone returns early and spares a palette reset.
    if (tone == tone_) return;
    tone_ = tone;
    applyTone();
}

void ToneLabel::setTextStyle(ViewStyle::TextStyle style) {
    style_ = style;
    applyFont();
}

void ToneLabel::setFontAdjustment(std::function<QFont(QFont)> adjust) {
    adjustFont_ = std::move(adjust);
    applyFont();
}

void ToneLabel::setElideMode(Qt::TextElideMode mode, int keptWidth) {
    elideMode_ = mode;
    keptWidth_ = keptWidth;
    // Eliding works on one line, so word wrap is turned off.
    if (mode != Qt::ElideNone) setWordWrap(false);
    updateGeometry();
    update();
}

bool ToneLabel::isElided() const {
    return elideMode_ != Qt::ElideNone &&
           fontMetrics().horizontalAdvance(text()) > contentsRect().width() - 2 * margin();
}

QSize ToneLabel::minimumSizeHint() const {
    const QSize whole = QLabel::minimumSizeHint();
    if (elideMode_ == Qt::ElideNone) return whole;
    // Room for what it keeps (a few characters and the ellipsis); the rest is given when there
    // is room.
    const QMargins margins = contentsMargins();
    const int kept =
        keptWidth_ > 0 ? keptWidth_ : fontMetrics().horizontalAdvance(QStringLiteral("MMM\u2026"));
    // For example, a kept width of 40 with contents margins of 2 on each side and margin() 0 gives
    // 44; a text narrower than that keeps its whole width.
    const int few = kept + margins.left() + margins.right() + 2 * margin();
    return {qMin(whole.width(), few), whole.height()};
}

bool ToneLabel::event(QEvent* event) {
    // An explicit tooltip wins; otherwise only an elided text gets one.
    if (event->type() == QEvent::ToolTip && toolTip().isEmpty() && isElided()) {
        QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), text(), this);
        return true;
    }
    return QLabel::event(event);
}

void ToneLabel::paintEvent(QPaintEvent* event) {
    if (elideMode_ == Qt::ElideNone || !isElided()) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    drawFrame(&painter);
    const QRect area = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    const QString shown = fontMetrics().elidedText(text(), elideMode_, area.width());
    style()->drawItemText(&painter, area, QStyle::visualAlignment(layoutDirection(), alignment()), palette(),
                          isEnabled(), shown, foregroundRole());
}

void ToneLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    // Change events that arrive while applyTone or applyFont is setting the palette or font are
    // ignored, so the label does not restyle itself from within.
    if (applying_) return;
    if (event->type() == QEvent::ApplicationPaletteChange || event->type() == QEvent::StyleChange)
        applyTone();
}

void ToneLabel::applyTone() {
    applying_ = true;
    QPalette pal = QApplication::palette();
    // The colour is taken from the application palette (nullptr), not from the label's own
    // palette, which this call replaces.
    pal.setColor(QPalette::WindowText, ViewStyle::color(tone_, nullptr));
    pal.setColor(QPalette::Text, ViewStyle::color(tone_, nullptr));
    setPalette(pal);
    applying_ = false;
}

void ToneLabel::applyFont() {
    applying_ = true;
    const QFont styled = ViewStyle::font(style_, QApplication::font());
    setFont(adjustFont_ ? adjustFont_(styled) : styled);
    applying_ = false;
}
