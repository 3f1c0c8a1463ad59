/*
 * Runs delayed tasks on one-shot precise QTimers that the scheduler owns, each kept in timers_
 * under a new id so cancel() can find it. When a timer fires, it removes its entry from the map,
 * skips the task if its context object has died, and is deleted later rather than inside its own
 * timeout signal.
 */
#include "Services/Scheduler.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHash>
#include <QTimer>

Scheduler* Scheduler::system() {
    static SystemScheduler* instance = new SystemScheduler(QCoreApplication::instance());
    return instance;
}

SystemScheduler::SystemScheduler(QObject* parent) : Scheduler(parent) {}

SystemScheduler::~SystemScheduler() {
    for (QObject* timer : std::as_const(timers_)) delete timer;
}

Scheduler::TaskId SystemScheduler::schedule(int delayMs, QObject* context, std::function<void()> task) {
    const TaskId id = nextId_++;
    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    QPointer<QObject> guard(context);
    const bool hasContext = context != nullptr;
    connect(timer, &QTimer::timeout, this, [this, id, guard, hasContext, task = std::move(task)]() {
        if (QObject* t = timers_.take(id)) t->deleteLater();
        // A null context always runs the task; only a context that existed and is now destroyed
        // skips it.
        if (hasContext && guard.isNull()) return;
        task();
    });
    timers_.insert(id, timer);
    timer->start(qMax(0, delayMs));
    return id;
}

void SystemScheduler::cancel(TaskId id) {
    if (QObject* timer = timers_.take(id)) {
        static_cast<QTimer*>(timer)->stop();
        timer->deleteLater();
    }
}

qint64 SystemScheduler::nowMs() const {
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return clock.elapsed();
}
