#include "CoreErrorTexts.h"
#include "FakeCoreBridge.h"
#include "Localization/LocalizationManager.h"
#include "ManualScheduler.h"
#include "PollTicks.h"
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
constexpr int kOffered = ResetViewModel::kContinueOfferedMs;
constexpr int kTouchBy = ResetViewModel::kFirstTouchByMs;

DeviceRow keyAt(const QString& path) {
    return FakeCoreBridge::device(path, kVendor, kProduct);
}
DeviceRow otherModelAt(const QString& path) {
    return FakeCoreBridge::device(path, kVendor, 0x0008);
}

// The reset of key p1, over a watching device list: the guided step follows what the poll's
// manifests show.
class ResetViewModelTest : public ::testing::Test {
protected:
    ResetViewModelTest() {
        list.setActiveStateProbe([] { return true; });
        vm.configure(&list);
        listed({keyAt("p1")});
        list.startWatching();
        vm.showKey(keyAt("p1"));
    }
    ~ResetViewModelTest() override { list.stopWatching(); }

    // A full listing of rows, outside a guided reset (a poll tick under way answers them too).
    void listed(const QList<DeviceRow>& rows) {
        answerPoll(bridge, rows);
        list.refresh();
        for (int waited = 0; bridge.pendingCountOf(Op::enumerateDevices) == 0; waited += 50) {
            ASSERT_LT(waited, 10000) << "the refresh never listed";
            pollFor(bridge, scheduler, 50, rows);
        }
        bridge.completeOldest(Op::enumerateDevices, rows);
        drainPostedEvents();
    }
    // The next poll tick shows rows.
    void polled(const QList<DeviceRow>& rows) { nextPoll(bridge, scheduler, rows); }
    // Guided from p1 to a replug under `path`.
    void replugged(const QString& path) {
        vm.proceedToGuided();
        polled({});
        polled({keyAt(path)});
        ASSERT_EQ(vm.guidedPhase(), Phase::readyToContinue);
    }
    // The clock reaches this long after the key found last was plugged in.
    void atAfterPlugIn(qint64 ms) {
        const qint64 target = *list.newKeysPluggedInAfterMs() + ms;
        ASSERT_GE(target, scheduler.nowMs());
        pollFor(bridge, scheduler, target - scheduler.nowMs(), list.devices());
    }
    // The reset, answered.
    void reset(std::optional<BridgeResult> answer) {
        ASSERT_TRUE(vm.canContinue());
        vm.startReset();
        bridge.completeLatest(Op::resetDoubleTouch, std::move(answer));
        drainPostedEvents();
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
        polled(d.devices);
        EXPECT_EQ(vm.guidedPhase(), d.phase);
        EXPECT_EQ(vm.resetPath(), d.resetPath);
    }
    EXPECT_EQ(bridge.countOf(Op::enumerateDevices), 1) << "a listing opened the keys during the guided step";
}

TEST_F(ResetViewModelTest, AKeyAlreadyGoneWhenGuidanceStartsWaitsForTheReplugAtOnce) {
    polled({});
    vm.proceedToGuided();
    EXPECT_EQ(vm.guidedPhase(), Phase::waitingForReplug);
}

