#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QtGlobal>

#include <functional>

// The application's clock: every pause, time-out and countdown of the view models
// goes through a Scheduler so that tests can advance time instead of sleeping.
// Tasks always run later on the thread of the scheduler (the main thread), never
// inside the call that scheduled them, and only while their context object lives.
class Scheduler : public QObject {
    Q_OBJECT
public:
    using TaskId = quint64;

    explicit Scheduler(QObject* parent = nullptr) : QObject(parent) {}
    ~Scheduler() override = default;

    // Runs task after delayMs milliseconds (0: on the next turn of the event loop).
    virtual TaskId schedule(int delayMs, QObject* context, std::function<void()> task) = 0;
    // Drops a task that has not run yet; unknown or finished ids are ignored.
    virtual void cancel(TaskId id) = 0;
    // Monotonic milliseconds.
    virtual qint64 nowMs() const = 0;

    // The process-wide real-time scheduler.
    static Scheduler* system();
};

// Real time through QTimer.
class SystemScheduler final : public Scheduler {
    Q_OBJECT
public:
    explicit SystemScheduler(QObject* parent = nullptr);
    ~SystemScheduler() override;

    TaskId schedule(int delayMs, QObject* context, std::function<void()> task) override;
    void cancel(TaskId id) override;
    qint64 nowMs() const override;

private:
    TaskId nextId_ = 1;
    QHash<TaskId, QObject*> timers_;
};
