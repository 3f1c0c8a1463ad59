// Listing and PIN handling through the exported functions, over Debian's libfido2 talking
// to virtual keys: the real PIN/UV auth protocols (2 on CTAP 2.1 keys, 1 on CTAP 2.0 keys),
// the key's retry counter and its block after three wrong PINs until a replug.
#include <vector>

#include "VeyraKeyManagerCore.h"
#include "VirtualKeyTestSupport.h"

namespace {

using namespace VeyraKeyManager::VirtualKeys;

TEST_F(VirtualKeyCoreTest, ListsEveryPluggedKeyWithItsNamesAndCapabilities) {
    std::string fresh, withPin, older;
    PlugKey({.product = "VeyraKey Fresh"}, &fresh);
    PlugKey({.product = "VeyraKey Locked", .minPinLength = 6}, &withPin)->SetPin("fake-pin-1");
    PlugKey({.profile = KeyProfile::Ctap20, .manufacturer = "Example Devices", .product = "Older Key"},
            &older);

    const std::string list = TakeAnswer(veyrakey_core_enumerate_devices());
    for (
        const std::string& row : std::vector<std::string>{
            R"({"Path":")" + fresh +
                R"(","DisplayName":"VeyraKey Fresh","ProductName":"VeyraKey Fresh",)"
                R"("Manufacturer":"Corvalith","VendorId":14973,"ProductId":513,"IsFido2":true,"SupportsCredman":true,)"
                R"("SupportsPin":true,"SupportsBiometrics":false,"HasPin":false,"MaxPinLength":63,"MinPinLength":4,)",
            R"({"Path":")" + withPin + R"(","DisplayName":"VeyraKey Locked",)",
            R"("HasPin":true,"MaxPinLength":63,"MinPinLength":6,)",
            R"({"Path":")" + older +
                R"(","DisplayName":"Older Key","ProductName":"Older Key",)"
                R"("Manufacturer":"Example Devices","VendorId":14973,"ProductId":513,"IsFido2":true,)"
                R"("SupportsCredman":false,"SupportsPin":true,)",
        }) {
        EXPECT_NE(list.find(row), std::string::npos) << row << "\nnot in\n" << list;
    }

    // Unplugged keys leave the listing.
    bed_->Unplug(0);
    const std::string after = TakeAnswer(veyrakey_core_enumerate_devices());
    EXPECT_EQ(after.find("VeyraKey Fresh"), std::string::npos) << after;
    EXPECT_NE(after.find("Older Key"), std::string::npos) << after;
}

// Both PIN/UV auth protocols: libfido2 picks 2 when the key offers it, else 1.
class VirtualKeyPinTest : public VirtualKeyCoreTest, public ::testing::WithParamInterface<KeyProfile> {
protected:
    std::shared_ptr<VirtualKey> Plug(const std::string& pin, std::string* path, int minPinLength = 4) {
        auto key = PlugKey({.profile = GetParam(), .minPinLength = minPinLength}, path);
        key->SetPin(pin);
        return key;
    }
    static std::string Change(const std::string& path, const std::string& current, const std::string& next) {
        PinBuffer currentPin(current), newPin(next);
        return TakeAnswer(veyrakey_core_change_pin(path.c_str(), currentPin.get(), newPin.get()));
    }
    static std::string Retries(const std::string& path) {
        return TakeAnswer(veyrakey_core_get_retry_count(path.c_str()));
    }
};

TEST_P(VirtualKeyPinTest, SetsTheFirstPinThenChangesIt) {
    std::string path;
    auto key = Plug("", &path);
    PinBuffer first("fake-1234");
    EXPECT_EQ(TakeAnswer(veyrakey_core_set_pin(path.c_str(), first.get())), kOk);
    EXPECT_TRUE(key->PinIs("fake-1234"));

    EXPECT_EQ(Change(path, "fake-1234", "fake-5678"), kOk);
    EXPECT_TRUE(key->PinIs("fake-5678"));
    EXPECT_EQ(JsonField(Retries(path), "Retries"), "8");
    EXPECT_EQ(key->Counters().ctapCommands.at(CtapCommand::ClientPin) > 0, true);
}

