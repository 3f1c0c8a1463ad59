// Listing and PIN handling through the exported functions, over Debian's libfido2 talking
// to virtual keys: the real PIN/UV auth protocols (2 on CTAP 2.1 keys, 1 on CTAP 2.0 keys),
// the key's retry counter and its block after three wrong PINs until a replug.
#include <chrono>
#include <functional>
#include <tuple>
#include <vector>

#include "VeyraKeyManagerCore.h"
#include "VirtualKeyTestSupport.h"

namespace {

using namespace VeyraKeyManager::VirtualKeys;

// Drives the core's exported listing and PIN calls against virtual keys that the fixture plugs in,
// and checks each answer's record against the state the virtual key reports. Listing() and
// RowsNamed pick out the rows for one product name. The PIN tests run once per key profile, so
// each PIN/UV auth protocol takes the same path through the core. Keys whose getInfo lacks
// clientPin, and U2F-only keys, are checked against every PIN and passkey call. Keys are numbered
// by plug order, so Unplug(0) and Replug(0) act on the first key plugged in the test.
TEST_F(VirtualKeyCoreTest, ListsEveryPluggedKeyWithItsNamesAndCapabilities) {
    std::string fresh, withPin, older;
    PlugKey({.product = "VeyraKey Fresh"}, &fresh);
    PlugKey({.product = "VeyraKey Locked", .minPinLength = 6}, &withPin)->SetPin("fake-pin-1");
    PlugKey({.profile = KeyProfile::Ctap20, .manufacturer = "Example Devices", .product = "Older Key"},
            &older);

    const DeviceRows list = Listing();
    const DeviceRowDto freshRow{.Path = fresh,
                                .DisplayName = "VeyraKey Fresh",
                                .ProductName = "VeyraKey Fresh",
                                .Manufacturer = "Corvalith",
                                .VendorId = 14973,
                                .ProductId = 513,
                                .IsFido2 = true,
                                .SupportsCredman = true,
                                .SupportsPin = true,
                                .SupportsBiometrics = false,
                                .HasPin = false,
                                .MaxPinLength = 63,
                                .MinPinLength = 4};
    // Starts from the fresh key's expected row so that only the fields the PIN and the higher
    // minimum change need to be set.
    DeviceRowDto withPinRow = freshRow;
    withPinRow.Path = withPin;
    withPinRow.DisplayName = withPinRow.ProductName = "VeyraKey Locked";
    withPinRow.HasPin = true;
    withPinRow.MinPinLength = 6;
    // Whether a Kestu probe is still pending is another test's business.
    const auto withoutProbe = [](std::vector<DeviceRowDto> rows) {
        // The expected rows leave KestuPending at its default, so the listed copies are cleared
        // before they are compared.
        for (DeviceRowDto& row : rows) row.KestuPending = false;
        return rows;
    };
    // Comparing with a one-element vector also checks that exactly one row carries this name.
    EXPECT_EQ(withoutProbe(RowsNamed(list, "VeyraKey Fresh")), std::vector{freshRow});
    EXPECT_EQ(withoutProbe(RowsNamed(list, "VeyraKey Locked")), std::vector{withPinRow});
    const std::vector<DeviceRowDto> olderRows = RowsNamed(list, "Older Key");
    ASSERT_EQ(olderRows.size(), 1u);
    EXPECT_EQ(olderRows[0].Path, older);
    EXPECT_EQ(olderRows[0].DisplayName, "Older Key");
    EXPECT_EQ(olderRows[0].Manufacturer, "Example Devices");
    EXPECT_EQ(olderRows[0].VendorId, 14973);
    EXPECT_EQ(olderRows[0].ProductId, 513);
    EXPECT_TRUE(olderRows[0].IsFido2);
    EXPECT_FALSE(olderRows[0].SupportsCredman);
    EXPECT_TRUE(olderRows[0].SupportsPin);

    // Unplugged keys leave the listing.
    bed_->Unplug(0);
    // Index 0 is the fresh key, the first one plugged in, so only its row must vanish while the
    // older key stays listed.
    const DeviceRows after = Listing();
    EXPECT_TRUE(RowsNamed(after, "VeyraKey Fresh").empty());
    EXPECT_EQ(RowsNamed(after, "Older Key").size(), 1u);
}

// A key without PIN support -- a FIDO2 key whose getInfo names no clientPin, or a key that speaks
// only U2F (no CTAP2 at all) -- answers every PIN and passkey call Unsupported at once: not a lost
// key, a missed touch or a key that does not answer, and the next call on any key is not held
// back by a cool-down.
struct WithoutPinCall {
    // Used as the suffix of the generated test name and by PrintTo, so it must stay alphanumeric.
    const char* name;
    // Takes the key's reported path and reduces the core's answer to a BridgeResult, whatever
    // record type the call returns.
    std::function<BridgeResult(const std::string& path)> call;
};

// gtest prints a parameter with this when an assertion fails; without it the struct would print as
// raw bytes.
void PrintTo(const WithoutPinCall& call, std::ostream* out) {
    *out << call.name;
}

std::vector<WithoutPinCall> WithoutPinCalls() {
    // Keeps only the common header of a credential record, so every call can be compared with the
    // same BridgeResult expectations.
    const auto header = [](auto record) { return Header(record); };
    return {
        {"RetryCount",
         [](const std::string& path) {
             return TakeRecord<BridgeResult>(veyrakey_core_get_retry_count(path.c_str()));
         }},
        {"SetPin",
         [](const std::string& path) {
             PinBuffer pin("fake-pin-9");
             return TakeRecord<BridgeResult>(veyrakey_core_set_pin(path.c_str(), pin.get()));
         }},
        {"ChangePin",
         [](const std::string& path) {
             PinBuffer current("fake-pin-8"), next("fake-pin-9");
             return TakeRecord<BridgeResult>(
                 veyrakey_core_change_pin(path.c_str(), current.get(), next.get()));
         }},
        {"Overview",
         [header](const std::string& path) {
             // No PIN is passed, because the refusal must come before any PIN is asked for.
             return header(TakeRecord<CredentialOverviewResult>(
                 veyrakey_core_get_credential_overview(path.c_str(), nullptr)));
         }},
        {"Credentials",
         [header](const std::string& path) {
             return header(TakeRecord<CredentialsResult>(
                 veyrakey_core_get_credentials(path.c_str(), "example.com", nullptr)));
         }},
        {"AllCredentials",
         [header](const std::string& path) {
             // The relying party ids are passed as one newline-separated string.
             return header(TakeRecord<CredentialsResult>(
                 veyrakey_core_get_all_credentials(path.c_str(), "example.com\nexample.org", nullptr)));
         }},
        {"Rename",
         [](const std::string& path) {
             // The credential arguments need not match anything on the key, since the key lacks
             // the feature and the call must refuse first.
             return TakeRecord<BridgeResult>(
                 veyrakey_core_rename_credential(path.c_str(), "C1C2", "0A", "ann", "Ann", nullptr));
         }},
        {"Delete",
         [](const std::string& path) {
             return TakeRecord<BridgeResult>(veyrakey_core_delete_credential(path.c_str(), "C1C2", nullptr));
         }},
    };
}

class KeyWithoutPinSupportTest
    : public VirtualKeyCoreTest,
      public ::testing::WithParamInterface<std::tuple<KeyProfile, WithoutPinCall>> {};

TEST_P(KeyWithoutPinSupportTest, AnswersEveryPinAndPasskeyCallUnsupportedWithoutACooldown) {
    const auto& [profile, call] = GetParam();
    std::string path, otherPath;
    PlugKey({.profile = profile, .product = "No PIN Key"}, &path);
    PlugKey({.product = "Other Key"}, &otherPath);
    const std::vector<DeviceRowDto> rows = RowsNamed(Listing(), "No PIN Key");
    ASSERT_EQ(rows.size(), 1u);
    // A U2F-only key still gets a row but must not be flagged as FIDO2, while the PIN-less CTAP
    // 2.0 key must be.
    EXPECT_EQ(rows[0].IsFido2, profile != KeyProfile::U2fOnly);
    EXPECT_FALSE(rows[0].SupportsPin || rows[0].SupportsCredman || rows[0].HasPin) << rows[0];

    const BridgeResult answer = call.call(path);
    EXPECT_EQ(answer.ErrorCode, "Unsupported") << answer;
    EXPECT_EQ(answer.UserMessage, "此裝置不支援此功能。") << answer;
    // The timer starts after the refusal, so any cool-down the refusal triggered would delay this
    // call on the other, PIN-capable key.
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(TakeRecord<BridgeResult>(veyrakey_core_get_retry_count(otherPath.c_str())).Ok);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1500))
        << "a cool-down followed the refusal";
    // A repeated call must give an identical answer, which shows the refusal leaves no state that
    // changes the next result.
    EXPECT_EQ(call.call(path), answer) << "the same call again";
}