// A key accepts a reset only for a few seconds after it is plugged in; the core waits for the
// first touch and pauses before it sends the reset, which has to reach the key in time. Continue
// is offered while a person still has a few seconds for that touch, counted from the earliest
// moment the key can have come back (when the manifest before the one that showed it was asked
// for); after that only another unplug and replug leads on.
TEST_F(ResetViewModelTest, ContinueIsOfferedWhileAPersonHasTimeForTheFirstTouch) {
    EXPECT_EQ(kTouchBy, ResetViewModel::kResetWindowMs - ResetViewModel::kInterTouchPauseMs -
                            ResetViewModel::kResetReachMs);
    EXPECT_EQ(kOffered, kTouchBy - ResetViewModel::kTimeToTouchMs);
    vm.proceedToGuided();
    polled({});
    const qint64 lastWithout = scheduler.nowMs();
    polled({keyAt("p2")});
    ASSERT_EQ(list.newKeysPluggedInAfterMs(), lastWithout);
    EXPECT_TRUE(vm.canContinue());
    atAfterPlugIn(kOffered - 1);
    EXPECT_TRUE(vm.canContinue());
    QSignalSpy announced(&vm, &ResetViewModel::isTooLateChanged);
    atAfterPlugIn(kOffered);
    EXPECT_TRUE(vm.isTooLate());
    EXPECT_FALSE(vm.canContinue());
    EXPECT_EQ(announced.count(), 1);
    EXPECT_EQ(vm.guidedPhase(), Phase::readyToContinue) << "the phases stay as they are";
    Awaited refused;
    vm.startReset(refused.callback());
    drainPostedEvents();
    EXPECT_TRUE(refused.finished);
    EXPECT_EQ(bridge.countOf(Op::resetDoubleTouch), 0) << "a reset that can only be refused is not started";
    EXPECT_EQ(vm.step(), Step::guided);

    // Unplugged and back: the time counts from the new plug-in, not while the key was away.
    polled({});
    EXPECT_FALSE(vm.isTooLate());
    pollFor(bridge, scheduler, kOffered, {});
    polled({keyAt("p3")});
    EXPECT_TRUE(vm.canContinue());
    // Unplugged and back between two polls, seen in one list: a new window too, from the poll
    // before.
    atAfterPlugIn(kOffered - 1);
    polled({keyAt("p4")});
    atAfterPlugIn(kOffered - 1);
    ASSERT_TRUE(vm.canContinue());
    vm.startReset();
    EXPECT_EQ(bridge.latestPending(Op::resetDoubleTouch).path, "p4");
    pollFor(bridge, scheduler, kOffered, list.devices());
    EXPECT_FALSE(vm.isTooLate()) << "the window ends nothing once the reset runs";
}

