// The services end to end: the real device sessions over the simulated authenticator.
#include <fido.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>

#include "NativeSimulatorFixture.h"
#include "ServicesTestSupport.h"
#include "native/CooldownClock.h"
#include "native/FidoErrorText.h"
#include "native/MacFidoDeviceEnumeratorAdapter.h"
#include "native/MacFidoDeviceSessionFactory.h"
#include "native/MacFidoErrorTextProvider.h"
#include "services/FidoCredentialService.h"
#include "services/FidoDeviceService.h"
#include "services/FidoPinService.h"
#include "services/FidoPresenceService.h"
#include "services/FidoResetService.h"

namespace VeyraKeyManager::Tests {
namespace {

using Core::Kestu::KestuKeyDetector;
using Core::Kestu::KestuKeyRegistry;
using Core::Kestu::KestuKeyStatus;
using Core::Models::FidoDeviceInfo;
using Core::Models::ResidentCredential;
using Core::Services::FidoCredentialService;
using Core::Services::FidoDeviceService;
using Core::Services::FidoPinService;
using Core::Services::FidoPresenceService;
using Core::Services::FidoResetService;
using N::Interop::FidoNativeError;

// Service tests through the real sessions, factory and enumerator, with short cool-downs and the
// known-keys state forgotten before and after each test.
class ServicesSimulatorTest : public NativeSimulatorTest {
protected:
    void SetUp() override {
        // Must come first: the base SetUp puts the cool-downs back to their defaults, and the
        // 100/20 below overrides them.
        NativeSimulatorTest::SetUp();
        // Gives error texts such as "0x30 (48) FIDO_ERR_NOT_ALLOWED" in the technical details
        // checked below.
        N::FidoErrorText::SetProvider(std::make_shared<N::MacFidoErrorTextProvider>());
        // Short cool-downs keep the tests quick; the rules are the same.
        N::CooldownClock::SetDurationsForTesting(100, 20);
        ForgetKnownKeys();
    }
    void TearDown() override {
        ForgetKnownKeys();
        NativeSimulatorTest::TearDown();
    }

    // Records each log entry with its template and values, so tests can count entries and check
    // that no PIN is logged.
    std::shared_ptr<RecordingLogger> logger = std::make_shared<RecordingLogger>();
    std::shared_ptr<N::MacFidoDeviceSessionFactory> factory =
        std::make_shared<N::MacFidoDeviceSessionFactory>();
    std::shared_ptr<N::MacFidoDeviceEnumeratorAdapter> enumerator =
        std::make_shared<N::MacFidoDeviceEnumeratorAdapter>();

    // A new service for each call, over the same logger, factory and enumerator, so nothing is
    // carried between listings except by the registry and the simulator.
    FidoDeviceService Devices() { return FidoDeviceService(logger, factory, enumerator); }

