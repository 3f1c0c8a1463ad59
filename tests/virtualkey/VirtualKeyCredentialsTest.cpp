// Credential management through the exported functions over Debian's libfido2 (which sends
// it as the preview command 0x41 with a pinUvAuthToken carrying the cm permission): the
// overview of a full key, credential lists, rename and delete.
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "VeyraKeyManagerCore.h"
#include "VirtualKeyTestSupport.h"

namespace {

using namespace VeyraKeyManager::VirtualKeys;

// The PIN set on every fixture key. Each call wraps it in a PinBuffer of its own, and the tests
// never reuse one buffer across two calls.
constexpr const char* kPin = "fake-pin-42";

// Each test gets one key with room for ten resident credentials and a PIN already set. After Fill
// adds three credentials, the overview expects 3 existing and 10 - 3 = 7 remaining slots.
class VirtualKeyCredentialsTest : public VirtualKeyCoreTest {
protected:
    void SetUp() override {
        VirtualKeyCoreTest::SetUp();
        // path_ receives the path PlugKey reports for this key, and every exported call below is
        // made with it.
        key_ = PlugKey({.residentCapacity = 10}, &path_);
        key_->SetPin(kPin);
    }
    // The order matters here: alice and bob go under example.com, then carol under other.org. The
    // tests depend on it, since the rows of one relying party come back in this order and deleting
    // bob leaves alice then carol. Carol's relying party has no rpName.
    void Fill() {
        alice_ = key_->AddCredential({.rpId = "example.com",
                                      .rpName = "Example",
                                      .userId = {1, 2, 3},
                                      .userName = "alice",
                                      .displayName = "Alice"});
        bob_ = key_->AddCredential(
            {.rpId = "example.com", .rpName = "Example", .userId = {4}, .userName = "bob"});
        carol_ = key_->AddCredential({.rpId = "other.org", .userId = {5}, .displayName = "Carol"});
    }
    CredentialOverviewResult Overview(const char* pin = kPin) {
        // A null PIN goes to the core as null instead of an empty buffer. The refusal test expects
        // "PinRequired" for it.
        if (pin == nullptr)
            return TakeRecord<CredentialOverviewResult>(
                veyrakey_core_get_credential_overview(path_.c_str(), nullptr));
        PinBuffer buffer(pin);
        return TakeRecord<CredentialOverviewResult>(
            veyrakey_core_get_credential_overview(path_.c_str(), buffer.get()));
    }

