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

constexpr const char* kPin = "fake-pin-42";

class VirtualKeyCredentialsTest : public VirtualKeyCoreTest {
protected:
    void SetUp() override {
        VirtualKeyCoreTest::SetUp();
        key_ = PlugKey({.residentCapacity = 10}, &path_);
        key_->SetPin(kPin);
    }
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
    std::string Overview(const char* pin = kPin) {
        if (pin == nullptr) return TakeAnswer(veyrakey_core_get_credential_overview(path_.c_str(), nullptr));
        PinBuffer buffer(pin);
        return TakeAnswer(veyrakey_core_get_credential_overview(path_.c_str(), buffer.get()));
    }

    std::shared_ptr<VirtualKey> key_;
    std::string path_;
    std::vector<std::uint8_t> alice_, bob_, carol_;
};

TEST_F(VirtualKeyCredentialsTest, OverviewOfAFullKeyCountsAndListsItsRelyingPartiesInOrder) {
    Fill();
    EXPECT_EQ(
        Overview(),
        R"j({"Ok":true,"ErrorCode":"Ok","UserMessage":"","TechnicalDetail":null,"ExistingCount":3,)j"
        R"j("RemainingSlots":7,"RelyingParties":[{"Id":"example.com","Name":"Example",)j"
        R"j("Display":"Example (example.com)"},{"Id":"other.org","Name":null,"Display":"other.org"}]})j");
    EXPECT_EQ(key_->Counters().pinRetries, 8);
}

TEST_F(VirtualKeyCredentialsTest, OverviewWithAWrongPinOrNoneIsRefused) {
    Fill();
    EXPECT_EQ(JsonField(Overview("fake-wrong"), "ErrorCode"), "\"PinInvalid\"");
    EXPECT_EQ(key_->Counters().pinRetries, 7);
    EXPECT_EQ(JsonField(Overview(nullptr), "ErrorCode"), "\"PinRequired\"");
    EXPECT_EQ(key_->Counters().ctapCommands.count(CtapCommand::CredentialManagementPreview), 0u)
        << "nothing reached credential management";
}

TEST_F(VirtualKeyCredentialsTest, ListsTheCredentialsOfOneAndOfSeveralRelyingParties) {
    Fill();
    PinBuffer one(kPin);
    EXPECT_EQ(
        TakeAnswer(veyrakey_core_get_credentials(path_.c_str(), "example.com", one.get())),
        R"j({"Ok":true,"ErrorCode":"Ok","UserMessage":"","TechnicalDetail":null,"Credentials":[)j"
        R"j({"CredentialIdHex":")j" +
            Hex(alice_) +
            R"j(","UserIdHex":"010203","RpId":"example.com","UserName":"alice","DisplayName":"Alice"},)j"
            R"j({"CredentialIdHex":")j" +
            Hex(bob_) +
            R"j(","UserIdHex":"04","RpId":"example.com","UserName":"bob","DisplayName":null}]})j");

    PinBuffer all(kPin);
    const std::string both =
        TakeAnswer(veyrakey_core_get_all_credentials(path_.c_str(), "other.org\nexample.com", all.get()));
    EXPECT_EQ(JsonField(both, "Ok"), "true") << both;
    const std::size_t carol = both.find(Hex(carol_)), alice = both.find(Hex(alice_));
    EXPECT_NE(carol, std::string::npos);
    EXPECT_LT(carol, alice) << "in the order asked for";

    PinBuffer none(kPin);
    EXPECT_EQ(JsonField(TakeAnswer(veyrakey_core_get_credentials(path_.c_str(), "nobody.net", none.get())),
                        "ErrorCode"),
              "\"NoCredentials\"");
}

TEST_F(VirtualKeyCredentialsTest, RenameChangesTheDisplayNameOnTheKey) {
    Fill();
    PinBuffer pin(kPin);
    EXPECT_EQ(
        JsonField(TakeAnswer(veyrakey_core_rename_credential(path_.c_str(), Hex(alice_).c_str(), "010203",
                                                             "alice", "Alice at work", pin.get())),
                  "Ok"),
        "true");
    const Credential renamed = key_->Credentials().front();
    EXPECT_EQ(renamed.displayName, "Alice at work");
    EXPECT_EQ(renamed.userName, "alice");
    EXPECT_EQ(renamed.userId, (std::vector<std::uint8_t>{1, 2, 3}));
}

