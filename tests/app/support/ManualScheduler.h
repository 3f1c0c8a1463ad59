#pragma once

#include "Services/Scheduler.h"

#include <QPointer>

#include <map>
#include <utility>

// A scheduler whose time only moves when a test says so. advanceBy() runs every task
// that falls due, in order of due time (then of scheduling), including tasks that
// the running tasks schedule within the window.
class ManualScheduler final : public Scheduler {
    Q_OBJECT
public:
    explicit ManualScheduler(QObject* parent = nullptr) : Scheduler(parent) {}

    TaskId schedule(int delayMs, QObject* context, std::function<void()> task) override;
    void cancel(TaskId id) override;
    qint64 nowMs() const override { return now_; }

    void advanceBy(qint64 ms);
    // Runs what is due now (tasks scheduled with delay 0).
    void runDue() { advanceBy(0); }
    int pendingCount() const { return static_cast<int>(tasks_.size()); }
    // Due time of the earliest pending task, or -1.
    qint64 nextDueMs() const;

private:
    struct Entry {
        qint64 due;
        QPointer<QObject> context;
        bool hasContext;
        std::function<void()> task;
    };
    qint64 now_ = 0;
    TaskId nextId_ = 1;
    std::map<TaskId, Entry> tasks_;
};
