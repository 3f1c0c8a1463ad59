// Two-touch factory reset over fake sessions: refusals, time-outs, cancellation and
// the order of touches, pause and reset.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "ServicesTestSupport.h"
#include "native/CoreErrors.h"
#include "services/FidoResetService.h"

namespace VeyraKeyManager::Tests {
namespace {

using Core::Kestu::KestuKeyDetector;
using Core::Kestu::KestuKeyRegistry;
using Core::Kestu::KestuKeyStatus;
using Core::Services::FidoResetService;
using N::Interop::FidoNativeError;
using ::testing::_;
using ::testing::Invoke;
using ::testing::Return;

// The device path the fake factory registers the key under and that every test passes to the
// service.
constexpr const char* kPath = "/dev/hidraw1@0003:3A7D:0201.0001";

// Each test gets its own logger, session factory and one mock key reachable at kPath; progress
// collects, in order, every key the service reports through the sink.
class FidoResetServiceTest : public RegistryCleanTest {
protected:
    std::shared_ptr<RecordingLogger> logger = std::make_shared<RecordingLogger>();
    std::shared_ptr<FakeSessionFactory> factory = std::make_shared<FakeSessionFactory>();
    // The service opens its session through the factory, so calls made for kPath land on this mock
    // and the EXPECT_CALLs below can count them.
    std::shared_ptr<NiceSession> key = factory->AddKey(kPath);
    std::vector<std::string> progress;

