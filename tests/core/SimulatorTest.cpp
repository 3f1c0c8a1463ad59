// The simulated authenticator's own semantics that the core's tests rely on: blocking calls and
// their cancellation, PIN retries and blocks, the reset window, unplugging, object counting,
// injected failures and the state shared with the 1.12-like build.
#include <dlfcn.h>
#include <fido.h>
#include <fido/credman.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "SimulatorControl.h"

// Newer than the installed <fido.h>; the full simulator build offers it.
extern "C" size_t fido_assert_authdata_raw_len(const fido_assert_t*, size_t);

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// SetUp adds this key with PIN "1234"; most tests use it.
constexpr const char* kPath = "/dev/sim-a";

// Closes before freeing; the object-count test shows that freeing without closing leaves the
// device counted as open.
struct DevDeleter {
    void operator()(fido_dev_t* dev) const {
        fido_dev_close(dev);
        fido_dev_free(&dev);
    }
};
using Dev = std::unique_ptr<fido_dev_t, DevDeleter>;

// Uses EXPECT rather than ASSERT because gtest's fatal assertions need a function returning void.
// On failure the test is marked failed and the handle is still returned.
Dev openDev(const char* path = kPath) {
    fido_dev_t* dev = fido_dev_new();
    EXPECT_NE(dev, nullptr);
    EXPECT_EQ(fido_dev_open(dev, path), FIDO_OK);
    return Dev(dev);
}

class SimulatorTest : public ::testing::Test {
protected:
    // Every test starts from a wiped simulator with one key that has a PIN.
    void SetUp() override {
        vksim_reset_all();
        addKey(kPath, "1234");
    }
    // Wipes keys, failures and counters again so that nothing reaches the next test.
    void TearDown() override { vksim_reset_all(); }

    // ASSERT inside this helper ends only the helper, not the calling test. A null pin is how
    // tests add a key without a PIN.
    static void addKey(const char* path, const char* pin, int autoTouchMs = -1) {
        vksim_key_config config;
        vksim_key_config_init(&config, path);
        config.pin = pin;
        config.auto_touch_ms = autoTouchMs;
        ASSERT_EQ(vksim_add_key(&config), 0);
    }

    // Credential id is 16 bytes all equal to id, and the user id is userIdLen bytes of id + 1. For
    // example, id 7 gives sixteen 0x07 bytes and eight 0x08 user-id bytes.
    static void addCredential(const char* rp, unsigned char id, size_t userIdLen = 8) {
        std::vector<unsigned char> credId(16, id);
        std::vector<unsigned char> userId(userIdLen, static_cast<unsigned char>(id + 1));
        vksim_credential c{
            rp, "Relying Party", credId.data(), credId.size(), userId.data(), userId.size(), "user", "User"};
        ASSERT_EQ(vksim_add_credential(kPath, &c), 0);
    }
};

// Each blocking call that waits for a press, started on an open handle.
struct BlockingCall {
    // Shown in SCOPED_TRACE so a failure names the call.
    const char* name;
    int (*run)(fido_dev_t* dev);
};

int runReset(fido_dev_t* dev) {
    return fido_dev_reset(dev);
}

// User presence is required, so the key waits for a press. The relying party matches the
// credential that the blocking-call test adds. The assertion is freed whatever the status.
int runAssertion(fido_dev_t* dev) {
    fido_assert_t* assertion = fido_assert_new();
    unsigned char hash[32] = {1};
    fido_assert_set_clientdata_hash(assertion, hash, sizeof(hash));
    fido_assert_set_rp(assertion, "marker.example");
    fido_assert_set_up(assertion, FIDO_OPT_TRUE);
    int status = fido_dev_get_assert(dev, assertion, nullptr);
    fido_assert_free(&assertion);
    return status;
}

// An untouched poll returns FIDO_OK with touched 0. Mapping that to -100 lets callers tell a poll
// that ran out from a press.
int runTouchPoll(fido_dev_t* dev) {
    int status = fido_dev_get_touch_begin(dev);
    if (status != FIDO_OK) return status;
    int touched = 0;
    status = fido_dev_get_touch_status(dev, &touched, 60000);
    return status == FIDO_OK && touched == 0 ? -100 : status;  // -100: poll ran out untouched
}

