/*
 * Tests the touch gate: DeviceUnlockViewModel starts a touch verification on a key, and a key
 * unlocks only when the scripted FakeCoreBridge answers with success. Each test calls verifyTouch,
 * finishes the pending bridge call by hand, then reads isVerifying, lastError, unlockedPaths and
 * the linked DeviceListViewModel's suspendCount. The gate and the list share one bridge, and the
 * list's deliveries prune the gate's unlocked set. A bridge call must be pending before complete
 * or completeOldest can answer it, so every answer follows the call that starts it.
 */
#include "CoreErrorTexts.h"
#include "FakeCoreBridge.h"
#include "Localization/LocalizationManager.h"
#include "ManualScheduler.h"
#include "ViewModels/DeviceListViewModel.h"
#include "ViewModels/DeviceUnlockViewModel.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

using Op = FakeCoreBridge::Op;

namespace {

// Members are built in declaration order, so bridge and scheduler exist before list and vm take
// their addresses. The list sits in a unique_ptr so WorksWithoutADeviceList can destroy it while
// the gate still holds it.
class DeviceUnlockViewModelTest : public ::testing::Test {
protected:
    DeviceUnlockViewModelTest() {
        // This probe always answers true; the swap test sets its own probe to compare active and
        // inactive ticks.
        list->setActiveStateProbe([] { return true; });
        listed({"a", "b"});
        // configure runs after the first listing, so whatever it prunes is checked against the
        // rows "a" and "b".
        vm.configure(list.get());
    }

    // Starts one refresh and answers its enumerateDevices call with rows at the given paths. That
    // delivery is what makes the gate prune its unlocked set.
    void listed(const QStringList& paths) {
        list->refresh();
        bridge.completeOldest(Op::enumerateDevices, devicesAt(paths));
    }