// The working face counts the whole seconds truly left for the first touch (never a repeating
// ten), and once they are up it shows no number: the key may be waiting for its second touch,
// or may only refuse. The reset's answer ends the count.
TEST_F(ResetViewModelTest, TheCountdownCountsTheSecondsLeftForTheFirstTouch) {
    const struct {
        const char* name;
        qint64 continueAt;  // after the plug-in
        int firstShown;
    } cases[] = {
        {"Continue at once", 1100, 8},
        {"Continue after 2 s", 2000, 7},
        {"Continue at the last moment offered", kOffered - 1, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        replugged(QStringLiteral("p-") + QLatin1String(c.name));
        atAfterPlugIn(c.continueAt);
        vm.startReset();
        ASSERT_EQ(vm.step(), Step::working);
        EXPECT_EQ(vm.touchSecondsLeft(), c.firstShown);
        QList<int> shown{*vm.touchSecondsLeft()};
        QSignalSpy changes(&vm, &ResetViewModel::touchSecondsLeftChanged);
        for (qint64 at = c.continueAt + 100; at < kTouchBy + 100; at += 100) {
            atAfterPlugIn(std::min<qint64>(at, kTouchBy));
            if (vm.touchSecondsLeft() && *vm.touchSecondsLeft() != shown.last())
                shown.append(*vm.touchSecondsLeft());
        }
        QList<int> expected;
        for (int second = c.firstShown; second >= 1; --second) expected.append(second);
        EXPECT_EQ(shown, expected);
        EXPECT_EQ(changes.count(), c.firstShown) << "each second once, then none";
        EXPECT_TRUE(vm.isFirstTouchTimeUp());
        EXPECT_FALSE(vm.touchSecondsLeft().has_value());
        pollFor(bridge, scheduler, 12000, list.devices());
        EXPECT_FALSE(vm.touchSecondsLeft().has_value()) << "the count started again";
        bridge.completeLatest(Op::resetDoubleTouch, std::optional<BridgeResult>(FakeCoreBridge::okResult()));
        drainPostedEvents();
        EXPECT_EQ(vm.step(), Step::result) << "a touch in time: the reset went through";
        EXPECT_TRUE(vm.isSuccess());
        vm.done();
        ASSERT_EQ(vm.step(), Step::warning);
    }
}

// Once the time for the first touch is up, the page asks for another unplug and replug if the
// key was not touched in time. A failure then, from the pull that is that unplug or from the core's
// own wait ending with the key still plugged in, leads back into the guidance at the unplug.
TEST_F(ResetViewModelTest, AfterTheTimeForTheFirstTouchAPullLeadsBackIntoTheGuidance) {
    // Continue, the time for the first touch runs out, then the reset answers with this failure.
    const auto failedAfterTimeUp = [this](const char* errorCode) {
        vm.startReset();
        atAfterPlugIn(kTouchBy);
        ASSERT_TRUE(vm.isFirstTouchTimeUp());
        bridge.completeLatest(Op::resetDoubleTouch,
                              std::optional<BridgeResult>(FakeCoreBridge::failure(QLatin1String(errorCode))));
        drainPostedEvents();
    };
    replugged("p2");
    atAfterPlugIn(kOffered - 1);
    failedAfterTimeUp("DeviceDisconnected");
    EXPECT_EQ(vm.step(), Step::guided);
    EXPECT_EQ(vm.guidedPhase(), Phase::waitingForUnplug) << "the list shows the key until its next tick";
    EXPECT_EQ(list.suspendCount(), 0);
    EXPECT_FALSE(list.isSelectionLocked());
    polled({});
    EXPECT_EQ(vm.guidedPhase(), Phase::waitingForReplug);
    polled({keyAt("p3")});
    EXPECT_TRUE(vm.canContinue());

    // The core's own wait for the touch ended with the key still plugged in: the guidance goes on
    // at the unplug too.
    failedAfterTimeUp("ActionTimeout");
    EXPECT_EQ(vm.step(), Step::guided);
    EXPECT_EQ(vm.guidedPhase(), Phase::waitingForUnplug);
    polled({});
    polled({keyAt("p4")});
    EXPECT_TRUE(vm.canContinue());

    // No answer at all: nothing tells whether the key was reset, and the result says so.
    vm.startReset();
    atAfterPlugIn(kTouchBy);
    bridge.completeLatest(Op::resetDoubleTouch, std::optional<BridgeResult>());
    drainPostedEvents();
    EXPECT_EQ(vm.step(), Step::result);
    EXPECT_FALSE(vm.isSuccess());
}

// From the unplug until the reset has answered, nothing opens a key: a listing would hold the
// device gate the reset needs (a hung key keeps it for seconds). The list follows the manifest
// meanwhile; the owed listing runs once the reset has answered, and reads the key the reset left.
TEST_F(ResetViewModelTest, NoListingOpensAKeyFromTheUnplugUntilTheResetHasAnswered) {
    DeviceRow hung = otherModelAt("h");
    hung.probePending = true;
    listed({keyAt("p1"), hung});
    const int listingsBefore = bridge.countOf(Op::enumerateDevices);
    vm.proceedToGuided();
    EXPECT_EQ(list.listingHoldCount(), 1);
    list.refresh();       // a person's refresh
    list.requestProbe();  // a read of the unchecked key
    polled({hung});
    polled({hung, keyAt("p2")});
    ASSERT_TRUE(vm.canContinue());
    pollFor(bridge, scheduler, 2000, {hung, keyAt("p2")});
    vm.startReset();
    pollFor(bridge, scheduler, 6000, {hung, keyAt("p2")});
    EXPECT_EQ(bridge.countOf(Op::enumerateDevices), listingsBefore) << "a listing opened the keys";
    EXPECT_EQ(list.listingHoldCount(), 1);

    bridge.completeLatest(Op::resetDoubleTouch, std::optional<BridgeResult>(FakeCoreBridge::okResult()));
    drainPostedEvents();
    EXPECT_EQ(list.listingHoldCount(), 0);
    polled({hung, keyAt("p2")});
    EXPECT_GT(bridge.countOf(Op::enumerateDevices), listingsBefore)
        << "the owed listing runs once the reset is done";
}

// The hold lasts exactly from the unplug instruction until the reset has answered, whichever way
// the guided reset ends.
TEST_F(ResetViewModelTest, ListingsAreHeldFromTheUnplugUntilTheResetHasAnswered) {
    struct Case {
        const char* name;
        std::function<void()> leave;
        int held;
    };
    const Case cases[] = {
        {"unplugged", [this] { polled({}); }, 1},
        {"cancelled", [this] { vm.cancelGuided(); }, 0},
        {"another key shown", [this] { vm.showKey(otherModelAt("q")); }, 0},
        {"too late: still guided", [this] { atAfterPlugIn(kOffered); }, 1},
        {"the reset runs", [this] { vm.startReset(); }, 1},
        {"the reset answered",
         [this] {
             vm.startReset();
             bridge.completeOldestWithoutAnswer(Op::resetDoubleTouch);
             drainPostedEvents();
         },
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        listed({keyAt("p1"), otherModelAt("q")});
        vm.showKey(keyAt("p1"));
        ASSERT_EQ(vm.step(), Step::warning);
        EXPECT_EQ(list.listingHoldCount(), 0);
        vm.proceedToGuided();
        EXPECT_EQ(list.listingHoldCount(), 1) << "from the unplug instruction";
        polled({otherModelAt("q")});
        polled({otherModelAt("q"), keyAt("p2")});
        ASSERT_TRUE(vm.canContinue());
        c.leave();
        EXPECT_EQ(list.listingHoldCount(), c.held);
        if (vm.step() == Step::working) {
            bridge.completeLatest(Op::resetDoubleTouch,
                                  std::optional<BridgeResult>(FakeCoreBridge::okResult()));
            drainPostedEvents();
        }
        if (vm.step() == Step::result) vm.tryAgain();
        if (vm.step() == Step::guided) vm.cancelGuided();
        EXPECT_EQ(list.listingHoldCount(), 0);
    }
    {
        ResetViewModel gone(&bridge, &scheduler);
        gone.configure(&list);
        gone.showKey(keyAt("p1"));
        gone.proceedToGuided();
        ASSERT_EQ(list.listingHoldCount(), 1);
    }
    EXPECT_EQ(list.listingHoldCount(), 0) << "a reset view model that goes releases its hold";
}

// A touch wait on another key still running when the key under reset is ready (left behind when
// the key was chosen again: it holds the device gate for up to 30 s), or a listing that began
// before the unplug and still opens keys, would keep the reset waiting past the key's window:
// Continue waits for them, and comes once they have ended within the window.
TEST_F(ResetViewModelTest, ContinueWaitsForCallsOfOursThatHoldTheDeviceGate) {
    list.suspendPolling();  // a brief call
    list.beginTouchWait();  // the touch wait on another key, still running
    replugged("p2");
    EXPECT_TRUE(vm.isWaitingForTouchElsewhere()) << "Continue offered while another call holds the gate";
    EXPECT_FALSE(vm.canContinue());
    QSignalSpy changes(&vm, &ResetViewModel::isWaitingForTouchElsewhereChanged);
    list.endTouchWait();
    EXPECT_FALSE(vm.isWaitingForTouchElsewhere());
    EXPECT_TRUE(vm.canContinue());
    EXPECT_EQ(changes.count(), 1);
    // An ended window is not opened again by the wait's end.
    list.beginTouchWait();
    atAfterPlugIn(kOffered);
    list.endTouchWait();
    EXPECT_TRUE(vm.isTooLate());
    EXPECT_FALSE(vm.canContinue());
    list.resumePolling();
    vm.cancelGuided();

    // A listing under way when the guidance starts.
    list.requestProbe();
    drainPostedEvents();
    bridge.completeOldest(Op::enumerateManifest, QList<DeviceRow>{keyAt("p2")});
    ASSERT_TRUE(list.isListingInFlight());
    vm.proceedToGuided();
    polled({});
    polled({keyAt("p3")});
    ASSERT_EQ(vm.guidedPhase(), Phase::readyToContinue);
    EXPECT_TRUE(vm.isWaitingForListing());
    EXPECT_FALSE(vm.canContinue());
    bridge.completeOldest(Op::enumerateDevices, QList<DeviceRow>{keyAt("p2")});
    drainPostedEvents();
    EXPECT_FALSE(vm.isWaitingForListing());
    EXPECT_TRUE(vm.canContinue());
    EXPECT_EQ(vm.resetPath(), std::optional<QString>("p3")) << "the late listing moved nothing";
    vm.startReset();
    EXPECT_FALSE(vm.isWaitingForTouchElsewhere()) << "its own reset call is no call elsewhere";
}

// Two keys of one model: the one that was listed when the key under reset went is not taken
// for it.
TEST_F(ResetViewModelTest, AKeyOfTheSameModelListedBeforeIsNotTakenForTheReplug) {
    listed({keyAt("twin"), keyAt("p1")});
    vm.proceedToGuided();
    polled({keyAt("twin")});
    EXPECT_EQ(vm.guidedPhase(), Phase::waitingForReplug);
    polled({keyAt("twin"), keyAt("p2")});
    EXPECT_EQ(vm.guidedPhase(), Phase::readyToContinue);
    EXPECT_EQ(vm.resetPath(), std::optional<QString>("p2"));
    // Pulled and back between two polls, behind its twin in the list: still itself.
    polled({keyAt("twin"), keyAt("p3")});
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
        DeviceRow keyBack, twinBack;  // in the one manifest that brings both back, twin first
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
        vm.showKey(c.key);
        vm.proceedToGuided();
        polled({});
        polled({c.twinBack, c.keyBack});
        EXPECT_EQ(vm.guidedPhase(), c.phase);
        EXPECT_EQ(vm.resetPath(),
                  c.phase == Phase::readyToContinue ? std::optional<QString>(c.keyBack.path) : std::nullopt);
        vm.cancelGuided();
    }

    // Undecided, then the twin unplugged a while later: the key left is ready only for what is
    // left of the window that opened when both came back.
    listed({keyAt("t1"), keyAt("p1")});
    vm.showKey(keyAt("p1"));
    vm.proceedToGuided();
    polled({});
    polled({keyAt("t2"), keyAt("p2")});
    ASSERT_EQ(vm.guidedPhase(), Phase::cannotTellWhichKey);
    const qint64 cameBack = *list.newKeysPluggedInAfterMs();
    polled({keyAt("t2"), keyAt("p2"), otherModelAt("o")});
    EXPECT_EQ(vm.guidedPhase(), Phase::cannotTellWhichKey) << "another model changes nothing";
    polled({keyAt("p2")});
    ASSERT_EQ(vm.guidedPhase(), Phase::readyToContinue);
    EXPECT_EQ(vm.resetPath(), std::optional<QString>("p2"));
    pollFor(bridge, scheduler, cameBack + kOffered - 1 - scheduler.nowMs(), {keyAt("p2")});
    EXPECT_FALSE(vm.isTooLate());
    pollFor(bridge, scheduler, 1, {keyAt("p2")});
    EXPECT_TRUE(vm.isTooLate()) << "the window counts from when both came back";
}

TEST_F(ResetViewModelTest, TheResetRunsOnTheReplugPathAndIgnoresLaterLists) {
    replugged("p2");
    Awaited reset;
    vm.startReset(reset.callback());
    EXPECT_EQ(vm.step(), Step::working);
    EXPECT_EQ(list.currentIntervalMs(), DeviceListViewModel::normalIntervalMs);
    EXPECT_EQ(list.suspendCount(), 1);
    EXPECT_TRUE(list.isSelectionLocked());
    const auto call = bridge.oldestPending(Op::resetDoubleTouch);
    EXPECT_EQ(call.path, "p2");

    // A list delivered after the reset started moves nothing.
    polled({});
    EXPECT_EQ(vm.guidedPhase(), Phase::readyToContinue);
    EXPECT_EQ(vm.resetPath(), std::optional<QString>("p2"));
    polled({keyAt("p2")});

    bridge.complete(call.id, std::optional<BridgeResult>(FakeCoreBridge::okResult()));
    EXPECT_EQ(list.suspendCount(), 0);
    EXPECT_FALSE(list.isSelectionLocked());
    EXPECT_EQ(vm.step(), Step::result);
    EXPECT_TRUE(vm.isSuccess());
    EXPECT_EQ(vm.resultMessage(), std::optional<QString>(QString()));
    EXPECT_TRUE(vm.isEngaged()) << "engaged until Done";
    EXPECT_EQ(vm.activePath(), std::optional<QString>("p2"));
    drainPostedEvents();
    EXPECT_TRUE(reset.finished);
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
        replugged(QStringLiteral("p-") + QLatin1String(c.name));
        reset(c.answer);
        EXPECT_EQ(vm.step(), Step::result);
        EXPECT_EQ(vm.isSuccess(), c.success);
        EXPECT_EQ(vm.resultMessage(), c.message);
        EXPECT_EQ(list.suspendCount(), 0);
        vm.tryAgain();
    }
}

