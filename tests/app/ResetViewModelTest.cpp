#include "CoreErrorTexts.h"
#include "FakeCoreBridge.h"
#include "Localization/LocalizationManager.h"
#include "ManualScheduler.h"
#include "ViewModels/DeviceListViewModel.h"
#include "ViewModels/ResetViewModel.h"

#include <QSignalSpy>

#include <functional>

#include <gtest/gtest.h>

using Op = FakeCoreBridge::Op;
using Step = ResetViewModel::Step;
using Phase = ResetViewModel::GuidedPhase;

namespace {

constexpr qint64 kVendor = 0x1209;
constexpr qint64 kProduct = 0x0007;
// How long after a plug-in Continue is offered: the key's reset window less the time the reset
// takes to reach it.
constexpr int kOffered = ResetViewModel::kResetWindowMs - ResetViewModel::kResetReachMs;

DeviceRow keyAt(const QString& path) {
    return FakeCoreBridge::device(path, kVendor, kProduct);
}
DeviceRow otherModelAt(const QString& path) {
    return FakeCoreBridge::device(path, kVendor, 0x0008);
}

class ResetViewModelTest : public ::testing::Test {
protected:
    ResetViewModelTest() {
        vm.configure(&list);
        listed({keyAt("p1")});
        vm.load(keyAt("p1"));
    }

    void listed(const QList<DeviceRow>& rows) {
        list.refresh();
        bridge.completeOldest(Op::enumerateDevices, rows);
    }
    // Guided from p1 to a replug under `path`.
    void replugged(const QString& path) {
        vm.proceedToGuided();
        listed({});
        listed({keyAt(path)});
        ASSERT_EQ(vm.guidedPhase(), Phase::readyToContinue);
    }

