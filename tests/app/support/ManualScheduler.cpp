/*
 * Keeps tasks in a map ordered by id, each with an absolute due time on a clock that only
 * advanceBy moves. advanceBy repeatedly takes the earliest task due inside the window; on equal
 * due times the lower id wins. Each task is removed before it runs, so it may schedule or cancel
 * others.
 */
#include "ManualScheduler.h"

Scheduler::TaskId ManualScheduler::schedule(int delayMs, QObject* context, std::function<void()> task) {
    const TaskId id = nextId_++;
    tasks_.emplace(
        id, Entry{now_ + qMax(0, delayMs), QPointer<QObject>(context), context != nullptr, std::move(task)});
    return id;
}

void ManualScheduler::cancel(TaskId id) {
    tasks_.erase(id);
}

qint64 ManualScheduler::nextDueMs() const {
    qint64 best = -1;
    for (const auto& [id, entry] : tasks_)
        if (best < 0 || entry.due < best) best = entry.due;
    return best;
}

void ManualScheduler::advanceBy(qint64 ms) {
    const qint64 end = now_ + qMax<qint64>(0, ms);
    for (;;) {
        auto next = tasks_.end();
        for (auto it = tasks_.begin(); it != tasks_.end(); ++it)
            if (it->second.due <= end && (next == tasks_.end() || it->second.due < next->second.due))
                next = it;
        if (next == tasks_.end()) break;
        Entry entry = std::move(next->second);
        tasks_.erase(next);
        now_ = qMax(now_, entry.due);
        // A task whose context object has been destroyed is dropped without running.
        if (entry.hasContext && entry.context.isNull()) continue;
        entry.task();
    }
    now_ = end;
}
