// Opening and disposing device sessions: the process-wide gate, the cool-down before opening
// and the failures of opening, over simulated keys and real threads.
#include <atomic>
#include <future>

#include "NativeSimulatorFixture.h"
#include "native/CoreErrors.h"
#include "native/FidoDeviceSession.h"
#include "native/FidoException.h"
#include "native/MacFidoDeviceSessionFactory.h"

using namespace VeyraKeyManager::Native;
using VeyraKeyManager::Tests::NativeSimulatorTest;

namespace {

class FidoDeviceSessionLifecycleTest : public NativeSimulatorTest {
protected:
    void SetUp() override {
        NativeSimulatorTest::SetUp();
        AddKey("/sim/a", [](vksim_key_config& c) { c.pin = "1234"; });
        AddKey("/sim/b");
    }

    // Fails a PIN change on an open session, which sets the failure cool-down.
    static void FailPinChange(IFidoDeviceSession& session) {
        const auto wrong = Pin("999999");
        const auto next = Pin("5678");
        ASSERT_EQ(session.SetPin(next, &wrong), 0x31);
    }
};

}  // namespace

TEST_F(FidoDeviceSessionLifecycleTest, SecondSessionOnAnotherKeyWaitsUntilTheFirstIsDisposed) {
    MacFidoDeviceSessionFactory factory;
    // A timeout of -1 lets the opener wait on the gate with no bound, so the opener on /sim/b
    // below stays queued for as long as this session holds the gate.
    auto first = factory.Open("/sim/a", -1);
    std::atomic<bool> secondOpened{false};
    // The second opener runs on its own thread and hands its session back through the future, so
    // the test can watch whether it is still blocked.
    auto second = std::async(std::launch::async, [&] {
        auto session = factory.Open("/sim/b", -1);
        secondOpened = true;
        return session;
    });
    // Still queued on the gate a good while later.
    EXPECT_EQ(second.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    // The flag is set only after Open returns, so it confirms that the 300 ms time-out really
    // meant Open was still waiting and not that the thread had not yet produced a value.
    EXPECT_FALSE(secondOpened);

    // Dispose alone releases the gate: the first session object still exists, but the queued
    // opener may now get in.
    first->Dispose();
    ASSERT_EQ(second.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    auto secondSession = second.get();
    EXPECT_TRUE(secondSession->IsFido2());
}

TEST_F(FidoDeviceSessionLifecycleTest, BoundedGateWaitFailsWithStatus9AndTheGateStaysUsable) {
    auto holder = std::make_unique<FidoDeviceSession>("/sim/a", -1);
    const auto started = std::chrono::steady_clock::now();
    try {
        // With the gate held by holder and a bound of 2000 ms, the constructor waits at least the
        // full bound and then throws FidoException with native code 9 and the busy-device message
        // naming the path.
        FidoDeviceSession blocked("/sim/b", 2000);
        FAIL() << "the gate was held";
    } catch (const FidoException& failure) {
        const auto waited = std::chrono::steady_clock::now() - started;
        EXPECT_GE(waited, std::chrono::milliseconds(2000));
        EXPECT_EQ(failure.NativeCode(), 9);
        // rfind with a start of 0 returns 0 only when the message begins with this prefix; the
        // text after "code=0x09: " is not checked.
        EXPECT_EQ(std::string(failure.what()).rfind("裝置忙碌中，無法開啟 /sim/b (code=0x09: ", 0), 0u)
            << failure.what();
    }
    // The one fido_dev_new call is holder's, so a session refused at the gate never allocates a
    // device handle.
    EXPECT_EQ(vksim_call_count("fido_dev_new"), 1)
        << "nothing is allocated for a session that never got the gate";

    // Destroying holder releases the gate, so the same 2000 ms wait now succeeds on /sim/b.
    holder.reset();
    FidoDeviceSession next("/sim/b", 2000);
    EXPECT_TRUE(next.IsFido2());
}

TEST_F(FidoDeviceSessionLifecycleTest, FailedOpenReleasesTheGateFreesTheHandleAndSetsNoCooldown) {
    // libfido2's own status reaches the caller.
    ASSERT_EQ(vksim_fail_calls("fido_dev_open", "/sim/a", -7, 1), 0);
    try {
        FidoDeviceSession session("/sim/a", -1);
        FAIL() << "open was refused";
    } catch (const FidoException& failure) {
        // The injected -7 from fido_dev_open reaches NativeCode unchanged, and the message prints
        // it as 32-bit hex, 0xFFFFFFF9.
        EXPECT_EQ(failure.NativeCode(), -7);
        EXPECT_EQ(std::string(failure.what()).rfind("無法開啟裝置 /sim/a (code=0xFFFFFFF9: ", 0), 0u)
            << failure.what();
    }
    // A failed open must release the gate and leave no live dev object in the simulator, so the
    // handle allocated before the open was freed.
    EXPECT_FALSE(SessionGate::Shared().IsHeld());
    EXPECT_EQ(vksim_live_objects_of("dev"), 0);

    // A path with no key behind it.
    EXPECT_THROW(FidoDeviceSession("/sim/missing", -1), FidoException);
    EXPECT_FALSE(SessionGate::Shared().IsHeld());

    // No device handle at all.
    ASSERT_EQ(vksim_fail_next("fido_dev_new", 0), 0);
    try {
        FidoDeviceSession session("/sim/a", -1);
        FAIL() << "no handle was given";
    } catch (const InvalidOperationError& failure) {
        EXPECT_STREQ(failure.what(), "fido_dev_new() 回傳 NULL");
    }
    EXPECT_FALSE(SessionGate::Shared().IsHeld());
    // None of these three failed opens may set a cool-down deadline.
    EXPECT_EQ(CooldownClock::DeadlineMs(), CooldownClock::NoDeadline);

    // And the next caller gets in at once.
    FidoDeviceSession session("/sim/a", 0);
    EXPECT_TRUE(session.HasPin());
}

TEST_F(FidoDeviceSessionLifecycleTest, DisposeClosesOnceReleasesTheGateAndDisablesTheSession) {
    FidoDeviceSession session("/sim/a", -1);
    EXPECT_TRUE(session.HasPin());
    session.Dispose();
    EXPECT_FALSE(SessionGate::Shared().IsHeld());
    // The second Dispose does nothing: fido_dev_close and fido_dev_free each ran exactly once.
    session.Dispose();
    EXPECT_EQ(vksim_call_count("fido_dev_close"), 1);
    EXPECT_EQ(vksim_call_count("fido_dev_free"), 1);

    // After Dispose the capability queries answer false instead of throwing, and CancelPending
    // returns quietly.
    EXPECT_FALSE(session.IsFido2());
    EXPECT_FALSE(session.IsWinHello());
    EXPECT_FALSE(session.SupportsCredman());
    EXPECT_FALSE(session.SupportsPin());
    EXPECT_FALSE(session.HasPin());
    EXPECT_FALSE(session.SupportsUv());
    session.CancelPending();
    int32_t retries = -1;
    // Each operation that needs the device throws ObjectDisposedError once the session is
    // disposed.
    EXPECT_THROW((void)session.GetRetryCount(retries), ObjectDisposedError);
    EXPECT_THROW(session.GetCborInfo(), ObjectDisposedError);
    EXPECT_THROW((void)session.WaitForTouch(100, {}), ObjectDisposedError);
    EXPECT_THROW((void)session.Reset(100, {}), ObjectDisposedError);
    std::vector<AssertionResult> results;
    EXPECT_THROW((void)session.GetAssertion(
                     AssertionRequest{"example.com", std::vector<uint8_t>(32, 1), false, 100}, results, {}),
                 ObjectDisposedError);
    EXPECT_THROW((void)session.DeleteCredential({1, 2}, nullptr), ObjectDisposedError);
}

TEST_F(FidoDeviceSessionLifecycleTest, OpeningWaitsOutTheCooldownOnAnyKey) {
    // Shortened cool-down durations keep this test quick.
    CooldownClock::SetDurationsForTesting(400, 100);
    {
        // The inner scope closes the session, so the gate is free and only the cool-down stands
        // between next and a key.
        FidoDeviceSession session("/sim/a", -1);
        FailPinChange(session);
    }
    const int64_t deadline = CooldownClock::DeadlineMs();
    ASSERT_NE(deadline, CooldownClock::NoDeadline);
    // The cool-down was set by a failure on /sim/a, yet it delays the open on /sim/b: it is not
    // kept per key.
    FidoDeviceSession next("/sim/b", -1);
    EXPECT_GE(CooldownClock::NowMs(), deadline) << "opened only once the cool-down had passed";
}

TEST_F(FidoDeviceSessionLifecycleTest, ACooldownSetWhileACallerWaitsOnTheGateDoesNotHoldItBack) {
    // Long durations make any wrongly applied cool-down show up as a wait of seconds.
    CooldownClock::SetDurationsForTesting(5000, 100);
    auto holder = std::make_unique<FidoDeviceSession>("/sim/a", -1);
    auto waiter = std::async(std::launch::async, [] {
        FidoDeviceSession session("/sim/b", -1);
        return CooldownClock::NowMs();
    });
    // The waiter is still blocked on the gate after 100 ms, so the PIN failure below sets its
    // cool-down only after the waiter has queued.
    ASSERT_EQ(waiter.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    FailPinChange(*holder);
    const int64_t deadline = CooldownClock::DeadlineMs();
    holder.reset();
    ASSERT_EQ(waiter.wait_for(std::chrono::seconds(4)), std::future_status::ready);
    // The waiter opened before the deadline the failure set, so a cool-down raised while it was
    // already queued does not delay it.
    EXPECT_LT(waiter.get(), deadline);
}

TEST_F(FidoDeviceSessionLifecycleTest, ATouchCooldownReplacesALongerPendingOne) {
    FidoDeviceSession session("/sim/b", -1);
    // Set(2500) puts a deadline about 2500 ms ahead; the confirmed touch must replace it with one
    // about 500 ms after the wait, which is earlier than the pending deadline.
    CooldownClock::Set(2500);
    ASSERT_EQ(vksim_touch("/sim/b"), 0);  // latched: the next wait is satisfied at once
    const int64_t before = CooldownClock::NowMs();
    ASSERT_EQ(session.WaitForTouch(5000, {}), 0);
    const int64_t after = CooldownClock::NowMs();
    // The window runs from before+500 to after+500 to allow for the time the wait itself took.
    EXPECT_GE(CooldownClock::DeadlineMs(), before + 500);
    EXPECT_LE(CooldownClock::DeadlineMs(), after + 500);
}
