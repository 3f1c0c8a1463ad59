// The view models over the real bridge and core, with the simulated authenticator as
// libfido2: the same workflows a user runs, end to end.
#include "FakeCoreBridge.h"
#include "ManualScheduler.h"
#include "Services/CoreBridge.h"
#include "SimulatorControl.h"
#include "ViewModels/CredentialsViewModel.h"
#include "ViewModels/DeviceListViewModel.h"
#include "ViewModels/DeviceUnlockViewModel.h"
#include "ViewModels/PinManagementViewModel.h"
#include "ViewModels/ResetViewModel.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

// The simulator names these two keys, and the list reports the same strings as device paths, so
// row() can find a key by comparing its path with them.
const char* const kPinKey = "sim-vm-pin";
const char* const kBareKey = "sim-vm-bare";

// Each test starts from a freshly reset simulator holding two keys: the first has a PIN and two
// credentials, the second has neither. Each test also gets a real CoreBridge over that simulator
// and a device list that has already been refreshed once.
class ViewModelsOverCoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Clears any simulated keys left from an earlier test, so the paths, PINs and credential
        // counts below start from nothing.
        vksim_reset_all();
        vksim_key_config config;
        vksim_key_config_init(&config, kPinKey);
        config.pin = "246810";
        config.vendor_id = 0x1209;
        config.product_id = 0x0042;
        ASSERT_EQ(vksim_add_key(&config), 0);
        // The credentials get one-byte IDs 0xC1 and 0xC2 and share one user ID; the rename check
        // later looks up the second credential by {0xC2}.
        const unsigned char id1[] = {0xC1}, id2[] = {0xC2}, user[] = {0x75};
        vksim_credential credential{"x.example", "X", id1, 1, user, 1, "ada", "Ada"};
        ASSERT_EQ(vksim_add_credential(kPinKey, &credential), 0);
        // This credential leaves its second and last fields null. The overview test expects it as
        // credentials()[1] with userName "bob".
        credential = vksim_credential{"y.example", nullptr, id2, 1, user, 1, "bob", nullptr};
        ASSERT_EQ(vksim_add_credential(kPinKey, &credential), 0);

        vksim_key_config_init(&config, kBareKey);
        ASSERT_EQ(vksim_add_key(&config), 0);

        // The probe always answers true, and it is installed before the first refresh.
        list.setActiveStateProbe([] { return true; });
        refreshList();
    }
    void TearDown() override {
        // Checked before the simulator is wiped: any suspend a test puts on the list must be
        // lifted again by the time the test ends.
        EXPECT_EQ(list.suspendCount(), 0);
        vksim_reset_all();
    }

    void refreshList() {
        Awaited refreshed;
        // The list answers through the callback once the real core has replied. waitUntil keeps
        // the event loop running until then, for up to its default of 20000 ms.
        list.refresh(refreshed.callback());
        ASSERT_TRUE(waitUntil([&] { return refreshed.finished; }));
    }
    // Looks a key up by path among the list's current rows. A path that is not listed fails the
    // test, but an empty DeviceRow is still returned so the caller can go on.
    DeviceRow row(const char* path) const {
        for (const DeviceRow& device : list.devices())
            if (device.path == QLatin1String(path)) return device;
        ADD_FAILURE() << "not listed: " << path;
        return DeviceRow{};
    }

    // Members are built in declaration order, so bridge and scheduler already exist when list
    // takes their addresses. Moving list above them would hand it pointers to objects not yet
    // built.
    CoreBridge bridge{QStringLiteral(VEYRAKEY_SIM_DIR)};
    ManualScheduler scheduler;
    DeviceListViewModel list{&bridge, &scheduler};
};

// The rows come in the order the keys were added. Selecting the bare key and then unplugging it
// checks that one poll drops the row and also clears the selection.
TEST_F(ViewModelsOverCoreTest, PollingNoticesAnUnpluggedKey) {
    ASSERT_EQ(pathsOf(list.devices()), (QStringList{kPinKey, kBareKey}));
    EXPECT_TRUE(row(kPinKey).hasPin);
    EXPECT_FALSE(row(kBareKey).hasPin);
    list.setSelectedDeviceID(QString::fromLatin1(kBareKey));

    list.startWatching();
    ASSERT_EQ(vksim_unplug(kBareKey), 0);
    // The ManualScheduler only fires when the test advances it, so one normal interval gives
    // exactly one poll. The refresh that poll starts still goes through the real core, so it has
    // to be awaited.
    scheduler.advanceBy(DeviceListViewModel::normalIntervalMs);
    // Waits for both the shorter list and the end of the refresh, so the checks below never read
    // state from the middle of a refresh.
    ASSERT_TRUE(waitUntil([&] { return list.devices().size() == 1 && !list.isRefreshing(); }));
    EXPECT_EQ(pathsOf(list.devices()), QStringList{kPinKey});
    EXPECT_FALSE(list.selectedDeviceID().has_value());
    list.stopWatching();
}

