#pragma once

#include "Widgets/ViewStyle.h"

#include <QLabel>

#include <functional>

// A label for text that comes from a key, the core or the string tables: always plain
// text (never markup), in one of the shared text styles and tones. The tone colour is
// taken again whenever the application's palette changes (theme switch), the font
// whenever the application's font changes (the desktop's font setting).
class ToneLabel : public QLabel {
    Q_OBJECT
public:
    explicit ToneLabel(ViewStyle::TextStyle style = ViewStyle::TextStyle::Body,
                       ViewStyle::Tone tone = ViewStyle::Tone::Primary, QWidget* parent = nullptr);

    void setTone(ViewStyle::Tone tone);
    ViewStyle::Tone tone() const { return tone_; }
    void setTextStyle(ViewStyle::TextStyle style);
    // Changes the style's font for this label (a size of its own, digits of equal width),
    // now and after every change of the application's font.
    void setFontAdjustment(std::function<QFont(QFont)> adjust);
    // One line that gives way to its neighbours: shortened with an ellipsis where the width
    // it gets is too small, the whole text then in its tooltip; it keeps at least `keptWidth`
    // points (a few characters when 0; the whole text when shorter). Qt::ElideNone (the
    // default) shows the text whole and takes the room it needs.
    void setElideMode(Qt::TextElideMode mode, int keptWidth = 0);
    // True while the text does not fit and shows shortened.
    bool isElided() const;

    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void applyTone();
    void applyFont();

    ViewStyle::TextStyle style_;
    ViewStyle::Tone tone_;
    std::function<QFont(QFont)> adjustFont_;
    Qt::TextElideMode elideMode_ = Qt::ElideNone;
    int keptWidth_ = 0;
    bool applying_ = false;
};
