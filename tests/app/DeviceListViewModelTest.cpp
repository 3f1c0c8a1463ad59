#include "FakeCoreBridge.h"
#include "ManualScheduler.h"
#include "ViewModels/DeviceListViewModel.h"

#include <QGuiApplication>
#include <QSignalSpy>

#include <functional>

#include <gtest/gtest.h>

using Op = FakeCoreBridge::Op;
using KeyCheck = DeviceListViewModel::KeyCheck;

namespace {

DeviceRow manifestRow(const QString& path, std::optional<bool> kestuPending) {
    DeviceRow row = FakeCoreBridge::device(path);
    row.displayName = QStringLiteral("manifest ") + path;
    row.kestuPending = kestuPending;
    return row;
}

// A device list of a table's case: listed once with rows, the key selected, and watching.
struct WatchedList {
    WatchedList(bool active, const QList<DeviceRow>& rows, const std::optional<QString>& selected = {}) {
        list.setActiveStateProbe([active] { return active; });
        list.refresh();
        bridge.completeOldest(Op::enumerateDevices, rows);
        if (selected) list.setSelectedDeviceID(selected);
        list.startWatching();
    }
    ~WatchedList() { list.stopWatching(); }
    // Ends the running pause; the tick's manifest answers these rows.
    void tick(const QList<DeviceRow>& manifest) {
        scheduler.advanceBy(list.currentIntervalMs());
        bridge.completeOldest(Op::enumerateManifest, manifest);
    }

    FakeCoreBridge bridge;
    ManualScheduler scheduler;
    DeviceListViewModel list{&bridge, &scheduler};
};

class DeviceListViewModelTest : public ::testing::Test {
protected:
    DeviceListViewModelTest() {
        vm.setActiveStateProbe([this] { return active; });
    }
    ~DeviceListViewModelTest() override { vm.stopWatching(); }

    // Lists the given keys through an explicit refresh.
    void listed(const QList<DeviceRow>& rows) {
        vm.refresh();
        bridge.completeOldest(Op::enumerateDevices, rows);
        drainPostedEvents();
    }
    // Runs the poll loop up to the end of the next pause: a manifest call is then pending.
    void toNextTick() { scheduler.advanceBy(vm.currentIntervalMs()); }
    static void setApplicationState(Qt::ApplicationState state) {
        Q_EMIT qGuiApp->applicationStateChanged(state);
    }