TEST_P(VirtualKeyPinTest, ThreeWrongPinsBlockUntilReplugAndCostRetries) {
    std::string path;
    auto key = Plug("fake-right", &path);
    EXPECT_EQ(ErrorCode(Change(path, "fake-wrong", "fake-next")), "\"PinInvalid\"");
    EXPECT_EQ(ErrorCode(Change(path, "fake-wrong", "fake-next")), "\"PinInvalid\"");
    EXPECT_EQ(ErrorCode(Change(path, "fake-wrong", "fake-next")), "\"PinAuthBlocked\"");
    // Blocked: even the right PIN is refused, and costs nothing.
    EXPECT_EQ(ErrorCode(Change(path, "fake-right", "fake-next")), "\"PinAuthBlocked\"");
    EXPECT_EQ(JsonField(Retries(path), "Retries"), "5");
    EXPECT_TRUE(key->Counters().pinAuthBlocked);

    const Attachment again = bed_->Replug(0);
    EXPECT_EQ(Change(again.reportedPath(), "fake-right", "fake-next"), kOk);
    EXPECT_TRUE(key->PinIs("fake-next"));
    EXPECT_EQ(JsonField(Retries(again.reportedPath()), "Retries"), "8");
}

TEST_P(VirtualKeyPinTest, TheWrongPinThatUsesTheLastRetryBlocksThePin) {
    std::string path;
    auto key = Plug("fake-right", &path);
    key->SetPinRetries(1);
    EXPECT_EQ(ErrorCode(Change(path, "fake-wrong", "fake-next")), "\"PinBlocked\"");
    EXPECT_EQ(ErrorCode(Change(path, "fake-right", "fake-next")), "\"PinBlocked\"");
    EXPECT_EQ(JsonField(Retries(path), "Retries"), "0");
    EXPECT_TRUE(key->PinIs("fake-right"));
}

struct PolicyCase {
    const char* name;
    std::string newPin;
    int minPinLength;
};

TEST_P(VirtualKeyPinTest, RefusesNewPinsOutsideThePolicy) {
    for (const PolicyCase& c : {
             PolicyCase{"fewer code points than the key's minimum", "fake5", 6},
             PolicyCase{"four code points in more bytes than four, minimum six",
                        "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 6},
             PolicyCase{"64 bytes", std::string(64, 'p'), 4},
         }) {
        SCOPED_TRACE(c.name);
        std::string path;
        auto key = Plug("fake-right", &path, c.minPinLength);
        EXPECT_EQ(ErrorCode(Change(path, "fake-right", c.newPin)), "\"PinPolicyViolation\"");
        EXPECT_TRUE(key->PinIs("fake-right"));
        bed_->Unplug(0);
    }
}

TEST_P(VirtualKeyPinTest, AcceptsTheLongestAndShortestPins) {
    std::string path;
    auto key = Plug("fake-right", &path);
    EXPECT_EQ(Change(path, "fake-right", std::string(63, 'p')), kOk);
    EXPECT_TRUE(key->PinIs(std::string(63, 'p')));
    // Four code points are enough even when they are more than four bytes.
    EXPECT_EQ(Change(path, std::string(63, 'p'), "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"), kOk);
}

TEST_P(VirtualKeyPinTest, ChangingThePinOfAKeyWithoutOneOrSettingASecondIsRefused) {
    std::string path;
    auto key = Plug("", &path);
    EXPECT_EQ(ErrorCode(Change(path, "fake-none", "fake-next")), "\"PinNotSet\"");
    key->SetPin("fake-right");
    PinBuffer second("fake-second");
    const std::string answer = TakeAnswer(veyrakey_core_set_pin(path.c_str(), second.get()));
    // CTAP 2.1 keys answer NOT_ALLOWED, CTAP 2.0 keys PIN_AUTH_INVALID.
    EXPECT_EQ(ErrorCode(answer), GetParam() == KeyProfile::Ctap20 ? "\"PinAuthBlocked\"" : "\"NotAllowed\"")
        << answer;
    EXPECT_TRUE(key->PinIs("fake-right"));
}

INSTANTIATE_TEST_SUITE_P(Protocols, VirtualKeyPinTest,
                         ::testing::Values(KeyProfile::Ctap21, KeyProfile::Ctap20), [](const auto& p) {
                             return std::string(p.param == KeyProfile::Ctap21 ? "Ctap21Protocol2"
                                                                              : "Ctap20Protocol1");
                         });

}  // namespace