TEST_F(VirtualKeyCredentialsTest, RenameWithAnotherUsersIdIsRefusedByTheKey) {
    Fill();
    PinBuffer pin(kPin);
    const std::string answer = TakeAnswer(veyrakey_core_rename_credential(
        path_.c_str(), Hex(alice_).c_str(), "04", "alice", "Mallory", pin.get()));
    EXPECT_EQ(JsonField(answer, "Ok"), "false") << answer;
    EXPECT_EQ(key_->Credentials().front().displayName, "Alice");
}

TEST_F(VirtualKeyCredentialsTest, DeleteRemovesOneCredentialAndAnUnknownOneFails) {
    Fill();
    PinBuffer pin(kPin);
    EXPECT_EQ(
        JsonField(TakeAnswer(veyrakey_core_delete_credential(path_.c_str(), Hex(bob_).c_str(), pin.get())),
                  "Ok"),
        "true");
    ASSERT_EQ(key_->Credentials().size(), 2u);
    EXPECT_EQ(key_->Credentials()[0].credentialId, alice_);
    EXPECT_EQ(key_->Credentials()[1].credentialId, carol_);

    PinBuffer again(kPin);
    EXPECT_EQ(
        JsonField(TakeAnswer(veyrakey_core_delete_credential(path_.c_str(), Hex(bob_).c_str(), again.get())),
                  "ErrorCode"),
        "\"NoCredentials\"");
}

// A CTAP 2.0 key without credential management: every credential call answers Unsupported
// ("此裝置不支援此功能。") and asks the key nothing, so a mistyped PIN costs no retry. Asking
// would cost one (libfido2 gets a PIN token first), and with the right PIN the key refuses the
// command with CTAP1_ERR_INVALID_COMMAND, which the core's folding would show as a time-out.
struct CredentialCall {
    const char* name;
    std::function<char*(const char* path, char* pin)> call;
};

void PrintTo(const CredentialCall& call, std::ostream* out) {
    *out << call.name;
}

class CredentialCallWithoutCredentialManagement : public VirtualKeyCoreTest,
                                                  public ::testing::WithParamInterface<CredentialCall> {};

TEST_P(CredentialCallWithoutCredentialManagement, IsUnsupportedAndSpendsNoPinRetry) {
    std::string path;
    auto key = PlugKey({.profile = KeyProfile::Ctap20}, &path);
    key->SetPin(kPin);
    const KeyCounters before = key->Counters();
    for (const char* typed : {"wrong-pin-7", kPin}) {
        SCOPED_TRACE(typed);
        PinBuffer pin(typed);
        const std::string answer = TakeAnswer(GetParam().call(path.c_str(), pin.get()));
        EXPECT_EQ(ErrorCode(answer), "\"Unsupported\"") << answer;
        EXPECT_NE(
            answer.find(R"("UserMessage":"\u6B64\u88DD\u7F6E\u4E0D\u652F\u63F4\u6B64\u529F\u80FD\u3002")"),
            std::string::npos)
            << answer;
    }
    EXPECT_EQ(key->Counters().pinRetries, before.pinRetries);
    EXPECT_TRUE(key->PinIs(kPin));
}

INSTANTIATE_TEST_SUITE_P(
    Calls, CredentialCallWithoutCredentialManagement,
    ::testing::Values(CredentialCall{"Overview",
                                     [](const char* path, char* pin) {
                                         return veyrakey_core_get_credential_overview(path, pin);
                                     }},
                      CredentialCall{"OneRelyingParty",
                                     [](const char* path, char* pin) {
                                         return veyrakey_core_get_credentials(path, "example.com", pin);
                                     }},
                      CredentialCall{"AllRelyingParties",
                                     [](const char* path, char* pin) {
                                         return veyrakey_core_get_all_credentials(
                                             path, "example.com\nexample.org", pin);
                                     }},
                      CredentialCall{"Rename",
                                     [](const char* path, char* pin) {
                                         return veyrakey_core_rename_credential(path, "C1C2", "0A", "ann",
                                                                                "Ann", pin);
                                     }},
                      CredentialCall{"Delete",
                                     [](const char* path, char* pin) {
                                         return veyrakey_core_delete_credential(path, "C1C2", pin);
                                     }}),
    [](const ::testing::TestParamInfo<CredentialCall>& call) { return std::string(call.param.name); });

}  // namespace
