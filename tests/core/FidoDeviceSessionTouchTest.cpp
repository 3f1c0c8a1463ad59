// Touch wait, factory reset and assertion over simulated keys, with cancellation from other
// threads.
#include <future>
#include <stop_token>

#include "NativeSimulatorFixture.h"
#include "native/FidoDeviceSession.h"

using namespace VeyraKeyManager::Native;
using VeyraKeyManager::Tests::NativeSimulatorTest;

namespace {

constexpr const char* kKey = "/sim/key";

class FidoDeviceSessionTouchTest : public NativeSimulatorTest {
protected:
    // The base fixture's SetUp runs first so the simulator is ready before the key is added; each
    // test then starts with exactly this one key.
    void SetUp() override {
        NativeSimulatorTest::SetUp();
        AddKey(kKey);
    }

    // The milliseconds of every touch-status poll, from the simulator's call log.
    static std::vector<int> PollSlices() {
        std::vector<int> slices;
        // Every touch-status poll logs its slice as "ms=<n>". The three characters of "ms=" are
        // skipped and std::stoi reads the digits, stopping at the first non-digit, so "... ms=200
        // ..." yields 200. Lines without the marker are ignored rather than failing the parse.
        for (const std::string& line : CallsOf("fido_dev_get_touch_status")) {
            const size_t at = line.find("ms=");
            if (at != std::string::npos) slices.push_back(std::stoi(line.substr(at + 3)));
        }
        return slices;
    }
};

using Clock = std::chrono::steady_clock;

// The touch request is withdrawn: the session's last call to the key was a cancel.
::testing::AssertionResult EndedWithCancel() {
    const auto log = NativeSimulatorTest::CallLog();
    if (!log.empty() && log.back().rfind("fido_dev_cancel ", 0) == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "last call: " << (log.empty() ? "<none>" : log.back());
}

}  // namespace

TEST_F(FidoDeviceSessionTouchTest, TouchWaitReturnsOnTouchWithinOneSlice) {
    FidoDeviceSession session(kKey, -1);
    // The simulator reports a touch 300 ms after the request. With a 10 s limit the wait must end
    // on that touch, well inside 5 s, and must withdraw the request.
    ASSERT_EQ(vksim_touch_after_ms(kKey, 300), 0);
    const auto started = Clock::now();
    EXPECT_EQ(session.WaitForTouch(10000, {}), 0);
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(5));
    EXPECT_EQ(vksim_is_waiting_for_touch(kKey), 0) << "the touch request is not left pending";
    // Each poll must be no longer than TouchPollSliceMs, so a touch or a stop is noticed within
    // one slice rather than only at the time-out.
    for (const int slice : PollSlices()) EXPECT_LE(slice, FidoDeviceSession::TouchPollSliceMs);
}

TEST_F(FidoDeviceSessionTouchTest, TouchWaitTimesOutWith0x3AAndCancelsTheRequest) {
    FidoDeviceSession session(kKey, -1);
    // A zero time-out still sends one touch request, then cancels it and returns 0x3A.
    EXPECT_EQ(session.WaitForTouch(0, {}), 0x3A);
    EXPECT_EQ(vksim_touch_request_count(kKey), 1) << "the request is started even with no time to wait";
    EXPECT_TRUE(EndedWithCancel());

    // Clearing the log keeps the first wait's polls out of the slices counted below.
    vksim_clear_call_log();
    const auto started = Clock::now();
    EXPECT_EQ(session.WaitForTouch(700, {}), 0x3A);
    EXPECT_GE(Clock::now() - started, std::chrono::milliseconds(700));
    EXPECT_TRUE(EndedWithCancel());
    const std::vector<int> slices = PollSlices();
    // The comment further down gives a 200 ms slice. Then 700 ms is split as 200 + 200 + 200 +
    // 100, so there are at least four polls.
    ASSERT_GE(slices.size(), 4u);
    for (const int slice : slices) {
        // The remainder slice (100 ms in the example) is positive, so no zero-length poll is
        // issued at the end.
        EXPECT_GT(slice, 0);
        EXPECT_LE(slice, FidoDeviceSession::TouchPollSliceMs);
    }
    // A plain time-out leaves CooldownClock without a deadline.
    EXPECT_EQ(CooldownClock::DeadlineMs(), CooldownClock::NoDeadline);
}

TEST_F(FidoDeviceSessionTouchTest, CancellingTheTokenEndsTheTouchWaitWithinOneSlice) {
    FidoDeviceSession session(kKey, -1);
    std::stop_source source;
    auto waiting =
        std::async(std::launch::async, [&] { return session.WaitForTouch(30000, source.get_token()); });
    // This blocks until the key has seen the touch request, so the stop lands during the wait and
    // not before the wait starts.
    ASSERT_EQ(vksim_wait_for_touch_request(kKey, 10000), 1);
    const auto cancelled = Clock::now();
    source.request_stop();
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // A stop returns 0x2D, which is distinct from the 0x3A time-out.
    EXPECT_EQ(waiting.get(), 0x2D);
    // One slice of 200 ms plus generous scheduling slack; far below the 30 s time-out.
    EXPECT_LT(Clock::now() - cancelled, std::chrono::milliseconds(1500));
    EXPECT_TRUE(EndedWithCancel());
    EXPECT_EQ(CooldownClock::DeadlineMs(), CooldownClock::NoDeadline);
}

