/*
 * A fixed-size widget that paints one symbol through SymbolIcon::drawn, looking up its tone's
 * colour on every paint. The setters repaint only on a changed value, except setSymbolSize, which
 * always resizes and repaints.
 */
#include "Views/SymbolView.h"

#include <QPainter>

SymbolView::SymbolView(Symbol symbol, int size, ViewStyle::Tone tone, QWidget* parent)
    : QWidget(parent), symbol_(symbol), size_(size), tone_(tone) {
    setFixedSize(size, size);
}

void SymbolView::setSymbol(Symbol symbol) {
    if (symbol_ == symbol) return;
    symbol_ = symbol;
    update();
}

void SymbolView::setTone(ViewStyle::Tone tone) {
    if (tone_ == tone) return;
    tone_ = tone;
    update();
}

void SymbolView::setSymbolOpacity(qreal opacity) {
    if (qFuzzyCompare(opacity_, opacity)) return;
    opacity_ = opacity;
    update();
}

void SymbolView::setSymbolSize(int size) {
    size_ = size;
    setFixedSize(size, size);
    update();
}

void SymbolView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setOpacity(opacity_);
    // A fresh icon is built on each paint, so tone colour changes take effect, and the painter's
    // opacity dims the whole symbol.
    SymbolIcon::drawn(symbol_, ViewStyle::color(tone_, nullptr)).paint(&painter, rect());
}