    // A key of the other product line: its name makes it a candidate, the marker makes it one.
    static void AddKestuKey(const std::string& path) {
        // A credential for the marker's relying party, with a user id of exactly the marker
        // length, lets the silent probe find the marker.
        AddKey(path, [](vksim_key_config& c) { c.product = "VeyraKey Kestu"; });
        AddCredential(path, std::string(KestuKeyDetector::MarkerRpId), nullptr, {0x4B, 0x01},
                      std::vector<uint8_t>(KestuKeyDetector::MarkerUserIdLength, 0x11), nullptr, nullptr);
    }
};

// A listing keeps the order of attachment and leaves out the Kestu key. It keeps the U2F key,
// marked as not FIDO2, and reports capabilities, using 63 when no maximum PIN length is reported
// and no remaining count when none is reported.
TEST_F(ServicesSimulatorTest, ListingOrderFiltersAndCapabilities) {
    AddKey("/sim/a", [](vksim_key_config& c) {
        c.product = "Key A";
        c.pin = "1234";
        c.max_pin_length = 0;       // not reported: 63
        c.report_rk_remaining = 0;  // not reported: absent
        c.fido_2_1 = 0;
    });
    AddKestuKey("/sim/kestu");
    AddKey("/sim/u2f", [](vksim_key_config& c) {
        c.product = "Old U2F";
        c.is_fido2 = 0;
    });
    AddKey("/sim/b", [](vksim_key_config& c) {
        c.product = "Key B";
        c.min_pin_length = 6;
        c.max_pin_length = 32;
        c.rk_capacity = 10;
        c.has_uv_option = 1;
    });

    const auto devices = Devices().EnumerateDevicesAsync().get();
    ASSERT_EQ(Paths(devices), (std::vector<std::string>{"/sim/a", "/sim/u2f", "/sim/b"}));

    const auto& a = devices[0].Capabilities;
    EXPECT_TRUE(a.HasPin);
    EXPECT_EQ(a.MaxPinLength, 63);
    EXPECT_FALSE(a.RemainingCredentials.has_value());
    EXPECT_EQ(a.CtapVersion, "CTAP2");
    EXPECT_FALSE(devices[1].IsFido2);
    EXPECT_EQ(devices[1].Capabilities.MaxPinLength, 63);
    const auto& b = devices[2].Capabilities;
    EXPECT_EQ(b.MinPinLength, 6);
    EXPECT_EQ(b.MaxPinLength, 32);
    EXPECT_EQ(b.RemainingCredentials, 10);
    EXPECT_EQ(b.CtapVersion, "CTAP2.1");
    EXPECT_TRUE(b.SupportsBiometrics);

    // The first listing's probe recorded the verdict. The call log is cleared so that the open
    // count below covers only the two later calls.
    EXPECT_EQ(KestuKeyRegistry::Get("/sim/kestu"), KestuKeyStatus::KestuKey);
    vksim_clear_call_log();
    EXPECT_EQ(Paths(Devices().GetManifestDevicesAsync().get()),
              (std::vector<std::string>{"/sim/a", "/sim/u2f", "/sim/b"}));
    EXPECT_EQ(Devices().EnumerateDevicesAsync().get().size(), 3u);
    EXPECT_EQ(vksim_call_count_on("/sim/kestu", "fido_dev_open"), 0) << "a known Kestu key is never opened";
}

// A candidate that answers the silent probe only after a touch is not decided by a listing: each
// listing lists it unchecked, as the manifest does, and probes it again, never asking for a touch,
// until a probe decides.
TEST_F(ServicesSimulatorTest, UndecidedCandidateIsListedUncheckedAndProbedAgainUntilDecided) {
    // A candidate by name whose silent probe is refused, so no listing can decide it without a
    // touch.
    AddKey("/sim/c", [](vksim_key_config& c) {
        c.product = "VeyraKey Mini";
        c.silent_assert_status = 0x2B;
    });
    auto manifest = Devices().GetManifestDevicesAsync().get();
    ASSERT_EQ(manifest.size(), 1u);
    EXPECT_TRUE(manifest[0].KestuPending);

    // Each listing does exactly one more silent assertion and returns the same row as the
    // manifest, with KestuPending set. Nothing is recorded while undecided.
    for (int listing = 1; listing <= 2; ++listing) {
        const int assertions = vksim_call_count("fido_dev_get_assert");
        EXPECT_EQ(Devices().EnumerateDevicesAsync().get(), manifest) << "listing " << listing;
        EXPECT_EQ(vksim_call_count("fido_dev_get_assert"), assertions + 1) << "not probed again";
        EXPECT_FALSE(KestuKeyRegistry::Get("/sim/c").has_value());
    }
    EXPECT_EQ(vksim_touch_request_count("/sim/c"), 0) << "the listing never asks for a touch";

    // Now the silent probe succeeds without a marker, so the next listing decides NotKestuKey and
    // records it. Later listings then make no assertion at all.
    ASSERT_EQ(vksim_set_silent_assert_status("/sim/c", 0), 0);
    const auto decided = Devices().EnumerateDevicesAsync().get();
    ASSERT_EQ(decided.size(), 1u);
    EXPECT_FALSE(decided[0].KestuPending || decided[0].ProbePending);
    EXPECT_EQ(KestuKeyRegistry::Get("/sim/c"), KestuKeyStatus::NotKestuKey);
    EXPECT_FALSE(Devices().GetManifestDevicesAsync().get().at(0).KestuPending);
    const int assertions = vksim_call_count("fido_dev_get_assert");
    EXPECT_EQ(Devices().EnumerateDevicesAsync().get(), decided);
    EXPECT_EQ(vksim_call_count("fido_dev_get_assert"), assertions) << "a recorded verdict saves the probe";

    // Once the key is unplugged, it disappears from the manifest and from the registry.
    ASSERT_EQ(vksim_unplug("/sim/c"), 0);
    EXPECT_TRUE(Devices().GetManifestDevicesAsync().get().empty());
    EXPECT_FALSE(KestuKeyRegistry::Get("/sim/c").has_value());
}

// While another operation holds the session gate (a touch wait, a reset, a key that hangs), the
// full listing still lists every key, from its row of an earlier listing or from what its
// attachment tells, and waits for the gate once, not once per key.
TEST_F(ServicesSimulatorTest, KeysBusyBeyondTheGateWaitAreListedFromWhatIsKnownAfterOneWait) {
    // The first listing gives the rows that are reused while the gate is held.
    AddKey("/sim/a", [](vksim_key_config& c) { c.pin = "1234"; });
    AddKey("/sim/b");
    const auto earlier = Devices().EnumerateDevicesAsync().get();
    ASSERT_EQ(earlier.size(), 2u);
    ASSERT_TRUE(earlier[0].Capabilities.HasPin);
    AddKey("/sim/c");                           // plugged in since: never listed
    // Holding an open session keeps the gate for the whole listing below. Even the key this
    // session is on, /sim/a, gets its earlier row.
    auto holder = factory->Open("/sim/a", -1);  // another operation holds the gate

    const uint64_t givenUp = N::SessionGate::Shared().WaitsGivenUp();
    const auto devices = Devices().EnumerateDevicesAsync().get();
    // WaitsGivenUp goes up by one for the whole listing, not once per key.
    EXPECT_EQ(N::SessionGate::Shared().WaitsGivenUp() - givenUp, 1u) << "one gate wait for the whole listing";
    ASSERT_EQ(devices.size(), 3u);
    EXPECT_EQ(devices[0], earlier[0]);
    EXPECT_EQ(devices[1], earlier[1]);
    // /sim/c was never listed, so its row must equal the manifest's row for it.
    EXPECT_EQ(devices[2], Devices().GetManifestDevicesAsync().get()[2]) << "what the attachment tells";
    // One "could not open" entry per key, three in all.
    EXPECT_EQ(logger->WithTemplate("無法開啟裝置 {Path}: {Msg}").size(), 3u);
    // Releases the gate before TearDown checks that it is free.
    holder.reset();
}

// Two listings at once. The listing under test takes its list of keys; as it comes to one of
// them, the other listing has just run (found the Kestu key and left it out), and the listing
// under test cannot open the Kestu key: another operation kept the gate for its whole wait, or the
// key did not answer it. A key known to be a Kestu key when the listing answers is left out of its
// answer, whatever the listing knew of it when it started or made its row.
TEST_F(ServicesSimulatorTest, AKeyFoundToBeAKestuKeyByAnotherListingMeanwhileIsLeftOut) {
    // Whether the other operation keeps the gate, or the Kestu key fails to open, when the listing
    // under test tries it.
    enum class Then { GateKept, KeyDidNotAnswer };
    struct Case {
        const char* name;
        const char* otherListingAt;  // the key the listing under test comes to when the other ran
        Then then;
    };
    const Case cases[] = {
        {"gave up the gate on it", "/sim/kestu", Then::GateKept},
        {"it did not answer", "/sim/kestu", Then::KeyDidNotAnswer},
        {"found after its row was made", "/sim/plain", Then::KeyDidNotAnswer},
    };

    // Runs `meanwhile` when the listing comes to `at`, before it opens that key; the session
    // `meanwhile` answers (another operation's) is kept while the listing tries to open the key.
    class ListingMeanwhile final : public N::IFidoDeviceSessionFactory {
    public:
        using Meanwhile = std::function<std::unique_ptr<N::IFidoDeviceSession>()>;
        // Wraps the real factory. The first Open of at runs meanwhile before passing the call on.
        ListingMeanwhile(std::shared_ptr<N::IFidoDeviceSessionFactory> inner, std::string at,
                         Meanwhile meanwhile)
            : inner_(std::move(inner)), at_(std::move(at)), meanwhile_(std::move(meanwhile)) {}
        // std::exchange empties meanwhile_, so it runs at most once. The session it returns is
        // held in another until the inner Open returns, so the gate stays taken during that open,
        // and it is released when this function ends.
        std::unique_ptr<N::IFidoDeviceSession> Open(const std::string& path, int32_t gateTimeoutMs) override {
            std::unique_ptr<N::IFidoDeviceSession> another;
            if (path == at_ && meanwhile_) another = std::exchange(meanwhile_, {})();
            return inner_->Open(path, gateTimeoutMs);
        }

    private:
        std::shared_ptr<N::IFidoDeviceSessionFactory> inner_;
        std::string at_;
        Meanwhile meanwhile_;
    };

    // Each case starts from a fresh simulator and forgotten keys, with the Kestu key attached
    // before the plain one.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vksim_reset_all();
        ForgetKnownKeys();
        AddKestuKey("/sim/kestu");
        AddKey("/sim/plain", [](vksim_key_config& config) { config.product = "Plain Key"; });
        const auto kestuDoesNotAnswer = [] {
            // Makes fido_dev_open on the Kestu key fail with FIDO_ERR_RX.
            ASSERT_EQ(vksim_fail_calls("fido_dev_open", "/sim/kestu", FIDO_ERR_RX, 1), 0);
        };
        // In the third case, the other listing runs only at /sim/plain, after the listing under
        // test has already tried the Kestu key. So the failed open must be armed before the
        // listing starts, and the listing makes its row for the Kestu key without probing it.
        const bool rowMadeFirst = std::string(c.otherListingAt) != "/sim/kestu";
        if (rowMadeFirst) kestuDoesNotAnswer();

        std::vector<FidoDeviceInfo> other;
        const auto listing = std::make_shared<ListingMeanwhile>(
            factory, c.otherListingAt, [&]() -> std::unique_ptr<N::IFidoDeviceSession> {
                // The other listing runs to its end here, probes the Kestu key and records it
                // before the listing under test opens the key.
                other = Devices().DoEnumerate({});
                // Returns a session on /sim/plain, so the gate stays taken while the wrapper opens
                // the Kestu key.
                if (c.then == Then::GateKept) return factory->Open("/sim/plain", -1);
                if (!rowMadeFirst) kestuDoesNotAnswer();
                return nullptr;
            });

        // In every case the answer must match the other listing's: the Kestu key, recorded
        // meanwhile, is left out.
        const auto answered = FidoDeviceService(logger, listing, enumerator).DoEnumerate({});
        EXPECT_EQ(KestuKeyRegistry::Get("/sim/kestu"), KestuKeyStatus::KestuKey);
        EXPECT_EQ(Paths(other), std::vector<std::string>{"/sim/plain"});
        EXPECT_EQ(Paths(answered), Paths(other)) << "a known Kestu key is listed";
    }
}

// A PIN is set, then a change with the wrong old PIN is refused as PinInvalid. That failure is
// logged once with code 49 (0x31) and uses up one retry. The right old PIN then works, policy
// violations are refused, and no PIN appears in the log.
TEST_F(ServicesSimulatorTest, PinSetChangeAndRetries) {
    AddKey("/sim/a");
    FidoPinService pins(logger, factory);

    const auto first = Pin("246810");
    EXPECT_TRUE(pins.SetPinAsync("/sim/a", first).get().IsSuccess());
    EXPECT_EQ(vksim_check_pin("/sim/a", "246810"), 1);

    const auto wrong = Pin("0000");
    const auto next = Pin("13579");
    const auto refused = pins.ChangePinAsync("/sim/a", wrong, next).get();
    EXPECT_EQ(refused.Error(), FidoNativeError::PinInvalid);
    EXPECT_EQ(refused.UserMessage(), "PIN 輸入不正確");
    ASSERT_EQ(logger->WithTemplate("fido_dev_set_pin 回傳 {Code} 裝置 {Path}").size(), 1u);
    EXPECT_EQ(logger->WithTemplate("fido_dev_set_pin 回傳 {Code} 裝置 {Path}")[0].Values.at("Code"), "49");

    // One wrong attempt leaves one fewer than the simulator's maximum number of retries.
    const auto retries = pins.GetRetryCountAsync("/sim/a").get();
    ASSERT_TRUE(retries.IsSuccess());
    EXPECT_EQ(retries.Value(), VKSIM_MAX_PIN_RETRIES - 1);

    EXPECT_TRUE(pins.ChangePinAsync("/sim/a", first, next).get().IsSuccess());
    EXPECT_EQ(vksim_check_pin("/sim/a", "13579"), 1);

    // An empty new PIN and a 2-digit first PIN are both refused as policy violations.
    const auto empty = Pin("");
    EXPECT_EQ(pins.ChangePinAsync("/sim/a", next, empty).get().Error(), FidoNativeError::PinPolicyViolation);
    const auto shortPin = Pin("12");
    AddKey("/sim/b");
    EXPECT_EQ(pins.SetPinAsync("/sim/b", shortPin).get().Error(), FidoNativeError::PinPolicyViolation);

    // None of the PINs used may appear anywhere in the logged text.
    const auto text = logger->AllText();
    for (const char* secret : {"246810", "13579", "0000"}) EXPECT_EQ(text.find(secret), std::string::npos);
}

// A path that cannot be opened gives a failure with value 0, a non-empty technical detail and
// exactly one log entry.
TEST_F(ServicesSimulatorTest, RetryCountOfAPathThatCannotBeOpened) {
    FidoPinService pins(logger, factory);
    const auto result = pins.GetRetryCountAsync("/sim/missing").get();
    EXPECT_FALSE(result.IsSuccess());
    EXPECT_EQ(result.Value(), 0);
    ASSERT_TRUE(result.TechnicalDetail().has_value());
    EXPECT_FALSE(result.TechnicalDetail()->empty());
    EXPECT_EQ(logger->WithTemplate("GetRetryCount（native）失敗，裝置 {Path}").size(), 1u);
}

// Credential management on a key with a PIN: overview, listing, rename and delete.
TEST_F(ServicesSimulatorTest, CredentialsOverviewListRenameAndDelete) {
    AddKey("/sim/a", [](vksim_key_config& c) { c.pin = "1234"; });
    AddCredential("/sim/a", "example.com", "Example", {0x01}, {0xA1}, "alice", "Alice");
    AddCredential("/sim/a", "example.com", "Example", {0x02}, {0xA2}, "bob", "Bob");
    AddCredential("/sim/a", "login.test", nullptr, {0x03}, {0xA3}, "carol", nullptr);
    FidoCredentialService credentials(logger, factory);
    const auto pin = Pin("1234");

    // Clearing the call log shows that a request without a PIN is refused before any credential
    // management call reaches the key.
    vksim_clear_call_log();
    EXPECT_EQ(credentials.GetOverviewAsync("/sim/a", nullptr).get().Error(), FidoNativeError::PinRequired);
    EXPECT_EQ(vksim_call_count("fido_credman_get_dev_metadata"), 0);
    EXPECT_EQ(vksim_call_count("fido_credman_get_dev_rp"), 0);

    const auto overview = credentials.GetOverviewAsync("/sim/a", &pin).get();
    ASSERT_TRUE(overview.IsSuccess()) << overview.UserMessage();
    ASSERT_TRUE(overview.Value().Metadata.has_value());
    EXPECT_EQ(overview.Value().Metadata->ExistingCount, 3);
    ASSERT_EQ(overview.Value().RelyingParties.size(), 2u);
    // A relying party with a name shows as "name (id)", and one without a name shows its id alone.
    EXPECT_EQ(overview.Value().RelyingParties[0].Display(), "Example (example.com)");
    EXPECT_EQ(overview.Value().RelyingParties[1].Display(), "login.test");

    // Results follow the order of the given relying parties, so the login.test credential comes
    // last.
    const auto all = credentials.GetAllCredentialsAsync("/sim/a", {"example.com", "login.test"}, &pin).get();
    ASSERT_TRUE(all.IsSuccess());
    ASSERT_EQ(all.Value().size(), 3u);
    EXPECT_EQ(all.Value()[2].RpId, "login.test");

    // A relying party without credentials fails the whole request with NoCredentials and returns
    // no partial list.
    const auto failed =
        credentials.GetAllCredentialsAsync("/sim/a", {"example.com", "none.test", "login.test"}, &pin).get();
    EXPECT_EQ(failed.Error(), FidoNativeError::NoCredentials);
    EXPECT_TRUE(failed.Value().empty());

    const ResidentCredential bob = all.Value()[1];
    // The rename changes only the display name; the user name and the user id stay as they were.
    ASSERT_TRUE(credentials.RenameCredentialAsync("/sim/a", bob, "Robert", &pin).get().IsSuccess());
    vksim_credential_view view{};
    ASSERT_EQ(vksim_get_credential("/sim/a", bob.CredentialId.data(), bob.CredentialId.size(), &view), 1);
    EXPECT_STREQ(view.display_name, "Robert");
    EXPECT_STREQ(view.user_name, "bob");
    EXPECT_EQ(view.user_id_len, 1u);
    EXPECT_EQ(view.user_id[0], 0xA2);

    EXPECT_TRUE(credentials.DeleteCredentialAsync("/sim/a", bob.CredentialId, &pin).get().IsSuccess());
    EXPECT_EQ(vksim_credential_count("/sim/a"), 2);
    // A delete with an empty credential id fails as Unknown without any delete call reaching the
    // key.
    vksim_clear_call_log();
    const auto emptyId = credentials.DeleteCredentialAsync("/sim/a", {}, &pin).get();
    EXPECT_EQ(emptyId.Error(), FidoNativeError::Unknown);
    EXPECT_EQ(vksim_call_count("fido_credman_del_dev_rk"), 0);
}

// Without a PIN set, the request still goes to the key, and the key's PinRequired answer is passed
// on.
TEST_F(ServicesSimulatorTest, KeyWithoutPinIsAskedWithoutPin) {
    AddKey("/sim/a");
    AddCredential("/sim/a", "example.com", nullptr, {0x01}, {0xA1}, "alice", "Alice");
    FidoCredentialService credentials(logger, factory);
    const auto result = credentials.GetCredentialsAsync("/sim/a", "example.com", nullptr).get();
    // The key asks for a PIN for credential management even without one set.
    EXPECT_EQ(result.Error(), FidoNativeError::PinRequired);
    EXPECT_EQ(vksim_call_count("fido_credman_get_dev_rk"), 1) << "passed on to the key, not refused up front";
}

TEST_F(ServicesSimulatorTest, TouchVerificationOfPlainAndKestuKeys) {
    // auto_touch_ms makes the simulator answer touch requests by itself after that many
    // milliseconds.
    AddKey("/sim/a", [](vksim_key_config& c) { c.auto_touch_ms = 50; });
    AddKestuKey("/sim/kestu");
    FidoPresenceService presence(logger, factory, enumerator);

    const auto touched = presence.VerifyTouchAsync("/sim/a", 5000).get();
    EXPECT_TRUE(touched.IsSuccess());

    // A Kestu key is refused with IsKestuKey set, with no touch request, and its verdict is
    // recorded.
    const auto kestu = presence.VerifyTouchAsync("/sim/kestu", 30000).get();
    EXPECT_TRUE(kestu.IsKestuKey);
    EXPECT_FALSE(kestu.IsSuccess());
    EXPECT_EQ(vksim_touch_request_count("/sim/kestu"), 0) << "refused without waiting for a touch";
    EXPECT_EQ(KestuKeyRegistry::Get("/sim/kestu"), KestuKeyStatus::KestuKey);

    // A timeout of 0 ends the wait as ActionTimeout.
    const auto timedOut = presence.VerifyTouchAsync("/sim/a", 0).get();
    EXPECT_EQ(timedOut.Result.Error(), FidoNativeError::ActionTimeout);
}

TEST_F(ServicesSimulatorTest, CandidateRefusingTheSilentProbeIsTouchedTwice) {
    AddKey("/sim/c", [](vksim_key_config& c) {
        c.product = "VeyraKey";
        c.silent_assert_status = 0x2B;
        c.auto_touch_ms = 30;
    });
    // A credential for the marker's relying party, but not the marker: the touch attempt waits.
    AddCredential("/sim/c", std::string(KestuKeyDetector::MarkerRpId), nullptr, {0x4B, 0x02},
                  std::vector<uint8_t>(KestuKeyDetector::MarkerUserIdLength + 1, 0x22), nullptr, nullptr);
    FidoPresenceService presence(logger, factory, enumerator);
    // The probe's touch attempt finds a user id one byte longer than the marker, so the key is
    // decided as not a Kestu key. The verification then asks for its own touch, which makes two
    // touch requests.
    EXPECT_TRUE(presence.VerifyTouchAsync("/sim/c", 5000).get().IsSuccess());
    EXPECT_EQ(vksim_touch_request_count("/sim/c"), 2);
    EXPECT_EQ(KestuKeyRegistry::Get("/sim/c"), KestuKeyStatus::NotKestuKey);
}

TEST_F(ServicesSimulatorTest, TwoTouchResetClearsPinAndCredentials) {
    AddKey("/sim/a", [](vksim_key_config& c) {
        c.pin = "1234";
        c.auto_touch_ms = 30;
    });
    AddCredential("/sim/a", "example.com", nullptr, {0x01}, {0xA1}, "alice", "Alice");
    std::vector<std::string> progress;
    // The reset calls progress once per touch.
    FidoResetService reset(logger, factory, nullptr, 100);
    const auto result =
        reset.ResetDeviceDoubleTouchAsync("/sim/a", [&](std::string_view k) { progress.emplace_back(k); })
            .get();
    ASSERT_TRUE(result.IsSuccess()) << result.UserMessage() << " / " << result.TechnicalDetail().value_or("");
    EXPECT_EQ(vksim_has_pin("/sim/a"), 0);
    EXPECT_EQ(vksim_credential_count("/sim/a"), 0);
    EXPECT_EQ(vksim_touch_request_count("/sim/a"), 2);
    EXPECT_EQ(progress.size(), 2u);
    // After the reset, the key is recorded as not a Kestu key.
    EXPECT_EQ(KestuKeyRegistry::Get("/sim/a"), KestuKeyStatus::NotKestuKey);
}

TEST_F(ServicesSimulatorTest, ResetRefusalsAndFailures) {
    // A known Kestu key and a key whose silent probe is refused.
    AddKestuKey("/sim/kestu");
    AddKey("/sim/c", [](vksim_key_config& c) { c.silent_assert_status = 0x2B; });
    AddKey("/sim/late", [](vksim_key_config& c) { c.auto_touch_ms = 10; });
    ASSERT_EQ(vksim_expire_reset_window("/sim/late"), 0);
    FidoResetService reset(logger, factory, nullptr, 0);

    // The Kestu key is blocked and keeps its credential. The undecided key is refused as
    // unconfirmed before any touch is asked for.
    EXPECT_EQ(reset.ResetDeviceDoubleTouchAsync("/sim/kestu").get().Error(),
              FidoNativeError::KestuKeyBlocked);
    EXPECT_EQ(vksim_credential_count("/sim/kestu"), 1);
    EXPECT_EQ(reset.ResetDeviceDoubleTouchAsync("/sim/c").get().Error(),
              FidoNativeError::KestuKeyUnconfirmed);
    EXPECT_EQ(vksim_touch_request_count("/sim/c"), 0);

    // A key whose reset window has expired answers NotAllowed, with detail "0x30 (48)
    // FIDO_ERR_NOT_ALLOWED".
    const auto late = reset.ResetDeviceDoubleTouchAsync("/sim/late").get();
    EXPECT_EQ(late.Error(), FidoNativeError::NotAllowed);
    EXPECT_EQ(late.TechnicalDetail(), "0x30 (48) FIDO_ERR_NOT_ALLOWED");

    // A key, still attached, whose wait for the first touch ends without an answer received: a
    // time-out.
    AddKey("/sim/slow", [](vksim_key_config& c) {
        // The touch wait ends after 100 ms with FIDO_ERR_RX. Because the key is still attached,
        // this is reported as an action timeout, with its message and detail.
        c.up_timeout_ms = 100;
        c.up_timeout_status = FIDO_ERR_RX;
    });
    const auto slow = reset.ResetDeviceDoubleTouchAsync("/sim/slow").get();
    EXPECT_EQ(slow.Error(), FidoNativeError::ActionTimeout);
    EXPECT_EQ(slow.TechnicalDetail(), "0x3A (58) FIDO_ERR_ACTION_TIMEOUT");
    EXPECT_EQ(slow.UserMessage(), "觸碰確認已逾時。\n請於 10 秒內重試並觸碰金鑰。");

    // A key that is not there (libfido2's manifest does not list it): a lost key.
    const auto missing = reset.ResetDeviceDoubleTouchAsync("/sim/missing").get();
    // A path that libfido2 does not list is reported as disconnected, with detail "-1
    // (FIDO_ERR_TX)", and logged once.
    EXPECT_EQ(missing.Error(), FidoNativeError::DeviceDisconnected);
    EXPECT_EQ(missing.TechnicalDetail(), "-1 (FIDO_ERR_TX)");
    EXPECT_EQ(logger->WithTemplate("雙觸碰重置 FidoException，Path={Path}").size(), 1u);
}

}  // namespace
}  // namespace VeyraKeyManager::Tests