    bool active = true;
    FakeCoreBridge bridge;
    ManualScheduler scheduler;
    DeviceListViewModel vm{&bridge, &scheduler};
};

TEST_F(DeviceListViewModelTest, RefreshListsKeysAndClearsASelectionThatWentAway) {
    listed(devicesAt({"a", "b"}));
    vm.setSelectedDeviceID(QStringLiteral("b"));
    ASSERT_EQ(vm.selectedDevice()->path, "b");

    Awaited refresh;
    QSignalSpy busy(&vm, &DeviceListViewModel::isBusyChanged);
    vm.refresh(refresh.callback());
    EXPECT_TRUE(vm.isBusy());
    bridge.completeOldest(Op::enumerateDevices, devicesAt({"a"}));
    EXPECT_FALSE(refresh.finished) << "the completion is posted, not run inside the bridge's answer";
    drainPostedEvents();
    EXPECT_TRUE(refresh.finished);
    EXPECT_FALSE(vm.isBusy());
    EXPECT_EQ(busy.count(), 2);
    EXPECT_EQ(pathsOf(vm.devices()), QStringList{"a"});
    EXPECT_FALSE(vm.selectedDeviceID().has_value());
    EXPECT_FALSE(vm.selectedDevice().has_value());
}

TEST_F(DeviceListViewModelTest, AFailedListingEmptiesTheList) {
    listed(devicesAt({"a"}));
    vm.setSelectedDeviceID(QStringLiteral("a"));
    vm.refresh();
    bridge.completeOldestWithoutAnswer(Op::enumerateDevices);
    EXPECT_TRUE(vm.devices().isEmpty());
    EXPECT_FALSE(vm.selectedDeviceID().has_value());
}

TEST_F(DeviceListViewModelTest, RefreshIsNotHeldBackBySuspension) {
    vm.suspendPolling();
    vm.refresh();
    EXPECT_EQ(bridge.pendingCountOf(Op::enumerateDevices), 1);
}

// A listing already under way when listings are held (it opens a key that hangs, for seconds) does
// not hold back the manifest: a key plugged in meanwhile is listed at the next tick. The listing,
// answering later, brings what it read of the keys still listed and nothing else: a key it saw that
// the manifest since showed gone stays gone, a key plugged in since stays listed, and the plug-in
// time of new keys stays that of the manifest that showed them.
TEST_F(DeviceListViewModelTest, HeldListingsLetTheManifestPassAListingUnderWay) {
    QList<DeviceRow> rows = devicesAt({"a", "h"});
    rows[1].probePending = true;
    listed(rows);
    vm.startWatching();
    scheduler.advanceBy(DeviceListViewModel::probeRetryCapMs);  // the unread key is due again
    bridge.completeOldest(Op::enumerateManifest, devicesAt({"a", "h"}));
    ASSERT_EQ(bridge.pendingCountOf(Op::enumerateDevices), 1);
    QSignalSpy inFlight(&vm, &DeviceListViewModel::isListingInFlightChanged);
    EXPECT_TRUE(vm.isListingInFlight());

    // The listing waits on the hung key for seconds, and no manifest is asked meanwhile.
    scheduler.advanceBy(4000);
    ASSERT_EQ(bridge.pendingCountOf(Op::enumerateManifest), 0);

    // Held: a manifest is asked at once, so that what is plugged in from now on is told from what
    // was by a manifest of now, not of before the listing.
    vm.setFastPolling(true);
    const qint64 asked = scheduler.nowMs();
    vm.holdListings();
    ASSERT_EQ(bridge.pendingCountOf(Op::enumerateManifest), 1) << "the manifest waits behind the listing";
    bridge.completeOldest(Op::enumerateManifest, devicesAt({"a", "h"}));
    // The key pulled out and plugged in again within the next second, seen in one manifest.
    toNextTick();
    QList<DeviceRow> plugged = devicesAt({"h", "n"});
    for (DeviceRow& row : plugged) row.probePending = true;  // as every manifest row
    bridge.completeOldest(Op::enumerateManifest, plugged);
    EXPECT_EQ(pathsOf(vm.devices()), (QStringList{"h", "n"}));
    EXPECT_EQ(vm.newKeysPluggedInAfterMs(), asked) << "the plug-in counted from before the listing";
    EXPECT_EQ(bridge.pendingCountOf(Op::enumerateDevices), 1) << "a listing started during the hold";

    QList<DeviceRow> read = devicesAt({"a", "h"});
    read[1].hasPin = true;
    bridge.completeOldest(Op::enumerateDevices, read);
    EXPECT_FALSE(vm.isListingInFlight());
    EXPECT_EQ(inFlight.count(), 1);
    EXPECT_EQ(pathsOf(vm.devices()), (QStringList{"h", "n"}));
    EXPECT_TRUE(vm.devices()[0].hasPin) << "what the listing read of a key still listed";
    EXPECT_EQ(vm.newKeysPluggedInAfterMs(), asked);
    EXPECT_EQ(vm.keyCheck(QStringLiteral("n")), KeyCheck::checking);
    toNextTick();
    EXPECT_EQ(bridge.pendingCountOf(Op::enumerateManifest), 1) << "the loop goes on";
}

// A refresh waits while a poll tick is in flight, and while a guided reset holds listings (from the
// unplug until its reset has answered: a listing opens every key, and a hung key beside the key
// under reset keeps it for seconds); it lists once that has ended.
TEST(DeviceListRefresh, WaitsWhileATickRunsOrListingsAreHeld) {
    const struct {
        const char* name;
        std::function<void(WatchedList&)> hold;
        std::function<void(WatchedList&)> release;
    } cases[] = {
        {"a tick runs",
         [](WatchedList& w) {
             w.scheduler.advanceBy(w.list.currentIntervalMs());
             ASSERT_EQ(w.bridge.pendingCountOf(Op::enumerateManifest), 1);
         },
         [](WatchedList& w) { w.bridge.completeOldest(Op::enumerateManifest, devicesAt({"a"})); }},
        {"listings are held",
         [](WatchedList& w) {
             w.list.stopWatching();
             QSignalSpy held(&w.list, &DeviceListViewModel::areListingsHeldChanged);
             w.list.holdListings();
             EXPECT_TRUE(w.list.areListingsHeld());
             EXPECT_EQ(held.count(), 1);
         },
         [](WatchedList& w) {
             QSignalSpy held(&w.list, &DeviceListViewModel::areListingsHeldChanged);
             w.list.releaseListings();
             EXPECT_FALSE(w.list.areListingsHeld());
             EXPECT_EQ(held.count(), 1);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WatchedList w(true, devicesAt({"a"}));
        c.hold(w);
        Awaited refresh;
        w.list.refresh(refresh.callback());
        EXPECT_TRUE(w.list.isBusy());
        w.scheduler.advanceBy(DeviceListViewModel::refreshWaitMs * 3);
        EXPECT_EQ(w.bridge.pendingCountOf(Op::enumerateDevices), 0) << "a refresh listed meanwhile";
        EXPECT_TRUE(w.list.isBusy());

        c.release(w);
        w.scheduler.advanceBy(DeviceListViewModel::refreshWaitMs);
        ASSERT_EQ(w.bridge.pendingCountOf(Op::enumerateDevices), 1);
        w.bridge.completeOldest(Op::enumerateDevices, devicesAt({"a", "b"}));
        drainPostedEvents();
        EXPECT_TRUE(refresh.finished);
        EXPECT_FALSE(w.list.isBusy());
        EXPECT_EQ(pathsOf(w.list.devices()), (QStringList{"a", "b"}));
    }
}

TEST_F(DeviceListViewModelTest, ActiveTicksListFullyOnlyWhenTheSetOfKeysChanged) {
    struct Case {
        const char* name;
        QStringList manifest;
        bool fullListing;
        std::optional<QString> selected;
    };
    const Case cases[] = {
        {"same keys", {"a", "b"}, false, "b"},
        {"same keys reordered", {"b", "a"}, false, "b"},
        {"same keys with a duplicate", {"a", "b", "a"}, false, "b"},
        {"a key unplugged", {"a"}, true, std::nullopt},
        {"a key added", {"a", "b", "c"}, true, "b"},
        // A key of its model under a new path: the selected key plugged in again.
        {"a key replaced", {"a", "c"}, true, "c"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WatchedList w(true, devicesAt({"a", "b"}), QStringLiteral("b"));
        w.tick(devicesAt(c.manifest));
        EXPECT_EQ(w.bridge.pendingCountOf(Op::enumerateDevices), c.fullListing ? 1 : 0);
        if (c.fullListing) w.bridge.completeOldest(Op::enumerateDevices, devicesAt(c.manifest));
        const QStringList expected = c.fullListing ? c.manifest : QStringList{"a", "b"};
        EXPECT_EQ(pathsOf(w.list.devices()), expected);
        EXPECT_EQ(w.list.selectedDeviceID(), c.selected);
        EXPECT_FALSE(w.list.isRefreshing());
    }
}

// A key the core could not read (it hangs, or another program uses it) is listed unchecked, and
// read again by later listings -- not by every tick, since each listing opens every key and waits
// on the silent one: the first a normal pause later, then each twice as late, up to a cap.
TEST_F(DeviceListViewModelTest, AKeyTheCoreCouldNotReadIsReadAgainAtABoundedRate) {
    QList<DeviceRow> rows = devicesAt({"a", "b"});
    rows[1].probePending = true;
    listed(rows);
    vm.startWatching();
    EXPECT_EQ(pathsOf(vm.devices()), (QStringList{"a", "b"})) << "listed, not left out";
    EXPECT_EQ(vm.keyCheck(QStringLiteral("b")), KeyCheck::notAnswering);
    EXPECT_EQ(vm.keyCheck(QStringLiteral("a")), KeyCheck::checked);

    // Ticks for a minute, the same two keys attached, b still silent.
    QList<qint64> listedAt;
    for (int tick = 0; tick < 60000 / DeviceListViewModel::normalIntervalMs; ++tick) {
        toNextTick();
        bridge.completeOldest(Op::enumerateManifest, devicesAt({"a", "b"}));
        if (bridge.pendingCountOf(Op::enumerateDevices) == 0) continue;
        listedAt.append(scheduler.nowMs());
        bridge.completeOldest(Op::enumerateDevices, rows);
    }
    EXPECT_EQ(listedAt, (QList<qint64>{2500, 7500, 17500, 37500, 57500}))
        << "a listing every tick, or no backing off";

    // A key read at last: nothing is owed any more.
    toNextTick();
    scheduler.advanceBy(DeviceListViewModel::probeRetryCapMs);
    bridge.completeOldest(Op::enumerateManifest, devicesAt({"a", "b"}));
    ASSERT_EQ(bridge.pendingCountOf(Op::enumerateDevices), 1);
    QList<DeviceRow> read = devicesAt({"a", "b"});
    read[1].hasPin = true;
    bridge.completeOldest(Op::enumerateDevices, read);
    EXPECT_TRUE(vm.devices()[1].hasPin) << "the key's own capabilities once read";
    EXPECT_EQ(vm.keyCheck(QStringLiteral("b")), KeyCheck::checked);
    EXPECT_FALSE(vm.probeRetryAtMs().has_value());
    for (int tick = 0; tick < 10; ++tick) {
        toNextTick();
        bridge.completeOldest(Op::enumerateManifest, devicesAt({"a", "b"}));
        EXPECT_EQ(bridge.pendingCountOf(Op::enumerateDevices), 0) << "nothing owed any more";
    }
}

// The pause before the next try starts again from the normal pause when the keys change or a
// silent key answers; the guided reset's one-second ticks do not make the tries more frequent.
TEST_F(DeviceListViewModelTest, TheBackOffStartsAgainWhenTheKeysChange) {
    const auto silent = [](const QStringList& paths, const QStringList& unread) {
        QList<DeviceRow> rows = devicesAt(paths);
        for (DeviceRow& row : rows) row.probePending = unread.contains(row.path);
        return rows;
    };
    listed(silent({"a", "h"}, {"h"}));
    vm.setFastPolling(true);
    vm.startWatching();
    const auto tickUntilListing = [this](const QStringList& manifest) -> qint64 {
        for (int tick = 0; tick < 100; ++tick) {
            toNextTick();
            bridge.completeOldest(Op::enumerateManifest, devicesAt(manifest));
            if (bridge.pendingCountOf(Op::enumerateDevices) > 0) return scheduler.nowMs();
        }
        return -1;
    };
    EXPECT_EQ(tickUntilListing({"a", "h"}), 3000) << "the first try a normal pause later, at a tick";
    bridge.completeOldest(Op::enumerateDevices, silent({"a", "h"}, {"h"}));
    EXPECT_EQ(tickUntilListing({"a", "h"}), 8000);
    bridge.completeOldest(Op::enumerateDevices, silent({"a", "h"}, {"h"}));
    EXPECT_EQ(vm.probeRetryAtMs(), 18000);

    EXPECT_EQ(tickUntilListing({"a", "h", "c"}), 9000) << "a key plugged in is listed at once";
    bridge.completeOldest(Op::enumerateDevices, silent({"a", "h", "c"}, {"h"}));
    EXPECT_EQ(vm.probeRetryAtMs(), 9000 + DeviceListViewModel::normalIntervalMs) << "the keys changed";
    EXPECT_EQ(tickUntilListing({"a", "h", "c"}), 12000);
    bridge.completeOldest(Op::enumerateDevices, silent({"a", "h", "c"}, {"h"}));
    EXPECT_EQ(vm.probeRetryAtMs(), 17000);

    // Another key unreadable too: the silent set changed.
    EXPECT_EQ(tickUntilListing({"a", "h", "c"}), 17000);
    bridge.completeOldest(Op::enumerateDevices, silent({"a", "h", "c"}, {"h", "c"}));
    EXPECT_EQ(vm.probeRetryAtMs(), 17000 + DeviceListViewModel::normalIntervalMs);
}

TEST_F(DeviceListViewModelTest, AFailedManifestDropsTheTick) {
    listed(devicesAt({"a"}));
    vm.startWatching();
    toNextTick();
    bridge.completeOldestWithoutAnswer(Op::enumerateManifest);
    EXPECT_EQ(bridge.pendingCount(), 0);
    EXPECT_FALSE(vm.isRefreshing());
    EXPECT_EQ(pathsOf(vm.devices()), QStringList{"a"});
    toNextTick();
    EXPECT_EQ(bridge.pendingCountOf(Op::enumerateManifest), 1) << "the loop goes on";
}

// While another view model talks to a key (a touch wait of up to 30 s, a reset) or a reset's key
// waits for Continue, the list follows pull-outs and plug-ins from the manifest, which opens no
// key and takes no gate. What it shows of a new key is unchecked; its listing runs once the
// operation has ended.
TEST_F(DeviceListViewModelTest, DuringAKeyOperationTheListFollowsTheManifest) {
    struct Case {
        const char* name;
        std::function<void(DeviceListViewModel&)> start;
        std::function<void(DeviceListViewModel&)> end;
    };
    const Case cases[] = {
        {"a key operation", [](DeviceListViewModel& list) { list.suspendPolling(); },
         [](DeviceListViewModel& list) { list.resumePolling(); }},
        {"listings held by a reset", [](DeviceListViewModel& list) { list.holdListings(); },
         [](DeviceListViewModel& list) { list.releaseListings(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WatchedList w(true, devicesAt({"a", "b"}), QStringLiteral("b"));
        DeviceListViewModel& list = w.list;
        c.start(list);

        w.tick(devicesAt({"a"}));
        EXPECT_EQ(w.bridge.pendingCountOf(Op::enumerateDevices), 0) << "a key was opened";
        EXPECT_EQ(pathsOf(list.devices()), QStringList{"a"}) << "the key pulled out stays listed";
        EXPECT_FALSE(list.selectedDeviceID().has_value());
        EXPECT_EQ(list.departedSelection()->path, "b");

        QList<DeviceRow> plugged = QList<DeviceRow>{manifestRow("a", false), manifestRow("c", std::nullopt)};
        plugged[1].probePending = true;
        w.tick(plugged);
        EXPECT_EQ(w.bridge.pendingCountOf(Op::enumerateDevices), 0) << "a key was opened";
        EXPECT_EQ(pathsOf(list.devices()), (QStringList{"a", "c"}));
        EXPECT_EQ(list.devices()[0].displayName, "Key a") << "a listed key keeps what a listing read";
        EXPECT_EQ(list.keyCheck(QStringLiteral("c")), KeyCheck::checking);
        EXPECT_TRUE(list.needsFullRefresh());
        w.tick(plugged);
        EXPECT_EQ(w.bridge.pendingCountOf(Op::enumerateDevices), 0) << "a listing before the end";

        c.end(list);
        drainPostedEvents();
        ASSERT_EQ(w.bridge.pendingCountOf(Op::enumerateManifest), 1) << "the owed listing waits for a tick";
        w.bridge.completeOldest(Op::enumerateManifest, plugged);
        ASSERT_EQ(w.bridge.pendingCountOf(Op::enumerateDevices), 1);
        w.bridge.completeOldest(Op::enumerateDevices, devicesAt({"a", "c"}));
        EXPECT_EQ(list.keyCheck(QStringLiteral("c")), KeyCheck::checked);
        EXPECT_FALSE(list.needsFullRefresh());
    }
}

// Whether an unchecked key is said to be silent: only after a listing that ran while no other
// operation of ours held the device gate. One that met an operation may have been kept from the
// key by it: the key is being checked, and read again as soon as the operation ends.
TEST_F(DeviceListViewModelTest, AKeyIsCalledSilentOnlyByAListingThatMetNoOperation) {
    QList<DeviceRow> rows = devicesAt({"a", "b"});
    rows[1].probePending = true;
    listed(devicesAt({"a"}));
    vm.startWatching();

    struct Case {
        const char* name;
        bool operationDuringListing;
        KeyCheck check;
    };
    const Case cases[] = {
        {"an operation starts while the listing runs", true, KeyCheck::checking},
        {"no operation", false, KeyCheck::notAnswering},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vm.refresh();
        if (c.operationDuringListing) vm.suspendPolling();
        bridge.completeOldest(Op::enumerateDevices, rows);
        EXPECT_EQ(vm.keyCheck(QStringLiteral("b")), c.check);
        EXPECT_EQ(vm.needsFullRefresh(), c.operationDuringListing);
        if (!c.operationDuringListing) continue;
        vm.resumePolling();
        drainPostedEvents();
        bridge.completeOldest(Op::enumerateManifest, devicesAt({"a", "b"}));
        EXPECT_EQ(bridge.pendingCountOf(Op::enumerateDevices), 1) << "read again once the operation ended";
        bridge.completeOldest(Op::enumerateDevices, rows);
        EXPECT_EQ(vm.keyCheck(QStringLiteral("b")), KeyCheck::notAnswering);
    }

    // Asked for (the key selected, or Try again): being checked until the listing answers.
    QSignalSpy checks(&vm, &DeviceListViewModel::keyChecksChanged);
    vm.requestProbe();
    EXPECT_EQ(checks.count(), 1);
    EXPECT_EQ(vm.keyCheck(QStringLiteral("b")), KeyCheck::checking);
    drainPostedEvents();
    bridge.completeOldest(Op::enumerateManifest, devicesAt({"a", "b"}));
    ASSERT_EQ(bridge.pendingCountOf(Op::enumerateDevices), 1) << "the listing runs at once";
    bridge.completeOldest(Op::enumerateDevices, rows);
    EXPECT_EQ(vm.keyCheck(QStringLiteral("b")), KeyCheck::notAnswering);
}

// A maker's key whose Kestu check is not decided is listed by the core unchecked: it is a key
// being checked, or one that does not answer, like any key the core could not read.
TEST_F(DeviceListViewModelTest, AKeyWhoseKestuCheckIsPendingIsUnchecked) {
    QList<DeviceRow> rows = devicesAt({"a", "k"});
    rows[1].kestuPending = true;
    rows[1].probePending = true;
    listed(rows);
    EXPECT_EQ(vm.keyCheck(QStringLiteral("k")), KeyCheck::notAnswering);
    ASSERT_TRUE(vm.probeRetryAtMs().has_value());
    rows[1].probePending = false;  // a core that sets only the Kestu flag
    listed(rows);
    EXPECT_EQ(vm.keyCheck(QStringLiteral("k")), KeyCheck::notAnswering);
    rows[1].kestuPending = false;
    listed(rows);
    EXPECT_EQ(vm.keyCheck(QStringLiteral("k")), KeyCheck::checked);
    EXPECT_FALSE(vm.probeRetryAtMs().has_value());
}

TEST_F(DeviceListViewModelTest, SuspensionNeverGoesBelowZero) {
    vm.resumePolling();
    EXPECT_EQ(vm.suspendCount(), 0);
    vm.suspendPolling();
    vm.suspendPolling();
    vm.resumePolling();
    EXPECT_EQ(vm.suspendCount(), 1);
    vm.resumePolling();
    vm.resumePolling();
    EXPECT_EQ(vm.suspendCount(), 0);
}

TEST_F(DeviceListViewModelTest, StartingTwiceRunsOneLoop) {
    vm.startWatching();
    vm.startWatching();
    EXPECT_EQ(scheduler.pendingCount(), 1);
    toNextTick();
    EXPECT_EQ(bridge.pendingCountOf(Op::enumerateManifest), 1);
}

TEST_F(DeviceListViewModelTest, StopAndStartDuringATickLeaveExactlyOneLoop) {
    listed(devicesAt({"a"}));
    vm.startWatching();
    toNextTick();
    ASSERT_EQ(bridge.pendingCountOf(Op::enumerateManifest), 1);

    vm.stopWatching();
    vm.startWatching();
    bridge.completeOldest(Op::enumerateManifest, devicesAt({"a"}));  // the old loop's tick ends
    EXPECT_EQ(scheduler.pendingCount(), 1) << "only the new loop's pause is pending";

    for (int i = 0; i < 3; ++i) {
        toNextTick();
        EXPECT_EQ(bridge.pendingCountOf(Op::enumerateManifest), 1);
        bridge.completeOldest(Op::enumerateManifest, devicesAt({"a"}));
        EXPECT_EQ(scheduler.pendingCount(), 1);
    }
}

TEST_F(DeviceListViewModelTest, StopEndsPollingAndKeepsTheList) {
    listed(devicesAt({"a"}));
    vm.setSelectedDeviceID(QStringLiteral("a"));
    vm.startWatching();
    vm.stopWatching();
    scheduler.advanceBy(10 * DeviceListViewModel::normalIntervalMs);
    EXPECT_EQ(bridge.pendingCount(), 0);
    EXPECT_EQ(pathsOf(vm.devices()), QStringList{"a"});
    EXPECT_EQ(vm.selectedDeviceID(), std::optional<QString>("a"));
}

TEST_F(DeviceListViewModelTest, TheIntervalIsReadAnewForEveryPause) {
    listed(devicesAt({"a"}));
    vm.startWatching();
    scheduler.advanceBy(500);
    vm.setFastPolling(true);
    EXPECT_EQ(scheduler.nextDueMs(), DeviceListViewModel::normalIntervalMs)
        << "the running pause keeps its deadline";
    scheduler.advanceBy(DeviceListViewModel::normalIntervalMs - 500);
    bridge.completeOldest(Op::enumerateManifest, devicesAt({"a"}));
    EXPECT_EQ(scheduler.nextDueMs(),
              DeviceListViewModel::normalIntervalMs + DeviceListViewModel::fastIntervalMs);

    vm.setFastPolling(false);
    scheduler.advanceBy(DeviceListViewModel::fastIntervalMs);
    bridge.completeOldest(Op::enumerateManifest, devicesAt({"a"}));
    EXPECT_EQ(scheduler.nextDueMs(), DeviceListViewModel::normalIntervalMs +
                                         DeviceListViewModel::fastIntervalMs +
                                         DeviceListViewModel::normalIntervalMs);
}

// --- inactive application: merge without opening any key ---------------------------------

TEST_F(DeviceListViewModelTest, InactiveTicksMergeTheManifest) {
    struct Case {
        const char* name;
        QStringList current;
        QList<DeviceRow> manifest;
        QStringList expected;      // paths in the merged list
        QStringList fromManifest;  // of those, rows taken from the manifest itself
        bool owed;
    };
    const Case cases[] = {
        {"key removed", {"a", "b"}, {manifestRow("a", std::nullopt)}, {"a"}, {}, false},
        // Listed unchecked, as the full listing lists it.
        {"new key, pending Kestu probe",
         {"a"},
         {manifestRow("n", true), manifestRow("a", false)},
         {"n", "a"},
         {"n"},
         true},
        {"new key, probed",
         {"a"},
         {manifestRow("n", false), manifestRow("a", std::nullopt)},
         {"n", "a"},
         {"n"},
         true},
        {"new key, no Kestu field",
         {"a"},
         {manifestRow("a", std::nullopt), manifestRow("n", std::nullopt)},
         {"a", "n"},
         {"n"},
         true},
        {"same set: nothing merged",
         {"a", "b"},
         {manifestRow("b", false), manifestRow("a", false)},
         {"a", "b"},
         {},
         false},
        {"duplicate current rows: the manifest decides order and count",
         {"a", "a", "b"},
         {manifestRow("b", false), manifestRow("c", false), manifestRow("a", false), manifestRow("a", false)},
         {"b", "c", "a", "a"},
         {"c"},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QList<DeviceRow> current = devicesAt(c.current);
        for (qsizetype i = 0; i < current.size(); ++i)
            current[i].displayName = QStringLiteral("listed %1").arg(i);
        WatchedList w(false, current);
        w.tick(c.manifest);

        EXPECT_EQ(w.bridge.pendingCount(), 0) << "no key is opened while inactive";
        EXPECT_EQ(pathsOf(w.list.devices()), c.expected);
        for (const DeviceRow& row : w.list.devices()) {
            const bool fromManifest = row.displayName.startsWith(QStringLiteral("manifest"));
            EXPECT_EQ(fromManifest, c.fromManifest.contains(row.path)) << row.path.toStdString();
        }
        EXPECT_EQ(w.list.needsFullRefresh(), c.owed);
    }
}

TEST_F(DeviceListViewModelTest, DuplicateCurrentRowsKeepTheFirstForTheirPath) {
    QList<DeviceRow> current = devicesAt({"a", "a"});
    current[0].displayName = QStringLiteral("first");
    current[1].displayName = QStringLiteral("second");
    active = false;
    vm.refresh();
    bridge.completeOldest(Op::enumerateDevices, current);
    vm.startWatching();
    toNextTick();
    bridge.completeOldest(Op::enumerateManifest,
                          QList<DeviceRow>{manifestRow("a", false), manifestRow("b", false)});
    ASSERT_EQ(vm.devices().size(), 2);
    EXPECT_EQ(vm.devices()[0].displayName, "first");
}

TEST_F(DeviceListViewModelTest, TheOwedListingRunsOnActivation) {
    listed(devicesAt({"a"}));
    active = false;
    vm.startWatching();
    toNextTick();
    bridge.completeOldest(Op::enumerateManifest,
                          QList<DeviceRow>{manifestRow("a", false), manifestRow("n", true)});
    ASSERT_TRUE(vm.needsFullRefresh());

    setApplicationState(Qt::ApplicationActive);
    EXPECT_TRUE(vm.isAppActive());
    drainPostedEvents();
    ASSERT_EQ(bridge.pendingCountOf(Op::enumerateManifest), 1)
        << "a tick runs at once, before the pause ends";
    // The manifest is unchanged since the merge, yet the owed listing runs.
    bridge.completeOldest(Op::enumerateManifest,
                          QList<DeviceRow>{manifestRow("a", false), manifestRow("n", true)});
    ASSERT_EQ(bridge.pendingCountOf(Op::enumerateDevices), 1);
    bridge.completeOldest(Op::enumerateDevices, devicesAt({"a", "n"}));
    EXPECT_FALSE(vm.needsFullRefresh());
    EXPECT_EQ(pathsOf(vm.devices()), (QStringList{"a", "n"}));
}

// A key new in a list was plugged in after the listing before it was asked for, also when the
// list took it from a manifest (a key whose Kestu check is pending among them).
TEST_F(DeviceListViewModelTest, KeysNewInAListWerePluggedInAfterTheListingBefore) {
    listed(devicesAt({"a"}));
    EXPECT_FALSE(vm.newKeysPluggedInAfterMs().has_value()) << "nothing listed before";
    scheduler.advanceBy(300);
    const qint64 lastWithout = scheduler.nowMs();
    listed(devicesAt({"a"}));
    active = false;
    vm.startWatching();
    toNextTick();
    bridge.completeOldest(
        Op::enumerateManifest,
        QList<DeviceRow>{manifestRow("a", false), manifestRow("n", false), manifestRow("k", true)});
    EXPECT_EQ(pathsOf(vm.devices()), (QStringList{"a", "n", "k"}));
    EXPECT_EQ(vm.newKeysPluggedInAfterMs(), lastWithout) << "n and k, merged from the manifest";
}

TEST_F(DeviceListViewModelTest, ActivationStartsNoOwedListingWhileSuspendedOrRefreshing) {
    listed(devicesAt({"a"}));
    active = false;
    vm.startWatching();
    toNextTick();
    bridge.completeOldest(Op::enumerateManifest,
                          QList<DeviceRow>{manifestRow("a", false), manifestRow("n", false)});
    ASSERT_TRUE(vm.needsFullRefresh());

    vm.suspendPolling();
    setApplicationState(Qt::ApplicationActive);
    drainPostedEvents();
    EXPECT_EQ(bridge.pendingCount(), 0);

    vm.resumePolling();
    setApplicationState(Qt::ApplicationInactive);
    EXPECT_FALSE(vm.isAppActive());
    toNextTick();  // a tick is in flight when the application becomes active
    ASSERT_EQ(bridge.pendingCountOf(Op::enumerateManifest), 1);
    setApplicationState(Qt::ApplicationActive);
    drainPostedEvents();
    EXPECT_EQ(bridge.pendingCountOf(Op::enumerateManifest), 1);
    // That tick now finds the application active and pays what is owed.
    bridge.completeOldest(Op::enumerateManifest,
                          QList<DeviceRow>{manifestRow("a", false), manifestRow("n", false)});
    EXPECT_EQ(bridge.pendingCountOf(Op::enumerateDevices), 1);
}

TEST_F(DeviceListViewModelTest, TheOwedListingRunsAtTheFirstActiveTick) {
    listed(devicesAt({"a"}));
    active = false;
    vm.startWatching();
    toNextTick();
    bridge.completeOldest(Op::enumerateManifest,
                          QList<DeviceRow>{manifestRow("a", false), manifestRow("n", false)});
    vm.suspendPolling();
    setApplicationState(Qt::ApplicationActive);
    vm.resumePolling();
    toNextTick();
    bridge.completeOldest(Op::enumerateManifest,
                          QList<DeviceRow>{manifestRow("a", false), manifestRow("n", false)});
    EXPECT_EQ(bridge.pendingCountOf(Op::enumerateDevices), 1);
}

TEST_F(DeviceListViewModelTest, WatchingSamplesTheActivationStateAfresh) {
    active = false;
    vm.startWatching();
    EXPECT_FALSE(vm.isAppActive());
    vm.stopWatching();
    setApplicationState(Qt::ApplicationActive);
    EXPECT_FALSE(vm.isAppActive()) << "activation is not followed while not watching";
    active = true;
    vm.startWatching();
    EXPECT_TRUE(vm.isAppActive());
}

}  // namespace
