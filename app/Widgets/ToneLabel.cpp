#include "Widgets/ToneLabel.h"

#include "Widgets/AppearanceWatcher.h"

#include <QApplication>
#include <QEvent>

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

void ToneLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (applying_) return;
    if (event->type() == QEvent::ApplicationPaletteChange || event->type() == QEvent::StyleChange)
        applyTone();
}

void ToneLabel::applyTone() {
    applying_ = true;
    QPalette pal = QApplication::palette();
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