// Crosses 2 profiles with the 8 calls from WithoutPinCalls, which gives 16 cases.
INSTANTIATE_TEST_SUITE_P(Calls, KeyWithoutPinSupportTest,
                         ::testing::Combine(::testing::Values(KeyProfile::Ctap20WithoutPin,
                                                              KeyProfile::U2fOnly),
                                            ::testing::ValuesIn(WithoutPinCalls())),
                         [](const auto& param) {
                             // Joins the printed profile and the call name, for example a
                             // profile's name followed by "_SetPin".
                             return ::testing::PrintToString(std::get<0>(param.param)) + "_" +
                                    std::get<1>(param.param).name;
                         });

// Both PIN/UV auth protocols: libfido2 picks 2 when the key offers it, else 1.
class VirtualKeyPinTest : public VirtualKeyCoreTest, public ::testing::WithParamInterface<KeyProfile> {
protected:
    // Sets the PIN directly on the virtual key, bypassing the core, so each test starts from a
    // known PIN state.
    std::shared_ptr<VirtualKey> Plug(const std::string& pin, std::string* path, int minPinLength = 4) {
        auto key = PlugKey({.profile = GetParam(), .minPinLength = minPinLength}, path);
        key->SetPin(pin);
        return key;
    }
    // PinBuffer holds each PIN for the C call; both buffers live until the call returns.
    static BridgeResult Change(const std::string& path, const std::string& current, const std::string& next) {
        PinBuffer currentPin(current), newPin(next);
        return TakeRecord<BridgeResult>(
            veyrakey_core_change_pin(path.c_str(), currentPin.get(), newPin.get()));
    }
    // Gives nullopt when the answer has no retry count, so a failed query does not compare equal
    // to a number.
    static std::optional<std::int32_t> Retries(const std::string& path) {
        return TakeRecord<BridgeResult>(veyrakey_core_get_retry_count(path.c_str())).Retries;
    }
};