TEST_F(ResetViewModelTest, AFailedResetIsWordedInTheInterfaceLanguage) {
    for (const CoreErrorText& c : coreErrorTexts()) {
        SCOPED_TRACE(c.name);
        const SharedLanguage language(c.language);
        replugged(QStringLiteral("p-") + QLatin1String(c.name));
        reset(FakeCoreBridge::failure(c.errorCode, c.coreMessage, c.detail));
        EXPECT_EQ(vm.resultMessage(), std::optional<QString>(c.shown));
        vm.tryAgain();
    }
}

// What a key shown means depends on the state: the key under reset (under its own path, or found
// again under a new one) changes nothing; another key starts the page over at its warning, but
// not while the reset runs. The result stays however the key under reset is listed again.
TEST_F(ResetViewModelTest, AKeyShownIsTheKeyUnderResetOrAnotherKey) {
    const auto toResult = [this] {
        replugged("p2");
        reset(FakeCoreBridge::okResult());
    };
    const struct {
        const char* name;
        std::function<void()> arrange;
        DeviceRow shown;
        Step step;
    } cases[] = {
        {"guided: its own path", [this] { vm.proceedToGuided(); }, keyAt("p1"), Step::guided},
        {"guided: another key", [this] { vm.proceedToGuided(); }, otherModelAt("q"), Step::warning},
        {"found again under a new path", [this] { replugged("p2"); }, keyAt("p2"), Step::guided},
        {"found again: another key", [this] { replugged("p2"); }, otherModelAt("q"), Step::warning},
        {"working: another key",
         [this] {
             replugged("p2");
             vm.startReset();
         },
         otherModelAt("q"), Step::working},
        {"result: the key under reset read again", toResult, keyAt("p2"), Step::result},
        {"result: another key", toResult, otherModelAt("q"), Step::warning},
        {"result: the key back after a pull", toResult, keyAt("p3"), Step::warning},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        listed({keyAt("p1"), otherModelAt("q")});
        vm.showKey(keyAt("p1"));
        ASSERT_EQ(vm.step(), Step::warning);
        c.arrange();
        const Step before = vm.step();
        vm.showKey(c.shown);
        EXPECT_EQ(vm.step(), c.step);
        if (c.step != before) {
            EXPECT_EQ(vm.device()->path, c.shown.path);
            EXPECT_FALSE(vm.isEngaged());
        }
        // Back to the start.
        if (vm.step() == Step::working) {
            bridge.completeLatest(Op::resetDoubleTouch,
                                  std::optional<BridgeResult>(FakeCoreBridge::okResult()));
            drainPostedEvents();
        }
        if (vm.step() == Step::result) vm.done();
        if (vm.step() == Step::guided) vm.cancelGuided();
    }
}