// Iterated by the first test, which applies the same cancel and press checks to each call.
const BlockingCall kBlockingCalls[] = {
    {"reset", runReset}, {"assertion", runAssertion}, {"touch", runTouchPoll}};

// Each call is ended first by a cancel and then by a press on the same handle, which also shows
// that the handle stays usable after a cancel.
TEST_F(SimulatorTest, BlockingCallsEndWithCancelFromAnotherThreadPressOrTimeOut) {
    for (const auto& call : kBlockingCalls) {
        SCOPED_TRACE(call.name);
        // SetUp runs only once per test, so each iteration rebuilds a key without a PIN plus a
        // marker credential; otherwise a reset in an earlier round would have wiped the
        // credential.
        vksim_reset_all();
        addKey(kPath, nullptr);
        addCredential("marker.example", 7);

        // Cancel from another thread while the call waits.
        Dev dev = openDev();
        auto started = Clock::now();
        auto pending = std::async(std::launch::async, [&] { return call.run(dev.get()); });
        // Waits until the call really blocks on a touch; a cancel sent earlier could arrive before
        // the call started and leave it waiting.
        ASSERT_EQ(vksim_wait_for_touch_request(kPath, 5000), 1);
        EXPECT_EQ(fido_dev_cancel(dev.get()), FIDO_OK);
        ASSERT_EQ(pending.wait_for(5s), std::future_status::ready);
        EXPECT_EQ(pending.get(), FIDO_ERR_KEEPALIVE_CANCEL);
        // Under three seconds shows that the cancel ended the wait, not a time-out.
        EXPECT_LT(Clock::now() - started, 3s);
        EXPECT_EQ(vksim_is_waiting_for_touch(kPath), 0);

        // A press ends it successfully.
        pending = std::async(std::launch::async, [&] { return call.run(dev.get()); });
        ASSERT_EQ(vksim_wait_for_touch_request(kPath, 5000), 1);
        ASSERT_EQ(vksim_touch(kPath), 0);
        ASSERT_EQ(pending.wait_for(5s), std::future_status::ready);
        EXPECT_EQ(pending.get(), FIDO_OK);
    }
}

// A handle time-out (50 ms) makes blocking calls fail with FIDO_ERR_RX, and -2 is rejected. After
// -1 the handle waits again, and a time-out set on the key side returns
// FIDO_ERR_USER_ACTION_TIMEOUT when given 0, or the status it is given.
TEST_F(SimulatorTest, HandleTimeOutGivesRxAndKeySideTimeOutGivesItsStatus) {
    addCredential("marker.example", 7);
    Dev dev = openDev();
    ASSERT_EQ(fido_dev_set_timeout(dev.get(), 50), FIDO_OK);
    EXPECT_EQ(fido_dev_reset(dev.get()), FIDO_ERR_RX);
    EXPECT_EQ(runAssertion(dev.get()), FIDO_ERR_RX);
    EXPECT_EQ(fido_dev_set_timeout(dev.get(), -2), FIDO_ERR_INVALID_ARGUMENT);

    ASSERT_EQ(fido_dev_set_timeout(dev.get(), -1), FIDO_OK);
    ASSERT_EQ(vksim_set_up_timeout(kPath, 50, 0), 0);
    EXPECT_EQ(fido_dev_reset(dev.get()), FIDO_ERR_USER_ACTION_TIMEOUT);
    ASSERT_EQ(vksim_set_up_timeout(kPath, 50, FIDO_ERR_ACTION_TIMEOUT), 0);
    EXPECT_EQ(runTouchPoll(dev.get()), FIDO_ERR_ACTION_TIMEOUT);
}

