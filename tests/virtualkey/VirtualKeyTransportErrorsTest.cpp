// What a key that fails on the way answers, over Debian's libfido2: a key that answers nothing,
// one pulled out in the middle of a call, and one gone before the call, for each call that
// talks to a key -- the error kind, the user's message, the technical detail, and whether the
// 2.5 s cool-down follows (read as the time the next call on another key takes).
#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "CtapCodes.h"
#include "VeyraKeyManagerCore.h"
#include "VirtualKeyTestSupport.h"

namespace {

using namespace VeyraKeyManager::VirtualKeys;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kPin = "fake-pin-31";

enum class Fault { Hung, PulledOutMidCall, GoneBeforeCall };
enum class Call { RetryCount, ChangePin, Delete, Overview, Reset };

const char* Name(Fault fault) {
    switch (fault) {
        case Fault::Hung:
            return "Hung";
        case Fault::PulledOutMidCall:
            return "PulledOutMidCall";
        case Fault::GoneBeforeCall:
            return "GoneBeforeCall";
    }
    return "?";
}

const char* Name(Call call) {
    switch (call) {
        case Call::RetryCount:
            return "RetryCount";
        case Call::ChangePin:
            return "ChangePin";
        case Call::Delete:
            return "Delete";
        case Call::Overview:
            return "Overview";
        case Call::Reset:
            return "Reset";
    }
    return "?";
}

constexpr const char* kDisconnected = "無法與裝置通訊，請確認金鑰已確實插入，然後重試。";
constexpr const char* kInternal = "裝置回傳內部錯誤，請重新插拔後再試。";
constexpr const char* kTimeout = "觸碰確認已逾時。\n請於 10 秒內重試並觸碰金鑰。";

struct Row {
    Fault fault;
    Call call;
    const char* errorCode;
    const char* message;
    const char* detail;
    bool cooldown;
};

void PrintTo(const Row& row, std::ostream* out) {
    *out << Name(row.fault) << "/" << Name(row.call);
}

class TransportErrorsTest : public VirtualKeyCoreTest, public testing::WithParamInterface<Row> {
protected:
    BridgeResult Run(Call call, const std::string& path, const std::vector<std::uint8_t>& credentialId) {
        switch (call) {
            case Call::RetryCount:
                return Header(TakeRecord<BridgeResult>(veyrakey_core_get_retry_count(path.c_str())));
            case Call::ChangePin: {
                PinBuffer current(kPin), next("fake-pin-32");
                return Header(TakeRecord<BridgeResult>(
                    veyrakey_core_change_pin(path.c_str(), current.get(), next.get())));
            }
            case Call::Delete: {
                PinBuffer pin(kPin);
                return Header(TakeRecord<BridgeResult>(
                    veyrakey_core_delete_credential(path.c_str(), Hex(credentialId).c_str(), pin.get())));
            }
            case Call::Overview: {
                PinBuffer pin(kPin);
                return Header(TakeRecord<CredentialOverviewResult>(
                    veyrakey_core_get_credential_overview(path.c_str(), pin.get())));
            }
            case Call::Reset:
                return Header(TakeRecord<BridgeResult>(veyrakey_core_reset_double_touch(path.c_str())));
        }
        return {};
    }
};

TEST_P(TransportErrorsTest, AnswersWithTheKindMessageDetailAndCooldownOfTheFailure) {
    const Row& row = GetParam();
    std::string path, goodPath;
    auto key = PlugKey({.product = "VeyraKey Failing"}, &path);
    key->SetPin(kPin);
    const auto credentialId = key->AddCredential({.rpId = "example.com", .userId = {1}, .userName = "alice"});
    PlugKey({.product = "VeyraKey Good"}, &goodPath)->SetPin(kPin);

    std::atomic<bool> stop{false};
    std::thread pullOut;
    switch (row.fault) {
        case Fault::Hung:
            key->SetResponsive(false);
            break;
        case Fault::GoneBeforeCall:
            bed_->Unplug(0);
            break;
        case Fault::PulledOutMidCall: {
            // The reset is pulled out while it waits for the first touch; the other calls while
            // they wait for an answer: the key answers the session's opening (its getInfo), then
            // nothing, and a moment later it is pulled out.
            const bool reset = row.call == Call::Reset;
            if (!reset) key->HangAfterNext(CtapCommand::GetInfo);
            const int opened = key->Counters().ctapCommands[CtapCommand::GetInfo];
            pullOut = std::thread([&, reset, opened] {
                if (reset)
                    key->WaitForTouchRequest(20s);
                else
                    while (!stop && key->Counters().ctapCommands[CtapCommand::GetInfo] == opened)
                        std::this_thread::sleep_for(10ms);
                std::this_thread::sleep_for(300ms);
                bed_->Unplug(0);
            });
            break;
        }
    }

    auto answer = std::async(std::launch::async, [&] { return Run(row.call, path, credentialId); });
    const bool answered = answer.wait_for(40s) == std::future_status::ready;
    stop = true;
    if (pullOut.joinable()) pullOut.join();
    if (!answered) bed_->Unplug(0);
    ASSERT_TRUE(answered) << "no answer within 40 s";
    const BridgeResult failure = answer.get();
    EXPECT_EQ(failure, (BridgeResult{.Ok = false,
                                     .ErrorCode = row.errorCode,
                                     .UserMessage = row.message,
                                     .TechnicalDetail = row.detail}));

    // The cool-down holds back the next call on any key.
    const auto started = Clock::now();
    const BridgeResult next = TakeRecord<BridgeResult>(veyrakey_core_get_retry_count(goodPath.c_str()));
    const auto took = Clock::now() - started;
    EXPECT_TRUE(next.Ok) << next;
    if (row.cooldown)
        EXPECT_GE(took, 1500ms) << "no cool-down followed";
    else
        EXPECT_LT(took, 1500ms) << "a cool-down followed";
}

constexpr const char* kResetTimeoutDetail = "0x3A (58) CTAP2_ERR_ACTION_TIMEOUT";

// clang-format off
const Row kRows[] = {
    // A key that answers nothing: opening it gives up (libfido2: nothing received).
    {Fault::Hung, Call::RetryCount, "DeviceDisconnected", kDisconnected, "FIDO_ERR_RX", false},
    {Fault::Hung, Call::ChangePin,  "DeviceDisconnected", kDisconnected, "FIDO_ERR_RX", false},
    {Fault::Hung, Call::Delete,     "DeviceDisconnected", kDisconnected, "FIDO_ERR_RX", false},
    {Fault::Hung, Call::Overview,   "DeviceDisconnected", kDisconnected, "FIDO_ERR_RX", false},
    {Fault::Hung, Call::Reset,      "ActionTimeout",      kTimeout,      kResetTimeoutDetail, false},
    // Pulled out while the call waits for the key (see above). The PIN and credential calls lose
    // the key while they agree on a shared secret with it, which libfido2 reports as its own
    // internal failure.
    {Fault::PulledOutMidCall, Call::RetryCount, "DeviceDisconnected", kDisconnected, "FIDO_ERR_RX", true},
    {Fault::PulledOutMidCall, Call::ChangePin,  "InternalError", kInternal, "FIDO_ERR_INTERNAL", true},
    {Fault::PulledOutMidCall, Call::Delete,     "InternalError", kInternal, "FIDO_ERR_INTERNAL", true},
    {Fault::PulledOutMidCall, Call::Overview,   "InternalError", kInternal, "FIDO_ERR_INTERNAL", true},
    {Fault::PulledOutMidCall, Call::Reset,      "ActionTimeout",      kTimeout,      kResetTimeoutDetail, false},
    // Gone before the call: its node is not opened (libfido2's answer for a node it cannot open).
    {Fault::GoneBeforeCall, Call::RetryCount, "InternalError", kInternal, "FIDO_ERR_INTERNAL", false},
    {Fault::GoneBeforeCall, Call::ChangePin,  "InternalError", kInternal, "FIDO_ERR_INTERNAL", false},
    {Fault::GoneBeforeCall, Call::Delete,     "InternalError", kInternal, "FIDO_ERR_INTERNAL", false},
    {Fault::GoneBeforeCall, Call::Overview,   "InternalError", kInternal, "FIDO_ERR_INTERNAL", false},
    {Fault::GoneBeforeCall, Call::Reset,      "InternalError", kInternal, "-9 (FIDO_ERR_INTERNAL)", false},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Keys, TransportErrorsTest, testing::ValuesIn(kRows),
                         [](const testing::TestParamInfo<Row>& param) {
                             return std::string(Name(param.param.fault)) + "_" + Name(param.param.call);
                         });

}  // namespace
