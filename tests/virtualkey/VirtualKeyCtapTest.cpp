// The virtual authenticator as Debian's libfido2 sees it, called directly (not through the
// core): what the product's calls do not cover -- getInfo per profile, makeCredential and
// getAssertion with ES256 signatures that verify, several resident credentials through
// getNextAssertion, assertions without user presence, and CTAPHID_CANCEL during a touch wait.
// Every handle gets a time-out, so a broken key cannot hang a test.
#include <fido.h>
#include <fido/es256.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "VirtualKeyTestSupport.h"

namespace {

using namespace VeyraKeyManager::VirtualKeys;
using namespace std::chrono_literals;

// Every handle opened through Open gets this 10 s I/O time-out, so a key that stops answering
// fails the call instead of hanging the test.
constexpr int kIoTimeoutMs = 10000;
// One fixed 32-byte client data hash, the SHA-256 size, shared by makeCredential and getAssertion.
// The assertion signatures cover it, so both sides need the same bytes.
const std::vector<unsigned char> kClientDataHash(32, 0x5A);

struct DevFree {
    // The device is closed before it is freed. fido_dev_free takes the address of the pointer, so
    // the copy held by the deleter is the one cleared.
    void operator()(fido_dev_t* d) const {
        fido_dev_close(d);
        fido_dev_free(&d);
    }
};
struct CredFree {
    void operator()(fido_cred_t* c) const { fido_cred_free(&c); }
};
struct AssertFree {
    void operator()(fido_assert_t* a) const { fido_assert_free(&a); }
};
struct InfoFree {
    void operator()(fido_cbor_info_t* i) const { fido_cbor_info_free(&i); }
};
using Dev = std::unique_ptr<fido_dev_t, DevFree>;
using Cred = std::unique_ptr<fido_cred_t, CredFree>;
using Assert = std::unique_ptr<fido_assert_t, AssertFree>;

class VirtualKeyCtapTest : public ::testing::Test {
protected:
    // libfido2 is initialised once for the suite, while each test gets a fresh testbed in SetUp.
    static void SetUpTestSuite() { fido_init(0); }
    void SetUp() override { bed_ = std::make_unique<HidrawTestbed>(); }

    std::shared_ptr<VirtualKey> Plug(KeyOptions options = {}) {
        auto key = std::make_shared<VirtualKey>(std::move(options));
        // Only the bare devNode is kept, because libfido2 opens the hidraw node directly rather
        // than through the core's reported path.
        path_ = bed_->Plug(key).devNode;
        return key;
    }
    Dev Open() {
        Dev dev(fido_dev_new());
        // The time-out is set before fido_dev_open, so the open handshake is bounded too. The
        // hung-key test relies on this.
        EXPECT_EQ(fido_dev_set_timeout(dev.get(), kIoTimeoutMs), FIDO_OK);
        EXPECT_EQ(fido_dev_open(dev.get(), path_.c_str()), FIDO_OK);
        return dev;
    }
    // A resident ES256 credential made through makeCredential.
    Cred Make(fido_dev_t* dev, const char* rpId, unsigned char userId, const char* pin) {
        Cred cred(fido_cred_new());
        EXPECT_EQ(fido_cred_set_type(cred.get(), COSE_ES256), FIDO_OK);
        EXPECT_EQ(fido_cred_set_clientdata_hash(cred.get(), kClientDataHash.data(), kClientDataHash.size()),
                  FIDO_OK);
        EXPECT_EQ(fido_cred_set_rp(cred.get(), rpId, "Relying Party"), FIDO_OK);
        // The user id is a single byte, so assertions tell the credentials apart by reading byte 0
        // of the returned user id.
        EXPECT_EQ(fido_cred_set_user(cred.get(), &userId, 1, "user", "User", nullptr), FIDO_OK);
        EXPECT_EQ(fido_cred_set_rk(cred.get(), FIDO_OPT_TRUE), FIDO_OK);
        EXPECT_EQ(fido_dev_make_cred(dev, cred.get(), pin), FIDO_OK);
        return cred;
    }
    static Assert NewAssertion(const char* rpId, fido_opt_t up) {
        Assert assertion(fido_assert_new());
        EXPECT_EQ(fido_assert_set_rp(assertion.get(), rpId), FIDO_OK);
        EXPECT_EQ(
            fido_assert_set_clientdata_hash(assertion.get(), kClientDataHash.data(), kClientDataHash.size()),
            FIDO_OK);
        // up decides whether the key must wait for a touch. FIDO_OPT_FALSE lets an assertion
        // finish without one.
        EXPECT_EQ(fido_assert_set_up(assertion.get(), up), FIDO_OK);
        return assertion;
    }