// A press made before any request is latched and satisfies the next wait. Each press satisfies one
// wait only.
TEST_F(SimulatorTest, OnePressSatisfiesOneWaitAndScheduledPressesArriveLater) {
    Dev dev = openDev();
    ASSERT_EQ(vksim_touch(kPath), 0);  // latched before anyone waits
    ASSERT_EQ(fido_dev_get_touch_begin(dev.get()), FIDO_OK);
    int touched = 0;
    EXPECT_EQ(fido_dev_get_touch_status(dev.get(), &touched, 200), FIDO_OK);
    EXPECT_EQ(touched, 1);

    // The press is used up: the next request is not touched within its poll.
    ASSERT_EQ(fido_dev_get_touch_begin(dev.get()), FIDO_OK);
    EXPECT_EQ(fido_dev_get_touch_status(dev.get(), &touched, 50), FIDO_OK);
    EXPECT_EQ(touched, 0);

    // The press is scheduled 150 ms ahead, so a 50 ms poll misses it and a 2000 ms poll catches
    // it. Two requests were counted, one per touch_begin; the status polls add none.
    ASSERT_EQ(vksim_touch_after_ms(kPath, 150), 0);
    EXPECT_EQ(fido_dev_get_touch_status(dev.get(), &touched, 50), FIDO_OK);
    EXPECT_EQ(touched, 0);
    EXPECT_EQ(fido_dev_get_touch_status(dev.get(), &touched, 2000), FIDO_OK);
    EXPECT_EQ(touched, 1);
    EXPECT_EQ(vksim_touch_request_count(kPath), 2);
}

// With the wrong current PIN, retries go 8, 7, 6, 5. The third wrong try already answers
// PIN_AUTH_BLOCKED, and the fourth is refused without costing a retry.
TEST_F(SimulatorTest, WrongPinsCostRetriesBlockAfterThreeUntilReplugAndBlockForGoodAtZero) {
    Dev dev = openDev();
    const int expected[] = {FIDO_ERR_PIN_INVALID, FIDO_ERR_PIN_INVALID, FIDO_ERR_PIN_AUTH_BLOCKED,
                            FIDO_ERR_PIN_AUTH_BLOCKED};
    for (int status : expected) EXPECT_EQ(fido_dev_set_pin(dev.get(), "5678", "0000"), status);
    EXPECT_EQ(vksim_get_retries(kPath), 5);  // the blocked attempt costs nothing
    EXPECT_EQ(vksim_pin_auth_blocked(kPath), 1);
    int retries = -1;
    EXPECT_EQ(fido_dev_get_retry_count(dev.get(), &retries), FIDO_OK);
    EXPECT_EQ(retries, 5);

    // Replug lifts the block but not the count; the old handle is dead.
    ASSERT_EQ(vksim_unplug(kPath), 0);
    EXPECT_EQ(fido_dev_get_retry_count(dev.get(), &retries), FIDO_ERR_TX);
    ASSERT_EQ(vksim_replug(kPath, "/dev/sim-b"), 0);
    EXPECT_EQ(fido_dev_get_retry_count(dev.get(), &retries), FIDO_ERR_TX);
    dev.reset();
    dev = openDev("/dev/sim-b");
    // Changes the PIN to 5678, which the blocked-for-good check at the end expects.
    EXPECT_EQ(fido_dev_set_pin(dev.get(), "5678", "1234"), FIDO_OK);  // a right PIN restores 8
    EXPECT_EQ(vksim_get_retries("/dev/sim-b"), VKSIM_MAX_PIN_RETRIES);

    // From 2 retries, a wrong PIN leaves 1 (PIN_INVALID) and the next leaves 0 (PIN_BLOCKED). From
    // then on even the right PIN is refused, while the stored PIN stays 5678.
    ASSERT_EQ(vksim_set_retries("/dev/sim-b", 2), 0);
    EXPECT_EQ(fido_dev_set_pin(dev.get(), "1111", "0000"), FIDO_ERR_PIN_INVALID);
    EXPECT_EQ(fido_dev_set_pin(dev.get(), "1111", "0000"), FIDO_ERR_PIN_BLOCKED);
    EXPECT_EQ(fido_dev_set_pin(dev.get(), "1111", "5678"), FIDO_ERR_PIN_BLOCKED);
    EXPECT_EQ(vksim_check_pin("/dev/sim-b", "5678"), 1);
}

