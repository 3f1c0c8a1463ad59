/*
 * One application-wide object, parented to the application, filters the application's events and
 * emits paletteChanged for each palette change; the event itself passes on unchanged.
 */
#include "Widgets/PaletteWatcher.h"

#include <QCoreApplication>
#include <QEvent>

PaletteWatcher::PaletteWatcher() : QObject(QCoreApplication::instance()) {
    QCoreApplication::instance()->installEventFilter(this);
}

PaletteWatcher& PaletteWatcher::instance() {
    static PaletteWatcher* const watcher = new PaletteWatcher();
    return *watcher;
}

bool PaletteWatcher::eventFilter(QObject* watched, QEvent* event) {
    if (watched == QCoreApplication::instance() && event->type() == QEvent::ApplicationPaletteChange)
        Q_EMIT paletteChanged();
    return QObject::eventFilter(watched, event);
}
