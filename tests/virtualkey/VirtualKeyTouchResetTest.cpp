// Touch verification, factory reset and Kestu refusal through the exported functions over
// Debian's libfido2: libfido2's touch probe (makeCredential with an empty pinUvAuthParam, or a
// U2F register on a U2F-only key), its keep-alive handling and CTAPHID_CANCEL, and the key's
// reset window after power-up.
#include <chrono>
#include <thread>

#include "VeyraKeyManagerCore.h"
#include "VirtualKeyTestSupport.h"

namespace {

using namespace VeyraKeyManager::VirtualKeys;
using namespace std::chrono_literals;

struct TouchCase {
    const char* name;
    KeyProfile profile;
    const char* pin;  // nullptr: none
};

void PrintTo(const TouchCase& c, std::ostream* out) {
    *out << c.name;
}

class VirtualKeyTouchTest : public VirtualKeyCoreTest, public ::testing::WithParamInterface<TouchCase> {};

TEST_P(VirtualKeyTouchTest, ATouchDuringTheWaitConfirmsIt) {
    std::string path;
    auto key = PlugKey({.profile = GetParam().profile}, &path);
    if (GetParam().pin != nullptr) key->SetPin(GetParam().pin);
    key->TouchAfter(300ms);
    EXPECT_EQ(TakeRecord<BridgeResult>(veyrakey_core_verify_touch(path.c_str(), 10000)), kDone);
    EXPECT_GE(key->Counters().presenceRequests, 1);
    EXPECT_TRUE(key->WaitUntilNotWaitingForTouch(5s));
}

INSTANTIATE_TEST_SUITE_P(Profiles, VirtualKeyTouchTest,
                         ::testing::Values(TouchCase{"Ctap21WithoutPin", KeyProfile::Ctap21, nullptr},
                                           TouchCase{"Ctap21WithPin", KeyProfile::Ctap21, "fake-pin"},
                                           TouchCase{"Ctap20WithPin", KeyProfile::Ctap20, "fake-pin"},
                                           TouchCase{"BuiltInUv", KeyProfile::BuiltInUv, nullptr},
                                           TouchCase{"U2fOnly", KeyProfile::U2fOnly, nullptr}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(VirtualKeyCoreTest, VerifyTouchWithoutATouchTimesOutAndCancelsTheWaitOnTheKey) {
    std::string path;
    auto key = PlugKey({}, &path);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(TakeRecord<BridgeResult>(veyrakey_core_verify_touch(path.c_str(), 800)).ErrorCode,
              "ActionTimeout");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s) << "bounded by its time-out";
    EXPECT_TRUE(key->WaitUntilNotWaitingForTouch(5s));
    const KeyCounters counters = key->Counters();
    EXPECT_GE(counters.keepalivesSent, 3) << "the key said it waits for the user";
    EXPECT_EQ(counters.cancelsReceived, 1) << "libfido2's CTAPHID_CANCEL ended the wait";

    // The key is usable at once afterwards.
    key->Touch();
    EXPECT_EQ(TakeRecord<BridgeResult>(veyrakey_core_verify_touch(path.c_str(), 10000)), kDone);
}

class VirtualKeyResetTest : public VirtualKeyCoreTest {
protected:
    void SetUp() override {
        VirtualKeyCoreTest::SetUp();
        key_ = PlugKey({}, &path_);
        key_->SetPin("fake-pin");
        key_->AddCredential({.rpId = "example.com", .userId = {1}, .userName = "alice"});
        key_->SetAutoTouch(200ms);
    }
    BridgeResult Reset() { return TakeRecord<BridgeResult>(veyrakey_core_reset_double_touch(path_.c_str())); }

    std::shared_ptr<VirtualKey> key_;
    std::string path_;
};

TEST_F(VirtualKeyResetTest, WithinTheWindowAfterPlugInItClearsPinAndCredentials) {
    EXPECT_EQ(Reset(), kDone);
    EXPECT_FALSE(key_->HasPin());
    EXPECT_TRUE(key_->Credentials().empty());
    EXPECT_EQ(key_->Counters().ctapCommands.at(CtapCommand::Reset), 1);
}

TEST_F(VirtualKeyResetTest, LaterThanTheWindowTheKeyRefusesAndKeepsEverything) {
    key_->ExpireResetWindow();
    const BridgeResult answer = Reset();
    EXPECT_EQ(answer.ErrorCode, "NotAllowed") << answer;
    EXPECT_EQ(answer.TechnicalDetail, "0x30 (48) FIDO_ERR_NOT_ALLOWED");
    EXPECT_TRUE(key_->HasPin());
    EXPECT_EQ(key_->Credentials().size(), 1u);

    // A replug opens the window again.
    path_ = bed_->Replug(0).reportedPath();
    EXPECT_EQ(Reset(), kDone);
    EXPECT_FALSE(key_->HasPin());
}

// A key that speaks only U2F has no factory reset command: the reset is refused at once as
// unsupported, as its PIN calls are, without asking the key for a touch or sending it the reset,
// and without a cool-down for the next call.
TEST_F(VirtualKeyCoreTest, AU2fOnlyKeyIsRefusedTheResetWithoutATouchOrAReset) {
    std::string path, otherPath;
    auto key = PlugKey({.profile = KeyProfile::U2fOnly, .product = "U2F Key"}, &path);
    key->SetAutoTouch(0ms);  // a touch asked for comes at once
    PlugKey({.product = "Other Key"}, &otherPath);

    EXPECT_EQ(TakeRecord<BridgeResult>(veyrakey_core_reset_double_touch(path.c_str())),
              (BridgeResult{.Ok = false,
                            .ErrorCode = "Unsupported",
                            .UserMessage = "此裝置不支援此功能。",
                            .TechnicalDetail = "0x01 (1) FIDO_ERR_INVALID_COMMAND"}));
    const KeyCounters counters = key->Counters();
    EXPECT_EQ(counters.presenceRequests, 0) << "the key was asked for a touch";
    EXPECT_EQ(counters.ctapCommands.count(CtapCommand::Reset), 0u) << "the key was sent the reset";
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(TakeRecord<BridgeResult>(veyrakey_core_get_retry_count(otherPath.c_str())).Ok);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1500ms) << "a cool-down followed the refusal";
}

TEST_F(VirtualKeyCoreTest, KestuKeysAreLeftOutOfTheListingAndRefused) {
    std::string plain, kestu, insisting;
    PlugKey({.product = "VeyraKey Plain"}, &plain);
    PlugKey({.profile = KeyProfile::Kestu, .product = "VeyraKey Kestu"}, &kestu);
    // A Kestu key that answers the silent probe only after a touch.
    auto touchy = PlugKey({.profile = KeyProfile::Kestu,
                           .product = "VeyraKey Touchy",
                           .silentAssertionStatus = CtapStatus::UnsupportedOption},
                          &insisting);

    const DeviceRows list = Listing();
    EXPECT_EQ(RowsNamed(list, "VeyraKey Plain").size(), 1u) << ::testing::PrintToString(list);
    EXPECT_TRUE(RowsNamed(list, "VeyraKey Kestu").empty()) << ::testing::PrintToString(list);
    EXPECT_EQ(RowsNamed(list, "VeyraKey Touchy").size(), 1u)
        << "not confirmed without a touch: " << ::testing::PrintToString(list);

    EXPECT_EQ(TakeRecord<BridgeResult>(veyrakey_core_verify_touch(kestu.c_str(), 5000)),
              (BridgeResult{.Ok = false, .ErrorCode = "KestuKey"}));
    touchy->TouchAfter(300ms);
    EXPECT_EQ(TakeRecord<BridgeResult>(veyrakey_core_verify_touch(insisting.c_str(), 10000)).ErrorCode,
              "KestuKey");
    const DeviceRows after = Listing();
    EXPECT_TRUE(RowsNamed(after, "VeyraKey Touchy").empty()) << ::testing::PrintToString(after);
}

}  // namespace