TEST_P(VirtualKeyPinTest, SetsTheFirstPinThenChangesIt) {
    std::string path;
    auto key = Plug("", &path);
    PinBuffer first("fake-1234");
    EXPECT_EQ(TakeRecord<BridgeResult>(veyrakey_core_set_pin(path.c_str(), first.get())), kDone);
    EXPECT_TRUE(key->PinIs("fake-1234"));

    EXPECT_EQ(Change(path, "fake-1234", "fake-5678"), kDone);
    EXPECT_TRUE(key->PinIs("fake-5678"));
    // The successful change left the key's retry counter at its full 8.
    EXPECT_EQ(Retries(path), 8);
    // Uses at(), so the check fails by throwing if the key never saw a ClientPin command at all.
    EXPECT_EQ(key->Counters().ctapCommands.at(CtapCommand::ClientPin) > 0, true);
}

TEST_P(VirtualKeyPinTest, ThreeWrongPinsBlockUntilReplugAndCostRetries) {
    std::string path;
    auto key = Plug("fake-right", &path);
    // The first two wrong PINs each cost a retry; the third costs one more and blocks PIN auth on
    // the key.
    EXPECT_EQ(Change(path, "fake-wrong", "fake-next").ErrorCode, "PinInvalid");
    EXPECT_EQ(Change(path, "fake-wrong", "fake-next").ErrorCode, "PinInvalid");
    EXPECT_EQ(Change(path, "fake-wrong", "fake-next").ErrorCode, "PinAuthBlocked");
    // Blocked: even the right PIN is refused, and costs nothing.
    EXPECT_EQ(Change(path, "fake-right", "fake-next").ErrorCode, "PinAuthBlocked");
    // 8 - 3 = 5: the refused right PIN after the block cost nothing.
    EXPECT_EQ(Retries(path), 5);
    EXPECT_TRUE(key->Counters().pinAuthBlocked);

    // A replug is a new attachment with its own reported path; only that path reaches the key now.
    const Attachment again = bed_->Replug(0);
    EXPECT_EQ(Change(again.reportedPath(), "fake-right", "fake-next"), kDone);
    EXPECT_TRUE(key->PinIs("fake-next"));
    // A correct PIN after the replug sets the counter back to 8.
    EXPECT_EQ(Retries(again.reportedPath()), 8);
}