TEST_F(FidoDeviceSessionTouchTest, BlockedResetIsCancelledFromAnotherThread) {
    // One stored credential lets the test show afterwards that an interrupted reset wiped nothing.
    AddCredential(kKey, "example.com", "Example", {1, 2, 3}, {9}, "alice", "Alice");
    FidoDeviceSession session(kKey, -1);
    std::stop_source source;
    auto resetting = std::async(std::launch::async, [&] { return session.Reset(10000, source.get_token()); });
    ASSERT_EQ(vksim_wait_for_touch_request(kKey, 10000), 1);
    // The stop comes from a thread that is neither the one running Reset nor the test thread.
    std::thread canceller([&] { source.request_stop(); });
    canceller.join();
    ASSERT_EQ(resetting.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(resetting.get(), 0x2D);
    // The count is still 1, so the reset was not applied.
    EXPECT_EQ(vksim_credential_count(kKey), 1) << "the key was not reset";
    EXPECT_EQ(CooldownClock::DeadlineMs(), CooldownClock::NoDeadline);
}

TEST_F(FidoDeviceSessionTouchTest, ResetCancelledBeforeItStartsSendsNothing) {
    FidoDeviceSession session(kKey, -1);
    std::stop_source source;
    // The token is stopped before Reset is called. Reset returns 0x2D without ever calling
    // fido_dev_reset.
    source.request_stop();
    EXPECT_EQ(session.Reset(10000, source.get_token()), 0x2D);
    EXPECT_EQ(vksim_call_count("fido_dev_reset"), 0);
}

TEST_F(FidoDeviceSessionTouchTest, ResetWithATouchClearsTheKeyAndCancelPendingWorksFromAnyThread) {
    AddCredential(kKey, "example.com", "Example", {1, 2, 3}, {9}, "alice", "Alice");
    {
        FidoDeviceSession session(kKey, -1);
        // A touch 100 ms after the request lets the reset finish, and the credential count drops
        // from 1 to 0.
        ASSERT_EQ(vksim_touch_after_ms(kKey, 100), 0);
        EXPECT_EQ(session.Reset(10000, {}), 0);
        EXPECT_EQ(vksim_credential_count(kKey), 0);
    }
    {
        // The reset service cancels through the session itself from its token's callback.
        FidoDeviceSession session(kKey, -1);
        // A default token can never be stopped, so only CancelPending from another thread can end
        // this reset.
        auto resetting = std::async(std::launch::async, [&] { return session.Reset(10000, {}); });
        ASSERT_EQ(vksim_wait_for_touch_request(kKey, 10000), 1);
        std::thread([&] { session.CancelPending(); }).join();
        ASSERT_EQ(resetting.wait_for(std::chrono::seconds(5)), std::future_status::ready);
        EXPECT_EQ(resetting.get(), 0x2D);
    }
}

TEST_F(FidoDeviceSessionTouchTest, AssertionReturnsEveryCredentialInOrderAndCanBeCancelled) {
    AddCredential(kKey, "example.com", "Example", {0xA1}, {0x01}, "alice", "Alice");
    AddCredential(kKey, "example.com", "Example", {0xB2, 0xB3}, {0x02}, "bob", "Bob");
    FidoDeviceSession session(kKey, -1);
    std::vector<AssertionResult> results;
    // The third field is false, so no touch is requested. The zero touch-request count checked
    // below proves this. The challenge is 32 bytes of 0x5A.
    const AssertionRequest silent{"example.com", std::vector<uint8_t>(32, 0x5A), false, 2000};
    ASSERT_EQ(session.GetAssertion(silent, results, {}), 0);
    ASSERT_EQ(results.size(), 2u);
    // Results follow the order in which the credentials were added: {0xA1} first, then {0xB2,
    // 0xB3}.
    EXPECT_EQ(results[0].CredentialId, (std::vector<uint8_t>{0xA1}));
    EXPECT_EQ(results[0].UserId, (std::vector<uint8_t>{0x01}));
    EXPECT_EQ(results[1].CredentialId, (std::vector<uint8_t>{0xB2, 0xB3}));
    EXPECT_FALSE(results[0].SignatureDer.empty());
    EXPECT_FALSE(results[0].AuthDataRaw.empty());
    EXPECT_EQ(vksim_touch_request_count(kKey), 0) << "no touch asked for without user presence";

    // With user presence the key waits; cancelling from another thread ends it.
    std::stop_source source;
    const AssertionRequest present{"example.com", std::vector<uint8_t>(32, 0x5A), true, 10000};
    auto asserting = std::async(std::launch::async,
                                [&] { return session.GetAssertion(present, results, source.get_token()); });
    // The test waits until the key asks for a touch before stopping, so the cancellation
    // interrupts a live request.
    ASSERT_EQ(vksim_wait_for_touch_request(kKey, 10000), 1);
    std::thread([&] { source.request_stop(); }).join();
    ASSERT_EQ(asserting.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(asserting.get(), 0x2D);
    // The vector still held two results from the earlier call. A failed call must empty it, not
    // leave the old entries.
    EXPECT_TRUE(results.empty()) << "a failed assertion leaves no results";

    // A relying party without credentials.
    const AssertionRequest other{"other.example", std::vector<uint8_t>(32, 0x5A), false, 2000};
    // An id with no stored credentials returns 0x2E, and results stays empty.
    EXPECT_EQ(session.GetAssertion(other, results, {}), 0x2E);
    EXPECT_TRUE(results.empty());
}
