#include "Widgets/ToneLabel.h"

#include "Widgets/PaletteWatcher.h"

#include <QApplication>
#include <QEvent>

ToneLabel::ToneLabel(ViewStyle::TextStyle style, ViewStyle::Tone tone, QWidget* parent)
    : QLabel(parent), style_(style), tone_(tone) {
    setTextFormat(Qt::PlainText);
    setTextInteractionFlags(Qt::NoTextInteraction);
    applyFont();
    applyTone();
    connect(&PaletteWatcher::instance(), &PaletteWatcher::paletteChanged, this, &ToneLabel::applyTone);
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

void ToneLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (applying_) return;
    if (event->type() == QEvent::ApplicationPaletteChange || event->type() == QEvent::StyleChange)
        applyTone();
    if (event->type() == QEvent::ApplicationFontChange) applyFont();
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
    setFont(ViewStyle::font(style_, QApplication::font()));
    applying_ = false;
}
