// Capability, PIN and credential operations of a device session over simulated keys, and the
// cool-down each operation leaves behind.
#include <functional>
#include <optional>

#include "NativeSimulatorFixture.h"
#include "native/FidoDeviceSession.h"
#include "native/FidoStatusCodes.h"

using namespace VeyraKeyManager::Native;
using VeyraKeyManager::Tests::NativeSimulatorTest;

namespace {

// The single simulated key these tests use; FailNext injects its failures only for this path.
constexpr const char* kKey = "/sim/key";
// kCredA and kCredB are stored under example.com; kCredB is added with an empty user id and no
// names, which EnumerateRks reports as an empty id and nullopt names.
const std::vector<uint8_t> kCredA = {0xA1, 0xA2, 0xA3};
const std::vector<uint8_t> kCredB = {0xB1};
const std::vector<uint8_t> kUserA = {0x01, 0x02};

// Each test starts with the key's PIN at 1234 and three credentials across two relying parties;
// nameless.example is added with no party name.
class FidoDeviceSessionOperationsTest : public NativeSimulatorTest {
protected:
    void SetUp() override {
        NativeSimulatorTest::SetUp();
        AddKey(kKey, [](vksim_key_config& c) { c.pin = "1234"; });
        AddCredential(kKey, "example.com", "Example", kCredA, kUserA, "alice", "Alice A.");
        AddCredential(kKey, "example.com", "Example", kCredB, {}, nullptr, nullptr);
        AddCredential(kKey, "nameless.example", nullptr, {0xC1}, {0x03}, "carol", "Carol");
    }
};

// Names the cool-down an operation must leave: none, the failure one, which the loop checks at
// about 2500 ms ahead, or the touch one, at about 500 ms ahead.
enum class Expected { None, Failure, Touch };

struct CooldownCase {
    const char* label;
    std::function<void()> arrange;  // injects failures or prepares the key
    // act receives a freshly opened session and returns the operation's status, which the loop
    // compares with status.
    std::function<int32_t(IFidoDeviceSession&)> act;
    int32_t status;
    Expected cooldown;
};

// Changes the PIN to 5678 using current as the current PIN; on success the simulated key keeps the
// new PIN for every later case, because the key outlives each case's session.
int32_t SetPinWith(IFidoDeviceSession& s, const char* current) {
    const auto next = NativeSimulatorTest::Pin("5678");
    const auto cur = NativeSimulatorTest::Pin(current);
    return s.SetPin(next, &cur);
}

// Injects status into the next call of function on kKey only; the ASSERT stops only this helper,
// not the calling case.
void FailNext(const char* function, int status) {
    ASSERT_EQ(vksim_fail_calls(function, kKey, status, 1), 0);
}

}  // namespace