TEST_F(ViewModelsOverCoreTest, ATouchUnlocksTheKey) {
    DeviceUnlockViewModel unlock(&bridge);
    unlock.configure(&list);
    // Makes the simulated key touch itself, so verifyTouch can finish without a person.
    ASSERT_EQ(vksim_auto_touch(kBareKey, 100), 0);
    Awaited verified;
    unlock.verifyTouch(row(kBareKey), verified.callback());
    // Uses 60000 ms instead of the 20000 ms default, because this operation waits on the key's
    // touch.
    ASSERT_TRUE(waitUntil([&] { return verified.finished; }, 60000));
    EXPECT_FALSE(unlock.lastError().has_value()) << unlock.lastError().value_or(QString()).toStdString();
    EXPECT_TRUE(unlock.unlockedPaths().contains(QString::fromLatin1(kBareKey)));
}

TEST_F(ViewModelsOverCoreTest, SettingAndChangingThePin) {
    PinManagementViewModel pin(&bridge);
    pin.configure(&list);

    // The bare key has no PIN, so only a new PIN and its confirmation are given and submit sets a
    // PIN. The first callback must run exactly once on success, and the simulator then accepts
    // "1357".
    pin.load(row(kBareKey));
    pin.setNewPin(QStringLiteral("1357"));
    pin.setConfirmPin(QStringLiteral("1357"));
    ASSERT_TRUE(pin.canSubmit());
    int actions = 0;
    Awaited submitted;
    pin.submit([&] { ++actions; }, submitted.callback());
    ASSERT_TRUE(waitUntil([&] { return submitted.finished; }));
    EXPECT_TRUE(pin.showSuccessAlert()) << pin.statusMessage().value_or(QString()).toStdString();
    EXPECT_EQ(actions, 1);
    EXPECT_EQ(vksim_check_pin(kBareKey, "1357"), 1);

    // Loading the key with a PIN fetches its retry count asynchronously, so the test waits for it;
    // the simulator reports 8.
    pin.load(row(kPinKey));
    ASSERT_TRUE(waitUntil([&] { return pin.retries().has_value(); }));
    EXPECT_EQ(pin.retries(), std::optional<qint64>(8));
    pin.setCurrentPin(QStringLiteral("9999"));
    pin.setNewPin(QStringLiteral("1234"));
    pin.setConfirmPin(QStringLiteral("1234"));
    Awaited failed;
    // A wrong current PIN costs one try, so the count goes from 8 to 7. The view model must then
    // show an error and keep the typed PIN.
    pin.submit({}, failed.callback());
    ASSERT_TRUE(waitUntil([&] { return failed.finished; }));
    EXPECT_TRUE(pin.isError());
    EXPECT_TRUE(pin.statusMessage().has_value());
    EXPECT_EQ(pin.retries(), std::optional<qint64>(7));
    EXPECT_EQ(pin.currentPin(), QStringLiteral("9999")) << "a wrong current PIN is kept to be typed again";
}