TEST_F(ResetViewModelTest, TryingAgainWatchesTheReplugPathForTheUnplug) {
    replugged("p2");
    reset(FakeCoreBridge::failure("Timeout"));
    vm.tryAgain();
    EXPECT_EQ(vm.step(), Step::warning);
    EXPECT_FALSE(vm.isEngaged());
    EXPECT_FALSE(vm.resultMessage().has_value());

    vm.proceedToGuided();
    EXPECT_EQ(vm.originalPath(), std::optional<QString>("p2"));
    EXPECT_FALSE(vm.resetPath().has_value());
    EXPECT_EQ(vm.guidedPhase(), Phase::waitingForUnplug);
}

TEST_F(ResetViewModelTest, EveryStepSetsThePollInterval) {
    const int fast = DeviceListViewModel::fastIntervalMs;
    const int normal = DeviceListViewModel::normalIntervalMs;
    list.setFastPolling(true);
    vm.showKey(keyAt("p1"));  // the warning again: still switches
    EXPECT_EQ(list.currentIntervalMs(), normal);
    vm.proceedToGuided();
    EXPECT_EQ(list.currentIntervalMs(), fast);
    vm.cancelGuided();
    EXPECT_EQ(list.currentIntervalMs(), normal);
    replugged("p2");
    EXPECT_EQ(list.currentIntervalMs(), fast);
    vm.startReset();
    EXPECT_EQ(list.currentIntervalMs(), normal);
    bridge.completeOldest(Op::resetDoubleTouch, std::optional<BridgeResult>(FakeCoreBridge::okResult()));
    EXPECT_EQ(list.currentIntervalMs(), normal);
    vm.tryAgain();
    EXPECT_EQ(list.currentIntervalMs(), normal);
}