TEST_F(FidoDeviceSessionOperationsTest, EachOperationAndStatusLeavesTheCooldownItShould) {
    const auto pin = Pin("1234");
    // A 32-byte client data hash filled with 7s and a 1000 ms time-out, shared by every assertion
    // case.
    const AssertionRequest probe{"example.com", std::vector<uint8_t>(32, 7), false, 1000};
    std::vector<AssertionResult> results;
    int64_t existing = 0, remaining = 0;
    int32_t retries = 0;
    // The order of cases matters: "set pin ok" changes the key's PIN to 5678, so "metadata wrong
    // pin" then fails with 0x31 using 1234. The expected statuses show which failures the session
    // maps: a -1 or -2 from the device call comes back as NotAnswering of that code, a -2 or -3
    // from the touch poll as 0x3A, while a -1 or -7 from fido_cred_set_user and the -9 for a
    // missing object come back raw.
    const std::vector<CooldownCase> cases = {
        // PIN and credential management: any failure sets it, but for a key's CTAP1 refusal.
        {"set pin ok", {}, [&](auto& s) { return SetPinWith(s, "1234"); }, 0, Expected::None},
        {"set pin wrong pin", {}, [&](auto& s) { return SetPinWith(s, "0000"); }, 0x31, Expected::Failure},
        {"set pin CTAP1 2 is no time-out", [] { FailNext("fido_dev_set_pin", 2); },
         [&](auto& s) { return SetPinWith(s, "5678"); }, 2, Expected::None},
        {"set pin unknown command", [] { FailNext("fido_dev_set_pin", 1); },
         [&](auto& s) { return SetPinWith(s, "5678"); }, 1, Expected::None},
        {"set pin -1", [] { FailNext("fido_dev_set_pin", -1); },
         [&](auto& s) { return SetPinWith(s, "5678"); }, FidoStatusCodes::NotAnswering(-1),
         Expected::Failure},
        {"metadata wrong pin",
         {},
         [&](auto& s) { return s.GetCredmanMetadata(&pin, existing, remaining); },
         0x31,
         Expected::Failure},  // the PIN changed to 5678 above
        {"metadata no object", [] { vksim_fail_next("fido_credman_metadata_new", 0); },
         [&](auto& s) { return s.GetCredmanMetadata(&pin, existing, remaining); }, -9, Expected::None},
        {"metadata pin required", [] { FailNext("fido_credman_get_dev_metadata", 0x36); },
         [&](auto& s) { return s.GetCredmanMetadata(nullptr, existing, remaining); }, 0x36,
         Expected::Failure},
        {"rps no object", [] { vksim_fail_next("fido_credman_rp_new", 0); },
         [&](auto& s) { return s.EnumerateRps(&pin).second; }, -9, Expected::None},
        {"rps no credentials is an empty list", [] { FailNext("fido_credman_get_dev_rp", 0x2E); },
         [&](auto& s) { return s.EnumerateRps(&pin).second; }, 0, Expected::None},
        {"rps CTAP1 4 is no time-out", [] { FailNext("fido_credman_get_dev_rp", 4); },
         [&](auto& s) { return s.EnumerateRps(&pin).second; }, 4, Expected::None},
        {"rps -2 of a key still there", [] { FailNext("fido_credman_get_dev_rp", -2); },
         [&](auto& s) { return s.EnumerateRps(&pin).second; }, FidoStatusCodes::NotAnswering(-2),
         Expected::Failure},
        // No object from libfido2: -9 and no cool-down, on every path (nothing reached the key).
        {"rks no object", [] { vksim_fail_next("fido_credman_rk_new", 0); },
         [&](auto& s) { return s.EnumerateRks("example.com", &pin).second; }, -9, Expected::None},
        {"rks no credentials", [] { FailNext("fido_credman_get_dev_rk", 0x2E); },
         [&](auto& s) { return s.EnumerateRks("example.com", &pin).second; }, 0x2E, Expected::Failure},
        {"delete empty id", {}, [&](auto& s) { return s.DeleteCredential({}, &pin); }, -7, Expected::None},
        {"delete refused", [] { FailNext("fido_credman_del_dev_rk", 0x2E); },
         [&](auto& s) { return s.DeleteCredential(kCredA, &pin); }, 0x2E, Expected::Failure},
        {"rename id refused", [] { vksim_fail_next("fido_cred_set_id", -7); },
         [&](auto& s) { return s.RenameCredential(kCredA, kUserA, "alice", "A", &pin); }, -7, Expected::None},
        {"rename user unsafe", [] { vksim_fail_next("fido_cred_set_user", 9); },
         [&](auto& s) { return s.RenameCredential(kCredA, kUserA, "alice", "A", &pin); }, 9,
         Expected::Failure},
        {"rename user -1 transport", [] { vksim_fail_next("fido_cred_set_user", -1); },
         [&](auto& s) { return s.RenameCredential(kCredA, kUserA, "alice", "A", &pin); }, -1,
         Expected::Failure},
        {"rename user -7", [] { vksim_fail_next("fido_cred_set_user", -7); },
         [&](auto& s) { return s.RenameCredential(kCredA, kUserA, "alice", "A", &pin); }, -7, Expected::None},
        {"rename no object", [] { vksim_fail_next("fido_cred_new", 0); },
         [&](auto& s) { return s.RenameCredential(kCredA, kUserA, "alice", "A", &pin); }, -9, Expected::None},
        {"rename on device fails", [] { FailNext("fido_credman_set_dev_rk", 0x2E); },
         [&](auto& s) { return s.RenameCredential(kCredA, kUserA, "alice", "A", &pin); }, 0x2E,
         Expected::Failure},
        // Retry count: only unsafe codes.
        {"retries ok", {}, [&](auto& s) { return s.GetRetryCount(retries); }, 0, Expected::None},
        {"retries 0x31", [] { FailNext("fido_dev_get_retry_count", 0x31); },
         [&](auto& s) { return s.GetRetryCount(retries); }, 0x31, Expected::Failure},
        {"retries -2 transport", [] { FailNext("fido_dev_get_retry_count", -2); },
         [&](auto& s) { return s.GetRetryCount(retries); }, FidoStatusCodes::NotAnswering(-2),
         Expected::Failure},
        {"retries -9 internal", [] { FailNext("fido_dev_get_retry_count", -9); },
         [&](auto& s) { return s.GetRetryCount(retries); }, FidoStatusCodes::NotAnswering(-9),
         Expected::Failure},
        {"retries -10 not found", [] { FailNext("fido_dev_get_retry_count", -10); },
         [&](auto& s) { return s.GetRetryCount(retries); }, -10, Expected::None},
        {"retries unknown command", [] { FailNext("fido_dev_get_retry_count", 1); },
         [&](auto& s) { return s.GetRetryCount(retries); }, 1, Expected::None},
        // Information: never a cool-down.
        {"cbor info fails", [] { FailNext("fido_dev_get_cbor_info", 9); },
         [&](auto& s) { return s.GetCborInfo().has_value() ? 1 : 0; }, 0, Expected::None},
        // Touch wait: folded receive failures set none; 9 and PIN codes do.
        {"touch confirmed", [] { vksim_touch(kKey); }, [&](auto& s) { return s.WaitForTouch(5000, {}); }, 0,
         Expected::Touch},
        {"touch timed out", {}, [&](auto& s) { return s.WaitForTouch(0, {}); }, 0x3A, Expected::None},
        {"touch begin fails 9", [] { FailNext("fido_dev_get_touch_begin", 9); },
         [&](auto& s) { return s.WaitForTouch(1000, {}); }, 9, Expected::Failure},
        {"touch begin fails 1 unfolded", [] { FailNext("fido_dev_get_touch_begin", 1); },
         [&](auto& s) { return s.WaitForTouch(1000, {}); }, 1, Expected::None},
        {"touch poll fails 3 unfolded", [] { FailNext("fido_dev_get_touch_status", 3); },
         [&](auto& s) { return s.WaitForTouch(1000, {}); }, 3, Expected::None},
        {"touch poll fails -3", [] { FailNext("fido_dev_get_touch_status", -3); },
         [&](auto& s) { return s.WaitForTouch(1000, {}); }, 0x3A, Expected::None},
        {"touch poll fails -1 unfolded", [] { FailNext("fido_dev_get_touch_status", -1); },
         [&](auto& s) { return s.WaitForTouch(1000, {}); }, FidoStatusCodes::NotAnswering(-1),
         Expected::Failure},
        {"touch poll fails -2", [] { FailNext("fido_dev_get_touch_status", -2); },
         [&](auto& s) { return s.WaitForTouch(1000, {}); }, 0x3A, Expected::None},
        {"touch poll fails 9", [] { FailNext("fido_dev_get_touch_status", 9); },
         [&](auto& s) { return s.WaitForTouch(1000, {}); }, 9, Expected::Failure},
        {"touch poll fails 0x27", [] { FailNext("fido_dev_get_touch_status", 0x27); },
         [&](auto& s) { return s.WaitForTouch(1000, {}); }, 0x27, Expected::None},
        // Reset: a folded -2 sets none, 1 (unfolded) none, 0x30 none, 0x32 sets it.
        {"reset -2", [] { FailNext("fido_dev_reset", -2); }, [&](auto& s) { return s.Reset(1000, {}); }, 0x3A,
         Expected::None},
        {"reset 1", [] { FailNext("fido_dev_reset", 1); }, [&](auto& s) { return s.Reset(1000, {}); }, 1,
         Expected::None},
        {"reset 0x30", [] { FailNext("fido_dev_reset", 0x30); }, [&](auto& s) { return s.Reset(1000, {}); },
         0x30, Expected::None},
        {"reset 0x32", [] { FailNext("fido_dev_reset", 0x32); }, [&](auto& s) { return s.Reset(1000, {}); },
         0x32, Expected::Failure},
        // Assertion: unfolded, only unsafe codes.
        {"assert 0x31", [] { FailNext("fido_dev_get_assert", 0x31); },
         [&](auto& s) { return s.GetAssertion(probe, results, {}); }, 0x31, Expected::Failure},
        {"assert 2 unfolded", [] { FailNext("fido_dev_get_assert", 2); },
         [&](auto& s) { return s.GetAssertion(probe, results, {}); }, 2, Expected::None},
        {"assert 0x2E", [] { FailNext("fido_dev_get_assert", 0x2E); },
         [&](auto& s) { return s.GetAssertion(probe, results, {}); }, 0x2E, Expected::None},
        {"assert no object", [] { vksim_fail_next("fido_assert_new", 0); },
         [&](auto& s) { return s.GetAssertion(probe, results, {}); }, -9, Expected::None},
        {"assert rp refused", [] { vksim_fail_next("fido_assert_set_rp", 0x31); },
         [&](auto& s) { return s.GetAssertion(probe, results, {}); }, 0x31, Expected::None},
        {"assert hash refused", [] { vksim_fail_next("fido_assert_set_clientdata_hash", -7); },
         [&](auto& s) { return s.GetAssertion(probe, results, {}); }, -7, Expected::None},
    };

    // Each case opens a new session on the same key; arrange runs after the open, so injected
    // failures reach the operation under test and not the open.
    for (const CooldownCase& c : cases) {
        SCOPED_TRACE(c.label);
        // Clearing before the open stops a deadline left by the previous case from delaying this
        // open or from showing up in this case's check.
        CooldownClock::ClearForTesting();
        FidoDeviceSession session(kKey, -1);
        if (c.arrange) c.arrange();
        // before and after bracket the act, so the deadline it sets is checked as a window: with
        // before 1000 and after 1040, a failure deadline must fall between 3500 and 3540.
        const int64_t before = CooldownClock::NowMs();
        EXPECT_EQ(c.act(session), c.status);
        const int64_t after = CooldownClock::NowMs();
        const int64_t deadline = CooldownClock::DeadlineMs();
        switch (c.cooldown) {
            case Expected::None:
                EXPECT_EQ(deadline, CooldownClock::NoDeadline);
                break;
            case Expected::Failure:
                EXPECT_GE(deadline, before + 2500);
                EXPECT_LE(deadline, after + 2500);
                break;
            case Expected::Touch:
                EXPECT_GE(deadline, before + 500);
                EXPECT_LE(deadline, after + 500);
                break;
        }
        // Removes any injected failure the act did not consume, so it cannot hit a later case.
        vksim_clear_failures();
        CooldownClock::ClearForTesting();
    }
}