// With a minimum of 6 set on the key, too short or too long new PINs are refused by libfido2
// before anything is sent, so retries stay 8. A wrong current PIN is checked first and costs a
// retry (7). The right one restores 8 even when the key then refuses the new PIN. "äöüäö" passes
// libfido2's byte check but has only 5 code points for the key. After the loop the PIN is 123456.
TEST_F(SimulatorTest, PinPolicyIsCheckedByLibfido2FirstAndByTheKeyAfterTheCurrentPin) {
    ASSERT_EQ(vksim_set_min_pin_length(kPath, 6), 0);
    Dev dev = openDev();
    const std::string longPin(64, '7');
    struct Case {
        const char* newPin;
        const char* oldPin;
        int status;
        int retriesAfter;
    } cases[] = {
        {"123", "0000", FIDO_ERR_PIN_POLICY_VIOLATION, 8},  // too short for libfido2: nothing sent
        {longPin.c_str(), "1234", FIDO_ERR_PIN_POLICY_VIOLATION, 8},
        {"12345", "0000", FIDO_ERR_PIN_INVALID, 7},  // the current PIN is checked first
        {"12345", "1234", FIDO_ERR_PIN_POLICY_VIOLATION, 8},
        {"äöüäö", "1234", FIDO_ERR_PIN_POLICY_VIOLATION, 8},  // 10 bytes, but 5 code points
        {"123456", "1234", FIDO_OK, 8},
        {nullptr, "123456", FIDO_ERR_INVALID_ARGUMENT, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.newPin == nullptr ? "null" : c.newPin);
        EXPECT_EQ(fido_dev_set_pin(dev.get(), c.newPin, c.oldPin), c.status);
        EXPECT_EQ(vksim_get_retries(kPath), c.retriesAfter);
    }
    EXPECT_EQ(vksim_check_pin(kPath, "123456"), 1);
    // Setting a PIN without giving the current one is refused once a PIN exists.
    EXPECT_EQ(fido_dev_set_pin(dev.get(), "654321", nullptr), FIDO_ERR_NOT_ALLOWED);  // a PIN is set
}

// Shows that the handle's has-PIN flag follows a first set without reopening, and that a change
// request on a key without a PIN is refused.
TEST_F(SimulatorTest, FirstPinSetsTheHandlesFlagAndChangeWithoutPinIsRefused) {
    vksim_reset_all();
    addKey(kPath, nullptr);
    Dev dev = openDev();
    EXPECT_FALSE(fido_dev_has_pin(dev.get()));
    EXPECT_EQ(fido_dev_set_pin(dev.get(), "2468", "1357"), FIDO_ERR_PIN_NOT_SET);
    EXPECT_EQ(fido_dev_set_pin(dev.get(), "2468", nullptr), FIDO_OK);
    EXPECT_TRUE(fido_dev_has_pin(dev.get()));
}

// Once the window has expired, reset is refused before any touch is requested. A replug under the
// same path (null) opens a new window, and the reset then clears the PIN and credentials and
// restores full retries.
TEST_F(SimulatorTest, ResetOnlyInsideTheWindowAfterPowerUpAndWipesTheKey) {
    addCredential("example.com", 3);
    vksim_auto_touch(kPath, 0);
    Dev dev = openDev();
    ASSERT_EQ(vksim_expire_reset_window(kPath), 0);
    EXPECT_EQ(fido_dev_reset(dev.get()), FIDO_ERR_NOT_ALLOWED);
    EXPECT_EQ(vksim_touch_request_count(kPath), 0);  // refused before asking for a touch

    // Closes the handle before the unplug so that the reopened handle is the only one.
    dev.reset();
    ASSERT_EQ(vksim_unplug(kPath), 0);
    ASSERT_EQ(vksim_replug(kPath, nullptr), 0);
    dev = openDev();
    EXPECT_EQ(fido_dev_reset(dev.get()), FIDO_OK);
    EXPECT_EQ(vksim_has_pin(kPath), 0);
    EXPECT_EQ(vksim_credential_count(kPath), 0);
    EXPECT_EQ(vksim_get_retries(kPath), VKSIM_MAX_PIN_RETRIES);
}

