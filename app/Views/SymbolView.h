#pragma once

#include "Views/SymbolIcon.h"
#include "Widgets/ViewStyle.h"

#include <QWidget>

// A symbol drawn at a fixed size in one of the shared tones (or a fixed colour),
// with an optional opacity. The colour is resolved at paint time, so a theme switch
// redraws it correctly.
class SymbolView : public QWidget {
    Q_OBJECT
public:
    explicit SymbolView(Symbol symbol, int size, ViewStyle::Tone tone = ViewStyle::Tone::Secondary,
                        QWidget* parent = nullptr);

    void setSymbol(Symbol symbol);
    Symbol symbol() const { return symbol_; }
    void setTone(ViewStyle::Tone tone);
    ViewStyle::Tone tone() const { return tone_; }
    void setSymbolOpacity(qreal opacity);
    qreal symbolOpacity() const { return opacity_; }
    void setSymbolSize(int size);

    QSize sizeHint() const override { return QSize(size_, size_); }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Symbol symbol_;
    int size_;
    ViewStyle::Tone tone_;
    qreal opacity_ = 1.0;
};