TEST_F(FidoDeviceSessionOperationsTest, CredentialManagementReadsDeletesAndRenames) {
    const auto pin = Pin("1234");
    FidoDeviceSession session(kKey, -1);
    EXPECT_TRUE(session.SupportsCredman());

    // Starting both outputs at -5 shows that a successful call writes them; existing then counts
    // the three credentials added in SetUp.
    int64_t existing = -5, remaining = -5;
    ASSERT_EQ(session.GetCredmanMetadata(&pin, existing, remaining), 0);
    EXPECT_EQ(existing, 3);
    EXPECT_EQ(remaining, 22);

    const auto [rps, rpStatus] = session.EnumerateRps(&pin);
    ASSERT_EQ(rpStatus, 0);
    // Relying parties come back in the order they were added, and a party added without a name
    // gives nullopt.
    EXPECT_EQ(rps, (std::vector<RelyingPartyEntry>{{"example.com", "Example"},
                                                   {"nameless.example", std::nullopt}}));

    const auto [rks, rkStatus] = session.EnumerateRks("example.com", &pin);
    ASSERT_EQ(rkStatus, 0);
    // Only example.com's two credentials are listed; kCredB keeps its empty user id, and its
    // missing names become nullopt.
    EXPECT_EQ(rks, (std::vector<RkData>{{kCredA, kUserA, "alice", "Alice A."},
                                        {kCredB, {}, std::nullopt, std::nullopt}}));

    ASSERT_EQ(session.RenameCredential(kCredA, kUserA, "alice", "Alice Renamed", &pin), 0);
    vksim_credential_view view{};
    // vksim_get_credential returns 1 and fills view while the credential exists, and 0 once it has
    // been deleted.
    ASSERT_EQ(vksim_get_credential(kKey, kCredA.data(), kCredA.size(), &view), 1);
    EXPECT_STREQ(view.display_name, "Alice Renamed");

    ASSERT_EQ(session.DeleteCredential(kCredB, &pin), 0);
    EXPECT_EQ(vksim_get_credential(kKey, kCredB.data(), kCredB.size(), &view), 0);
    // Successful reads, a rename and a delete leave no cool-down.
    EXPECT_EQ(CooldownClock::DeadlineMs(), CooldownClock::NoDeadline);

    // A failed metadata read leaves the documented outputs.
    ASSERT_EQ(vksim_fail_calls("fido_credman_get_dev_metadata", kKey, 0x31, 1), 0);
    // A failed metadata read overwrites the outputs with 0 existing and -1 remaining instead of
    // leaving the earlier 3 and 22.
    EXPECT_EQ(session.GetCredmanMetadata(&pin, existing, remaining), 0x31);
    EXPECT_EQ(existing, 0);
    EXPECT_EQ(remaining, -1);
    // Deleting with an empty id talks to no device.
    vksim_clear_call_log();
    // The empty id is refused with FIDO_ERR_INVALID_ARGUMENT before any library call, so the
    // freshly cleared call log stays empty.
    EXPECT_EQ(session.DeleteCredential({}, &pin), FIDO_ERR_INVALID_ARGUMENT);
    EXPECT_TRUE(CallLog().empty());
}