// The state is decided in one place: when any change is announced, every other value is already
// the new one, and an observer that raises another event meanwhile (a pane that shows another
// key, say) has it handled after the first, not inside it.
TEST_F(ResetViewModelTest, AnEventRaisedWhileAnotherIsAnnouncedIsHandledAfterIt) {
    QList<bool> engagedWhenStepChanged;
    QObject::connect(&vm, &ResetViewModel::stepChanged,
                     [&] { engagedWhenStepChanged.append(vm.isEngaged()); });
    vm.proceedToGuided();
    vm.cancelGuided();
    EXPECT_EQ(engagedWhenStepChanged, (QList<bool>{true, false}));

    replugged("p2");
    vm.startReset();
    QList<Step> seen;
    QObject observer;
    QObject::connect(&vm, &ResetViewModel::stepChanged, &observer, [&] {
        seen.append(vm.step());
        // Shown the result, the pane reacts by showing another key.
        if (vm.step() == Step::result) vm.showKey(otherModelAt("q"));
        seen.append(vm.step());
    });
    bridge.completeLatest(Op::resetDoubleTouch, std::optional<BridgeResult>(FakeCoreBridge::okResult()));
    drainPostedEvents();
    EXPECT_EQ(seen, (QList<Step>{Step::result, Step::result, Step::warning, Step::warning}))
        << "the second event was decided inside the first";
    EXPECT_EQ(vm.device()->path, "q");
}

