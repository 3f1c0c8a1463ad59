/*
 * One application-wide watcher, parented to the application object, filters the application's own
 * events and turns palette and font changes into signals. keepFont applies a font now and applies
 * it again on each fontChanged.
 */
#include "Widgets/AppearanceWatcher.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>

#include <utility>

AppearanceWatcher::AppearanceWatcher() : QObject(QCoreApplication::instance()) {
    QCoreApplication::instance()->installEventFilter(this);
}

AppearanceWatcher& AppearanceWatcher::instance() {
    static AppearanceWatcher* const watcher = new AppearanceWatcher();
    return *watcher;
}

void AppearanceWatcher::keepFont(QWidget* widget, std::function<QFont(const QFont&)> make) {
    widget->setFont(make(QApplication::font()));
    connect(&instance(), &AppearanceWatcher::fontChanged, widget,
            [widget, make = std::move(make)] { widget->setFont(make(QApplication::font())); });
}

bool AppearanceWatcher::eventFilter(QObject* watched, QEvent* event) {
    if (watched == QCoreApplication::instance()) {
        if (event->type() == QEvent::ApplicationPaletteChange) Q_EMIT paletteChanged();
        if (event->type() == QEvent::ApplicationFontChange) Q_EMIT fontChanged();
    }
    return QObject::eventFilter(watched, event);
}