TEST_P(VirtualKeyPinTest, TheWrongPinThatUsesTheLastRetryBlocksThePin) {
    std::string path;
    auto key = Plug("fake-right", &path);
    // With one retry left, a single wrong PIN uses it up, which blocks the PIN itself rather than
    // only PIN auth.
    key->SetPinRetries(1);
    EXPECT_EQ(Change(path, "fake-wrong", "fake-next").ErrorCode, "PinBlocked");
    EXPECT_EQ(Change(path, "fake-right", "fake-next").ErrorCode, "PinBlocked");
    // The counter reaches 0 and the stored PIN is untouched, so even the right PIN is refused.
    EXPECT_EQ(Retries(path), 0);
    EXPECT_TRUE(key->PinIs("fake-right"));
}

struct PolicyCase {
    const char* name;
    // The PIN the core is asked to set; each case breaks the key's length policy in a different
    // way.
    std::string newPin;
    // Set on the virtual key, so the core must use the key's own minimum rather than a fixed one.
    int minPinLength;
};

TEST_P(VirtualKeyPinTest, RefusesNewPinsOutsideThePolicy) {
    // Each case plugs its own key and unplugs it at the end, so index 0 always names the key of
    // the current case.
    for (const PolicyCase& c : {
             // Five characters against a minimum of six.
             PolicyCase{"fewer code points than the key's minimum", "fake5", 6},
             PolicyCase{"four code points in more bytes than four, minimum six",
                        "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 6},
             PolicyCase{"64 bytes", std::string(64, 'p'), 4},
         }) {
        SCOPED_TRACE(c.name);
        std::string path;
        auto key = Plug("fake-right", &path, c.minPinLength);
        EXPECT_EQ(Change(path, "fake-right", c.newPin).ErrorCode, "PinPolicyViolation");
        EXPECT_TRUE(key->PinIs("fake-right"));
        bed_->Unplug(0);
    }
}

TEST_P(VirtualKeyPinTest, AcceptsTheLongestAndShortestPins) {
    std::string path;
    auto key = Plug("fake-right", &path);
    // 63 bytes is the MaxPinLength the listing reports, so the 64-byte case above is just past it.
    EXPECT_EQ(Change(path, "fake-right", std::string(63, 'p')), kDone);
    EXPECT_TRUE(key->PinIs(std::string(63, 'p')));
    // Four code points are enough even when they are more than four bytes.
    EXPECT_EQ(Change(path, std::string(63, 'p'), "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"), kDone);
}

TEST_P(VirtualKeyPinTest, ChangingThePinOfAKeyWithoutOneOrSettingASecondIsRefused) {
    std::string path;
    auto key = Plug("", &path);
    // With no PIN on the key, a change has no current PIN to prove, and the core reports that
    // rather than a wrong PIN.
    EXPECT_EQ(Change(path, "fake-none", "fake-next").ErrorCode, "PinNotSet");
    key->SetPin("fake-right");
    PinBuffer second("fake-second");
    const BridgeResult answer = TakeRecord<BridgeResult>(veyrakey_core_set_pin(path.c_str(), second.get()));
    // CTAP 2.1 keys answer NOT_ALLOWED, CTAP 2.0 keys PIN_AUTH_INVALID.
    EXPECT_EQ(answer.ErrorCode, GetParam() == KeyProfile::Ctap20 ? "PinAuthBlocked" : "NotAllowed") << answer;
    EXPECT_TRUE(key->PinIs("fake-right"));
}

// The generated names carry both the profile and the auth protocol that libfido2 picks for it.
INSTANTIATE_TEST_SUITE_P(Protocols, VirtualKeyPinTest,
                         ::testing::Values(KeyProfile::Ctap21, KeyProfile::Ctap20), [](const auto& p) {
                             return std::string(p.param == KeyProfile::Ctap21 ? "Ctap21Protocol2"
                                                                              : "Ctap20Protocol1");
                         });

}  // namespace