// Unplugging during a pending reset ends it with FIDO_ERR_RX. The key also leaves the manifest:
// found starts at 99 to prove the call wrote it.
TEST_F(SimulatorTest, UnplugEndsAPendingWaitAndLeavesTheManifest) {
    Dev dev = openDev();
    auto pending = std::async(std::launch::async, [&] { return fido_dev_reset(dev.get()); });
    ASSERT_EQ(vksim_wait_for_touch_request(kPath, 5000), 1);
    ASSERT_EQ(vksim_unplug(kPath), 0);
    ASSERT_EQ(pending.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(pending.get(), FIDO_ERR_RX);

    fido_dev_info_t* list = fido_dev_info_new(64);
    size_t found = 99;
    EXPECT_EQ(fido_dev_info_manifest(list, 64, &found), FIDO_OK);
    EXPECT_EQ(found, 0u);
    fido_dev_info_free(&list, 64);
    fido_dev_t* other = fido_dev_new();
    EXPECT_EQ(fido_dev_open(other, kPath), FIDO_ERR_INTERNAL)
        << "libfido2's answer for a node it cannot open";
    fido_dev_free(&other);
}

// A simulated key has no device node: a name of one would make the core read the machine's own
// node of that name (its sysfs identity, its lock).
TEST_F(SimulatorTest, KeysAreNeverNamedLikeHidrawNodes) {
    // Names in the form of a hidraw node are refused, while a name that merely begins with
    // /dev/hidraw- is accepted. The key count of 1 shows that the refused adds registered nothing.
    for (const char* path : {"/dev/hidraw0", "/dev/hidraw41", "/dev/hidraw0@0003:3A7D:0201.0001"}) {
        vksim_key_config config;
        vksim_key_config_init(&config, path);
        EXPECT_EQ(vksim_add_key(&config), -1) << path;
    }
    ASSERT_EQ(vksim_unplug(kPath), 0);
    EXPECT_EQ(vksim_replug(kPath, "/dev/hidraw3"), -1);
    EXPECT_EQ(vksim_replug(kPath, "/dev/hidraw-sim-b"), 0);
    EXPECT_EQ(vksim_key_count(), 1);

    // Unless the test gives the node a sysfs tree of its own.
    vksim_key_config config;
    vksim_key_config_init(&config, "/dev/hidraw0");
    config.node_in_fake_sysfs = 1;
    EXPECT_EQ(vksim_add_key(&config), 0);
}

// Each new object raises the total and its own kind's count. Free sets the caller's pointer to
// NULL, and freeing a NULL pointer changes no count. An unknown kind answers -1.
TEST_F(SimulatorTest, LiveObjectsAndOpenDevicesAreCountedAndFreeClearsThePointer) {
    int before = vksim_live_objects();
    fido_cbor_info_t* info = fido_cbor_info_new();
    fido_credman_rk_t* rk = fido_credman_rk_new();
    EXPECT_EQ(vksim_live_objects(), before + 2);
    EXPECT_EQ(vksim_live_objects_of("credman_rk"), 1);
    fido_cbor_info_free(&info);
    fido_credman_rk_free(&rk);
    EXPECT_EQ(info, nullptr);
    EXPECT_EQ(rk, nullptr);
    fido_cbor_info_free(&info);  // freeing NULL is fine
    EXPECT_EQ(vksim_live_objects(), before);
    EXPECT_EQ(vksim_live_objects_of("nonsense"), -1);

    // An open handle holds the device exclusively (libfido2 gives up on the lock with
    // FIDO_ERR_INTERNAL); freeing it without closing leaks it.
    fido_dev_t* dev = fido_dev_new();
    ASSERT_EQ(fido_dev_open(dev, kPath), FIDO_OK);
    EXPECT_EQ(vksim_open_devices(), 1);
    fido_dev_t* second = fido_dev_new();
    EXPECT_EQ(fido_dev_open(second, kPath), FIDO_ERR_INTERNAL);
    fido_dev_free(&second);
    fido_dev_free(&dev);
    EXPECT_EQ(dev, nullptr);
    EXPECT_EQ(vksim_open_devices(), 1);
    EXPECT_EQ(vksim_live_objects_of("dev"), 0);
}

// An injected failure hits only the next call of that name, and both attempts are counted. The
// same handle is then opened successfully after the failed open.
TEST_F(SimulatorTest, InjectedFailuresHitTheNamedCallsOnly) {
    ASSERT_EQ(vksim_fail_next("fido_dev_open", FIDO_ERR_RX), 0);
    fido_dev_t* dev = fido_dev_new();
    EXPECT_EQ(fido_dev_open(dev, kPath), FIDO_ERR_RX);
    EXPECT_EQ(fido_dev_open(dev, kPath), FIDO_OK);  // only the next one
    EXPECT_EQ(vksim_call_count("fido_dev_open"), 2);
    fido_dev_close(dev);
    fido_dev_free(&dev);

    ASSERT_EQ(vksim_fail_next("fido_cbor_info_new", 1), 0);
    EXPECT_EQ(fido_cbor_info_new(), nullptr);

    // Getters: pointers become NULL, numbers the injected value.
    fido_dev_info_t* list = fido_dev_info_new(4);
    size_t found = 0;
    ASSERT_EQ(fido_dev_info_manifest(list, 4, &found), FIDO_OK);
    ASSERT_EQ(vksim_fail_next("fido_dev_info_path", 0), 0);
    ASSERT_EQ(vksim_fail_next("fido_dev_info_vendor", -1), 0);
    EXPECT_EQ(fido_dev_info_path(fido_dev_info_ptr(list, 0)), nullptr);
    EXPECT_STREQ(fido_dev_info_path(fido_dev_info_ptr(list, 0)), kPath);
    EXPECT_EQ(fido_dev_info_vendor(fido_dev_info_ptr(list, 0)), -1);
    fido_dev_info_free(&list, 4);

    // The failure is limited to /dev/sim-other, so the default key's call succeeds. On the other
    // key it fails every call shown until vksim_clear_failures, and all four calls are counted,
    // the failed ones included.
    addKey("/dev/sim-other", nullptr);
    ASSERT_EQ(vksim_fail_calls("fido_dev_get_retry_count", "/dev/sim-other", 0x31, -1), 0);
    Dev mine = openDev();
    int retries = 0;
    EXPECT_EQ(fido_dev_get_retry_count(mine.get(), &retries), FIDO_OK);
    mine.reset();
    Dev other = openDev("/dev/sim-other");
    for (int i = 0; i < 3; ++i) EXPECT_EQ(fido_dev_get_retry_count(other.get(), &retries), 0x31);
    vksim_clear_failures();
    EXPECT_EQ(fido_dev_get_retry_count(other.get(), &retries), FIDO_OK);
    EXPECT_EQ(vksim_call_count_on("/dev/sim-other", "fido_dev_get_retry_count"), 4);

    // The buffer is sized from a first call with a null buffer, plus one byte for the terminator.
    // The log holds lines of call name and path, never a PIN.
    std::string log(vksim_call_log(nullptr, 0) + 1, '\0');
    vksim_call_log(log.data(), log.size());
    EXPECT_NE(log.find("fido_dev_get_retry_count /dev/sim-other\n"), std::string::npos);
    EXPECT_EQ(log.find("1234"), std::string::npos);  // never a PIN
}

// Credential management needs the PIN, and an unknown relying party answers NO_CREDENTIALS.
TEST_F(SimulatorTest, CredentialManagementNeedsThePinAndUpdatesOnlyMatchingUsers) {
    addCredential("example.com", 1);
    Dev dev = openDev();
    fido_credman_rk_t* rk = fido_credman_rk_new();
    EXPECT_EQ(fido_credman_get_dev_rk(dev.get(), "example.com", rk, nullptr), FIDO_ERR_PIN_REQUIRED);
    EXPECT_EQ(fido_credman_get_dev_rk(dev.get(), "other.example", rk, "1234"), FIDO_ERR_NO_CREDENTIALS);
    ASSERT_EQ(fido_credman_get_dev_rk(dev.get(), "example.com", rk, "1234"), FIDO_OK);
    ASSERT_EQ(fido_credman_rk_count(rk), 1u);
    const fido_cred_t* stored = fido_credman_rk(rk, 0);

    fido_cred_t* cred = fido_cred_new();
    ASSERT_EQ(fido_cred_set_id(cred, fido_cred_id_ptr(stored), fido_cred_id_len(stored)), FIDO_OK);
    // Only the first byte is 9, while the stored user id is eight 0x02 bytes from addCredential,
    // so the key refuses the update as not matching.
    unsigned char wrongUser[8] = {9};
    ASSERT_EQ(fido_cred_set_user(cred, wrongUser, sizeof(wrongUser), "user", "Renamed", nullptr), FIDO_OK);
    EXPECT_EQ(fido_credman_set_dev_rk(dev.get(), cred, "1234"), FIDO_ERR_INVALID_PARAMETER);
    // With the matching user id and a null user name, the update succeeds; the view shows the new
    // display name and no user name.
    ASSERT_EQ(fido_cred_set_user(cred, fido_cred_user_id_ptr(stored), fido_cred_user_id_len(stored), nullptr,
                                 "Renamed", nullptr),
              FIDO_OK);
    EXPECT_EQ(fido_credman_set_dev_rk(dev.get(), cred, "1234"), FIDO_OK);
    vksim_credential_view view;
    ASSERT_EQ(vksim_get_credential(kPath, fido_cred_id_ptr(stored), fido_cred_id_len(stored), &view), 1);
    EXPECT_STREQ(view.display_name, "Renamed");
    EXPECT_EQ(view.has_user_name, 0);

    EXPECT_EQ(fido_credman_del_dev_rk(dev.get(), fido_cred_id_ptr(stored), fido_cred_id_len(stored), "1234"),
              FIDO_OK);
    EXPECT_EQ(vksim_credential_count(kPath), 0);
    fido_cred_free(&cred);
    fido_credman_rk_free(&rk);
}

// Answers checked against Debian's libfido2 over virtual keys (RoadComparisonTest); kept here
// too since that comparison needs umockdev.
TEST_F(SimulatorTest, AnswersAsLibfido2ForEmptyKeysBuiltInUvAndU2fOnlyKeys) {
    // An empty key answers NO_CREDENTIALS and leaves the list at 0. A key with built-in UV and no
    // PIN asks for a touch: under a 200 ms handle time-out it ends with FIDO_ERR_RX, and after a
    // press it answers NO_CREDENTIALS.
    Dev dev = openDev();
    fido_credman_rp_t* rp = fido_credman_rp_new();
    EXPECT_EQ(fido_credman_get_dev_rp(dev.get(), rp, "1234"), FIDO_ERR_NO_CREDENTIALS) << "an empty key";
    EXPECT_EQ(fido_credman_rp_count(rp), 0u);

    vksim_key_config uv;
    vksim_key_config_init(&uv, "/dev/sim-uv");
    uv.has_uv_option = 1;
    uv.uv_option_value = 1;
    ASSERT_EQ(vksim_add_key(&uv), 0);
    Dev uvDev = openDev("/dev/sim-uv");
    ASSERT_EQ(fido_dev_set_timeout(uvDev.get(), 200), FIDO_OK);
    EXPECT_EQ(fido_credman_get_dev_rp(uvDev.get(), rp, nullptr), FIDO_ERR_RX) << "no finger on the sensor";
    EXPECT_EQ(vksim_touch_request_count("/dev/sim-uv"), 1);
    ASSERT_EQ(vksim_touch("/dev/sim-uv"), 0);
    EXPECT_EQ(fido_credman_get_dev_rp(uvDev.get(), rp, nullptr), FIDO_ERR_NO_CREDENTIALS) << "UV given";

    // A key that is not FIDO2 answers INVALID_COMMAND for credential management, INTERNAL for
    // setting a PIN and RX for the retry count.
    vksim_key_config u2f;
    vksim_key_config_init(&u2f, "/dev/sim-u2f");
    u2f.is_fido2 = 0;
    ASSERT_EQ(vksim_add_key(&u2f), 0);
    Dev u2fDev = openDev("/dev/sim-u2f");
    EXPECT_EQ(fido_credman_get_dev_rp(u2fDev.get(), rp, nullptr), FIDO_ERR_INVALID_COMMAND);
    EXPECT_EQ(fido_dev_set_pin(u2fDev.get(), "5678", nullptr), FIDO_ERR_INTERNAL);
    int retries = -1;
    EXPECT_EQ(fido_dev_get_retry_count(u2fDev.get(), &retries), FIDO_ERR_RX);
    fido_credman_rp_free(&rp);
}

// Without user presence, an unknown relying party answers NO_CREDENTIALS. The marker gives one
// assertion with the 20-byte user id and 16-byte credential id from addCredential, a signature,
// and 37 bytes of raw authdata; index 1 gives NULL.
TEST_F(SimulatorTest, SilentAssertionFindsTheMarkerOrAnswersTheKeysRefusal) {
    addCredential("marker.example", 5, 20);
    Dev dev = openDev();
    fido_assert_t* assertion = fido_assert_new();
    unsigned char hash[32] = {4};
    ASSERT_EQ(fido_assert_set_clientdata_hash(assertion, hash, sizeof(hash)), FIDO_OK);
    ASSERT_EQ(fido_assert_set_up(assertion, FIDO_OPT_FALSE), FIDO_OK);
    ASSERT_EQ(fido_assert_set_rp(assertion, "nothing.example"), FIDO_OK);
    EXPECT_EQ(fido_dev_get_assert(dev.get(), assertion, nullptr), FIDO_ERR_NO_CREDENTIALS);

    ASSERT_EQ(fido_assert_set_rp(assertion, "marker.example"), FIDO_OK);
    ASSERT_EQ(fido_dev_get_assert(dev.get(), assertion, nullptr), FIDO_OK);
    ASSERT_EQ(fido_assert_count(assertion), 1u);
    EXPECT_EQ(fido_assert_user_id_len(assertion, 0), 20u);
    EXPECT_EQ(fido_assert_id_len(assertion, 0), 16u);
    EXPECT_GT(fido_assert_sig_len(assertion, 0), 0u);
    EXPECT_EQ(fido_assert_authdata_raw_len(assertion, 0), 37u);
    EXPECT_EQ(fido_assert_id_ptr(assertion, 1), nullptr);

    // An overridden silent status is returned as is, without any touch request.
    ASSERT_EQ(vksim_set_silent_assert_status(kPath, FIDO_ERR_UNSUPPORTED_OPTION), 0);
    EXPECT_EQ(fido_dev_get_assert(dev.get(), assertion, nullptr), FIDO_ERR_UNSUPPORTED_OPTION);
    EXPECT_EQ(vksim_touch_request_count(kPath), 0);
    fido_assert_free(&assertion);
}

TEST_F(SimulatorTest, TheOlderBuildSharesTheStateAndLacksTheNewerFunctions) {
    // Loaded locally so that its symbols do not replace the linked build's. The missing symbols
    // and the differing manifest address show that it is a separate library.
    void* older = dlopen(VEYRAKEY_SIM112_DIR "/libfido2.so.1", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(older, nullptr) << dlerror();
    EXPECT_EQ(dlsym(older, "fido_cbor_info_maxpinlen"), nullptr);
    EXPECT_EQ(dlsym(older, "fido_assert_authdata_raw_ptr"), nullptr);
    EXPECT_EQ(dlsym(older, "fido_assert_authdata_raw_len"), nullptr);
    auto infoNew = reinterpret_cast<decltype(&fido_dev_info_new)>(dlsym(older, "fido_dev_info_new"));
    auto manifest =
        reinterpret_cast<decltype(&fido_dev_info_manifest)>(dlsym(older, "fido_dev_info_manifest"));
    auto infoFree = reinterpret_cast<decltype(&fido_dev_info_free)>(dlsym(older, "fido_dev_info_free"));
    ASSERT_NE(reinterpret_cast<void*>(manifest), reinterpret_cast<void*>(&fido_dev_info_manifest));

    // Cleared first so that the count of 1 below is the older build's call alone. That count, and
    // the key seen through the older manifest, show that both builds share one simulator state;
    // the dev_info count of 0 shows that the older free is counted there too.
    vksim_clear_call_log();
    fido_dev_info_t* list = infoNew(64);
    size_t found = 0;
    EXPECT_EQ(manifest(list, 64, &found), FIDO_OK);
    EXPECT_EQ(found, 1u);  // the key added through the control functions of the linked build
    infoFree(&list, 64);
    EXPECT_EQ(vksim_call_count("fido_dev_info_manifest"), 1);
    EXPECT_EQ(vksim_live_objects_of("dev_info"), 0);
    dlclose(older);
}

// The simulated fido_strerr gives the texts Debian's libfido2 gives, code by code (the real
// library is loaded beside the simulator by its path; fido_strerr calls nothing else).
TEST_F(SimulatorTest, ErrorTextsAreTheOnesOfTheRealLibrary) {
    // Every code from -20 to 0x120 is compared against the real library. The address check makes
    // sure dlopen did not just hand back the simulator itself.
    void* real = dlopen(VEYRAKEY_REAL_FIDO2_DIR "/libfido2.so.1", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(real, nullptr) << dlerror();
    const auto realStrerr = reinterpret_cast<const char* (*)(int)>(dlsym(real, "fido_strerr"));
    ASSERT_NE(realStrerr, nullptr);
    ASSERT_NE(reinterpret_cast<void*>(realStrerr), reinterpret_cast<void*>(&fido_strerr))
        << "the same library";
    for (int code = -20; code <= 0x120; ++code) {
        SCOPED_TRACE(code);
        EXPECT_STREQ(fido_strerr(code), realStrerr(code));
    }
    dlclose(real);
}

}  // namespace