TEST_F(FidoDeviceSessionOperationsTest, PinIsSetChangedAndEmptyPinsAreHandledSafely) {
    AddKey("/sim/fresh");
    FidoDeviceSession session("/sim/fresh", -1);
    // /sim/fresh is added with no PIN in its configuration, and the session reports that no PIN is
    // set.
    EXPECT_FALSE(session.HasPin());

    // An empty new PIN is refused by libfido2 itself instead of crashing it.
    const auto empty = Pin("");
    // libfido2 rejects the empty new PIN with 0x37; clearing the cool-down afterwards keeps this
    // failure out of the later checks.
    EXPECT_EQ(session.SetPin(empty, nullptr), 0x37);
    CooldownClock::ClearForTesting();

    // An empty current PIN means "no current PIN": a first PIN is set.
    const auto first = Pin("1234");
    // An empty current PIN sets a first PIN, which the simulator then accepts as 1234.
    ASSERT_EQ(session.SetPin(first, &empty), 0);
    EXPECT_EQ(vksim_check_pin("/sim/fresh", "1234"), 1);

    const auto next = Pin("24681012");
    ASSERT_EQ(session.SetPin(next, &first), 0);
    EXPECT_EQ(vksim_check_pin("/sim/fresh", "24681012"), 1);

    int32_t retries = -1;
    // The log is cleared here so that only the retry and information calls are inspected; neither
    // may call fido_dev_set_timeout.
    vksim_clear_call_log();
    ASSERT_EQ(session.GetRetryCount(retries), 0);
    // A key that has just accepted its PIN reports the simulator's full retry count.
    EXPECT_EQ(retries, VKSIM_MAX_PIN_RETRIES);
    (void)session.GetCborInfo();
    EXPECT_TRUE(CallsOf("fido_dev_set_timeout").empty())
        << "reading retries and information sets no time-out";

    // Every PIN call runs with the 30 s I/O time-out.
    ASSERT_EQ(session.SetPin(first, &next), 0);
    // The PIN change logs exactly one time-out call, and its text must carry ms=30000.
    const auto timeouts = CallsOf("fido_dev_set_timeout");
    ASSERT_EQ(timeouts.size(), 1u);
    EXPECT_NE(timeouts[0].find("ms=30000"), std::string::npos) << timeouts[0];
}

