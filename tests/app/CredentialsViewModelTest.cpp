/*
 * Tests the credentials view model against a fake core bridge whose calls stay pending until a
 * test answers them, so each test sets the order in which answers arrive. The fixture links the
 * view model to a device list view model, and teardown checks that polling is held off once for
 * each pending call. The tests cover the overview call followed by the list call, the PIN kept for
 * follow-up calls, a cache of all credentials filtered per relying party, and reloads after rename
 * and delete. They also cover PIN lock state shared with the PIN page and answers for a previously
 * shown key being ignored. Completion callbacks are checked only after posted events are drained.
 */
#include "CoreErrorTexts.h"
#include "FakeCoreBridge.h"
#include "Localization/LocalizationManager.h"
#include "ManualScheduler.h"
#include "ViewModels/CredentialsViewModel.h"
#include "ViewModels/DeviceListViewModel.h"
#include "ViewModels/PinManagementViewModel.h"

#include <gtest/gtest.h>

using Op = FakeCoreBridge::Op;

namespace {

// Selecting this value shows every cached credential instead of one relying party's rows.
const QString kAll = CredentialsViewModel::kAllRelyingParties;

// Keeps the row order, so one comparison checks both which credentials are shown and their order.
QStringList idsOf(const QList<CredentialRow>& rows) {
    QStringList ids;
    for (const CredentialRow& row : rows) ids.append(row.credentialIdHex);
    return ids;
}

// Members are built in declaration order, so bridge and scheduler exist before list and vm take
// their addresses.
class CredentialsViewModelTest : public ::testing::Test {
protected:
    // Linking vm to the device list is what makes list.suspendCount() track the calls vm starts,
    // which TearDown compares with the bridge's pending calls.
    CredentialsViewModelTest() { vm.configure(&list); }

    // Every key call in flight holds polling off exactly once.
    void TearDown() override { EXPECT_EQ(list.suspendCount(), bridge.pendingCount()); }

    // Opens the overview of `device` with `pin` and answers the list of all credentials.
    void opened(const DeviceRow& device, const QString& pin = QStringLiteral("1234")) {
        // setPin follows load because load drops the previous key's PIN; LoadForgetsEverything
        // shows the new key's first list going out without one.
        vm.load(device);
        vm.setPin(pin);
        vm.loadOverview();
        // The overview answer (3 stored, 22 free, parties x and y) starts getAllCredentials for
        // those parties. Answering both leaves a full cache and nothing pending.
        bridge.completeOldest(Op::getCredentialOverview, std::optional<CredentialOverviewResult>(
                                                             FakeCoreBridge::overview(3, 22, parties)));
        bridge.completeOldest(Op::getAllCredentials,
                              std::optional<CredentialsResult>(FakeCoreBridge::credentialList(all)));
    }