// A path found after the replug of one key must not be inherited by another key; the key under
// its new path keeps it.
TEST_F(ResetViewModelTest, TheReplugPathStaysOnlyWithItsKey) {
    replugged("p2");
    reset(FakeCoreBridge::failure("Timeout"));
    vm.tryAgain();
    vm.showKey(keyAt("p2"));  // the detail view selects the key under its new path
    EXPECT_EQ(vm.resetPath(), std::optional<QString>("p2"));
    vm.proceedToGuided();
    EXPECT_EQ(vm.originalPath(), std::optional<QString>("p2"));
    vm.cancelGuided();

    vm.showKey(otherModelAt("q"));
    EXPECT_FALSE(vm.resetPath().has_value());
    EXPECT_EQ(vm.activePath(), std::optional<QString>("q"));
    vm.proceedToGuided();
    EXPECT_EQ(vm.originalPath(), std::optional<QString>("q"));
}

// A key that speaks only U2F has no factory reset: its page says so and offers no guidance. A key
// nothing read describes is not judged by its default capabilities.
TEST_F(ResetViewModelTest, AKeyWithoutAFactoryResetOffersNoGuidance) {
    DeviceRow u2f = keyAt("u");
    u2f.isFido2 = false;
    vm.showKey(u2f);
    EXPECT_FALSE(vm.isSupported());
    vm.proceedToGuided();
    EXPECT_EQ(vm.step(), Step::warning);
    EXPECT_EQ(list.listingHoldCount(), 0);
    u2f.probePending = true;
    vm.showKey(u2f);
    EXPECT_TRUE(vm.isSupported());
    vm.showKey(keyAt("p1"));
    EXPECT_TRUE(vm.isSupported());
}

TEST_F(ResetViewModelTest, WithoutADeviceListThePhaseNeverAdvances) {
    ResetViewModel reset(&bridge, &scheduler);
    reset.showKey(keyAt("p1"));
    reset.proceedToGuided();
    EXPECT_EQ(reset.step(), Step::guided);
    polled({});
    EXPECT_EQ(reset.guidedPhase(), Phase::waitingForUnplug);
    reset.cancelGuided();
    EXPECT_FALSE(reset.isEngaged());
}

TEST_F(ResetViewModelTest, NothingHappensWithoutAKey) {
    ResetViewModel reset(&bridge, &scheduler);
    reset.configure(&list);
    reset.proceedToGuided();
    EXPECT_EQ(reset.step(), Step::warning);
    Awaited started;
    reset.startReset(started.callback());
    drainPostedEvents();
    EXPECT_TRUE(started.finished);
    EXPECT_EQ(bridge.countOf(Op::resetDoubleTouch), 0);
    EXPECT_FALSE(reset.activePath().has_value());
}

}  // namespace
