// What a key that fails on the way answers, over Debian's libfido2: a key that answers nothing,
// one pulled out in the middle of a call, and one gone before the call (named by the path the
// listing reports and by its bare node), for each call that talks to a key -- the error kind, the
// user's message, the technical detail, and whether the 2.5 s cool-down follows (read as the time
// the next call on another key takes).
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

enum class Fault {
    Hung,
    ServingAnotherProgram,
    AnotherProgramAfterOpening,
    PulledOutMidCall,
    GoneBeforeCall,
    GoneBeforeCallByBareNode
};
enum class Call { RetryCount, SetPin, ChangePin, Overview, Credentials, Delete, Rename, Touch, Reset };

const char* Name(Fault fault) {
    switch (fault) {
        case Fault::Hung:
            return "Hung";
        case Fault::ServingAnotherProgram:
            return "ServingAnotherProgram";
        case Fault::AnotherProgramAfterOpening:
            return "AnotherProgramAfterOpening";
        case Fault::PulledOutMidCall:
            return "PulledOutMidCall";
        case Fault::GoneBeforeCall:
            return "GoneBeforeCall";
        case Fault::GoneBeforeCallByBareNode:
            return "GoneBeforeCallByBareNode";
    }
    return "?";
}

const char* Name(Call call) {
    switch (call) {
        case Call::RetryCount:
            return "RetryCount";
        case Call::SetPin:
            return "SetPin";
        case Call::ChangePin:
            return "ChangePin";
        case Call::Overview:
            return "Overview";
        case Call::Credentials:
            return "Credentials";
        case Call::Delete:
            return "Delete";
        case Call::Rename:
            return "Rename";
        case Call::Touch:
            return "Touch";
        case Call::Reset:
            return "Reset";
    }
    return "?";
}

// The calls that wait for a touch: pulled out while they wait for it.
bool WaitsForATouch(Call call) {
    return call == Call::Touch || call == Call::Reset;
}

constexpr const char* kDisconnected = "無法與裝置通訊，請確認金鑰已確實插入，然後重試。";
constexpr const char* kNotAnswering =
    "金鑰沒有回應，可能有另一個程式正在使用它。請先完成或關閉該程式的要求，然後再試一次；若仍無回應，再將金鑰"
    "拔除後重新插入。";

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
        const char* p = path.c_str();
        PinBuffer pin(kPin), next("fake-pin-32");
        switch (call) {
            case Call::RetryCount:
                return Header(TakeRecord<BridgeResult>(veyrakey_core_get_retry_count(p)));
            case Call::SetPin:
                return Header(TakeRecord<BridgeResult>(veyrakey_core_set_pin(p, next.get())));
            case Call::ChangePin:
                return Header(TakeRecord<BridgeResult>(veyrakey_core_change_pin(p, pin.get(), next.get())));
            case Call::Overview:
                return Header(TakeRecord<CredentialOverviewResult>(
                    veyrakey_core_get_credential_overview(p, pin.get())));
            case Call::Credentials:
                return Header(TakeRecord<CredentialsResult>(
                    veyrakey_core_get_credentials(p, "example.com", pin.get())));
            case Call::Delete:
                return Header(TakeRecord<BridgeResult>(
                    veyrakey_core_delete_credential(p, Hex(credentialId).c_str(), pin.get())));
            case Call::Rename:
                return Header(TakeRecord<BridgeResult>(veyrakey_core_rename_credential(
                    p, Hex(credentialId).c_str(), "01", "alice", "Alice", pin.get())));
            case Call::Touch:
                return Header(TakeRecord<BridgeResult>(veyrakey_core_verify_touch(p, 10000)));
            case Call::Reset:
                return Header(TakeRecord<BridgeResult>(veyrakey_core_reset_double_touch(p)));
        }
        return {};
    }
};