    // Builds a fresh service around the fixture's logger and factory; delayMs is the pause between
    // the first touch and the reset (50 gives a logged Delay of 50), and a null enumerator leaves
    // the service with no device list to consult.
    FidoResetService Service(int32_t delayMs = 0,
                             std::shared_ptr<N::IFidoDeviceEnumerator> enumerator = nullptr) {
        return FidoResetService(logger, factory, std::move(enumerator), delayMs);
    }
    // The lambda captures this, so it must not outlive the fixture; each reported key is copied
    // into progress, which lets tests check both what was reported and when.
    FidoResetService::ProgressSink Sink() {
        return [this](std::string_view progressKey) { progress.emplace_back(progressKey); };
    }
    // Answers the probe with 0x2E (FIDO_ERR_NO_CREDENTIALS), which the service takes as a key
    // decided not to be KESTU, so the flow goes on to the first touch.
    void PlainKeyAnswersProbe() {
        ON_CALL(*key, GetAssertion(_, _, _)).WillByDefault(Invoke(AnswerAssertion(0x2E)));
    }
};

// A probe answer carrying a user ID of the marker length decides the key is KESTU: the registry
// records it, one log line is written, and nothing that needs the user (touch, reset, cancel,
// progress) happens.
TEST_F(FidoResetServiceTest, RefusesKestuKeysWithoutAskingForATouch) {
    ON_CALL(*key, GetAssertion(_, _, _))
        .WillByDefault(Invoke(AnswerAssertion(0, {KestuKeyDetector::MarkerUserIdLength})));
    EXPECT_CALL(*key, WaitForTouch(_, _)).Times(0);
    EXPECT_CALL(*key, Reset(_, _)).Times(0);
    EXPECT_CALL(*key, CancelPending()).Times(0);

    // get() blocks until the asynchronous run has finished, so every check below sees its final
    // state.
    const auto result = Service().ResetDeviceDoubleTouchAsync(kPath, Sink()).get();
    EXPECT_EQ(result.Error(), FidoNativeError::KestuKeyBlocked);
    EXPECT_EQ(result.UserMessage(), "這是 KESTU key，不能在 VeyraKey Manager 恢復出廠設定。");
    EXPECT_EQ(result.TechnicalDetail(), "KESTU_KEY");
    EXPECT_EQ(KestuKeyRegistry::Get(kPath), KestuKeyStatus::KestuKey);
    EXPECT_TRUE(progress.empty());
    EXPECT_EQ(logger->WithTemplate("偵測到 KESTU key，拒絕恢復出廠設定：{Path}").size(), 1u);
}

// A NotKestuKey entry already in the registry does not let the service skip the probe; a fresh
// probe answering 0x2B decides nothing, so the reset is refused and the stored entry is left as it
// was.
TEST_F(FidoResetServiceTest, RefusesUndecidedKeysEvenWhenRecordedAsPlainAndLeavesTheEntry) {
    KestuKeyRegistry::Set(kPath, KestuKeyStatus::NotKestuKey);
    std::vector<bool> presence;
    ON_CALL(*key, GetAssertion(_, _, _))
        .WillByDefault(Invoke([&](const N::AssertionRequest& r, auto& out, std::stop_token t) {
            // Records the presence flag of every probe, which proves there was exactly one probe
            // and that it asked for no touch.
            presence.push_back(r.UserPresence);
            return AnswerAssertion(0x2B)(r, out, t);
        }));
    EXPECT_CALL(*key, WaitForTouch(_, _)).Times(0);

    // The synchronous form; a default-constructed stop token has no stop state, so this run can
    // never be cancelled.
    const auto result = Service().DoResetDoubleTouch(kPath, Sink(), {});
    EXPECT_EQ(result.Error(), FidoNativeError::KestuKeyUnconfirmed);
    EXPECT_EQ(result.UserMessage(), "無法確認這把金鑰是不是 KESTU key，已取消恢復出廠設定。");
    EXPECT_EQ(result.TechnicalDetail(), "KESTU_KEY_UNCONFIRMED");
    EXPECT_EQ(presence, std::vector<bool>{false}) << "probed afresh, without touch";
    EXPECT_EQ(KestuKeyRegistry::Get(kPath), KestuKeyStatus::NotKestuKey);
    EXPECT_TRUE(progress.empty());
}

// A probe that throws does not escape: it is logged once as a warning with the failure attached
// and treated like an undecided key.
TEST_F(FidoResetServiceTest, ProbeFailureCountsAsUndecided) {
    ON_CALL(*key, GetAssertion(_, _, _)).WillByDefault(Invoke([](auto&, auto&, auto) -> int32_t {
        throw std::runtime_error("assertion unavailable");
    }));
    // The sink may be empty; it is never invoked here because the refusal comes before any
    // progress.
    EXPECT_EQ(Service().DoResetDoubleTouch(kPath, {}, {}).Error(), FidoNativeError::KestuKeyUnconfirmed);
    const auto warnings = logger->WithTemplate("重置前讀取 KESTU key 標記失敗：{Path}");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_TRUE(warnings[0].HasFailure);
}

// A key that speaks only U2F has no factory reset command: refused as unsupported, as its PIN
// calls are, without a probe, a touch, a reset or a cancel sent to the key.
TEST_F(FidoResetServiceTest, AU2fOnlyKeyIsRefusedWithoutATouchOrAReset) {
    // With IsFido2 false the service stops before the probe, and the detail is the formatted form
    // of status 1.
    ON_CALL(*key, IsFido2()).WillByDefault(Return(false));
    EXPECT_CALL(*key, GetAssertion(_, _, _)).Times(0);
    EXPECT_CALL(*key, WaitForTouch(_, _)).Times(0);
    EXPECT_CALL(*key, Reset(_, _)).Times(0);
    EXPECT_CALL(*key, CancelPending()).Times(0);

    const auto result = Service().DoResetDoubleTouch(kPath, Sink(), {});
    EXPECT_EQ(result.Error(), FidoNativeError::Unsupported);
    EXPECT_EQ(result.TechnicalDetail(), "0x01 (1) FIDO_ERR_INVALID_COMMAND");
    EXPECT_TRUE(progress.empty());
}

// Once the enumerator lists this path with that entry, the key is no candidate and is never
// probed; a zero touch and a zero reset then give success.
TEST_F(FidoResetServiceTest, NonCandidatesGoStraightToTheFirstTouch) {
    EXPECT_CALL(*key, GetAssertion(_, _, _)).Times(0);
    ON_CALL(*key, WaitForTouch(_, _)).WillByDefault(Return(0));
    ON_CALL(*key, Reset(_, _)).WillByDefault(Return(0));
    auto enumerator = std::make_shared<FakeEnumerator>();
    enumerator->Entries = {Entry(kPath, "Plain", "Acme")};
    EXPECT_TRUE(Service(0, enumerator).DoResetDoubleTouch(kPath, {}, {}).IsSuccess());
}

TEST_F(FidoResetServiceTest, SuccessfulResetTouchesPausesResetsAndLogsTheRanges) {
    PlainKeyAnswersProbe();
    std::vector<std::string> calls;
    // Both the touch wait and the reset get 10000 ms; each fake records how many progress keys
    // were out when it ran, so "touch:1" and "reset:2" prove TouchFirst is reported before the
    // wait and TouchSecond before the reset.
    EXPECT_CALL(*key, WaitForTouch(10000, _)).WillOnce(Invoke([&](int32_t, std::stop_token) {
        calls.push_back("touch:" + std::to_string(progress.size()));
        return 0;
    }));
    EXPECT_CALL(*key, Reset(10000, _)).WillOnce(Invoke([&](int32_t, std::stop_token) {
        calls.push_back("reset:" + std::to_string(progress.size()));
        return 0;
    }));
    EXPECT_CALL(*key, CancelPending()).Times(0);
    // The session is disposed exactly once, and no cancel is sent on success.
    EXPECT_CALL(*key, Dispose()).Times(1);

    const auto started = std::chrono::steady_clock::now();
    const auto result = Service(50).ResetDeviceDoubleTouchAsync(kPath, Sink()).get();
    // The fakes return at once, so an elapsed time of at least 50 ms can only come from the pause
    // between the touch and the reset.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(50));
    EXPECT_TRUE(result.IsSuccess());
    EXPECT_EQ(calls, (std::vector<std::string>{"touch:1", "reset:2"}));
    EXPECT_EQ(progress,
              (std::vector<std::string>{"Reset.Progress.TouchFirst", "Reset.Progress.TouchSecond"}));

    // The full log, in order: request, touch start and end, pause, reset start and end, success.
    std::vector<std::string> templates;
    for (const auto& e : logger->Entries()) templates.push_back(e.Template);
    EXPECT_EQ(templates, (std::vector<std::string>{
                             "重置裝置（雙觸碰）：{Path}，timeoutMs={Timeout}",
                             "FactoryReset Touch1 START utc={Utc} timeoutMs={Timeout} path={Path}",
                             "FactoryReset Touch1 END elapsedMs={Elapsed} rc={Rc}",
                             "FactoryReset waiting {Delay}ms before Touch2 so the first press is released",
                             "FactoryReset Touch2/Reset START timeoutMs={Timeout}",
                             "FactoryReset Touch2/Reset END elapsedMs={Elapsed} rc={Rc}",
                             "雙觸碰重置成功：{Path}",
                         }));
    const auto start =
        logger->WithTemplate("FactoryReset Touch1 START utc={Utc} timeoutMs={Timeout} path={Path}");
    EXPECT_EQ(start.at(0).Values.at("Timeout"), "10000");
    // The UTC stamp ends with 'Z'.
    EXPECT_EQ(start.at(0).Values.at("Utc").back(), 'Z');
    EXPECT_EQ(
        logger->WithTemplate("FactoryReset waiting {Delay}ms before Touch2 so the first press is released")
            .at(0)
            .Values.at("Delay"),
        "50");
}

// With a delay of 0 the pause, and its log line, are skipped altogether.
TEST_F(FidoResetServiceTest, NoPauseLogWithoutADelay) {
    PlainKeyAnswersProbe();
    ON_CALL(*key, WaitForTouch(_, _)).WillByDefault(Return(0));
    ON_CALL(*key, Reset(_, _)).WillByDefault(Return(0));
    EXPECT_TRUE(Service(0).DoResetDoubleTouch(kPath, {}, {}).IsSuccess());
    EXPECT_TRUE(
        logger->WithTemplate("FactoryReset waiting {Delay}ms before Touch2 so the first press is released")
            .empty());
}

// Each case fails either the touch or the reset. Receive failures (-3 during the touch, -2 during
// the reset) are folded into a time-out, while -1 stays a disconnect; every failure sends exactly
// one cancel.
TEST_F(FidoResetServiceTest, FailuresOfTheTouchOrTheResetAnswerTheFormattedStatusAndCancelTheKey) {
    struct Case {
        const char* name;
        int32_t touch;
        int32_t reset;
        FidoNativeError kind;
        const char* detail;
    };
    const Case cases[] = {
        {"no first touch", 0x3A, 0, FidoNativeError::ActionTimeout, "0x3A (58) FIDO_ERR_ACTION_TIMEOUT"},
        {"receive failure during touch", -3, 0, FidoNativeError::ActionTimeout,
         "0x3A (58) FIDO_ERR_ACTION_TIMEOUT"},
        {"a key's CTAP1 status during touch", 3, 0, FidoNativeError::Unknown,
         "0x03 (3) FIDO_ERR_INVALID_LENGTH"},
        {"key gone during touch", -1, 0, FidoNativeError::DeviceDisconnected, "-1 (FIDO_ERR_TX)"},
        {"internal failure during touch", -9, 0, FidoNativeError::InternalError, "-9 (FIDO_ERR_INTERNAL)"},
        {"reset outside its window", 0, 0x30, FidoNativeError::NotAllowed, "0x30 (48) FIDO_ERR_NOT_ALLOWED"},
        {"no second touch (nothing received)", 0, -2, FidoNativeError::ActionTimeout,
         "0x3A (58) FIDO_ERR_ACTION_TIMEOUT"},
        {"key gone during the reset", 0, -1, FidoNativeError::DeviceDisconnected, "-1 (FIDO_ERR_TX)"},
        {"reset PIN blocked", 0, 0x32, FidoNativeError::PinBlocked, "0x32 (50) FIDO_ERR_PIN_BLOCKED"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::testing::Mock::VerifyAndClearExpectations(key.get());
        key->BehaveAsPlainKey();
        PlainKeyAnswersProbe();
        ON_CALL(*key, WaitForTouch(_, _)).WillByDefault(Return(c.touch));
        ON_CALL(*key, Reset(_, _)).WillByDefault(Return(c.reset));
        // The reset is reached only when the touch returned 0.
        EXPECT_CALL(*key, Reset(_, _)).Times(c.touch == 0 ? 1 : 0);
        EXPECT_CALL(*key, CancelPending()).Times(1);
        const auto result = Service(0).DoResetDoubleTouch(kPath, {}, {});
        EXPECT_EQ(result.Error(), c.kind);
        EXPECT_EQ(result.TechnicalDetail(), c.detail);
    }
}

// The time-out message is two lines split by a newline.
TEST_F(FidoResetServiceTest, TouchTimeoutMessageIsTheTwoLineText) {
    PlainKeyAnswersProbe();
    ON_CALL(*key, WaitForTouch(_, _)).WillByDefault(Return(0x3A));
    EXPECT_EQ(Service().DoResetDoubleTouch(kPath, {}, {}).UserMessage(),
              "觸碰確認已逾時。\n請於 10 秒內重試並觸碰金鑰。");
}

TEST_F(FidoResetServiceTest, CancellationDuringThePauseAnswersCancelled) {
    PlainKeyAnswersProbe();
    std::stop_source source;
    ON_CALL(*key, WaitForTouch(_, _)).WillByDefault(Return(0));
    EXPECT_CALL(*key, Reset(_, _)).Times(0);
    EXPECT_CALL(*key, CancelPending()).Times(::testing::AtLeast(1));

    // The 60 s pause is far longer than any wait below, so the test passes only if the stop
    // request interrupts the pause.
    auto future = Service(60000).ResetDeviceDoubleTouchAsync(kPath, Sink(), source.get_token());
    // Wait until the pause has begun, then cancel: the pause must end at once.
    for (int i = 0;
         i < 500 &&
         logger->WithTemplate("FactoryReset waiting {Delay}ms before Touch2 so the first press is released")
             .empty();
         ++i) {
        // Polls up to 500 × 10 ms = 5 s for the pause log line, so the stop is requested only once
        // the pause is under way.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const auto cancelledAt = std::chrono::steady_clock::now();
    source.request_stop();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // The run must end less than 5 s after the stop, well short of the 60 s pause; it reports
    // Cancelled, and only the first progress key was sent.
    EXPECT_LT(std::chrono::steady_clock::now() - cancelledAt, std::chrono::seconds(5));
    const auto result = future.get();
    EXPECT_EQ(result.Error(), FidoNativeError::Cancelled);
    EXPECT_EQ(result.UserMessage(), "操作已取消。");
    EXPECT_EQ(progress, std::vector<std::string>{"Reset.Progress.TouchFirst"});
}

// The fake reset blocks for up to 1000 × 5 ms = 5 s until CancelPending sets the flag, then
// answers 0x2D; the flag can only be set in time if the stop request makes the service cancel the
// key while the worker is still inside Reset.
TEST_F(FidoResetServiceTest, CancellingDuringTheResetCancelsTheKeyFromTheCancellingThread) {
    PlainKeyAnswersProbe();
    std::stop_source source;
    // Signals that Reset has been entered, so the stop request cannot land before it.
    std::promise<void> resetStarted;
    std::atomic<bool> cancelRequested{false};
    ON_CALL(*key, WaitForTouch(_, _)).WillByDefault(Return(0));
    ON_CALL(*key, CancelPending()).WillByDefault([&]() noexcept { cancelRequested = true; });
    ON_CALL(*key, Reset(_, _)).WillByDefault(Invoke([&](int32_t, std::stop_token) {
        resetStarted.set_value();
        for (int i = 0; i < 1000 && !cancelRequested; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return cancelRequested ? 0x2D : 0;
    }));
    auto future = Service(0).ResetDeviceDoubleTouchAsync(kPath, {}, source.get_token());
    resetStarted.get_future().wait();
    source.request_stop();
    EXPECT_EQ(future.get().Error(), FidoNativeError::Cancelled);
    EXPECT_TRUE(cancelRequested);
}

// A touch answering 0x2D gives Cancelled and still sends one cancel.
TEST_F(FidoResetServiceTest, FirstTouchCancelledAnswersCancelled) {
    PlainKeyAnswersProbe();
    ON_CALL(*key, WaitForTouch(_, _)).WillByDefault(Return(0x2D));
    EXPECT_CALL(*key, CancelPending()).Times(1);
    const auto result = Service().DoResetDoubleTouch(kPath, {}, {});
    EXPECT_EQ(result.Error(), FidoNativeError::Cancelled);
}

// The token is never stopped, yet a probe answering 0x2D surfaces as a FidoOperationCancelled
// thrown out of get(), not as a failed result.
TEST_F(FidoResetServiceTest, CancelledProbePassesOnAsCancellation) {
    std::stop_source source;
    ON_CALL(*key, GetAssertion(_, _, _)).WillByDefault(Return(0x2D));
    EXPECT_CALL(*key, WaitForTouch(_, _)).Times(0);
    EXPECT_THROW(Service().ResetDeviceDoubleTouchAsync(kPath, {}, source.get_token()).get(),
                 N::FidoOperationCancelled);
}

// An open that fails with -7 gives Unknown with the formatted open status as detail, and is logged
// once as an error with the failure attached.
TEST_F(FidoResetServiceTest, OpenFailureAnswersTheFormattedOpenStatus) {
    factory->FailOpen("/dev/missing", -7);
    const auto result = Service().DoResetDoubleTouch("/dev/missing", {}, {});
    EXPECT_EQ(result.Error(), FidoNativeError::Unknown);
    EXPECT_EQ(result.TechnicalDetail(), "-7 (FIDO_ERR_INVALID_ARGUMENT)");
    const auto errors = logger->WithTemplate("雙觸碰重置 FidoException，Path={Path}");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(errors[0].HasFailure);
}

// An exception thrown from the touch wait is caught: the key is cancelled once and disposed once,
// the message carries the exception's text, and one error line is logged.
TEST_F(FidoResetServiceTest, UnexpectedFailureCancelsTheKeyAndAnswersUnknown) {
    PlainKeyAnswersProbe();
    ON_CALL(*key, WaitForTouch(_, _)).WillByDefault(Invoke([](int32_t, std::stop_token) -> int32_t {
        throw std::logic_error("disposed");
    }));
    EXPECT_CALL(*key, CancelPending()).Times(1);
    EXPECT_CALL(*key, Dispose()).Times(1);
    const auto result = Service().DoResetDoubleTouch(kPath, {}, {});
    EXPECT_EQ(result.UserMessage(), "操作發生例外：disposed");
    EXPECT_EQ(logger->WithTemplate("雙觸碰重置發生例外，Path={Path}").size(), 1u);
}

}  // namespace
}  // namespace VeyraKeyManager::Tests