    FakeCoreBridge bridge;
    ManualScheduler scheduler;
    DeviceListViewModel list{&bridge, &scheduler};
    ResetViewModel vm{&bridge, &scheduler};
};

TEST_F(ResetViewModelTest, GuidedPhasesFollowTheDeliveredLists) {
    vm.proceedToGuided();
    EXPECT_EQ(vm.step(), Step::guided);
    EXPECT_TRUE(vm.isEngaged());
    EXPECT_EQ(vm.originalPath(), std::optional<QString>("p1"));
    EXPECT_EQ(list.currentIntervalMs(), DeviceListViewModel::fastIntervalMs);

    struct Delivery {
        const char* name;
        QList<DeviceRow> devices;
        Phase phase;
        std::optional<QString> resetPath;
    };
    const Delivery deliveries[] = {
        {"the key is still there", {otherModelAt("o"), keyAt("p1")}, Phase::waitingForUnplug, std::nullopt},
        {"unplugged", {otherModelAt("o")}, Phase::waitingForReplug, std::nullopt},
        {"another model only",
         {otherModelAt("o"), otherModelAt("o2")},
         Phase::waitingForReplug,
         std::nullopt},
        {"back with another key of its model that nothing tells apart",
         {otherModelAt("o"), keyAt("p2"), keyAt("p3")},
         Phase::cannotTellWhichKey,
         std::nullopt},
        {"only one of them left plugged in", {keyAt("p2")}, Phase::readyToContinue, QStringLiteral("p2")},
        {"still there", {keyAt("p2")}, Phase::readyToContinue, QStringLiteral("p2")},
        {"unplugged again", {}, Phase::waitingForReplug, std::nullopt},
        {"the next list finds it", {keyAt("p3")}, Phase::readyToContinue, QStringLiteral("p3")},
        {"gone and back under a new path in one list",
         {keyAt("p4")},
         Phase::readyToContinue,
         QStringLiteral("p4")},
    };
    for (const Delivery& d : deliveries) {
        SCOPED_TRACE(d.name);
        listed(d.devices);
        EXPECT_EQ(vm.guidedPhase(), d.phase);
        EXPECT_EQ(vm.resetPath(), d.resetPath);
    }
}

// The poll delivers a list only when its paths change: a key unplugged and plugged in
// again between two ticks shows up once, under its new path, and that one list has to
// carry the guidance from the unplug through to the replug.
TEST_F(ResetViewModelTest, AQuickReplugSeenByOnePollIsReadyToContinue) {
    vm.proceedToGuided();
    list.setActiveStateProbe([] { return true; });
    list.startWatching();
    const auto tick = [this](const QList<DeviceRow>& rows) {
        scheduler.advanceBy(list.currentIntervalMs());
        bridge.completeOldest(Op::enumerateManifest, std::optional<QList<DeviceRow>>(rows));
        if (bridge.pendingCountOf(Op::enumerateDevices) > 0)
            bridge.completeOldest(Op::enumerateDevices, rows);
    };
    QSignalSpy delivered(&list, &DeviceListViewModel::devicesChanged);
    tick({keyAt("p2")});
    tick({keyAt("p2")});
    EXPECT_EQ(delivered.count(), 1) << "the replugged key is delivered once";
    EXPECT_EQ(vm.guidedPhase(), Phase::readyToContinue);
    EXPECT_EQ(vm.resetPath(), std::optional<QString>("p2"));
    list.stopWatching();
}

TEST_F(ResetViewModelTest, AKeyAlreadyGoneWhenGuidanceStartsWaitsForTheReplugAtOnce) {
    listed({});
    vm.proceedToGuided();
    EXPECT_EQ(vm.guidedPhase(), Phase::waitingForReplug);
}

// A key accepts a reset only for a few seconds after it is plugged in. Once that time may have
// passed, Continue could only end in a refusal: the guidance says it is too late, and another
// unplug and replug starts the time afresh. The time counts from the earliest moment the key can
// have come back (the listing before the one that found it), less the time the reset takes to
// reach the key.
TEST_F(ResetViewModelTest, TheKeyIsReadyOnlyForItsResetWindow) {
    replugged("p2");
    EXPECT_FALSE(vm.isTooLate());
    scheduler.advanceBy(kOffered - 1);
    EXPECT_FALSE(vm.isTooLate());
    QSignalSpy announced(&vm, &ResetViewModel::isTooLateChanged);
    scheduler.advanceBy(1);
    EXPECT_TRUE(vm.isTooLate());
    EXPECT_EQ(announced.count(), 1);
    EXPECT_EQ(vm.guidedPhase(), Phase::readyToContinue) << "the phases stay as they are";
    Awaited refused;
    vm.startReset(refused.callback());
    drainPostedEvents();
    EXPECT_TRUE(refused.finished);
    EXPECT_EQ(bridge.countOf(Op::resetDoubleTouch), 0) << "a reset that can only be refused is not started";
    EXPECT_EQ(vm.step(), Step::guided);

    // Unplugged and back: the time counts from the new plug-in, not while the key was away.
    listed({});
    EXPECT_FALSE(vm.isTooLate());
    scheduler.advanceBy(kOffered);
    listed({});
    listed({keyAt("p3")});
    EXPECT_FALSE(vm.isTooLate());
    scheduler.advanceBy(kOffered - 1);
    // Unplugged and back between two polls, seen in one list: a new window too, from the poll
    // before.
    listed({keyAt("p3")});
    listed({keyAt("p4")});
    scheduler.advanceBy(kOffered - 1);
    EXPECT_FALSE(vm.isTooLate());
    vm.startReset();
    EXPECT_EQ(bridge.countOf(Op::resetDoubleTouch), 1);
    EXPECT_EQ(bridge.latestPending(Op::resetDoubleTouch).path, "p4");
    scheduler.advanceBy(kOffered);
    EXPECT_FALSE(vm.isTooLate()) << "the window ends nothing once the reset runs";
    EXPECT_EQ(scheduler.pendingCount(), 0);
}

// The key is found a poll pause and a full listing after it was plugged in: its window is
// counted from the last manifest that did not show it, not from when the listing found it.
TEST_F(ResetViewModelTest, TheResetWindowCountsFromTheLastPollThatDidNotShowTheKey) {
    list.setActiveStateProbe([] { return true; });
    vm.proceedToGuided();
    list.startWatching();
    const int pause = DeviceListViewModel::fastIntervalMs;
    const auto manifest = [this](const QList<DeviceRow>& rows) {
        bridge.completeOldest(Op::enumerateManifest, std::optional<QList<DeviceRow>>(rows));
    };
    scheduler.advanceBy(pause);
    manifest({});
    bridge.completeOldest(Op::enumerateDevices, QList<DeviceRow>{});
    ASSERT_EQ(vm.guidedPhase(), Phase::waitingForReplug);
    scheduler.advanceBy(pause);
    const qint64 lastWithout = scheduler.nowMs();
    manifest({});  // still away when this poll asked
    scheduler.advanceBy(pause);
    manifest({keyAt("p2")});
    scheduler.advanceBy(700);  // the full listing opens every key
    bridge.completeOldest(Op::enumerateDevices, QList<DeviceRow>{keyAt("p2")});
    ASSERT_EQ(vm.guidedPhase(), Phase::readyToContinue);

    const qint64 closes = lastWithout + kOffered;
    scheduler.advanceBy(closes - scheduler.nowMs() - 1);
    EXPECT_FALSE(vm.isTooLate());
    scheduler.advanceBy(1);
    EXPECT_TRUE(vm.isTooLate()) << "Continue is not offered once the key's own window may have closed";
    list.stopWatching();
}

// Another key beside the key under reset hangs (or another program keeps it from answering): the
// core lists it unchecked, and each full listing opens every key, waiting on that one for seconds
// while it holds the device gate that the reset waits for. From the moment the key is ready until
// the reset has answered, no listing opens a key: the list follows the manifest. So Continue at
// the last moment it is offered reaches the key at once.
TEST_F(ResetViewModelTest, NoListingOpensAKeyFromReadyUntilTheResetHasAnswered) {
    DeviceRow hung = otherModelAt("h");
    hung.probePending = true;
    listed({keyAt("p1"), hung});
    list.setActiveStateProbe([] { return true; });
    vm.proceedToGuided();
    list.startWatching();
    const auto tick = [&](const QList<DeviceRow>& rows) {
        scheduler.advanceBy(list.currentIntervalMs());
        bridge.completeOldest(Op::enumerateManifest, rows);
        if (bridge.pendingCountOf(Op::enumerateDevices) == 0) return false;
        QList<DeviceRow> read = rows;
        for (DeviceRow& row : read) row.probePending = row.path == QLatin1String("h");
        bridge.completeOldest(Op::enumerateDevices, read);
        return true;
    };
    EXPECT_TRUE(tick({hung}));
    ASSERT_EQ(vm.guidedPhase(), Phase::waitingForReplug);
    EXPECT_TRUE(tick({hung, keyAt("p2")})) << "the listing that finds the key opens it";
    ASSERT_EQ(vm.guidedPhase(), Phase::readyToContinue);
    EXPECT_EQ(list.listingHoldCount(), 1);
    const qint64 lastOffered = *list.newKeysPluggedInAfterMs() + kOffered - 1;

    const int listingsBefore = bridge.countOf(Op::enumerateDevices);
    while (scheduler.nowMs() + list.currentIntervalMs() <= lastOffered) tick({hung, keyAt("p2")});
    EXPECT_EQ(bridge.countOf(Op::enumerateDevices), listingsBefore) << "a listing opened the key while ready";

    scheduler.advanceBy(lastOffered - scheduler.nowMs());
    ASSERT_FALSE(vm.isTooLate());
    EXPECT_EQ(bridge.pendingCount(), 0) << "the reset would wait behind another call";
    vm.startReset();
    ASSERT_EQ(bridge.pendingCountOf(Op::resetDoubleTouch), 1);

    // During the reset: still the manifest only; a key plugged in meanwhile is listed unchecked.
    DeviceRow plugged = otherModelAt("c");
    plugged.probePending = true;  // as every manifest row
    for (int i = 0; i < 12; ++i) EXPECT_FALSE(tick({hung, keyAt("p2"), plugged}));
    EXPECT_EQ(pathsOf(list.devices()), (QStringList{"h", "p2", "c"}));
    EXPECT_EQ(list.keyCheck(QStringLiteral("c")), DeviceListViewModel::KeyCheck::checking);

    bridge.completeOldest(Op::resetDoubleTouch, std::optional<BridgeResult>(FakeCoreBridge::okResult()));
    EXPECT_EQ(list.listingHoldCount(), 0);
    drainPostedEvents();
    bridge.completeOldest(Op::enumerateManifest, QList<DeviceRow>{hung, keyAt("p2"), plugged});
    EXPECT_EQ(bridge.pendingCountOf(Op::enumerateDevices), 1)
        << "the owed listing runs once the reset is done";
    list.stopWatching();
}

// The hold lasts exactly while the key is ready or being reset, whichever way that ends.
TEST_F(ResetViewModelTest, ListingsAreHeldOnlyWhileTheKeyIsReadyOrBeingReset) {
    struct Case {
        const char* name;
        std::function<void()> leave;
        int held;
    };
    const Case cases[] = {
        {"unplugged again", [this] { listed({}); }, 0},
        {"cancelled", [this] { vm.cancelGuided(); }, 0},
        {"re-targeted", [this] { vm.load(keyAt("p1")); }, 0},
        {"too late: still ready", [this] { scheduler.advanceBy(kOffered); }, 1},
        {"the reset runs", [this] { vm.startReset(); }, 1},
        {"the reset answered",
         [this] {
             vm.startReset();
             bridge.completeOldestWithoutAnswer(Op::resetDoubleTouch);
         },
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        listed({keyAt("p1")});
        vm.load(keyAt("p1"));
        vm.proceedToGuided();
        EXPECT_EQ(list.listingHoldCount(), 0) << "held before the key is back";
        listed({});
        listed({keyAt("p2")});
        ASSERT_EQ(list.listingHoldCount(), 1);
        c.leave();
        EXPECT_EQ(list.listingHoldCount(), c.held);
        vm.load(keyAt("p1"));
        EXPECT_EQ(list.listingHoldCount(), 0);
    }
    {
        ResetViewModel gone(&bridge, &scheduler);
        gone.configure(&list);
        gone.load(keyAt("p2"));
        gone.proceedToGuided();
        listed({});
        listed({keyAt("p3")});
        ASSERT_EQ(list.listingHoldCount(), 1);
    }
    EXPECT_EQ(list.listingHoldCount(), 0) << "a reset view model that goes releases its hold";
}

// A touch wait on another key still running when the key under reset is ready (left behind when
// the key was chosen again: it holds the device gate for up to 30 s) would keep the reset waiting
// past the key's window: Continue waits for it, and comes once it has ended within the window.
// Other calls end within libfido2's I/O limit and do not hold it back.
TEST_F(ResetViewModelTest, ContinueWaitsForATouchWaitOnAnotherKey) {
    listed({keyAt("p1")});
    vm.load(keyAt("p1"));
    vm.proceedToGuided();
    list.suspendPolling();  // a brief call
    list.beginTouchWait();  // the touch wait on another key, still running
    listed({});
    listed({keyAt("p2")});
    ASSERT_EQ(vm.guidedPhase(), ResetViewModel::GuidedPhase::readyToContinue);
    EXPECT_TRUE(vm.isWaitingForTouchElsewhere()) << "Continue offered while another call holds the gate";
    EXPECT_FALSE(vm.canContinue());
    QSignalSpy changes(&vm, &ResetViewModel::isWaitingForTouchElsewhereChanged);
    list.endTouchWait();
    EXPECT_FALSE(vm.isWaitingForTouchElsewhere());
    EXPECT_TRUE(vm.canContinue());
    EXPECT_EQ(changes.count(), 1);
    // An ended window is not opened again by the wait's end.
    list.beginTouchWait();
    scheduler.advanceBy(kOffered);
    list.endTouchWait();
    EXPECT_TRUE(vm.isTooLate());
    EXPECT_FALSE(vm.canContinue());
    // Its own reset call is no touch wait elsewhere.
    list.resumePolling();
    listed({});
    listed({keyAt("p3")});
    ASSERT_TRUE(vm.canContinue());
    vm.startReset();
    EXPECT_FALSE(vm.isWaitingForTouchElsewhere());
}

// Two keys of one model: the one that was listed when the key under reset went is not taken
// for it.
TEST_F(ResetViewModelTest, AKeyOfTheSameModelListedBeforeIsNotTakenForTheReplug) {
    listed({keyAt("twin"), keyAt("p1")});
    vm.proceedToGuided();
    listed({keyAt("twin")});
    EXPECT_EQ(vm.guidedPhase(), Phase::waitingForReplug);
    listed({keyAt("twin"), keyAt("p2")});
    EXPECT_EQ(vm.guidedPhase(), Phase::readyToContinue);
    EXPECT_EQ(vm.resetPath(), std::optional<QString>("p2"));
    // Pulled and back between two polls, behind its twin in the list: still itself.
    listed({keyAt("twin"), keyAt("p3")});
    EXPECT_EQ(vm.resetPath(), std::optional<QString>("p3"));
}

// Two keys of its model back in one listing (a hub unplugged and plugged in again): the USB port
// or the serial number of the key under reset tells which one it is; where nothing tells them
// apart, none is taken, and the guidance asks to leave only the key to reset plugged in. The key
// left then accepts a reset only within its window counted from when the two came back.
TEST_F(ResetViewModelTest, TwoKeysOfItsModelBackTogetherAreToldApartOrNoneIsTaken) {
    const auto row = [](const char* path, const char* port, const char* serial) {
        DeviceRow key = keyAt(QString::fromLatin1(path));
        key.portPath = QString::fromLatin1(port);
        key.serialNumber = QString::fromLatin1(serial);
        return key;
    };
    const struct {
        const char* name;
        DeviceRow key, twin;          // as listed before the hub went
        DeviceRow keyBack, twinBack;  // in the one listing that brings both back, twin first
        Phase phase;
    } cases[] = {
        {"by the port", row("p1", "1-2.1", ""), row("t1", "1-2.2", ""), row("p2", "1-2.1", ""),
         row("t2", "1-2.2", ""), Phase::readyToContinue},
        {"by the serial number", row("p1", "", "SN-1"), row("t1", "", "SN-2"), row("p2", "", "SN-1"),
         row("t2", "", "SN-2"), Phase::readyToContinue},
        {"nothing tells them apart", row("p1", "", ""), row("t1", "", ""), row("p2", "", ""),
         row("t2", "", ""), Phase::cannotTellWhichKey},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        listed({c.twin, c.key});
        vm.load(c.key);
        vm.proceedToGuided();
        listed({});
        listed({c.twinBack, c.keyBack});
        EXPECT_EQ(vm.guidedPhase(), c.phase);
        EXPECT_EQ(vm.resetPath(),
                  c.phase == Phase::readyToContinue ? std::optional<QString>(c.keyBack.path) : std::nullopt);
        vm.cancelGuided();
    }

    // Undecided, then the twin unplugged a while later: the key left is ready only for what is
    // left of the window that opened when both came back.
    listed({keyAt("t1"), keyAt("p1")});
    vm.load(keyAt("p1"));
    vm.proceedToGuided();
    listed({});
    listed({keyAt("t2"), keyAt("p2")});
    ASSERT_EQ(vm.guidedPhase(), Phase::cannotTellWhichKey);
    scheduler.advanceBy(4000);
    listed({keyAt("t2"), keyAt("p2"), otherModelAt("o")});
    EXPECT_EQ(vm.guidedPhase(), Phase::cannotTellWhichKey) << "another model changes nothing";
    listed({keyAt("p2")});
    ASSERT_EQ(vm.guidedPhase(), Phase::readyToContinue);
    EXPECT_EQ(vm.resetPath(), std::optional<QString>("p2"));
    scheduler.advanceBy(kOffered - 4000 - 1);
    EXPECT_FALSE(vm.isTooLate());
    scheduler.advanceBy(1);
    EXPECT_TRUE(vm.isTooLate()) << "the window counts from when both came back";
}

// Leaving the guided step forgets the window: a later guidance starts without a verdict.
TEST_F(ResetViewModelTest, LeavingTheGuidedStepEndsTheResetWindow) {
    const struct {
        const char* name;
        std::function<void(ResetViewModel&)> leave;
    } cases[] = {
        {"cancelled", [](ResetViewModel& reset) { reset.cancelGuided(); }},
        {"re-targeted", [](ResetViewModel& reset) { reset.load(keyAt("p2")); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        listed({keyAt("p1")});
        vm.load(keyAt("p1"));
        replugged("p2");
        scheduler.advanceBy(kOffered);
        ASSERT_TRUE(vm.isTooLate());
        c.leave(vm);
        EXPECT_FALSE(vm.isTooLate());
        EXPECT_EQ(scheduler.pendingCount(), 0);
    }
    vm.load(keyAt("p1"));
    replugged("p3");
    scheduler.advanceBy(kOffered - 1);
    EXPECT_FALSE(vm.isTooLate());
    vm.cancelGuided();
    scheduler.advanceBy(1);
    EXPECT_FALSE(vm.isTooLate()) << "a window of an earlier guidance ends nothing";
}

TEST_F(ResetViewModelTest, TheResetRunsOnTheReplugPathAndIgnoresLaterLists) {
    replugged("p2");
    Awaited reset;
    vm.startReset(reset.callback());
    EXPECT_EQ(vm.step(), Step::working);
    EXPECT_EQ(list.currentIntervalMs(), DeviceListViewModel::normalIntervalMs);
    EXPECT_EQ(list.suspendCount(), 1);
    const auto call = bridge.oldestPending(Op::resetDoubleTouch);
    EXPECT_EQ(call.path, "p2");

    // A list delivered after the reset started moves nothing.
    listed({});
    EXPECT_EQ(vm.guidedPhase(), Phase::readyToContinue);
    EXPECT_EQ(vm.resetPath(), std::optional<QString>("p2"));

    bridge.complete(call.id, std::optional<BridgeResult>(FakeCoreBridge::okResult()));
    EXPECT_EQ(list.suspendCount(), 0);
    EXPECT_EQ(vm.step(), Step::result);
    EXPECT_TRUE(vm.isSuccess());
    EXPECT_EQ(vm.resultMessage(), std::optional<QString>(QString()));
    EXPECT_TRUE(vm.isEngaged()) << "engaged until the detail view re-targets";
    EXPECT_EQ(vm.activePath(), std::optional<QString>("p2"));
    drainPostedEvents();
    EXPECT_TRUE(reset.finished);

    listed({keyAt("p2")});
    listed({});
    EXPECT_EQ(vm.guidedPhase(), Phase::readyToContinue);
    EXPECT_EQ(vm.step(), Step::result);
}

TEST_F(ResetViewModelTest, ResultTexts) {
    const QString kestu =
        LocalizationManager::shared().localized(QStringLiteral("Native.Error.KestuKeyBlocked"));
    struct Case {
        const char* name;
        std::optional<BridgeResult> answer;
        bool success;
        std::optional<QString> message;
    };
    const Case cases[] = {
        {"success", FakeCoreBridge::okResult(), true, QString()},
        {"Kestu key refused", FakeCoreBridge::failure("KestuKeyBlocked", "Refused."), false, kestu},
        {"with a detail", FakeCoreBridge::failure("KestuKeyBlocked", "Refused.", QStringLiteral("probe")),
         false, kestu + "\n(probe)"},
        {"no answer", std::nullopt, false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vm.load(keyAt("p1"));
        vm.proceedToGuided();
        vm.startReset();
        bridge.completeOldest(Op::resetDoubleTouch, c.answer);
        EXPECT_EQ(vm.step(), Step::result);
        EXPECT_EQ(vm.isSuccess(), c.success);
        EXPECT_EQ(vm.resultMessage(), c.message);
        EXPECT_EQ(list.suspendCount(), 0);
    }
}

TEST_F(ResetViewModelTest, AFailedResetIsWordedInTheInterfaceLanguage) {
    for (const CoreErrorText& c : coreErrorTexts()) {
        SCOPED_TRACE(c.name);
        const SharedLanguage language(c.language);
        vm.load(keyAt("p1"));
        vm.proceedToGuided();
        vm.startReset();
        bridge.completeOldest(Op::resetDoubleTouch, std::optional<BridgeResult>(FakeCoreBridge::failure(
                                                        c.errorCode, c.coreMessage, c.detail)));
        EXPECT_EQ(vm.resultMessage(), std::optional<QString>(c.shown));
    }
}

// The pane shows another key during the guided step: the guidance ends. The key under reset,
// under its own path or found again under a new one, does not end it -- also when the window
// shows it before this object has read the list that brought it back (the list tells the window
// first).
TEST_F(ResetViewModelTest, AnotherKeyShownEndsTheGuidance) {
    listed({keyAt("p1"), otherModelAt("q")});
    vm.proceedToGuided();
    vm.leaveGuidanceForAnotherKey(keyAt("p1"));
    EXPECT_EQ(vm.step(), Step::guided) << "its own path";

    std::optional<Step> stepWhenShown;
    QObject window;
    QObject::connect(&list, &DeviceListViewModel::devicesChanged, &window, [&] {
        if (const DeviceRow* row = DeviceRow::findByPath(list.devices(), QStringLiteral("p2"))) {
            vm.leaveGuidanceForAnotherKey(*row);
            stepWhenShown = vm.step();
        }
    });
    vm.cancelGuided();
    vm.proceedToGuided();  // follows the list after the window's connection
    listed({otherModelAt("q")});
    listed({keyAt("p2"), otherModelAt("q")});
    EXPECT_EQ(stepWhenShown, std::optional<Step>(Step::guided)) << "found again under a new path";
    EXPECT_EQ(vm.guidedPhase(), Phase::readyToContinue);

    QSignalSpy engaged(&vm, &ResetViewModel::isEngagedChanged);
    vm.leaveGuidanceForAnotherKey(otherModelAt("q"));
    EXPECT_EQ(vm.step(), Step::warning) << "another key";
    EXPECT_FALSE(vm.isEngaged());
    EXPECT_EQ(engaged.count(), 1);
    listed({otherModelAt("q")});
    EXPECT_EQ(vm.guidedPhase(), Phase::readyToContinue) << "no longer following the list";

    vm.leaveGuidanceForAnotherKey(otherModelAt("q"));
    EXPECT_EQ(vm.step(), Step::warning) << "nothing outside the guided step";
}

TEST_F(ResetViewModelTest, TryingAgainWatchesTheReplugPathForTheUnplug) {
    replugged("p2");
    vm.startReset();
    bridge.completeOldest(Op::resetDoubleTouch,
                          std::optional<BridgeResult>(FakeCoreBridge::failure("Timeout")));
    vm.tryAgain();
    EXPECT_EQ(vm.step(), Step::warning);
    EXPECT_FALSE(vm.isEngaged());
    EXPECT_FALSE(vm.resultMessage().has_value());

    vm.proceedToGuided();
    EXPECT_EQ(vm.originalPath(), std::optional<QString>("p2"));
    EXPECT_FALSE(vm.resetPath().has_value());
    EXPECT_EQ(vm.guidedPhase(), Phase::waitingForUnplug);
}

TEST_F(ResetViewModelTest, CancelOrLoadWhileGuidedStopFollowingTheList) {
    for (const bool cancel : {true, false}) {
        SCOPED_TRACE(cancel ? "cancel" : "load");
        listed({keyAt("p1")});
        vm.load(keyAt("p1"));
        vm.proceedToGuided();
        if (cancel)
            vm.cancelGuided();
        else
            vm.load(keyAt("p1"));
        EXPECT_EQ(vm.step(), Step::warning);
        EXPECT_FALSE(vm.isEngaged());
        EXPECT_EQ(list.currentIntervalMs(), DeviceListViewModel::normalIntervalMs);
        listed({});
        EXPECT_EQ(vm.guidedPhase(), Phase::waitingForUnplug);
    }
}

TEST_F(ResetViewModelTest, EveryStepAssignmentSetsThePollInterval) {
    const int fast = DeviceListViewModel::fastIntervalMs;
    const int normal = DeviceListViewModel::normalIntervalMs;
    list.setFastPolling(true);
    vm.load(keyAt("p1"));  // warning assigned again: still switches
    EXPECT_EQ(list.currentIntervalMs(), normal);
    vm.proceedToGuided();
    EXPECT_EQ(list.currentIntervalMs(), fast);
    vm.cancelGuided();
    EXPECT_EQ(list.currentIntervalMs(), normal);
    vm.proceedToGuided();
    listed({});
    listed({keyAt("p1")});
    EXPECT_EQ(list.currentIntervalMs(), fast);
    vm.startReset();
    EXPECT_EQ(list.currentIntervalMs(), normal);
    list.setFastPolling(true);
    bridge.completeOldest(Op::resetDoubleTouch, std::optional<BridgeResult>(FakeCoreBridge::okResult()));
    EXPECT_EQ(list.currentIntervalMs(), normal);
    vm.tryAgain();
    EXPECT_EQ(list.currentIntervalMs(), normal);
}

TEST_F(ResetViewModelTest, ObserversOfTheStepReadTheNewEngagement) {
    QList<bool> engaged;
    QObject::connect(&vm, &ResetViewModel::stepChanged, [&] { engaged.append(vm.isEngaged()); });
    vm.proceedToGuided();
    vm.cancelGuided();
    EXPECT_EQ(engaged, (QList<bool>{true, false}));
}

// A path found after the replug of one key must not be inherited by another key.
TEST_F(ResetViewModelTest, ARetargetToAnotherKeyForgetsTheReplugPath) {
    replugged("p2");
    vm.startReset();
    bridge.completeOldest(Op::resetDoubleTouch, std::optional<BridgeResult>(FakeCoreBridge::okResult()));

    vm.load(otherModelAt("q"));
    EXPECT_FALSE(vm.resetPath().has_value());
    EXPECT_EQ(vm.activePath(), std::optional<QString>("q"));
    vm.proceedToGuided();
    EXPECT_EQ(vm.originalPath(), std::optional<QString>("q"));
}

TEST_F(ResetViewModelTest, ARetargetToTheReplugPathKeepsIt) {
    replugged("p2");
    vm.startReset();
    bridge.completeOldest(Op::resetDoubleTouch,
                          std::optional<BridgeResult>(FakeCoreBridge::failure("Timeout")));
    vm.load(keyAt("p2"));  // the detail view selects the key under its new path
    EXPECT_EQ(vm.resetPath(), std::optional<QString>("p2"));
    vm.proceedToGuided();
    EXPECT_EQ(vm.originalPath(), std::optional<QString>("p2"));
}

TEST_F(ResetViewModelTest, WithoutADeviceListThePhaseNeverAdvances) {
    ResetViewModel reset(&bridge);
    reset.load(keyAt("p1"));
    reset.proceedToGuided();
    EXPECT_EQ(reset.step(), Step::guided);
    listed({});
    EXPECT_EQ(reset.guidedPhase(), Phase::waitingForUnplug);
    reset.cancelGuided();
    EXPECT_FALSE(reset.isEngaged());
}

TEST_F(ResetViewModelTest, NothingHappensWithoutAKey) {
    ResetViewModel reset(&bridge);
    reset.configure(&list);
    reset.proceedToGuided();
    EXPECT_EQ(reset.step(), Step::warning);
    Awaited started;
    reset.startReset(started.callback());
    drainPostedEvents();
    EXPECT_TRUE(started.finished);
    EXPECT_EQ(bridge.pendingCount(), 0);
    EXPECT_FALSE(reset.activePath().has_value());
}

}  // namespace