    FakeCoreBridge bridge;
    ManualScheduler scheduler;
    DeviceListViewModel list{&bridge, &scheduler};
    CredentialsViewModel vm{&bridge};
    // keyA and keyB differ only in path, which is what the calls are checked against.
    const DeviceRow keyA = FakeCoreBridge::device("a", 0x1209, 1, true);
    const DeviceRow keyB = FakeCoreBridge::device("b", 0x1209, 1, true);
    // Differs from keyA only in the last argument, and the tests treat it as a key with no PIN
    // set.
    const DeviceRow noPinKey = FakeCoreBridge::device("n", 0x1209, 1, false);
    const QList<RelyingParty> parties{FakeCoreBridge::party("x.example"), FakeCoreBridge::party("y.example")};
    // c1 and c3 belong to x.example and c2 to y.example, so filtering on x yields c1,c3 and on y
    // yields c2.
    const QList<CredentialRow> all{FakeCoreBridge::credential("c1", "x.example"),
                                   FakeCoreBridge::credential("c2", "y.example"),
                                   FakeCoreBridge::credential("c3", "x.example")};
};

TEST_F(CredentialsViewModelTest, ASuccessfulOverviewKeepsThePinAndListsEverything) {
    vm.load(keyA);
    vm.setPin(QStringLiteral("1234"));
    // Its finished flag is read only after drainPostedEvents, so the callback is checked once
    // posted events have run.
    Awaited overview;
    vm.loadOverview(overview.callback());
    // Busy from the moment the call is sent, before any answer.
    EXPECT_TRUE(vm.isBusy());
    const auto call = bridge.oldestPending(Op::getCredentialOverview);
    EXPECT_EQ(call.path, "a");
    EXPECT_EQ(call.pin, std::optional<QString>("1234"));

    bridge.complete(call.id,
                    std::optional<CredentialOverviewResult>(FakeCoreBridge::overview(3, 22, parties)));
    EXPECT_FALSE(vm.isBusy());
    // The field is emptied on success, but the PIN stays held for the follow-up calls checked
    // below.
    EXPECT_TRUE(vm.pin().isEmpty());
    EXPECT_TRUE(vm.hasLoadedOverview());
    EXPECT_EQ(vm.existingCount(), std::optional<qint64>(3));
    EXPECT_EQ(vm.remainingSlots(), std::optional<qint64>(22));
    EXPECT_EQ(vm.relyingParties(), parties);
    // A loaded overview selects all parties and starts the full list at once.
    EXPECT_EQ(vm.selectedRpId(), std::optional<QString>(kAll));
    EXPECT_TRUE(vm.isLoadingRks());

    const auto listCall = bridge.oldestPending(Op::getAllCredentials);
    EXPECT_EQ(listCall.rpIds, (QStringList{"x.example", "y.example"}));
    EXPECT_EQ(listCall.pin, std::optional<QString>("1234")) << "the kept PIN serves the follow-up calls";
    // Draining first shows the callback is not merely waiting in the event queue; it waits for the
    // list.
    drainPostedEvents();
    EXPECT_FALSE(overview.finished) << "the overview ends with its list";
    bridge.complete(listCall.id, std::optional<CredentialsResult>(FakeCoreBridge::credentialList(all)));
    EXPECT_FALSE(vm.isLoadingRks());
    EXPECT_EQ(idsOf(vm.credentials()), (QStringList{"c1", "c2", "c3"}));
    drainPostedEvents();
    EXPECT_TRUE(overview.finished);

    // One relying party is served from the cache without asking the key.
    vm.selectRp(QStringLiteral("x.example"));
    EXPECT_EQ(idsOf(vm.credentials()), (QStringList{"c1", "c3"}));
    vm.selectRp(kAll);
    EXPECT_EQ(idsOf(vm.credentials()), (QStringList{"c1", "c2", "c3"}));
    // No pending calls proves both selections without the force flag were filtered from the cache.
    EXPECT_EQ(bridge.pendingCount(), 0);
}

TEST_F(CredentialsViewModelTest, AKeyWithoutAPinIsNeverSentOne) {
    vm.load(noPinKey);
    vm.setPin(QStringLiteral("1234"));
    // The PIN set on the previous line must be dropped for this key in every call kind below.
    vm.loadOverview();
    EXPECT_EQ(bridge.oldestPending(Op::getCredentialOverview).pin, std::nullopt);
    bridge.completeOldest(Op::getCredentialOverview,
                          std::optional<CredentialOverviewResult>(FakeCoreBridge::overview(1, 24, parties)));
    EXPECT_EQ(bridge.oldestPending(Op::getAllCredentials).pin, std::nullopt);
    bridge.completeOldest(Op::getAllCredentials,
                          std::optional<CredentialsResult>(FakeCoreBridge::credentialList(all)));
    // The second argument forces a getCredentials call for one party instead of filtering the
    // cache.
    vm.selectRp(QStringLiteral("y.example"), true);
    EXPECT_EQ(bridge.oldestPending(Op::getCredentials).pin, std::nullopt);
    bridge.completeOldest(Op::getCredentials,
                          std::optional<CredentialsResult>(FakeCoreBridge::credentialList({})));
}

TEST_F(CredentialsViewModelTest, AFailedOverviewKeepsThePinAndAddsTheRetriesForPinFailures) {
    // Formatted with 5 to match okResult(5), the retry count the cases feed back.
    const QString retriesText =
        LocalizationManager::shared().localized(QStringLiteral("Pin.RetriesRemaining")).arg(5);
    const QString wrongPin =
        LocalizationManager::shared().localized(QStringLiteral("Native.Error.PinInvalid"));
    const QString blocked =
        LocalizationManager::shared().localized(QStringLiteral("Native.Error.PinAuthBlocked"));
    struct Case {
        const char* name;
        std::optional<CredentialOverviewResult> answer;
        bool queriesRetries;
        std::optional<BridgeResult> retryAnswer;
        QString message;
    };
    // Only PinInvalid and PinAuthBlocked start a retry query. When it returns a count, its line is
    // added after a newline. When the query fails or the answer carries no count, only the
    // localized error is shown. Other codes show the core message as it stands, and a missing
    // answer shows Unknown error.
    const Case cases[] = {
        {"wrong PIN", FakeCoreBridge::overviewFailure("PinInvalid", "Wrong PIN."), true,
         FakeCoreBridge::okResult(5), wrongPin + "\n" + retriesText},
        {"PIN blocked", FakeCoreBridge::overviewFailure("PinAuthBlocked", "Blocked."), true,
         FakeCoreBridge::okResult(5), blocked + "\n" + retriesText},
        {"wrong PIN, retry query fails", FakeCoreBridge::overviewFailure("PinInvalid", "Wrong PIN."), true,
         std::nullopt, wrongPin},
        {"wrong PIN, retry answer without a count",
         FakeCoreBridge::overviewFailure("PinInvalid", "Wrong PIN."), true, FakeCoreBridge::okResult(),
         wrongPin},
        {"device error", FakeCoreBridge::overviewFailure("DeviceError", "Key failed."), false, std::nullopt,
         "Key failed."},
        {"no answer", std::nullopt, false, std::nullopt, "Unknown error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case re-loads keyA, which resets the state the previous case left.
        vm.load(keyA);
        vm.setPin(QStringLiteral("9999"));
        Awaited overview;
        vm.loadOverview(overview.callback());
        bridge.completeOldest(Op::getCredentialOverview, c.answer);
        // The error is set as soon as the overview fails, even while the retry query is still
        // pending.
        EXPECT_TRUE(vm.isError());
        EXPECT_EQ(bridge.pendingCountOf(Op::getRetryCount), c.queriesRetries ? 1 : 0);
        if (c.queriesRetries) {
            EXPECT_TRUE(vm.isBusy()) << "busy until the retry count is in";
            EXPECT_EQ(bridge.oldestPending(Op::getRetryCount).path, "a");
            bridge.completeOldest(Op::getRetryCount, c.retryAnswer);
        }
        drainPostedEvents();
        EXPECT_TRUE(overview.finished);
        EXPECT_FALSE(vm.isBusy());
        EXPECT_EQ(vm.statusMessage(), std::optional<QString>(c.message));
        // Unlike a success, a failure leaves the PIN in the field.
        EXPECT_EQ(vm.pin(), "9999") << "left in the field for correction";
        EXPECT_FALSE(vm.hasLoadedOverview());
        EXPECT_EQ(bridge.pendingCount(), 0) << "no list is loaded";
    }
}

// Passkeys are managed over credential management and a PIN (or the key's own user
// verification): a key without them is never asked, whatever the page is told to do.
TEST_F(CredentialsViewModelTest, AKeyWithoutPasskeyManagementIsNeverAsked) {
    // Each variant clears one capability, so every case isolates one reason to refuse.
    DeviceRow noCredman = keyA;
    noCredman.supportsCredman = false;
    DeviceRow noPinSupport = noPinKey;
    noPinSupport.supportsPin = false;
    DeviceRow ownVerification = noPinSupport;
    ownVerification.supportsBiometrics = true;
    // The table expects support when credential management is present and either PIN support or
    // the key's own user verification is present.
    const struct {
        const char* name;
        DeviceRow key;
        bool supported;
    } cases[] = {
        {"with a PIN", keyA, true},
        {"without a PIN set", noPinKey, true},
        {"without credential management", noCredman, false},
        {"without PIN support", noPinSupport, false},
        {"without PIN support, verifying its user itself", ownVerification, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The bridge keeps its call history across iterations, so each case counts only its own
        // overview calls.
        const int before = bridge.countOf(Op::getCredentialOverview);
        vm.load(c.key);
        EXPECT_EQ(vm.supportsPasskeyManagement(), c.supported);
        vm.setPin(QStringLiteral("1234"));
        vm.loadOverview();
        EXPECT_EQ(bridge.countOf(Op::getCredentialOverview), before + (c.supported ? 1 : 0));
        // Clearing the pending call keeps the next case and TearDown from seeing it.
        if (c.supported) bridge.completeOldestWithoutAnswer(Op::getCredentialOverview);
    }
}

// The passkeys page and the PIN page show the same key's PIN: what the PIN page knows (its
// retry query) keeps the passkeys page from asking for a blocked PIN, and what the passkeys
// page hears from the key (blocked, blocked until replugged, attempts left) reaches the PIN
// page, without a call of its own.
TEST_F(CredentialsViewModelTest, ThePinStateIsSharedWithThePinPage) {
    using Lock = PinManagementViewModel::PinLock;
    // Configured with the same list, so the PIN page's retry query also holds polling off.
    PinManagementViewModel pin{&bridge};
    pin.configure(&list);
    vm.setPinState(&pin);
    // Both pages show the same key. Draining lets the PIN page's retry query go out, and answering
    // it with the given count sets the shared lock and retries.
    const auto shown = [&](const DeviceRow& key, qint64 retries) {
        pin.load(key);
        vm.load(key);
        drainPostedEvents();
        bridge.completeOldest(Op::getRetryCount,
                              std::optional<BridgeResult>(FakeCoreBridge::okResult(retries)));
    };

    // Zero retries reads as a blocked PIN on the passkeys page.
    shown(keyA, 0);
    EXPECT_EQ(vm.pinLock(), Lock::blocked);
    vm.setPin(QStringLiteral("1234"));
    vm.loadOverview();
    // Refused before any call, so no PIN reaches a key that would count the attempt.
    EXPECT_EQ(bridge.countOf(Op::getCredentialOverview), 0) << "a blocked PIN is not sent";

    // Each row pairs an overview failure with the retry count the page asks for afterwards, if it
    // asks at all. PinInvalid with 1 leaves no lock. PinAuthBlocked with 4 locks until replug.
    // PinBlocked asks nothing and yields retries 0.
    const struct {
        const char* name;
        CredentialOverviewResult answer;
        std::optional<qint64> retriesAsked;  // the page's own query after a PIN failure
        Lock lock;
        qint64 retries;
    } cases[] = {
        {"wrong PIN, one attempt left", FakeCoreBridge::overviewFailure("PinInvalid", "Wrong."), 1,
         Lock::none, 1},
        {"entry blocked until replugged", FakeCoreBridge::overviewFailure("PinAuthBlocked", "Replug."), 4,
         Lock::blockedUntilReplug, 4},
        {"PIN blocked", FakeCoreBridge::overviewFailure("PinBlocked", "Blocked."), std::nullopt,
         Lock::blocked, 0},
    };
    int keys = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A key of its own for each case: a pause stays with its key.
        const DeviceRow key = FakeCoreBridge::device(QStringLiteral("k%1").arg(++keys));
        // Starting every case at 2 retries shows that the lock and count come from the overview
        // failure.
        shown(key, 2);
        EXPECT_EQ(vm.pinRetries(), std::optional<qint64>(2));
        vm.setPin(QStringLiteral("9999"));
        vm.loadOverview();
        bridge.completeOldest(Op::getCredentialOverview, std::optional<CredentialOverviewResult>(c.answer));
        if (c.retriesAsked)
            bridge.completeOldest(Op::getRetryCount,
                                  std::optional<BridgeResult>(FakeCoreBridge::okResult(*c.retriesAsked)));
        // No retry query is left over, whether the page asked or not.
        EXPECT_EQ(bridge.pendingCountOf(Op::getRetryCount), 0);
        EXPECT_EQ(pin.pinLock(), c.lock);
        EXPECT_EQ(vm.pinLock(), c.lock);
        EXPECT_EQ(pin.retries(), std::optional<qint64>(c.retries));
        EXPECT_EQ(vm.pinRetries(), std::optional<qint64>(c.retries));
    }

    // The PIN page re-targeted to another key: its state is not this key's.
    pin.load(keyB);
    // Once the PIN page shows keyB, its lock and retries no longer apply to keyA on this page.
    EXPECT_EQ(vm.pinLock(), Lock::none);
    EXPECT_FALSE(vm.pinRetries().has_value());
    drainPostedEvents();
    // Ends keyB's retry query so TearDown finds no pending call.
    bridge.completeOldestWithoutAnswer(Op::getRetryCount);
}

TEST_F(CredentialsViewModelTest, AFailedOverviewIsWordedInTheInterfaceLanguage) {
    // The shared table holds, for each language, a core error and the text expected on screen.
    for (const CoreErrorText& c : coreErrorTexts()) {
        SCOPED_TRACE(c.name);
        // Sets the interface language for this iteration only.
        const SharedLanguage language(c.language);
        vm.load(keyA);
        vm.setPin(QStringLiteral("9999"));
        vm.loadOverview();
        bridge.completeOldest(Op::getCredentialOverview,
                              std::optional<CredentialOverviewResult>(
                                  FakeCoreBridge::overviewFailure(c.errorCode, c.coreMessage, c.detail)));
        // Some codes start a retry query. An empty answer for it keeps the shown text to the error
        // alone.
        if (bridge.pendingCountOf(Op::getRetryCount) > 0)
            bridge.completeOldest(Op::getRetryCount, std::optional<BridgeResult>());
        EXPECT_EQ(vm.statusMessage(), std::optional<QString>(c.shown));
    }
}

// Two forced requests are in flight. The answer to the earlier one must not replace the rows or
// end loading.
TEST_F(CredentialsViewModelTest, OnlyTheLatestListRequestIsShown) {
    opened(keyA);
    vm.selectRp(QStringLiteral("x.example"), true);
    vm.selectRp(QStringLiteral("y.example"), true);
    const auto first = bridge.oldestPending(Op::getCredentials);
    const auto second = bridge.latestPending(Op::getCredentials);
    EXPECT_EQ(first.rpId, "x.example");
    EXPECT_EQ(second.rpId, "y.example");

    bridge.complete(first.id, std::optional<CredentialsResult>(FakeCoreBridge::credentialList({all[0]})));
    EXPECT_TRUE(vm.isLoadingRks()) << "still waiting for the latest request";
    // The rows from the full list stay until the latest request answers.
    EXPECT_EQ(idsOf(vm.credentials()), (QStringList{"c1", "c2", "c3"}));
    bridge.complete(second.id, std::optional<CredentialsResult>(FakeCoreBridge::credentialList({all[1]})));
    EXPECT_FALSE(vm.isLoadingRks());
    EXPECT_EQ(idsOf(vm.credentials()), QStringList{"c2"});
    EXPECT_EQ(vm.selectedRpId(), std::optional<QString>("y.example"));
}

TEST_F(CredentialsViewModelTest, ListOutcomes) {
    struct Case {
        const char* name;
        std::optional<CredentialsResult> answer;
        QStringList shown;
        std::optional<QString> message;
    };
    // NoCredentials is not an error and empties the rows. Other failures keep the previous rows
    // and set the message. A missing answer shows Unknown error.
    const Case cases[] = {
        {"listed",
         FakeCoreBridge::credentialList({FakeCoreBridge::credential("c9", "x.example")}),
         {"c9"},
         std::nullopt},
        {"no credentials", FakeCoreBridge::credentialsFailure("NoCredentials", "None."), {}, std::nullopt},
        {"failure keeps the rows",
         FakeCoreBridge::credentialsFailure("DeviceError", "Key failed."),
         {"c1", "c2", "c3"},
         QStringLiteral("Key failed.")},
        {"no answer", std::nullopt, {"c1", "c2", "c3"}, QStringLiteral("Unknown error")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        opened(keyA);
        vm.selectRp(QStringLiteral("x.example"), true);
        bridge.completeOldest(Op::getCredentials, c.answer);
        EXPECT_EQ(idsOf(vm.credentials()), c.shown);
        EXPECT_EQ(vm.statusMessage(), c.message);
        EXPECT_EQ(vm.isError(), c.message.has_value());
        // The single-party answer leaves the full list's cache in place in every case.
        EXPECT_TRUE(vm.hasCredentialCache()) << "a single relying party's list never writes the cache";
    }
}

// A key with no parties still gets a list call. Its NoCredentials answer becomes an empty cache
// without an error.
TEST_F(CredentialsViewModelTest, AnEmptyKeyLeavesAnEmptyCache) {
    vm.load(keyA);
    vm.setPin(QStringLiteral("1234"));
    vm.loadOverview();
    bridge.completeOldest(Op::getCredentialOverview,
                          std::optional<CredentialOverviewResult>(FakeCoreBridge::overview(0, 25, {})));
    bridge.completeOldest(Op::getAllCredentials, std::optional<CredentialsResult>(
                                                     FakeCoreBridge::credentialsFailure("NoCredentials")));
    EXPECT_TRUE(vm.credentials().isEmpty());
    EXPECT_FALSE(vm.statusMessage().has_value());
    EXPECT_TRUE(vm.hasCredentialCache());
    vm.selectRp(kAll);
    // The empty cache answers the selection, so no call goes out.
    EXPECT_EQ(bridge.pendingCount(), 0);
}

TEST_F(CredentialsViewModelTest, TheCacheBelongsToTheKeyAndThePinContent) {
    opened(keyA, QStringLiteral("1234"));
    ASSERT_TRUE(vm.hasCredentialCache());

    // The same PIN again (a new holder with equal bytes): the cache serves the list.
    vm.setPin(QStringLiteral("1234"));
    vm.loadOverview();
    bridge.completeOldest(Op::getCredentialOverview,
                          std::optional<CredentialOverviewResult>(FakeCoreBridge::overview(3, 22, parties)));
    EXPECT_EQ(bridge.pendingCount(), 0);
    EXPECT_EQ(idsOf(vm.credentials()), (QStringList{"c1", "c2", "c3"}));

    // Another PIN: the next selection drops the cache and asks the key with that PIN.
    vm.setPin(QStringLiteral("246810"));
    vm.loadOverview();
    bridge.completeOldest(Op::getCredentialOverview,
                          std::optional<CredentialOverviewResult>(FakeCoreBridge::overview(3, 22, parties)));
    const auto listCall = bridge.oldestPending(Op::getAllCredentials);
    EXPECT_EQ(listCall.pin, std::optional<QString>("246810"));
    // The new cache holds only c1, so y.example shows no rows.
    bridge.complete(listCall.id, std::optional<CredentialsResult>(FakeCoreBridge::credentialList({all[0]})));
    vm.selectRp(QStringLiteral("y.example"));
    EXPECT_TRUE(vm.credentials().isEmpty()) << "filtered from the new cache";
    EXPECT_EQ(bridge.pendingCount(), 0);
}

TEST_F(CredentialsViewModelTest, LoadForgetsEverything) {
    opened(keyA);
    // The forced list is still pending when the key changes below.
    vm.selectRp(QStringLiteral("x.example"), true);  // in flight while re-targeted
    vm.load(keyB);
    EXPECT_FALSE(vm.hasLoadedOverview());
    EXPECT_FALSE(vm.hasCredentialCache());
    EXPECT_TRUE(vm.relyingParties().isEmpty());
    EXPECT_TRUE(vm.credentials().isEmpty());
    EXPECT_FALSE(vm.selectedRpId().has_value());
    EXPECT_FALSE(vm.existingCount().has_value());
    EXPECT_FALSE(vm.isLoadingRks());

    // The answer for keyA arrives after the switch and must not fill keyB's view.
    bridge.completeOldest(Op::getCredentials,
                          std::optional<CredentialsResult>(FakeCoreBridge::credentialList(all)));
    EXPECT_TRUE(vm.credentials().isEmpty()) << "the late list is dropped";

    // The new key's first list goes out without the old key's PIN.
    vm.selectRp(kAll);
    // Without a cache for keyB, selecting all asks the key, and no PIN is carried over.
    EXPECT_EQ(bridge.oldestPending(Op::getAllCredentials).path, "b");
    EXPECT_EQ(bridge.oldestPending(Op::getAllCredentials).pin, std::nullopt);
    bridge.completeOldest(Op::getAllCredentials,
                          std::optional<CredentialsResult>(FakeCoreBridge::credentialList({})));
}

TEST_F(CredentialsViewModelTest, RenameReloadsTheListThenTheCounts) {
    opened(keyA);
    Awaited renamed;
    // The row supplies the credential id, user id and user name that the rename call sends.
    vm.rename(all[1], QStringLiteral("Work"), renamed.callback());
    const auto call = bridge.oldestPending(Op::renameCredential);
    EXPECT_EQ(call.path, "a");
    EXPECT_EQ(call.credentialIdHex, "c2");
    EXPECT_EQ(call.userIdHex, all[1].userIdHex);
    EXPECT_EQ(call.userName, all[1].userName);
    EXPECT_EQ(call.newDisplayName, "Work");
    EXPECT_EQ(call.pin, std::optional<QString>("1234"));
    EXPECT_TRUE(vm.isBusy());

    bridge.complete(call.id, std::optional<BridgeResult>(FakeCoreBridge::okResult()));
    EXPECT_FALSE(vm.isBusy());
    // A rename drops the cache, so the next list skips it.
    EXPECT_FALSE(vm.hasCredentialCache());
    ASSERT_EQ(bridge.pendingCount(), 1);
    // After a rename the list is reloaded before the counts; a delete reloads in the other order.
    ASSERT_EQ(bridge.pendingCountOf(Op::getAllCredentials), 1) << "the list first, forced past the cache";
    bridge.completeOldest(Op::getAllCredentials,
                          std::optional<CredentialsResult>(FakeCoreBridge::credentialList(all)));
    ASSERT_EQ(bridge.pendingCountOf(Op::getCredentialOverview), 1) << "then the counts";
    // Loading stays on until the counts arrive, not just the list.
    EXPECT_TRUE(vm.isLoadingRks());
    bridge.completeOldest(Op::getCredentialOverview,
                          std::optional<CredentialOverviewResult>(FakeCoreBridge::overview(3, 22, parties)));
    EXPECT_FALSE(vm.isLoadingRks());
    drainPostedEvents();
    EXPECT_TRUE(renamed.finished);
}

// Both operations share the same failure path: the message is set and no reload follows.
TEST_F(CredentialsViewModelTest, AFailedRenameOrDeleteReportsAndReloadsNothing) {
    for (const bool isRename : {true, false}) {
        SCOPED_TRACE(isRename ? "rename" : "delete");
        opened(keyA);
        if (isRename)
            vm.rename(all[0], QStringLiteral("Home"));
        else
            vm.deleteCredential(all[0]);
        bridge.completeOldest(
            isRename ? Op::renameCredential : Op::deleteCredential,
            std::optional<BridgeResult>(FakeCoreBridge::failure("DeviceError", "Key failed.")));
        EXPECT_EQ(vm.statusMessage(), std::optional<QString>("Key failed."));
        EXPECT_TRUE(vm.isError());
        EXPECT_FALSE(vm.isBusy());
        EXPECT_EQ(bridge.pendingCount(), 0);

        // A second attempt is accepted after an error, and an unanswered call shows Unknown error.
        if (isRename)
            vm.rename(all[0], QStringLiteral("Home"));
        else
            vm.deleteCredential(all[0]);
        bridge.completeOldestWithoutAnswer(isRename ? Op::renameCredential : Op::deleteCredential);
        EXPECT_EQ(vm.statusMessage(), std::optional<QString>("Unknown error"));
    }
}

TEST_F(CredentialsViewModelTest, RenameAndDeleteAreRefusedWhileBusyOrLoading) {
    opened(keyA);
    vm.selectRp(QStringLiteral("x.example"), true);
    // While the forced list is loading, both calls are refused, leaving only the list pending.
    vm.rename(all[0], QStringLiteral("Home"));
    vm.deleteCredential(all[0]);
    EXPECT_EQ(bridge.pendingCount(), 1);
    bridge.completeOldest(Op::getCredentials,
                          std::optional<CredentialsResult>(FakeCoreBridge::credentialList(all)));

    // The rename starts. The delete and the overview that follow are refused while it runs.
    vm.rename(all[0], QStringLiteral("Home"));
    vm.deleteCredential(all[0]);
    vm.setPin(QStringLiteral("1234"));
    vm.loadOverview();
    EXPECT_EQ(bridge.pendingCount(), 1) << "one operation at a time";
    // A failed rename reloads nothing, so TearDown finds no pending call.
    bridge.completeOldest(Op::renameCredential,
                          std::optional<BridgeResult>(FakeCoreBridge::failure("DeviceError")));
}

// c2 is the only credential of y.example, so deleting it removes that party.
TEST_F(CredentialsViewModelTest, DeletingTheLastCredentialOfTheSelectedPartyFallsBackToAll) {
    opened(keyA);
    vm.selectRp(QStringLiteral("y.example"));
    vm.deleteCredential(all[1]);
    bridge.completeOldest(Op::deleteCredential, std::optional<BridgeResult>(FakeCoreBridge::okResult()));
    // After a delete the counts are reloaded before the list.
    ASSERT_EQ(bridge.pendingCountOf(Op::getCredentialOverview), 1) << "the counts first";
    bridge.completeOldest(Op::getCredentialOverview,
                          std::optional<CredentialOverviewResult>(
                              FakeCoreBridge::overview(2, 23, {FakeCoreBridge::party("x.example")})));
    // The new overview no longer lists y.example, so the selection falls back to all.
    EXPECT_EQ(vm.selectedRpId(), std::optional<QString>(kAll));
    const auto listCall = bridge.oldestPending(Op::getAllCredentials);
    // The list call asks only for the parties left in the new overview.
    EXPECT_EQ(listCall.rpIds, QStringList{"x.example"});
    bridge.complete(listCall.id,
                    std::optional<CredentialsResult>(FakeCoreBridge::credentialList({all[0], all[2]})));
    EXPECT_EQ(idsOf(vm.credentials()), (QStringList{"c1", "c3"}));
}

// c1 is deleted while only c1 and c3 are filtered; the new overview reports no credentials at all.
TEST_F(CredentialsViewModelTest, DeletingTheKeysLastCredentialEmptiesBothLists) {
    opened(keyA);
    vm.selectRp(QStringLiteral("x.example"));
    vm.deleteCredential(all[0]);
    bridge.completeOldest(Op::deleteCredential, std::optional<BridgeResult>(FakeCoreBridge::okResult()));
    bridge.completeOldest(Op::getCredentialOverview,
                          std::optional<CredentialOverviewResult>(FakeCoreBridge::overview(0, 25, {})));
    EXPECT_TRUE(vm.relyingParties().isEmpty());
    EXPECT_TRUE(vm.credentials().isEmpty());
    EXPECT_EQ(vm.selectedRpId(), std::optional<QString>(kAll));
    // With no parties left no list call is made, and both lists end empty.
    EXPECT_EQ(bridge.pendingCount(), 0);
    vm.selectRp(kAll);
    EXPECT_EQ(bridge.pendingCount(), 0) << "the empty cache answers";
}

// A failed count reload after a delete shows no error and keeps the old counts and parties.
TEST_F(CredentialsViewModelTest, AFailedCountReloadIsSilent) {
    opened(keyA);
    vm.deleteCredential(all[0]);
    bridge.completeOldest(Op::deleteCredential, std::optional<BridgeResult>(FakeCoreBridge::okResult()));
    bridge.completeOldest(Op::getCredentialOverview, std::optional<CredentialOverviewResult>(
                                                         FakeCoreBridge::overviewFailure("DeviceError")));
    EXPECT_FALSE(vm.isError());
    EXPECT_EQ(vm.existingCount(), std::optional<qint64>(3));
    EXPECT_EQ(vm.relyingParties(), parties);
    // The list reload still follows the failed counts.
    bridge.completeOldest(Op::getAllCredentials,
                          std::optional<CredentialsResult>(FakeCoreBridge::credentialList(all)));
}

// When the shown key changes while a call is in flight, the old key's answer is not
// applied to the new key and starts nothing: above all no list call that would send
// the old key's PIN to the new key.
TEST_F(CredentialsViewModelTest, AnswersForThePreviousKeyOnlyClearTheBusyFlag) {
    // Each case answers an overview that was sent for keyA after the view has moved to keyB.
    struct Case {
        const char* name;
        Op op;
        FakeCoreBridge::Answer answer;
    };
    const Case cases[] = {
        {"overview success", Op::getCredentialOverview,
         std::optional<CredentialOverviewResult>(
             FakeCoreBridge::overview(3, 22, {FakeCoreBridge::party("x")}))},
        {"overview wrong PIN", Op::getCredentialOverview,
         std::optional<CredentialOverviewResult>(
             FakeCoreBridge::overviewFailure("PinInvalid", "Wrong PIN."))},
        {"overview without answer", Op::getCredentialOverview, std::optional<CredentialOverviewResult>()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vm.load(keyA);
        vm.setPin(QStringLiteral("1234"));
        Awaited overview;
        vm.loadOverview(overview.callback());
        vm.load(keyB);
        // Counts every call made so far, so any call started by the late answer would show up.
        const int callsBefore = static_cast<int>(bridge.calls().size());
        bridge.completeOldest(c.op, c.answer);
        EXPECT_FALSE(vm.isBusy());
        EXPECT_EQ(static_cast<int>(bridge.calls().size()), callsBefore) << "nothing is started";
        EXPECT_FALSE(vm.hasLoadedOverview());
        EXPECT_FALSE(vm.existingCount().has_value());
        EXPECT_TRUE(vm.relyingParties().isEmpty());
        EXPECT_FALSE(vm.statusMessage().has_value());
        EXPECT_FALSE(vm.isError());
        drainPostedEvents();
        // The callback still finishes, even though the answer is discarded.
        EXPECT_TRUE(overview.finished);
    }
}

TEST_F(CredentialsViewModelTest, ARetryCountForThePreviousKeyIsNotAppended) {
    vm.load(keyA);
    vm.setPin(QStringLiteral("9999"));
    vm.loadOverview();
    bridge.completeOldest(
        Op::getCredentialOverview,
        std::optional<CredentialOverviewResult>(FakeCoreBridge::overviewFailure("PinInvalid", "Wrong.")));
    vm.load(keyB);
    // The retry count for keyA would otherwise be appended to a message on keyB's view.
    bridge.completeOldest(Op::getRetryCount, std::optional<BridgeResult>(FakeCoreBridge::okResult(2)));
    EXPECT_FALSE(vm.statusMessage().has_value());
    EXPECT_FALSE(vm.isBusy());
}

TEST_F(CredentialsViewModelTest, RenameOrDeleteAnswersForThePreviousKeyReloadNothing) {
    for (const bool isRename : {true, false}) {
        SCOPED_TRACE(isRename ? "rename" : "delete");
        opened(keyA);
        if (isRename)
            vm.rename(all[0], QStringLiteral("Home"));
        else
            vm.deleteCredential(all[0]);
        // Switching keys while the rename or delete is pending means its success must not reload
        // keyB.
        vm.load(keyB);
        bridge.completeOldest(isRename ? Op::renameCredential : Op::deleteCredential,
                              std::optional<BridgeResult>(FakeCoreBridge::okResult()));
        EXPECT_FALSE(vm.isBusy());
        EXPECT_EQ(bridge.pendingCount(), 0);
        EXPECT_TRUE(vm.credentials().isEmpty());
    }
}

TEST_F(CredentialsViewModelTest, ACountReloadForThePreviousKeyIsNotApplied) {
    opened(keyA);
    vm.deleteCredential(all[0]);
    bridge.completeOldest(Op::deleteCredential, std::optional<BridgeResult>(FakeCoreBridge::okResult()));
    // The counts answer for keyA arrives after the switch and must neither be shown nor start a
    // list that would send keyA's PIN.
    vm.load(keyB);
    bridge.completeOldest(Op::getCredentialOverview,
                          std::optional<CredentialOverviewResult>(FakeCoreBridge::overview(2, 23, parties)));
    EXPECT_FALSE(vm.existingCount().has_value());
    EXPECT_TRUE(vm.relyingParties().isEmpty());
    EXPECT_EQ(bridge.pendingCount(), 0) << "no list for the new key";
}

}  // namespace
