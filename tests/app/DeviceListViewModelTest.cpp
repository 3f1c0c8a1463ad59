#include "FakeCoreBridge.h"
#include "ManualScheduler.h"
#include "ViewModels/DeviceListViewModel.h"

#include <QGuiApplication>
#include <QSignalSpy>

#include <gtest/gtest.h>

using Op = FakeCoreBridge::Op;

namespace {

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

TEST_F(DeviceListViewModelTest, RefreshDuringATickWaitsUntilTheTickHasEnded) {
    listed(devicesAt({"a"}));
    vm.startWatching();
    toNextTick();
    ASSERT_EQ(bridge.pendingCountOf(Op::enumerateManifest), 1);

    Awaited refresh;
    vm.refresh(refresh.callback());
    EXPECT_TRUE(vm.isBusy());
    scheduler.advanceBy(DeviceListViewModel::refreshWaitMs * 3);
    EXPECT_EQ(bridge.pendingCountOf(Op::enumerateDevices), 0) << "no listing while the tick runs";
    EXPECT_TRUE(vm.isBusy());

    bridge.completeOldest(Op::enumerateManifest, devicesAt({"a"}));
    scheduler.advanceBy(DeviceListViewModel::refreshWaitMs);
    ASSERT_EQ(bridge.pendingCountOf(Op::enumerateDevices), 1);
    bridge.completeOldest(Op::enumerateDevices, devicesAt({"a", "b"}));
    drainPostedEvents();
    EXPECT_TRUE(refresh.finished);
    EXPECT_FALSE(vm.isBusy());
    EXPECT_EQ(pathsOf(vm.devices()), (QStringList{"a", "b"}));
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
        FakeCoreBridge caseBridge;
        ManualScheduler caseScheduler;
        DeviceListViewModel list(&caseBridge, &caseScheduler);
        list.setActiveStateProbe([] { return true; });
        list.refresh();
        caseBridge.completeOldest(Op::enumerateDevices, devicesAt({"a", "b"}));
        list.setSelectedDeviceID(QStringLiteral("b"));
        list.startWatching();
        caseScheduler.advanceBy(DeviceListViewModel::normalIntervalMs);
        caseBridge.completeOldest(Op::enumerateManifest, devicesAt(c.manifest));
        EXPECT_EQ(caseBridge.pendingCountOf(Op::enumerateDevices), c.fullListing ? 1 : 0);
        if (c.fullListing) caseBridge.completeOldest(Op::enumerateDevices, devicesAt(c.manifest));
        const QStringList expected = c.fullListing ? c.manifest : QStringList{"a", "b"};
        EXPECT_EQ(pathsOf(list.devices()), expected);
        EXPECT_EQ(list.selectedDeviceID(), c.selected);
        EXPECT_FALSE(list.isRefreshing());
        list.stopWatching();
    }
}

// A key the core could not probe (another program held it, or another key kept the core busy) is
// listed from what its attachment tells, capabilities unknown: the next tick lists again, until a
// listing has probed it, even though the set of keys has not changed.
TEST_F(DeviceListViewModelTest, ARowTheCoreCouldNotProbeIsListedAgainAtTheNextTick) {
    QList<DeviceRow> rows = devicesAt({"a", "b"});
    rows[1].probePending = true;
    listed(rows);
    vm.startWatching();
    EXPECT_EQ(pathsOf(vm.devices()), (QStringList{"a", "b"})) << "listed, not left out";

    toNextTick();
    bridge.completeOldest(Op::enumerateManifest, devicesAt({"a", "b"}));
    ASSERT_EQ(bridge.pendingCountOf(Op::enumerateDevices), 1) << "the key is owed its probe";
    bridge.completeOldest(Op::enumerateDevices, rows);  // still busy

    toNextTick();
    bridge.completeOldest(Op::enumerateManifest, devicesAt({"a", "b"}));
    ASSERT_EQ(bridge.pendingCountOf(Op::enumerateDevices), 1) << "still owed";
    QList<DeviceRow> probed = devicesAt({"a", "b"});
    probed[1].hasPin = true;
    bridge.completeOldest(Op::enumerateDevices, probed);
    EXPECT_TRUE(vm.devices()[1].hasPin) << "the key's own capabilities once probed";

    toNextTick();
    bridge.completeOldest(Op::enumerateManifest, devicesAt({"a", "b"}));
    EXPECT_EQ(bridge.pendingCountOf(Op::enumerateDevices), 0) << "nothing owed any more";
}

