#pragma once

#include <QObject>

// Tells the widgets that colour themselves when the application's palette changed (a
// theme switch). Widgets that set a colour of their own keep it through Qt's palette
// propagation, so they listen here and set it anew.
class PaletteWatcher : public QObject {
    Q_OBJECT
public:
    static PaletteWatcher& instance();

Q_SIGNALS:
    void paletteChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    PaletteWatcher();
};