TEST_F(ViewModelsOverCoreTest, OverviewRenameAndDelete) {
    CredentialsViewModel credentials(&bridge);
    credentials.configure(&list);
    credentials.load(row(kPinKey));

    credentials.setPin(QStringLiteral("246810"));
    Awaited opened;
    credentials.loadOverview(opened.callback());
    ASSERT_TRUE(waitUntil([&] { return opened.finished; }));
    ASSERT_TRUE(credentials.hasLoadedOverview())
        << credentials.statusMessage().value_or(QString()).toStdString();
    EXPECT_EQ(credentials.existingCount(), std::optional<qint64>(2));
    ASSERT_EQ(credentials.relyingParties().size(), 2);
    ASSERT_EQ(credentials.credentials().size(), 2);
    EXPECT_TRUE(credentials.pin().isEmpty());

    // Index 1 is the y.example credential from SetUp. Its rename is checked in the simulator
    // itself, by looking up ID 0xC2.
    const CredentialRow bob = credentials.credentials()[1];
    EXPECT_EQ(bob.userName, std::optional<QString>("bob"));
    Awaited renamed;
    credentials.rename(bob, QStringLiteral("Bob at work"), renamed.callback());
    ASSERT_TRUE(waitUntil([&] { return renamed.finished; }));
    EXPECT_FALSE(credentials.isError()) << credentials.statusMessage().value_or(QString()).toStdString();
    const unsigned char id2[] = {0xC2};
    vksim_credential_view view{};
    ASSERT_EQ(vksim_get_credential(kPinKey, id2, 1, &view), 1);
    EXPECT_STREQ(view.display_name, "Bob at work");

    // Filtering to y.example makes credentials()[0] bob's credential. After the delete the count
    // goes from 2 to 1, the selection is expected back at kAllRelyingParties, and only the
    // x.example credential is left.
    credentials.selectRp(QStringLiteral("y.example"));
    Awaited deleted;
    credentials.deleteCredential(credentials.credentials()[0], deleted.callback());
    ASSERT_TRUE(waitUntil([&] { return deleted.finished; }));
    EXPECT_EQ(vksim_credential_count(kPinKey), 1);
    EXPECT_EQ(credentials.existingCount(), std::optional<qint64>(1));
    EXPECT_EQ(credentials.selectedRpId(), std::optional<QString>(CredentialsViewModel::kAllRelyingParties));
    ASSERT_EQ(credentials.credentials().size(), 1);
    EXPECT_EQ(credentials.credentials()[0].rpId, "x.example");

    // A wrong PIN on a fresh overview reports the retries left.
    credentials.load(row(kPinKey));
    // The status for this refusal is expected to span more than one line, so it must contain a
    // '\n'.
    credentials.setPin(QStringLiteral("0000"));
    Awaited refused;
    credentials.loadOverview(refused.callback());
    ASSERT_TRUE(waitUntil([&] { return refused.finished; }));
    EXPECT_TRUE(credentials.isError());
    EXPECT_FALSE(credentials.hasLoadedOverview());
    EXPECT_TRUE(credentials.statusMessage().value_or(QString()).contains(QLatin1Char('\n')));
}

TEST_F(ViewModelsOverCoreTest, GuidedResetOfARepluggedKey) {
    // showKey followed by proceedToGuided puts the reset into its guided flow. Each phase change
    // then comes from list refreshes driven by tick().
    ResetViewModel reset(&bridge, &scheduler);
    reset.configure(&list);
    reset.showKey(row(kPinKey));
    reset.proceedToGuided();
    // From the unplug until the reset has answered, the list follows the manifest.
    list.setActiveStateProbe([] { return true; });
    list.startWatching();
    // One poll interval, then a wait until that refresh has finished, so the guided phase can be
    // read straight after.
    const auto tick = [&] {
        scheduler.advanceBy(DeviceListViewModel::normalIntervalMs);
        ASSERT_TRUE(waitUntil([&] { return !list.isRefreshing(); }));
    };

    ASSERT_EQ(vksim_unplug(kPinKey), 0);
    tick();
    EXPECT_EQ(reset.guidedPhase(), ResetViewModel::GuidedPhase::waitingForReplug);
    // The key comes back under a new path, and the reset is expected to follow it there as
    // resetPath.
    ASSERT_EQ(vksim_replug(kPinKey, "sim-vm-pin-2"), 0);
    tick();
    ASSERT_EQ(reset.guidedPhase(), ResetViewModel::GuidedPhase::readyToContinue);
    EXPECT_EQ(reset.resetPath(), std::optional<QString>("sim-vm-pin-2"));
    ASSERT_TRUE(reset.canContinue());

    ASSERT_EQ(vksim_auto_touch("sim-vm-pin-2", 50), 0);
    Awaited done;
    // The reset is started on the replugged path, with self-touch turned on for it, and given the
    // same long 60000 ms wait as a touch.
    reset.startReset(done.callback());
    ASSERT_TRUE(waitUntil([&] { return done.finished; }, 60000));
    EXPECT_TRUE(reset.isSuccess()) << reset.resultMessage().value_or(QString()).toStdString();
    // On success the result message is an engaged, empty string, not std::nullopt.
    EXPECT_EQ(reset.resultMessage(), std::optional<QString>(QString()));
    // A completed reset leaves the key with no credentials and no PIN.
    EXPECT_EQ(vksim_credential_count("sim-vm-pin-2"), 0);
    EXPECT_EQ(vksim_has_pin("sim-vm-pin-2"), 0);
    list.stopWatching();
}

}  // namespace