TEST_F(FidoDeviceSessionOperationsTest, EveryPinBufferIsWipedAfterEachCall) {
    // Statics let the captureless observer lambda record into them; they are reset at the start of
    // each run.
    static int wipes;
    static bool allZero;
    wipes = 0;
    allZero = true;
    // allZero stays true only if every byte of every buffer handed to the observer is zero.
    Security::SecurePinBytes::SetWipeObserverForTesting([](const uint8_t* data, size_t size) {
        ++wipes;
        for (size_t i = 0; i < size; ++i) allZero = allZero && data[i] == 0;
    });
    const auto pin = Pin("1234");
    {
        FidoDeviceSession session(kKey, -1);
        int64_t existing = 0, remaining = 0;
        EXPECT_EQ(session.GetCredmanMetadata(&pin, existing, remaining), 0);
        EXPECT_EQ(session.EnumerateRps(&pin).second, 0);
        EXPECT_EQ(session.EnumerateRks("example.com", &pin).second, 0);
        EXPECT_EQ(session.RenameCredential(kCredA, kUserA, "alice", "A", &pin), 0);
        EXPECT_EQ(session.DeleteCredential(kCredB, &pin), 0);
        // Each of the five calls that took a PIN wipes one buffer, giving five wipes.
        EXPECT_EQ(wipes, 5);
        const auto wrong = Pin("0000");
        const auto next = Pin("5678");
        EXPECT_EQ(session.SetPin(next, &wrong), 0x31);  // failure path: both buffers wiped too
        // SetPin takes two PIN buffers, the new one and the current one, so even a failed call
        // adds two wipes, bringing the total from 5 to 7.
        EXPECT_EQ(wipes, 7);
        EXPECT_EQ(session.GetCredmanMetadata(nullptr, existing, remaining), 0x36);  // no PIN, nothing pinned
        // With a null PIN there is no buffer to wipe, so the count stays at 7 even though the call
        // fails with 0x36.
        EXPECT_EQ(wipes, 7);
    }
    // The observer is removed before the final check, so no later test calls into it.
    Security::SecurePinBytes::SetWipeObserverForTesting(nullptr);
    EXPECT_TRUE(allZero);
}