TEST_P(TransportErrorsTest, AnswersWithTheKindMessageDetailAndCooldownOfTheFailure) {
    const Row& row = GetParam();
    std::string path, goodPath;
    auto key = PlugKey({.product = "VeyraKey Failing"}, &path);
    if (row.fault == Fault::GoneBeforeCallByBareNode) path = path.substr(0, path.find('@'));
    key->SetPin(kPin);
    const auto credentialId = key->AddCredential({.rpId = "example.com", .userId = {1}, .userName = "alice"});
    PlugKey({.product = "VeyraKey Good"}, &goodPath)->SetPin(kPin);

    std::atomic<bool> stop{false};
    std::thread pullOut;
    switch (row.fault) {
        case Fault::Hung:
            key->SetResponsive(false);
            break;
        case Fault::ServingAnotherProgram:
            key->SetServingAnotherProgram(true);
            break;
        case Fault::AnotherProgramAfterOpening:
            // The session's opening (its getInfo) is answered; the call itself meets the key busy.
            key->ServeAnotherProgramAfterNext(CtapCommand::GetInfo);
            break;
        case Fault::GoneBeforeCall:
        case Fault::GoneBeforeCallByBareNode:
            bed_->Unplug(0);
            break;
        case Fault::PulledOutMidCall: {
            // The touch wait and the reset are pulled out while they wait for the (first) touch;
            // the other calls while they wait for an answer: the key answers the session's opening
            // (its getInfo), then nothing, and a moment later it is pulled out.
            const bool touch = WaitsForATouch(row.call);
            if (!touch) key->HangAfterNext(CtapCommand::GetInfo);
            const int opened = key->Counters().ctapCommands[CtapCommand::GetInfo];
            pullOut = std::thread([&, touch, opened] {
                if (touch)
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

// Every call but the reset reports libfido2's text of the status as its detail, the reset the
// status's technical form.
const char* Detail(Call call, const char* status, const char* resetForm) {
    return call == Call::Reset ? resetForm : status;
}

std::vector<Row> Rows() {
    const Call calls[] = {Call::RetryCount, Call::SetPin, Call::ChangePin, Call::Overview, Call::Credentials,
                          Call::Delete,     Call::Rename, Call::Touch,     Call::Reset};
    std::vector<Row> rows;
    for (Call call : calls) {
        // A key that answers nothing, and one that serves another program's request on a channel
        // of its own (it answers the session's opening "channel busy"): libfido2 gives up opening
        // it (nothing received), but the key is still attached, so it is not called disconnected;
        // another program comes first in the words, unplugging last. A failed opening sets no
        // cool-down.
        for (Fault attached : {Fault::Hung, Fault::ServingAnotherProgram})
            rows.push_back({attached, call, "Unknown", kNotAnswering,
                            Detail(call, "FIDO_ERR_RX", "-2 (FIDO_ERR_RX)"), false});
        // Another program's request comes in after the session opened the key: the call fails in
        // the transport (the retry query: nothing received) or in the key agreement that starts a
        // call with a PIN (libfido2's internal failure). Same words; a failed call is followed by
        // the cool-down. The touch wait and the reset read an answer that did not come as a touch
        // that did not come.
        if (!WaitsForATouch(call)) {
            const bool keyAgreement = call != Call::RetryCount;
            rows.push_back({Fault::AnotherProgramAfterOpening, call, "Unknown", kNotAnswering,
                            keyAgreement ? "FIDO_ERR_INTERNAL" : "FIDO_ERR_RX", true});
        }
        // Pulled out during the call: whatever libfido2 made of it (nothing received, its internal
        // failure when the key left during the key agreement of a call with a PIN, "not touched"
        // in a touch wait, a receive that failed in the reset), the key is gone; the cool-down
        // that follows a lost key follows.
        rows.push_back({Fault::PulledOutMidCall, call, "DeviceDisconnected", kDisconnected,
                        Detail(call, "FIDO_ERR_TX", "-1 (FIDO_ERR_TX)"), true});
        // Gone before the call, by either path: not opened, nothing sent, no cool-down.
        for (Fault gone : {Fault::GoneBeforeCall, Fault::GoneBeforeCallByBareNode})
            rows.push_back({gone, call, "DeviceDisconnected", kDisconnected,
                            Detail(call, "FIDO_ERR_TX", "-1 (FIDO_ERR_TX)"), false});
    }
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Keys, TransportErrorsTest, testing::ValuesIn(Rows()),
                         [](const testing::TestParamInfo<Row>& param) {
                             return std::string(Name(param.param.fault)) + "_" + Name(param.param.call);
                         });

}  // namespace
