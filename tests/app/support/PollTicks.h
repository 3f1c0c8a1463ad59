#pragma once

#include "FakeCoreBridge.h"
#include "ManualScheduler.h"

#include <QList>

#include <algorithm>

#include <gtest/gtest.h>

// The poll ticks of a watching DeviceListViewModel on a FakeCoreBridge and a ManualScheduler,
// answered as the core answers them: the manifest gives the rows without opening a key (a key no
// listing has read comes unchecked), and a full listing a tick starts gives them as read.

// Answers the oldest pending manifest with rows, and a full listing it starts; false when no
// manifest is pending.
inline bool answerPoll(FakeCoreBridge& bridge, const QList<DeviceRow>& rows) {
    if (bridge.pendingCountOf(FakeCoreBridge::Op::enumerateManifest) == 0) return false;
    QList<DeviceRow> manifest = rows;
    for (DeviceRow& row : manifest) row.probePending = true;
    const int listingsBefore = bridge.countOf(FakeCoreBridge::Op::enumerateDevices);
    bridge.completeOldest(FakeCoreBridge::Op::enumerateManifest, manifest);
    drainPostedEvents();
    if (bridge.countOf(FakeCoreBridge::Op::enumerateDevices) > listingsBefore) {
        bridge.completeLatest(FakeCoreBridge::Op::enumerateDevices, rows);
        drainPostedEvents();
    }
    return true;
}

// The clock runs to the next poll tick, which answers rows.
inline void nextPoll(FakeCoreBridge& bridge, ManualScheduler& scheduler, const QList<DeviceRow>& rows) {
    for (int waited = 0; bridge.pendingCountOf(FakeCoreBridge::Op::enumerateManifest) == 0; waited += 50) {
        if (waited >= 10000) {
            QStringList pending;
            for (const auto& call : bridge.pending()) pending << QString::number(int(call.op)) + call.path;
            FAIL() << "no poll tick; pending: " << pending.join(QLatin1Char(' ')).toStdString() << " tasks "
                   << scheduler.pendingCount() << " next " << scheduler.nextDueMs() << " now "
                   << scheduler.nowMs();
        }
        scheduler.advanceBy(50);
        drainPostedEvents();
    }
    answerPoll(bridge, rows);
}

// The clock moves on by ms; the poll ticks meanwhile answer rows.
inline void pollFor(FakeCoreBridge& bridge, ManualScheduler& scheduler, qint64 ms,
                    const QList<DeviceRow>& rows) {
    for (qint64 left = ms; left > 0;) {
        const qint64 step = std::min<qint64>(left, 50);
        scheduler.advanceBy(step);
        left -= step;
        drainPostedEvents();
        while (answerPoll(bridge, rows)) {
        }
    }
}
