#pragma once

#include <QMetaObject>
#include <QObject>

#include <functional>
#include <utility>

// Completion callback of an asynchronous view-model operation. It is always posted to
// the event loop of the view model's thread (the main thread), never run inside the
// call that started the operation, and dropped when the view model is gone.
using Completion = std::function<void()>;

inline void postCompletion(QObject* context, Completion done) {
    if (!done) return;
    QMetaObject::invokeMethod(
        context, [done = std::move(done)] { done(); }, Qt::QueuedConnection);
}