    FakeCoreBridge bridge;
    ManualScheduler scheduler;
    std::unique_ptr<DeviceListViewModel> list = std::make_unique<DeviceListViewModel>(&bridge, &scheduler);
    DeviceUnlockViewModel vm{&bridge};
    const DeviceRow keyA = FakeCoreBridge::device("a");
    const DeviceRow keyB = FakeCoreBridge::device("b");
};

// An ok result unlocks "a" with no error. No answer at all gives the gate's fixed failure text. A
// failure shows the core's message, and a non-empty detail is added on a new line in parentheses:
// "Key failed." with "0x3A" becomes "Key failed.\n(0x3A)".
TEST_F(DeviceUnlockViewModelTest, OutcomesOfOneVerification) {
    struct Case {
        const char* name;
        FakeCoreBridge::Answer answer;
        bool unlocked;
        std::optional<QString> error;
    };
    const Case cases[] = {
        {"touched", std::optional<BridgeResult>(FakeCoreBridge::okResult()), true, std::nullopt},
        {"no answer", std::optional<BridgeResult>(), false, QStringLiteral("Touch verification failed.")},
        {"time-out without detail",
         std::optional<BridgeResult>(FakeCoreBridge::failure("Timeout", "No touch.", QString())), false,
         QStringLiteral("No touch.")},
        {"device error with detail",
         std::optional<BridgeResult>(
             FakeCoreBridge::failure("DeviceError", "Key failed.", QStringLiteral("0x3A"))),
         false, QStringLiteral("Key failed.\n(0x3A)")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh gate for each case keeps one case's unlocked paths and error out of the next,
        // while the bridge and the list are shared.
        DeviceUnlockViewModel unlock(&bridge);
        unlock.configure(list.get());
        Awaited verified;
        unlock.verifyTouch(keyA, verified.callback());
        EXPECT_TRUE(unlock.isVerifying());
        // Polling is suspended once for as long as this verification is pending.
        EXPECT_EQ(list->suspendCount(), 1);
        const auto call = bridge.oldestPending(Op::verifyTouch);
        EXPECT_EQ(call.path, "a");
        // The gate asks the core to wait 30000 ms for the touch.
        EXPECT_EQ(call.timeoutMs, 30000);
        bridge.complete(call.id, c.answer);
        // The suspension is released when the answer arrives, before any posted events are
        // drained.
        EXPECT_EQ(list->suspendCount(), 0);
        drainPostedEvents();
        EXPECT_TRUE(verified.finished);
        EXPECT_FALSE(unlock.isVerifying());
        EXPECT_EQ(unlock.unlockedPaths().contains("a"), c.unlocked);
        EXPECT_EQ(unlock.lastError(), c.error);
    }
}

// Each row of the shared error-text table is checked in its own language. ActionTimeout is skipped
// because the gate words its own time-out, which the next test checks.
TEST_F(DeviceUnlockViewModelTest, AFailedTouchIsWordedInTheInterfaceLanguage) {
    for (const CoreErrorText& c : coreErrorTexts()) {
        // The gate words its own time-out (below).
        if (c.errorCode == QLatin1String("ActionTimeout")) continue;
        SCOPED_TRACE(c.name);
        const SharedLanguage language(c.language);
        // The fixture's gate is reused: each pass starts a new call, and completeOldest answers
        // it.
        vm.verifyTouch(keyA);
        bridge.completeOldest(Op::verifyTouch, std::optional<BridgeResult>(FakeCoreBridge::failure(
                                                   c.errorCode, c.coreMessage, c.detail)));
        EXPECT_EQ(vm.lastError(), std::optional<QString>(c.shown));
    }
}

// The gate's own texts: a time-out names the gate's own wait (30 s, not the reset's 10 s), and
// a verification the bridge gave no answer for is worded in the interface's language; both are
// worded again when the language changes.
TEST_F(DeviceUnlockViewModelTest, TheGatesOwnFailuresAreTrueAndInTheInterfaceLanguage) {
    using Language = LocalizationManager::Language;
    // The expected time-out text is the translated "Touch.TimedOut" with its %1 replaced by 30,
    // the gate's own wait in seconds.
    const auto timedOut = [&] {
        return words("Touch.TimedOut").replace(QStringLiteral("%1"), QStringLiteral("30"));
    };
    // Each expected text is a function, so it is looked up in whichever language is current when
    // it is called.
    const struct {
        const char* name;
        FakeCoreBridge::Answer answer;
        std::function<QString()> shown;
    } cases[] = {
        {"no answer", std::optional<BridgeResult>(), [&] { return words("Touch.Failed"); }},
        {"time-out", std::optional<BridgeResult>(FakeCoreBridge::failure("ActionTimeout", "core", QString())),
         timedOut},
        {"time-out with a detail",
         std::optional<BridgeResult>(
             FakeCoreBridge::failure("ActionTimeout", "core", QStringLiteral("FIDO_ERR_ACTION_TIMEOUT"))),
         [&] { return timedOut() + QStringLiteral("\n(FIDO_ERR_ACTION_TIMEOUT)"); }},
    };
    for (const auto& c : cases) {
        // Every case runs once in English and once in Traditional Chinese.
        for (const Language language : {Language::en, Language::zhHant}) {
            SCOPED_TRACE(std::string(c.name) + (language == Language::en ? ", English" : ", Chinese"));
            const SharedLanguage shown(language);
            vm.verifyTouch(keyA);
            bridge.completeOldest(Op::verifyTouch, c.answer);
            ASSERT_TRUE(vm.lastError().has_value());
            EXPECT_EQ(*vm.lastError(), c.shown());
            EXPECT_FALSE(vm.lastError()->contains(QStringLiteral("10"))) << "the reset's limit";
            {
                // The inner scope switches to the other language. lastError must still equal the
                // text looked up in that language, so the gate rewords its error on a switch
                // instead of keeping a fixed string.
                const SharedLanguage other(language == Language::en ? Language::zhHant : Language::en);
                EXPECT_EQ(*vm.lastError(), c.shown()) << "worded again after a language switch";
            }
        }
    }
    // Without these two checks, a missing translation would compare the raw key with itself and
    // pass for nothing.
    EXPECT_NE(words("Touch.TimedOut"), QStringLiteral("Touch.TimedOut"));
    EXPECT_TRUE(words("Touch.TimedOut").contains(QStringLiteral("%1")));
}

// A KestuKey answer gives the localized blocked message and lifts the suspension. The gate stays
// busy and holds back its callback until the one refresh it asks for has been answered.
TEST_F(DeviceUnlockViewModelTest, AKestuKeyIsRefusedAndTheListRefreshedBeforeTheGateIsIdle) {
    Awaited verified;
    vm.verifyTouch(keyB, verified.callback());
    bridge.completeOldest(Op::verifyTouch,
                          std::optional<BridgeResult>(FakeCoreBridge::failure("KestuKey", "")));
    EXPECT_EQ(vm.lastError(),
              LocalizationManager::shared().localized(QStringLiteral("Kestu.Blocked.Message")));
    EXPECT_EQ(list->suspendCount(), 0);
    // Exactly one enumerateDevices call is pending at this point: the refresh the refusal asked
    // for.
    ASSERT_EQ(bridge.pendingCountOf(Op::enumerateDevices), 1);
    EXPECT_TRUE(vm.isVerifying()) << "busy until the refresh has landed";
    drainPostedEvents();
    EXPECT_FALSE(verified.finished);

    // Answering that refresh without "b" is what ends the verification.
    bridge.completeOldest(Op::enumerateDevices, devicesAt({"a"}));
    drainPostedEvents();
    EXPECT_TRUE(verified.finished);
    EXPECT_FALSE(vm.isVerifying());
    EXPECT_FALSE(vm.unlockedPaths().contains("b"));
    // countOf counts every enumerateDevices call, including the one the fixture made.
    EXPECT_EQ(bridge.countOf(Op::enumerateDevices), 2) << "exactly one refresh after the fixture's";
}

// Two verifications are started back to back, and the first answer comes last in line. Whether
// that first answer is a success or a failure, it only releases its own suspension.
TEST_F(DeviceUnlockViewModelTest, ALateAnswerOfASupersededVerificationChangesNothing) {
    for (const bool firstSucceeds : {true, false}) {
        SCOPED_TRACE(firstSucceeds ? "first answer: success" : "first answer: failure");
        DeviceUnlockViewModel unlock(&bridge);
        unlock.configure(list.get());
        unlock.verifyTouch(keyA);
        unlock.verifyTouch(keyB);
        // generation counts the verifyTouch calls made on this gate.
        EXPECT_EQ(unlock.generation(), 2);
        EXPECT_EQ(list->suspendCount(), 2) << "each verification holds polling for its own call";

        const auto first = bridge.oldestPending(Op::verifyTouch);
        const auto second = bridge.latestPending(Op::verifyTouch);
        bridge.complete(first.id,
                        std::optional<BridgeResult>(firstSucceeds ? FakeCoreBridge::okResult()
                                                                  : FakeCoreBridge::failure("Timeout")));
        EXPECT_EQ(list->suspendCount(), 1);
        EXPECT_TRUE(unlock.isVerifying());
        EXPECT_FALSE(unlock.lastError().has_value());
        // Even a successful superseded answer leaves "a" locked.
        EXPECT_TRUE(unlock.unlockedPaths().isEmpty());

        bridge.complete(second.id,
                        std::optional<BridgeResult>(FakeCoreBridge::failure("Timeout", "Too slow.")));
        EXPECT_EQ(list->suspendCount(), 0);
        EXPECT_FALSE(unlock.isVerifying());
        EXPECT_EQ(unlock.lastError(), std::optional<QString>("Too slow."));
        EXPECT_TRUE(unlock.unlockedPaths().isEmpty());
    }
}

// "a" is unlocked by a touch, "b" by insertUnlockedPath. A listing without "a" drops it, and
// listing "a" again does not restore it.
TEST_F(DeviceUnlockViewModelTest, UnpluggedKeysAreLockedAgain) {
    vm.verifyTouch(keyA);
    bridge.completeOldest(Op::verifyTouch, std::optional<BridgeResult>(FakeCoreBridge::okResult()));
    vm.insertUnlockedPath(QStringLiteral("b"));
    ASSERT_EQ(vm.unlockedPaths(), (QSet<QString>{"a", "b"}));

    listed({"b"});
    EXPECT_EQ(vm.unlockedPaths(), QSet<QString>{"b"});
    listed({"a", "b"});
    EXPECT_EQ(vm.unlockedPaths(), QSet<QString>{"b"}) << "a replugged key needs a new touch";
}

// With nothing unlocked, a delivered list emits no change. With "a" unlocked, a list that still
// holds "a" emits one change.
TEST_F(DeviceUnlockViewModelTest, DeliveredListsPruneOnlyWhenSomethingIsUnlocked) {
    QSignalSpy changes(&vm, &DeviceUnlockViewModel::unlockedPathsChanged);
    listed({"a"});
    EXPECT_EQ(changes.count(), 0) << "nothing unlocked: nobody is notified";

    vm.insertUnlockedPath(QStringLiteral("a"));
    changes.clear();
    listed({"a"});
    EXPECT_EQ(changes.count(), 1) << "the pruned set is assigned even when nothing was removed";
}

TEST_F(DeviceUnlockViewModelTest, ConfiguringPrunesWithTheCurrentList) {
    DeviceUnlockViewModel unlock(&bridge);
    // The paths are set before configure, so the pruning seen here comes from configure itself,
    // checked against the fixture's "a" and "b".
    unlock.setUnlockedPaths({"a", "gone"});
    unlock.configure(list.get());
    EXPECT_EQ(unlock.unlockedPaths(), QSet<QString>{"a"});
}

TEST_F(DeviceUnlockViewModelTest, WorksWithoutADeviceList) {
    DeviceUnlockViewModel unlock(&bridge);
    unlock.configure(list.get());
    // The list is destroyed after configure. The KestuKey refusal then ends at once because there
    // is no refresh to wait for.
    list.reset();
    unlock.verifyTouch(keyB);
    bridge.completeOldest(Op::verifyTouch,
                          std::optional<BridgeResult>(FakeCoreBridge::failure("KestuKey", "")));
    EXPECT_FALSE(unlock.isVerifying()) << "no refresh to wait for";
    // pendingCount covers every op, so not even a listing was asked for.
    EXPECT_EQ(bridge.pendingCount(), 0);

    unlock.verifyTouch(keyA);
    bridge.completeOldest(Op::verifyTouch, std::optional<BridgeResult>(FakeCoreBridge::okResult()));
    EXPECT_TRUE(unlock.unlockedPaths().contains("a"));
}

// Linux gives a freed hidraw node to the next key plugged in; the core then reports the node
// with the new attachment's identity. A key swapped for another between two polls is a new row,
// locked, whether the swap is seen by an active or by an inactive tick. A key of the selected
// key's model cannot be told from the selected key plugged in again: it is selected (behind
// the touch gate); a key of another model is not.
TEST_F(DeviceUnlockViewModelTest, AKeySwappedOnTheSameNodeIsANewLockedRow) {
    // Both paths name the same node and differ only in their last character, like two attachments
    // seen on one node.
    const QString leaving = QStringLiteral("/dev/hidraw0@0003:5E2D:0C41.000A");
    const QString arriving = QStringLiteral("/dev/hidraw0@0003:5E2D:0C41.000B");
    for (const bool active : {true, false})
        for (const bool sameModel : {true, false}) {
            SCOPED_TRACE(active ? "active tick" : "inactive tick");
            SCOPED_TRACE(sameModel ? "a key of the same model" : "a key of another model");
            // Each case builds its own bridge, scheduler and list, so the watching and polling
            // state of one case never reaches the next.
            FakeCoreBridge caseBridge;
            ManualScheduler caseScheduler;
            DeviceListViewModel caseList(&caseBridge, &caseScheduler);
            caseList.setActiveStateProbe([active] { return active; });
            DeviceUnlockViewModel unlock(&caseBridge);
            unlock.configure(&caseList);
            caseList.refresh();
            caseBridge.completeOldest(Op::enumerateDevices, devicesAt({leaving, "b"}));
            // The leaving key is selected and then unlocked, so the swap has both a selection and
            // an unlocked path to affect.
            caseList.setSelectedDeviceID(leaving);
            unlock.verifyTouch(FakeCoreBridge::device(leaving));
            caseBridge.completeOldest(Op::verifyTouch,
                                      std::optional<BridgeResult>(FakeCoreBridge::okResult()));
            ASSERT_TRUE(unlock.unlockedPaths().contains(leaving));

            // Advancing by one interval after startWatching fires a single poll tick, which asks
            // the bridge for enumerateManifest.
            caseList.startWatching();
            caseScheduler.advanceBy(caseList.currentIntervalMs());
            // Only the product argument changes with sameModel. kestuPending is cleared on the
            // swapped row.
            DeviceRow swapped = FakeCoreBridge::device(arriving, 0x1209, sameModel ? 0x0001 : 0x0002);
            swapped.kestuPending = false;
            caseBridge.completeOldest(Op::enumerateManifest,
                                      QList<DeviceRow>{swapped, FakeCoreBridge::device("b")});
            // Only an active tick follows the manifest with a full enumerateDevices; an inactive
            // tick goes on the manifest alone.
            if (active)
                caseBridge.completeOldest(Op::enumerateDevices,
                                          QList<DeviceRow>{swapped, FakeCoreBridge::device("b")});
            drainPostedEvents();

            EXPECT_EQ(pathsOf(caseList.devices()), (QStringList{arriving, "b"}));
            EXPECT_EQ(caseList.selectedDeviceID(),
                      sameModel ? std::optional<QString>(arriving) : std::nullopt);
            // In every case the new row is locked, even when the selection carries over to it.
            EXPECT_TRUE(unlock.unlockedPaths().isEmpty());
            caseList.stopWatching();
        }
}

}  // namespace
