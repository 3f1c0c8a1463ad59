#include "CoreErrorTexts.h"
#include "FakeCoreBridge.h"
#include "Localization/LocalizationManager.h"
#include "ManualScheduler.h"
#include "ViewModels/DeviceListViewModel.h"
#include "ViewModels/PinManagementViewModel.h"

#include <gtest/gtest.h>

using Op = FakeCoreBridge::Op;

namespace {

QString localized(const char* key) {
    return LocalizationManager::shared().localized(QString::fromLatin1(key));
}

class PinManagementViewModelTest : public ::testing::Test {
protected:
    PinManagementViewModelTest() { vm.configure(&list); }

    // Every key call in flight holds polling off exactly once (listings never do).
    void TearDown() override {
        EXPECT_EQ(list.suspendCount(), bridge.pendingCount() - bridge.pendingCountOf(Op::enumerateDevices));
    }

    // Re-targets to the key and answers the retry query that load() starts.
    // (Only a key with a PIN is asked.)
    void loaded(const DeviceRow& device, std::optional<qint64> retries = 8) {
        vm.load(device);
        drainPostedEvents();
        if (device.hasPin)
            bridge.completeOldest(Op::getRetryCount,
                                  std::optional<BridgeResult>(FakeCoreBridge::okResult(retries)));
    }
    void fill(const QString& current, const QString& newPin, const QString& confirm) {
        vm.setCurrentPin(current);
        vm.setNewPin(newPin);
        vm.setConfirmPin(confirm);
    }
    bool fieldsEmpty() const {
        return vm.currentPin().isEmpty() && vm.newPin().isEmpty() && vm.confirmPin().isEmpty();
    }