    std::unique_ptr<HidrawTestbed> bed_;
    std::string path_;
};

struct InfoCase {
    const char* name;
    KeyProfile profile;
    // The capabilities libfido2 should report for a profile. Permissions support is expected to
    // follow fido21.
    bool fido2, fido21, credman, uv;
    int protocol;  // the PIN/UV auth protocol libfido2 picks; 0: none (no PIN support)
};

void PrintTo(const InfoCase& c, std::ostream* out) {
    *out << c.name;
}

class VirtualKeyInfoTest : public VirtualKeyCtapTest, public ::testing::WithParamInterface<InfoCase> {};

TEST_P(VirtualKeyInfoTest, LibfidoReadsTheProfileFromInitAndGetInfo) {
    const InfoCase& c = GetParam();
    Plug({.profile = c.profile});
    Dev dev = Open();
    EXPECT_EQ(fido_dev_is_fido2(dev.get()), c.fido2);
    // A U2F-only key is not FIDO2 to libfido2, so getInfo is not read for it.
    if (!c.fido2) return;
    std::unique_ptr<fido_cbor_info_t, InfoFree> info(fido_cbor_info_new());
    ASSERT_EQ(fido_dev_get_cbor_info(dev.get(), info.get()), FIDO_OK);
    std::vector<std::string> versions(
        fido_cbor_info_versions_ptr(info.get()),
        fido_cbor_info_versions_ptr(info.get()) + fido_cbor_info_versions_len(info.get()));
    EXPECT_EQ(std::find(versions.begin(), versions.end(), "FIDO_2_1") != versions.end(), c.fido21);
    EXPECT_EQ(fido_dev_supports_credman(dev.get()), c.credman);
    EXPECT_EQ(fido_dev_supports_permissions(dev.get()), c.fido21);
    EXPECT_EQ(fido_dev_has_uv(dev.get()), c.uv);
    EXPECT_EQ(fido_dev_supports_pin(dev.get()), c.protocol != 0);
    // Plug sets no PIN, so no profile reports one as set, even those that support PINs.
    EXPECT_FALSE(fido_dev_has_pin(dev.get()));
    if (c.protocol == 0) {
        EXPECT_EQ(fido_cbor_info_protocols_len(info.get()), 0u);
    } else {
        // Only the first protocol listed is checked. For Ctap21 that is 2, for Ctap20 it is 1.
        EXPECT_EQ(fido_cbor_info_protocols_ptr(info.get())[0], c.protocol);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Profiles, VirtualKeyInfoTest,
    ::testing::Values(InfoCase{"Ctap21", KeyProfile::Ctap21, true, true, true, false, 2},
                      InfoCase{"Ctap20", KeyProfile::Ctap20, true, false, false, false, 1},
                      InfoCase{"Ctap20WithoutPin", KeyProfile::Ctap20WithoutPin, true, false, false, false,
                               0},
                      InfoCase{"BuiltInUv", KeyProfile::BuiltInUv, true, true, true, true, 2},
                      InfoCase{"Kestu", KeyProfile::Kestu, true, true, true, false, 2},
                      InfoCase{"U2fOnly", KeyProfile::U2fOnly, false, false, false, false, 0}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(VirtualKeyCtapTest, MadeCredentialsSignAssertionsThatVerify) {
    auto key = Plug();
    key->SetPin("fake-pin");
    // The automatic touch lets makeCredential and getAssertion finish without a manual touch.
    key->SetAutoTouch(50ms);
    Dev dev = Open();
    Cred first = Make(dev.get(), "example.com", 1, "fake-pin");
    Cred second = Make(dev.get(), "example.com", 2, "fake-pin");
    ASSERT_EQ(key->Credentials().size(), 2u);
    EXPECT_EQ(key->Credentials()[0].rpName, "Relying Party");

    // Without an allow list: both resident credentials, the newest first (getNextAssertion).
    Assert all = NewAssertion("example.com", FIDO_OPT_TRUE);
    // With no allow list, the key reports every resident credential for the relying party, and
    // libfido2 fetches the rest through getNextAssertion. Two were made, so the count is 2.
    ASSERT_EQ(fido_dev_get_assert(dev.get(), all.get(), "fake-pin"), FIDO_OK);
    ASSERT_EQ(fido_assert_count(all.get()), 2u);
    // Newest first: index 0 carries user id 2 (second) and index 1 carries user id 1 (first).
    EXPECT_EQ(fido_assert_user_id_ptr(all.get(), 0)[0], 2);
    EXPECT_EQ(fido_assert_user_id_ptr(all.get(), 1)[0], 1);
    es256_pk_t* pk = es256_pk_new();
    ASSERT_EQ(es256_pk_from_ptr(pk, fido_cred_pubkey_ptr(second.get()), fido_cred_pubkey_len(second.get())),
              FIDO_OK);
    // Verified with second's public key, which matches index 0. Index 1 was signed by first's key,
    // so the same public key must reject it.
    EXPECT_EQ(fido_assert_verify(all.get(), 0, COSE_ES256, pk), FIDO_OK)
        << "ES256 over authData || clientDataHash";
    EXPECT_NE(fido_assert_verify(all.get(), 1, COSE_ES256, pk), FIDO_OK) << "signed by the other credential";
    es256_pk_free(&pk);
    // 0x04 is the UV bit of the authenticator data flags, set here because a PIN was given.
    EXPECT_TRUE(fido_assert_flags(all.get(), 0) & 0x04) << "user verified through the PIN";

    // With an allow list and without user presence: only that credential, flags UP and UV off.
    Assert one = NewAssertion("example.com", FIDO_OPT_FALSE);
    ASSERT_EQ(fido_assert_allow_cred(one.get(), fido_cred_id_ptr(first.get()), fido_cred_id_len(first.get())),
              FIDO_OK);
    ASSERT_EQ(fido_dev_get_assert(dev.get(), one.get(), nullptr), FIDO_OK);
    ASSERT_EQ(fido_assert_count(one.get()), 1u);
    // 0x05 masks UP (0x01) and UV (0x04). With up off and no PIN, both must be clear.
    EXPECT_EQ(fido_assert_flags(one.get(), 0) & 0x05, 0);
    // The signature counter grows with each assertion, so this later one exceeds the one first
    // signed before.
    EXPECT_GT(fido_assert_sigcount(one.get(), 0), fido_assert_sigcount(all.get(), 1));

    Assert none = NewAssertion("nobody.example", FIDO_OPT_FALSE);
    EXPECT_EQ(fido_dev_get_assert(dev.get(), none.get(), nullptr), FIDO_ERR_NO_CREDENTIALS);
}

TEST_F(VirtualKeyCtapTest, AResidentCredentialNeedsThePinOnceOneIsSet) {
    auto key = Plug();
    key->SetPin("fake-pin");
    key->SetAutoTouch(50ms);
    Dev dev = Open();
    Cred cred(fido_cred_new());
    // These setters go unchecked. Only the two makeCredential results and the empty store matter
    // here.
    fido_cred_set_type(cred.get(), COSE_ES256);
    fido_cred_set_clientdata_hash(cred.get(), kClientDataHash.data(), kClientDataHash.size());
    fido_cred_set_rp(cred.get(), "example.com", nullptr);
    const unsigned char userId = 7;
    fido_cred_set_user(cred.get(), &userId, 1, "user", nullptr, nullptr);
    fido_cred_set_rk(cred.get(), FIDO_OPT_TRUE);
    // Once a PIN is set, a resident credential without one fails with PIN_REQUIRED and one with a
    // wrong PIN fails with PIN_INVALID. Neither stores a credential.
    EXPECT_EQ(fido_dev_make_cred(dev.get(), cred.get(), nullptr), FIDO_ERR_PIN_REQUIRED);
    EXPECT_EQ(fido_dev_make_cred(dev.get(), cred.get(), "fake-wrong"), FIDO_ERR_PIN_INVALID);
    EXPECT_TRUE(key->Credentials().empty());
}

TEST_F(VirtualKeyCtapTest, CancelEndsAnAssertionWaitingForTouch) {
    auto key = Plug();
    // No automatic touch is set, so the assertion keeps waiting until it is cancelled.
    key->AddCredential({.rpId = "example.com", .userId = {1}});
    Dev dev = Open();
    Assert assertion = NewAssertion("example.com", FIDO_OPT_TRUE);
    auto result = std::async(std::launch::async,
                             [&] { return fido_dev_get_assert(dev.get(), assertion.get(), nullptr); });
    ASSERT_TRUE(key->WaitForTouchRequest(5s));
    // The pause lets keepalives go out before the cancel; the test later expects at least two.
    std::this_thread::sleep_for(250ms);
    EXPECT_EQ(fido_dev_cancel(dev.get()), FIDO_OK);
    ASSERT_EQ(result.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(result.get(), FIDO_ERR_KEEPALIVE_CANCEL);
    EXPECT_TRUE(key->WaitUntilNotWaitingForTouch(5s));
    EXPECT_GE(key->Counters().keepalivesSent, 2);
    EXPECT_EQ(key->Counters().cancelsReceived, 1);
}

TEST_F(VirtualKeyCtapTest, TheKeyGivesUpWaitingForTouchAfterItsOwnTimeOut) {
    auto key = Plug({.presenceTimeout = 300ms});
    Dev dev = Open();
    // Reset needs a touch. With a 300 ms presence time-out and none given, the key answers
    // USER_ACTION_TIMEOUT. After the touch below, the second reset succeeds.
    EXPECT_EQ(fido_dev_reset(dev.get()), FIDO_ERR_USER_ACTION_TIMEOUT);
    key->Touch();
    EXPECT_EQ(fido_dev_reset(dev.get()), FIDO_OK);
}

TEST_F(VirtualKeyCtapTest, AHungKeyTimesOutWhereAnIoTimeOutIsSet) {
    auto key = Plug();
    // A silent key makes the open with a 300 ms time-out fail well within 5 s. Once the key
    // answers again, a new handle opens normally.
    key->SetResponsive(false);
    Dev dev(fido_dev_new());
    ASSERT_EQ(fido_dev_set_timeout(dev.get(), 300), FIDO_OK);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_NE(fido_dev_open(dev.get(), path_.c_str()), FIDO_OK);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    key->SetResponsive(true);
    Dev again = Open();
    EXPECT_TRUE(fido_dev_is_fido2(again.get()));
}

}  // namespace