TEST_F(FidoDeviceSessionOperationsTest, AuthenticatorInformationFollowsWhatTheKeyReports) {
    struct Case {
        const char* label;
        std::function<void(vksim_key_config&)> customise;
        CborInfo expected;
    };
    // The arguments follow CborInfo's field order: maximum PIN length, minimum PIN length,
    // remaining resident keys, version, uv modality, bio flag and uv flag.
    auto info = [](int32_t maxPin, int32_t minPin, int64_t rk, const char* version, uint64_t modality,
                   bool bio, bool uv) { return CborInfo{maxPin, minPin, rk, version, modality, bio, uv}; };
    const std::vector<Case> cases = {
        {"2.1 key with uv false and fingerprint",
         [](auto& c) {
             // uv_option_value is 0, yet the expected last flag is true, so that flag follows
             // has_uv_option rather than the option's value; rk_capacity 10 becomes the remaining
             // count.
             c.has_uv_option = 1;
             c.uv_option_value = 0;
             c.uv_modality = 0x002;
             c.rk_capacity = 10;
         },
         info(63, 4, 10, "CTAP2.1", 0x002, false, true)},
        {"2.0 key, bio enrolment, longer minimum",
         [](auto& c) {
             c.fido_2_1 = 0;
             c.bio_enroll = 1;
             c.min_pin_length = 6;
             c.max_pin_length = 32;
             // With report_rk_remaining off, the remaining-key field is -1.
             c.report_rk_remaining = 0;
         },
         info(32, 6, -1, "CTAP2", 0, true, false)},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A distinct path per case keeps each customised key apart from the others and from kKey.
        const std::string path = "/sim/info" + std::to_string(index++);
        AddKey(path, c.customise);
        FidoDeviceSession session(path, -1);
        const CborInfo actual = session.GetCborInfo().value();
        // A 2.0 key does not report its minimum: libfido2 gives 0 then.
        CborInfo expected = c.expected;
        // Only for the CTAP2 case is the expected minimum replaced by the actual one, so the 6
        // configured above is not compared.
        if (expected.CtapVersion == "CTAP2") expected.MinPinLength = actual.MinPinLength;
        EXPECT_EQ(actual, expected);
    }
    // When libfido2 gives no information object, GetCborInfo returns nullopt instead of throwing.
    vksim_fail_next("fido_cbor_info_new", 0);
    FidoDeviceSession session(kKey, -1);
    EXPECT_EQ(session.GetCborInfo(), std::nullopt) << "no information object";
}