    FakeCoreBridge bridge;
    ManualScheduler scheduler;
    DeviceListViewModel list{&bridge, &scheduler};
    PinManagementViewModel vm{&bridge};
    const DeviceRow withPin = FakeCoreBridge::device("a", 0x1209, 1, true);
    const DeviceRow withoutPin = FakeCoreBridge::device("b", 0x1209, 1, false);
    const DeviceRow otherWithPin = FakeCoreBridge::device("c", 0x1209, 1, true);
};

TEST_F(PinManagementViewModelTest, ValidatesByUserPerceivedCharacters) {
    const QString tooShort = localized("Pin.TooShort").arg(4);
    const QString mismatch = localized("Pin.Mismatch");
    const QString eAcute = QStringLiteral("e\u0301");  // one character, two code points
    const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467");  // one character
    struct Case {
        const char* name;
        bool hasPin;
        QString current, newPin, confirm;
        std::optional<QString> message;
        bool canSubmit;
    };
    const Case cases[] = {
        {"empty form", false, "", "", "", std::nullopt, false},
        {"three characters", false, "", "123", "", tooShort, false},
        {"three characters, seven code points", false, "", eAcute + family + "1", "", tooShort, false},
        {"four characters, no confirmation", false, "", "1234", "", std::nullopt, false},
        {"four characters of combined marks, confirmed", false, "", eAcute + eAcute + family + "1",
         eAcute + eAcute + family + "1", std::nullopt, true},
        {"confirmation differs", false, "", "1234", "1235", mismatch, false},
        {"confirmed", false, "", "1234", "1234", std::nullopt, true},
        {"key with a PIN, no current PIN", true, "", "1234", "1234", std::nullopt, false},
        {"key with a PIN, current PIN given", true, "2468", "1234", "1234", std::nullopt, true},
        {"longer than the maximum: no hint", false, "", QString(64, QLatin1Char('1')),
         QString(64, QLatin1Char('1')), std::nullopt, false},
        {"exactly the maximum", false, "", QString(63, QLatin1Char('1')), QString(63, QLatin1Char('1')),
         std::nullopt, true},
        {"too short wins over a mismatch", false, "", "12", "13", tooShort, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        loaded(c.hasPin ? withPin : withoutPin);
        fill(c.current, c.newPin, c.confirm);
        EXPECT_EQ(vm.validationMessage(), c.message);
        EXPECT_EQ(vm.canSubmit(), c.canSubmit);
    }
}

TEST_F(PinManagementViewModelTest, NoKeyNoHintAndNoSubmission) {
    fill("", "12", "");
    EXPECT_FALSE(vm.validationMessage().has_value());
    EXPECT_FALSE(vm.canSubmit());
    Awaited submitted;
    vm.submit({}, submitted.callback());
    drainPostedEvents();
    EXPECT_TRUE(submitted.finished);
    EXPECT_EQ(bridge.calls().size(), 0);
}

TEST_F(PinManagementViewModelTest, LoadEmptiesTheFormAndQueriesTheRetriesAfterwards) {
    loaded(withPin, 8);
    fill("2468", "1234", "1234");
    vm.load(otherWithPin);
    EXPECT_TRUE(fieldsEmpty());
    EXPECT_FALSE(vm.retries().has_value());
    EXPECT_EQ(bridge.pendingCountOf(Op::getRetryCount), 0) << "the query starts after load() has returned";
    drainPostedEvents();
    const auto query = bridge.oldestPending(Op::getRetryCount);
    EXPECT_EQ(query.path, "c");
    EXPECT_EQ(list.suspendCount(), 1);
    bridge.complete(query.id, std::optional<BridgeResult>(FakeCoreBridge::okResult(5)));
    EXPECT_EQ(list.suspendCount(), 0);
    EXPECT_EQ(vm.retries(), std::optional<qint64>(5));

    vm.refreshRetryCount();
    bridge.completeOldest(Op::getRetryCount,
                          std::optional<BridgeResult>(FakeCoreBridge::failure("DeviceError")));
    vm.refreshRetryCount();
    bridge.completeOldestWithoutAnswer(Op::getRetryCount);
    EXPECT_EQ(vm.retries(), std::optional<qint64>(5)) << "a failed query leaves the count";
    EXPECT_FALSE(vm.statusMessage().has_value());
    EXPECT_EQ(list.suspendCount(), 0);
}

// Attempts left that could not be read are said, with why: the failure's words (those of a key
// that does not answer, in the interface's language). Reading them again asks the key once at a
// time; a count read, or another key shown, ends it.
TEST_F(PinManagementViewModelTest, AttemptsLeftThatCouldNotBeReadAreSaidWithWhy) {
    const BridgeResult notAnswering =
        FakeCoreBridge::failure("Unknown", QStringLiteral("金鑰沒有回應。"), QStringLiteral("FIDO_ERR_RX"));
    vm.load(withPin);
    drainPostedEvents();
    EXPECT_TRUE(vm.isReadingRetries());
    EXPECT_FALSE(vm.retriesUnreadable().has_value()) << "nothing said while the key is asked";
    bridge.completeOldest(Op::getRetryCount, std::optional<BridgeResult>(notAnswering));
    EXPECT_FALSE(vm.isReadingRetries());
    EXPECT_FALSE(vm.retries().has_value());
    EXPECT_EQ(vm.retriesUnreadable(),
              localized("Native.Status.FIDO_ERR_RX") + QStringLiteral("\n(FIDO_ERR_RX)"));
    EXPECT_FALSE(vm.statusMessage().has_value()) << "the form's own message stays free";
    {
        const SharedLanguage chinese(LocalizationManager::Language::zhHant);
        EXPECT_EQ(vm.retriesUnreadable(),
                  localized("Native.Status.FIDO_ERR_RX") + QStringLiteral("\n(FIDO_ERR_RX)"));
    }

    vm.readRetriesAgain();
    vm.readRetriesAgain();
    EXPECT_EQ(bridge.pendingCountOf(Op::getRetryCount), 1) << "one read at a time";
    EXPECT_TRUE(vm.isReadingRetries());
    bridge.completeOldestWithoutAnswer(Op::getRetryCount);
    EXPECT_EQ(vm.retriesUnreadable(), std::optional<QString>(QStringLiteral("Unknown error")));
    vm.readRetriesAgain();
    bridge.completeOldest(Op::getRetryCount, std::optional<BridgeResult>(FakeCoreBridge::okResult(6)));
    EXPECT_FALSE(vm.retriesUnreadable().has_value());
    EXPECT_EQ(vm.retries(), std::optional<qint64>(6));

    vm.readRetriesAgain();
    bridge.completeOldest(Op::getRetryCount, std::optional<BridgeResult>(notAnswering));
    ASSERT_TRUE(vm.retriesUnreadable().has_value());
    loaded(otherWithPin, 8);
    EXPECT_FALSE(vm.retriesUnreadable().has_value());
    vm.load(withoutPin);
    vm.readRetriesAgain();
    drainPostedEvents();
    EXPECT_EQ(bridge.pendingCountOf(Op::getRetryCount), 0) << "a key without a PIN is not asked";
}

// Attempts left mean something only for a PIN that is set: a key without one (or without
// PIN support) is not asked, neither when shown nor after a first PIN was tried. A set PIN
// shows its count once the refreshed list re-targets the form.
TEST_F(PinManagementViewModelTest, AKeyWithoutAPinIsNotAskedForItsAttemptsLeft) {
    DeviceRow noPinSupport = withoutPin;
    noPinSupport.supportsPin = false;
    for (const DeviceRow& key : {withoutPin, noPinSupport}) {
        SCOPED_TRACE(key.supportsPin ? "no PIN set" : "no PIN support");
        loaded(withPin, 8);
        vm.load(key);
        drainPostedEvents();
        EXPECT_EQ(bridge.pendingCountOf(Op::getRetryCount), 0);
        EXPECT_FALSE(vm.retries().has_value());
    }
    vm.load(withoutPin);
    drainPostedEvents();
    for (const bool succeeds : {false, true}) {
        fill("", "1234", "1234");
        int actions = 0;
        vm.submit([&] { ++actions; });
        bridge.completeOldest(Op::setPin, std::optional<BridgeResult>(
                                              succeeds ? FakeCoreBridge::okResult()
                                                       : FakeCoreBridge::failure("PinPolicyViolation")));
        drainPostedEvents();
        EXPECT_EQ(bridge.pendingCountOf(Op::getRetryCount), 0);
        EXPECT_EQ(actions, succeeds ? 1 : 0);
    }
}

TEST_F(PinManagementViewModelTest, SetOrChangeFollowsThePinFlag) {
    loaded(withoutPin);
    fill("", "1234", "1234");
    vm.submit();
    const auto set = bridge.oldestPending(Op::setPin);
    EXPECT_EQ(set.path, "b");
    EXPECT_EQ(set.pin, std::optional<QString>("1234"));
    bridge.complete(set.id, std::optional<BridgeResult>(FakeCoreBridge::okResult()));

    loaded(withPin);
    fill("1234", "246810", "246810");
    vm.submit();
    const auto change = bridge.oldestPending(Op::changePin);
    EXPECT_EQ(change.path, "a");
    EXPECT_EQ(change.currentPin, std::optional<QString>("1234"));
    EXPECT_EQ(change.pin, std::optional<QString>("246810"));
    EXPECT_EQ(bridge.countOf(Op::setPin), 1);
}

TEST_F(PinManagementViewModelTest, ASuccessfulChangeShowsTheAlertRereadsRetriesThenRunsTheAction) {
    loaded(withPin, 6);
    fill("1234", "246810", "246810");
    int actions = 0;
    Awaited submitted;
    vm.submit([&] { ++actions; }, submitted.callback());
    EXPECT_TRUE(vm.isBusy());
    EXPECT_FALSE(vm.canSubmit());
    EXPECT_EQ(list.suspendCount(), 1);

    bridge.completeOldest(Op::changePin, std::optional<BridgeResult>(FakeCoreBridge::okResult()));
    EXPECT_FALSE(vm.isBusy());
    EXPECT_TRUE(fieldsEmpty());
    EXPECT_TRUE(vm.showSuccessAlert());
    EXPECT_FALSE(vm.statusMessage().has_value());
    EXPECT_FALSE(vm.isError());
    EXPECT_EQ(actions, 0) << "the action waits for the retry count";

    bridge.completeOldest(Op::getRetryCount, std::optional<BridgeResult>(FakeCoreBridge::okResult(8)));
    EXPECT_EQ(vm.retries(), std::optional<qint64>(8));
    EXPECT_EQ(actions, 1);
    drainPostedEvents();
    EXPECT_TRUE(submitted.finished);
    EXPECT_EQ(list.suspendCount(), 0);
}

TEST_F(PinManagementViewModelTest, AFailedSubmissionIsWordedInTheInterfaceLanguage) {
    for (const CoreErrorText& c : coreErrorTexts()) {
        SCOPED_TRACE(c.name);
        const SharedLanguage language(c.language);
        loaded(withPin, 8);
        fill("9999", "246810", "246810");
        vm.submit();
        bridge.completeOldest(Op::changePin, std::optional<BridgeResult>(FakeCoreBridge::failure(
                                                 c.errorCode, c.coreMessage, c.detail)));
        EXPECT_EQ(vm.statusMessage(), std::optional<QString>(c.shown));
        bridge.completeOldest(Op::getRetryCount, std::optional<BridgeResult>());
    }
}

// A wrong current PIN keeps the form as typed (the current PIN is typed again, as on the
// passkeys page); any other failure empties it. The attempts left show the wrong try with
// the error at once: the key is asked again only after its cool-down.
TEST_F(PinManagementViewModelTest, AFailedSubmissionShowsTheFailureAndTheAttemptsLeftAtOnce) {
    struct Case {
        const char* name;
        std::optional<BridgeResult> answer;
        QString message;
        bool keepsEntries;
        std::optional<qint64> retriesAtOnce;
        qint64 retriesAsked;
    };
    const Case cases[] = {
        {"wrong current PIN", FakeCoreBridge::failure("PinInvalid", "Wrong PIN.", QStringLiteral("0x31")),
         localized("Native.Error.PinInvalid") + QStringLiteral("\n(0x31)"), true, 7, 7},
        {"PIN blocked", FakeCoreBridge::failure("PinBlocked", "Blocked."),
         localized("Native.Error.PinBlocked"), false, 0, 0},
        {"entry blocked until replugged", FakeCoreBridge::failure("PinAuthBlocked", "Replug."),
         localized("Native.Error.PinAuthBlocked"), false, 8, 5},
        {"policy violation", FakeCoreBridge::failure("PinPolicyViolation", "Not allowed."),
         localized("Native.Error.PinPolicyViolation"), false, 8, 8},
        {"no answer", std::nullopt, QStringLiteral("Unknown error"), false, 8, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        loaded(withPin, 8);
        fill("9999", "246810", "246810");
        int actions = 0;
        vm.submit([&] { ++actions; });
        bridge.completeOldest(Op::changePin, c.answer);
        if (c.keepsEntries) {
            EXPECT_EQ(vm.currentPin(), "9999");
            EXPECT_EQ(vm.newPin(), "246810");
            EXPECT_EQ(vm.confirmPin(), "246810");
        } else {
            EXPECT_TRUE(fieldsEmpty());
        }
        EXPECT_EQ(vm.statusMessage(), std::optional<QString>(c.message));
        EXPECT_TRUE(vm.isError());
        EXPECT_FALSE(vm.isBusy());
        EXPECT_EQ(vm.retries(), c.retriesAtOnce) << "with the error";
        bridge.completeOldest(Op::getRetryCount,
                              std::optional<BridgeResult>(FakeCoreBridge::okResult(c.retriesAsked)));
        EXPECT_EQ(vm.retries(), std::optional<qint64>(c.retriesAsked));
        EXPECT_EQ(actions, 0);
        EXPECT_FALSE(vm.showSuccessAlert());
        EXPECT_EQ(list.suspendCount(), 0);
    }
}

// A PIN the key has blocked (no attempts left, or the key answered so) and PIN entry blocked
// until the key is replugged offer no form: any PIN sent would only fail again. Showing
// another key (a replugged one comes under a new path) starts over. (Each case on a key of
// its own: a pause stays with its key.)
TEST_F(PinManagementViewModelTest, ABlockedPinOffersNoForm) {
    using Lock = PinManagementViewModel::PinLock;
    struct Case {
        const char* name;
        qint64 retriesWhenShown;
        std::optional<BridgeResult> answer;  // to a change, none: nothing sent
        qint64 retriesAfter;
        Lock lock;
    };
    const Case cases[] = {
        {"no attempts left when shown", 0, std::nullopt, 0, Lock::blocked},
        {"one attempt left", 1, std::nullopt, 1, Lock::none},
        {"the key answers PinBlocked", 1, FakeCoreBridge::failure("PinBlocked", "Blocked."), 0,
         Lock::blocked},
        {"the key answers PinAuthBlocked", 8, FakeCoreBridge::failure("PinAuthBlocked", "Replug."), 5,
         Lock::blockedUntilReplug},
        {"a wrong PIN", 8, FakeCoreBridge::failure("PinInvalid", "Wrong PIN."), 7, Lock::none},
    };
    int keys = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        loaded(FakeCoreBridge::device(QStringLiteral("k%1").arg(++keys)), c.retriesWhenShown);
        if (c.answer) {
            fill("9999", "246810", "246810");
            vm.submit();
            bridge.completeOldest(Op::changePin, c.answer);
            bridge.completeOldest(Op::getRetryCount,
                                  std::optional<BridgeResult>(FakeCoreBridge::okResult(c.retriesAfter)));
        }
        EXPECT_EQ(vm.pinLock(), c.lock);
        fill("1357", "246810", "246810");
        EXPECT_EQ(vm.canSubmit(), c.lock == Lock::none);
    }

    loaded(otherWithPin, 5);
    EXPECT_EQ(vm.pinLock(), Lock::none) << "another key, or the key replugged";
    loaded(withoutPin);
    EXPECT_EQ(vm.pinLock(), Lock::none);
}

// PIN entry paused after wrong PINs in a row comes back only when the key is replugged: the
// pause stays with that attachment of the key (its path) while it is listed, whichever keys are
// shown meanwhile and whichever page heard of it. Once it has left the list it is free again,
// and the key plugged in again (under a new path, or its old one) is free.
TEST_F(PinManagementViewModelTest, PausedPinEntryStaysWithTheAttachmentUntilItLeavesTheList) {
    using Lock = PinManagementViewModel::PinLock;
    const auto listed = [&](const QList<DeviceRow>& rows) {
        list.refresh();
        drainPostedEvents();
        bridge.completeOldest(Op::enumerateDevices, rows);
        drainPostedEvents();
    };
    const auto shown = [&](const DeviceRow& key, Lock lock) {
        loaded(key, 5);
        EXPECT_EQ(vm.pinLock(), lock) << key.path.toStdString();
        fill("1357", "246810", "246810");
        EXPECT_EQ(vm.canSubmit(), lock == Lock::none) << key.path.toStdString();
    };
    const DeviceRow replugged = FakeCoreBridge::device("a-again", 0x1209, 1, true);
    listed({withPin, otherWithPin});
    loaded(withPin, 8);
    fill("9999", "246810", "246810");
    vm.submit();
    bridge.completeOldest(Op::changePin,
                          std::optional<BridgeResult>(FakeCoreBridge::failure("PinAuthBlocked", "Replug.")));
    bridge.completeOldest(Op::getRetryCount, std::optional<BridgeResult>(FakeCoreBridge::okResult(5)));
    ASSERT_EQ(vm.pinLock(), Lock::blockedUntilReplug);
    // The passkeys page hears of the other key's pause while this one is shown.
    vm.notePinAnswer(otherWithPin.path, QStringLiteral("PinAuthBlocked"));
    EXPECT_EQ(vm.pinLock(), Lock::blockedUntilReplug);

    shown(otherWithPin, Lock::blockedUntilReplug);
    shown(withoutPin, Lock::none);
    shown(withPin, Lock::blockedUntilReplug);
    vm.forgetDevice();
    shown(withPin, Lock::blockedUntilReplug);

    listed({otherWithPin});  // pulled out
    listed({otherWithPin, replugged});
    shown(replugged, Lock::none);
    shown(otherWithPin, Lock::blockedUntilReplug);
    listed({otherWithPin, replugged, withPin});  // back under its old path
    shown(withPin, Lock::none);
}

// The passkeys page hears from the key too: what it learns of the shown key's PIN (blocked,
// blocked until replugged, attempts left) shows here without asking the key again; what it
// learns of another key does not.
TEST_F(PinManagementViewModelTest, WhatThePasskeysPageLearnsOfThePinShowsHere) {
    using Lock = PinManagementViewModel::PinLock;
    loaded(withPin, 8);
    vm.notePinAnswer(otherWithPin.path, QStringLiteral("PinBlocked"));
    vm.noteRetries(otherWithPin.path, 1);
    EXPECT_EQ(vm.pinLock(), Lock::none);
    EXPECT_EQ(vm.retries(), std::optional<qint64>(8));

    vm.noteRetries(withPin.path, 1);
    EXPECT_EQ(vm.retries(), std::optional<qint64>(1));
    vm.notePinAnswer(withPin.path, QStringLiteral("PinAuthBlocked"));
    EXPECT_EQ(vm.pinLock(), Lock::blockedUntilReplug);
    vm.notePinAnswer(withPin.path, QStringLiteral("PinBlocked"));
    EXPECT_EQ(vm.pinLock(), Lock::blocked);
    EXPECT_EQ(vm.retries(), std::optional<qint64>(0));
    EXPECT_EQ(bridge.countOf(Op::getRetryCount), 1) << "the key is not asked again";
}

TEST_F(PinManagementViewModelTest, ASecondSubmissionWhileBusyIsIgnored) {
    loaded(withPin);
    fill("1234", "246810", "246810");
    vm.submit();
    vm.submit();
    EXPECT_EQ(bridge.countOf(Op::changePin), 1);
}

// A retry count or a submission answer for the previous key must not land on the form
// of the key shown now.
TEST_F(PinManagementViewModelTest, AFailureForThePreviousKeyLeavesTheNewFormAlone) {
    loaded(withPin, 8);
    fill("1234", "246810", "246810");
    Awaited submitted;
    vm.submit({}, submitted.callback());

    vm.load(otherWithPin);  // another key is shown while the change runs
    EXPECT_TRUE(vm.isBusy()) << "the running submission keeps the form busy";
    drainPostedEvents();
    fill("", "1357", "");  // the user starts typing for the new key

    bridge.completeOldest(Op::changePin,
                          std::optional<BridgeResult>(FakeCoreBridge::failure("PinInvalid", "Wrong PIN.")));
    EXPECT_FALSE(vm.isBusy());
    EXPECT_EQ(vm.newPin(), "1357") << "the new key's fields stay as typed";
    EXPECT_FALSE(vm.statusMessage().has_value());
    EXPECT_FALSE(vm.isError());
    EXPECT_EQ(bridge.countOf(Op::getRetryCount), 2) << "no retry query for the old key";
    EXPECT_EQ(list.suspendCount(), 1) << "only the new key's query is in flight";
    drainPostedEvents();
    EXPECT_TRUE(submitted.finished);
}

TEST_F(PinManagementViewModelTest, ASuccessForThePreviousKeyShowsNoAlertAndRunsNoOldAction) {
    loaded(withPin, 8);
    fill("1234", "246810", "246810");
    int actions = 0;
    vm.submit([&] { ++actions; });
    vm.load(withoutPin);
    bridge.completeOldest(Op::changePin, std::optional<BridgeResult>(FakeCoreBridge::okResult()));
    EXPECT_FALSE(vm.showSuccessAlert());
    EXPECT_FALSE(vm.isBusy());
    EXPECT_EQ(actions, 0);
    // The old key's PIN flag changed: the device list is refreshed instead.
    EXPECT_EQ(bridge.pendingCountOf(Op::enumerateDevices), 1);
}

TEST_F(PinManagementViewModelTest, ARetryCountForThePreviousKeyIsDropped) {
    vm.load(withPin);
    drainPostedEvents();
    const auto oldQuery = bridge.oldestPending(Op::getRetryCount);
    vm.load(otherWithPin);
    drainPostedEvents();
    const auto newQuery = bridge.latestPending(Op::getRetryCount);
    ASSERT_NE(oldQuery.id, newQuery.id);

    bridge.complete(newQuery.id, std::optional<BridgeResult>(FakeCoreBridge::okResult(3)));
    bridge.complete(oldQuery.id, std::optional<BridgeResult>(FakeCoreBridge::okResult(1)));
    EXPECT_EQ(vm.retries(), std::optional<qint64>(3));
    EXPECT_EQ(list.suspendCount(), 0);
}

TEST_F(PinManagementViewModelTest, ASuccessWhoseRetryQueryOutlivesTheFormRunsNoOldAction) {
    loaded(withPin, 8);
    fill("1234", "246810", "246810");
    int actions = 0;
    vm.submit([&] { ++actions; });
    bridge.completeOldest(Op::changePin, std::optional<BridgeResult>(FakeCoreBridge::okResult()));
    ASSERT_TRUE(vm.showSuccessAlert());
    vm.load(withoutPin);
    bridge.completeOldest(Op::getRetryCount, std::optional<BridgeResult>(FakeCoreBridge::okResult(8)));
    EXPECT_EQ(actions, 0);
    EXPECT_FALSE(vm.retries().has_value());
    EXPECT_EQ(bridge.pendingCountOf(Op::enumerateDevices), 1);
}

}  // namespace