TEST_F(DeviceListViewModelTest, AFailedOrSuspendedManifestDropsTheTick) {
    listed(devicesAt({"a"}));
    vm.startWatching();

    toNextTick();
    bridge.completeOldestWithoutAnswer(Op::enumerateManifest);
    EXPECT_EQ(bridge.pendingCount(), 0);
    EXPECT_FALSE(vm.isRefreshing());

    toNextTick();
    vm.suspendPolling();  // a key operation starts while the manifest is on its way
    bridge.completeOldest(Op::enumerateManifest, devicesAt({"a", "b"}));
    EXPECT_EQ(bridge.pendingCount(), 0) << "a manifest that arrives while suspended is discarded";
    EXPECT_EQ(pathsOf(vm.devices()), QStringList{"a"});

    toNextTick();
    EXPECT_EQ(bridge.pendingCountOf(Op::enumerateManifest), 0) << "no tick while suspended";
    vm.resumePolling();
    toNextTick();
    bridge.completeOldest(Op::enumerateManifest, devicesAt({"a", "b"}));
    EXPECT_EQ(bridge.pendingCountOf(Op::enumerateDevices), 1)
        << "the next tick after resuming sees the change";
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

DeviceRow manifestRow(const QString& path, std::optional<bool> kestuPending) {
    DeviceRow row = FakeCoreBridge::device(path);
    row.displayName = QStringLiteral("manifest ") + path;
    row.kestuPending = kestuPending;
    return row;
}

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
        {"new key, pending Kestu probe",
         {"a"},
         {manifestRow("n", true), manifestRow("a", false)},
         {"a"},
         {},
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
        FakeCoreBridge caseBridge;
        ManualScheduler caseScheduler;
        DeviceListViewModel list(&caseBridge, &caseScheduler);
        list.setActiveStateProbe([] { return false; });
        QList<DeviceRow> current = devicesAt(c.current);
        for (qsizetype i = 0; i < current.size(); ++i)
            current[i].displayName = QStringLiteral("listed %1").arg(i);
        list.refresh();
        caseBridge.completeOldest(Op::enumerateDevices, current);
        list.startWatching();
        caseScheduler.advanceBy(DeviceListViewModel::normalIntervalMs);
        caseBridge.completeOldest(Op::enumerateManifest, c.manifest);

        EXPECT_EQ(caseBridge.pendingCount(), 0) << "no key is opened while inactive";
        EXPECT_EQ(pathsOf(list.devices()), c.expected);
        for (const DeviceRow& row : list.devices()) {
            const bool fromManifest = row.displayName.startsWith(QStringLiteral("manifest"));
            EXPECT_EQ(fromManifest, c.fromManifest.contains(row.path)) << row.path.toStdString();
        }
        EXPECT_EQ(list.needsFullRefresh(), c.owed);
        list.stopWatching();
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

// A key new in a list was plugged in after the listing before it was asked for; a key an
// inactive merge left out (its Kestu probe pending) was seen by that manifest already.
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
    EXPECT_EQ(vm.newKeysPluggedInAfterMs(), lastWithout) << "n, merged from the manifest";

    scheduler.advanceBy(200);
    setApplicationState(Qt::ApplicationActive);
    drainPostedEvents();
    bridge.completeOldest(
        Op::enumerateManifest,
        QList<DeviceRow>{manifestRow("a", false), manifestRow("n", false), manifestRow("k", false)});
    bridge.completeOldest(Op::enumerateDevices, devicesAt({"a", "n", "k"}));
    EXPECT_EQ(vm.newKeysPluggedInAfterMs(), lastWithout) << "k, seen by the merged manifest already";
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
