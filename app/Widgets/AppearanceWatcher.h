#pragma once

#include <QFont>
#include <QObject>

#include <functional>

class QWidget;

// Tells the widgets that style themselves when the application's palette (a theme switch)
// or font (the desktop's font setting) changed. Widgets that set a colour or font of their
// own keep it through Qt's propagation, so they listen here and set it anew.
class AppearanceWatcher : public QObject {
    Q_OBJECT
public:
    static AppearanceWatcher& instance();

    // Gives the widget the font that `make` builds from the application's font, now and
    // after every change of the application's font.
    static void keepFont(QWidget* widget, std::function<QFont(const QFont& applicationFont)> make);

Q_SIGNALS:
    void paletteChanged();
    void fontChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    AppearanceWatcher();
};
