#pragma once

#include "Widgets/ViewStyle.h"

#include <QLabel>

// A label for text that comes from a key, the core or the string tables: always plain
// text (never markup), in one of the shared text styles and tones. The tone colour is
// taken again whenever the application's palette changes (theme switch).
class ToneLabel : public QLabel {
    Q_OBJECT
public:
    explicit ToneLabel(ViewStyle::TextStyle style = ViewStyle::TextStyle::Body,
                       ViewStyle::Tone tone = ViewStyle::Tone::Primary, QWidget* parent = nullptr);

    void setTone(ViewStyle::Tone tone);
    ViewStyle::Tone tone() const { return tone_; }
    void setTextStyle(ViewStyle::TextStyle style);

protected:
    void changeEvent(QEvent* event) override;

private:
    void applyTone();
    void applyFont();

    ViewStyle::TextStyle style_;
    ViewStyle::Tone tone_;
    bool applying_ = false;
};