    std::shared_ptr<VirtualKey> key_;
    std::string path_;
    std::vector<std::uint8_t> alice_, bob_, carol_;
};

TEST_F(VirtualKeyCredentialsTest, OverviewOfAFullKeyCountsAndListsItsRelyingPartiesInOrder) {
    Fill();
    // Display joins name and id as "Example (example.com)" when the relying party has a name. For
    // other.org, which Fill gave no name, Name stays empty and Display falls back to the bare id.
    EXPECT_EQ(Overview(),
              (CredentialOverviewResult{
                  .Ok = true,
                  .ErrorCode = "Ok",
                  .ExistingCount = 3,
                  .RemainingSlots = 7,
                  .RelyingParties = std::vector<RelyingPartyDto>{
                      {.Id = "example.com", .Name = "Example", .Display = "Example (example.com)"},
                      {.Id = "other.org", .Name = std::nullopt, .Display = "other.org"}}}));
    // A correct PIN leaves the key's retry counter at 8.
    EXPECT_EQ(key_->Counters().pinRetries, 8);
}

TEST_F(VirtualKeyCredentialsTest, OverviewWithAWrongPinOrNoneIsRefused) {
    Fill();
    EXPECT_EQ(Overview("fake-wrong").ErrorCode, "PinInvalid");
    // One wrong PIN costs one retry, 8 down to 7.
    EXPECT_EQ(key_->Counters().pinRetries, 7);
    EXPECT_EQ(Overview(nullptr).ErrorCode, "PinRequired");
    // The preview command is absent from the counters after both refusals. So a wrong PIN is
    // caught before credential management, and a missing one before the key is asked at all.
    EXPECT_EQ(key_->Counters().ctapCommands.count(CtapCommand::CredentialManagementPreview), 0u)
        << "nothing reached credential management";
}

TEST_F(VirtualKeyCredentialsTest, ListsTheCredentialsOfOneAndOfSeveralRelyingParties) {
    Fill();
    PinBuffer one(kPin);
    // UserIdHex is the user id bytes in hex: {1, 2, 3} gives "010203" and {4} gives "04".
    const CredentialRowDto aliceRow{.CredentialIdHex = Hex(alice_),
                                    .UserIdHex = "010203",
                                    .RpId = "example.com",
                                    .UserName = "alice",
                                    .DisplayName = "Alice"};
    const CredentialRowDto bobRow{
        .CredentialIdHex = Hex(bob_), .UserIdHex = "04", .RpId = "example.com", .UserName = "bob"};
    EXPECT_EQ(
        TakeRecord<CredentialsResult>(veyrakey_core_get_credentials(path_.c_str(), "example.com", one.get())),
        (CredentialsResult{
            .Ok = true, .ErrorCode = "Ok", .Credentials = std::vector<CredentialRowDto>{aliceRow, bobRow}}));

    PinBuffer all(kPin);
    const CredentialsResult both = TakeRecord<CredentialsResult>(
        veyrakey_core_get_all_credentials(path_.c_str(), "other.org\nexample.com", all.get()));
    ASSERT_TRUE(both.Ok) << both;
    ASSERT_TRUE(both.Credentials.has_value());
    std::vector<std::string> ids;
    for (const CredentialRowDto& row : *both.Credentials) ids.push_back(row.CredentialIdHex);
    EXPECT_EQ(ids, (std::vector{Hex(carol_), Hex(alice_), Hex(bob_)})) << "in the order asked for";

    PinBuffer none(kPin);
    // A relying party without credentials is reported as the error "NoCredentials", not as an
    // empty list.
    EXPECT_EQ(
        TakeRecord<CredentialsResult>(veyrakey_core_get_credentials(path_.c_str(), "nobody.net", none.get()))
            .ErrorCode,
        "NoCredentials");
}

TEST_F(VirtualKeyCredentialsTest, RenameChangesTheDisplayNameOnTheKey) {
    Fill();
    PinBuffer pin(kPin);
    // The credential is named by its id together with the user id, user name and new display name.
    // Only the display name changes; user name and id stay as Fill set them.
    EXPECT_EQ(TakeRecord<BridgeResult>(veyrakey_core_rename_credential(
                  path_.c_str(), Hex(alice_).c_str(), "010203", "alice", "Alice at work", pin.get())),
              kDone);
    const Credential renamed = key_->Credentials().front();
    EXPECT_EQ(renamed.displayName, "Alice at work");
    EXPECT_EQ(renamed.userName, "alice");
    EXPECT_EQ(renamed.userId, (std::vector<std::uint8_t>{1, 2, 3}));
}

TEST_F(VirtualKeyCredentialsTest, RenameWithAnotherUsersIdIsRefusedByTheKey) {
    Fill();
    PinBuffer pin(kPin);
    // "04" is bob's user id, so the key refuses to rename alice's credential under it, and her
    // display name stays "Alice".
    const BridgeResult answer = TakeRecord<BridgeResult>(veyrakey_core_rename_credential(
        path_.c_str(), Hex(alice_).c_str(), "04", "alice", "Mallory", pin.get()));
    EXPECT_FALSE(answer.Ok) << answer;
    EXPECT_EQ(key_->Credentials().front().displayName, "Alice");
}

TEST_F(VirtualKeyCredentialsTest, DeleteRemovesOneCredentialAndAnUnknownOneFails) {
    Fill();
    PinBuffer pin(kPin);
    EXPECT_EQ(TakeRecord<BridgeResult>(
                  veyrakey_core_delete_credential(path_.c_str(), Hex(bob_).c_str(), pin.get())),
              kDone);
    ASSERT_EQ(key_->Credentials().size(), 2u);
    EXPECT_EQ(key_->Credentials()[0].credentialId, alice_);
    EXPECT_EQ(key_->Credentials()[1].credentialId, carol_);

    PinBuffer again(kPin);
    // Once bob's credential is gone, the same id no longer matches anything and the call answers
    // "NoCredentials".
    EXPECT_EQ(TakeRecord<BridgeResult>(
                  veyrakey_core_delete_credential(path_.c_str(), Hex(bob_).c_str(), again.get()))
                  .ErrorCode,
              "NoCredentials");
}

// A CTAP 2.0 key without credential management: every credential call answers Unsupported
// ("此裝置不支援此功能。") and asks the key nothing, so a mistyped PIN costs no retry. Asking
// would cost one (libfido2 gets a PIN token first), and with the right PIN the key refuses the
// command with CTAP1_ERR_INVALID_COMMAND, which the core's folding would show as a time-out.
struct CredentialCall {
    const char* name;
    // Returns the core's raw answer for one exported credential call, which TakeAnswer then takes
    // over.
    std::function<char*(const char* path, char* pin)> call;
    // Reads the answer as the record it is; gives its common fields.
    BridgeResult (*read)(const std::string& answer);
};

// Parses an answer as the record type its call returns and keeps only the common fields. This lets
// one test body check calls whose records differ.
template <class Record>
BridgeResult ReadHeader(const std::string& answer) {
    return Header(ReadAnswer<Record>(answer));
}

void PrintTo(const CredentialCall& call, std::ostream* out) {
    *out << call.name;
}

class CredentialCallWithoutCredentialManagement : public VirtualKeyCoreTest,
                                                  public ::testing::WithParamInterface<CredentialCall> {};

TEST_P(CredentialCallWithoutCredentialManagement, IsUnsupportedAndSpendsNoPinRetry) {
    std::string path;
    // The Ctap20 profile has no credential management (see the getInfo cases in the CTAP tests).
    auto key = PlugKey({.profile = KeyProfile::Ctap20}, &path);
    key->SetPin(kPin);
    const KeyCounters before = key->Counters();
    // A wrong PIN and the right one must both be refused the same way. This shows the key was
    // never asked, since asking with a wrong PIN would spend a retry.
    for (const char* typed : {"wrong-pin-7", kPin}) {
        SCOPED_TRACE(typed);
        PinBuffer pin(typed);
        const BridgeResult answer = GetParam().read(TakeAnswer(GetParam().call(path.c_str(), pin.get())));
        EXPECT_EQ(answer.ErrorCode, "Unsupported") << answer;
        EXPECT_EQ(answer.UserMessage, "\u6B64\u88DD\u7F6E\u4E0D\u652F\u63F4\u6B64\u529F\u80FD\u3002")
            << answer;
    }
    // Neither attempt spent a retry or changed the PIN.
    EXPECT_EQ(key->Counters().pinRetries, before.pinRetries);
    EXPECT_TRUE(key->PinIs(kPin));
}

INSTANTIATE_TEST_SUITE_P(
    Calls, CredentialCallWithoutCredentialManagement,
    ::testing::Values(CredentialCall{"Overview",
                                     [](const char* path, char* pin) {
                                         return veyrakey_core_get_credential_overview(path, pin);
                                     },
                                     ReadHeader<CredentialOverviewResult>},
                      CredentialCall{"OneRelyingParty",
                                     [](const char* path, char* pin) {
                                         return veyrakey_core_get_credentials(path, "example.com", pin);
                                     },
                                     ReadHeader<CredentialsResult>},
                      CredentialCall{"AllRelyingParties",
                                     [](const char* path, char* pin) {
                                         return veyrakey_core_get_all_credentials(
                                             path, "example.com\nexample.org", pin);
                                     },
                                     ReadHeader<CredentialsResult>},
                      CredentialCall{"Rename",
                                     [](const char* path, char* pin) {
                                         // Any hex ids serve here, since the call must be refused
                                         // before any credential is looked up.
                                         return veyrakey_core_rename_credential(path, "C1C2", "0A", "ann",
                                                                                "Ann", pin);
                                     },
                                     ReadHeader<BridgeResult>},
                      CredentialCall{"Delete",
                                     [](const char* path, char* pin) {
                                         return veyrakey_core_delete_credential(path, "C1C2", pin);
                                     },
                                     ReadHeader<BridgeResult>}),
    [](const ::testing::TestParamInfo<CredentialCall>& call) { return std::string(call.param.name); });

}  // namespace
