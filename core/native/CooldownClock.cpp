#include "native/CooldownClock.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace VeyraKeyManager::Native {

namespace {
#ifdef VEYRAKEY_SHORT_COOLDOWNS
// Only in the copy of the shared core that test programs which do not test the cool-downs load
// (tests/CMakeLists.txt): 50 ms after a failure, 20 ms after a touch. The core that is built for
// the application and installed is compiled without it and has no way to shorten them.
constexpr int32_t kInitialFailureMs = 50;
constexpr int32_t kInitialTouchMs = 20;
#else
constexpr int32_t kInitialFailureMs = CooldownClock::DefaultFailureCooldownMs;
constexpr int32_t kInitialTouchMs = CooldownClock::DefaultTouchCooldownMs;
#endif

std::atomic<int64_t> g_deadlineMs{CooldownClock::NoDeadline};
std::atomic<int32_t> g_failureMs{kInitialFailureMs};
std::atomic<int32_t> g_touchMs{kInitialTouchMs};
}  // namespace

int64_t CooldownClock::NowMs() noexcept {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void CooldownClock::Set(int32_t durationMs) noexcept {
    g_deadlineMs.store(NowMs() + durationMs);
}

void CooldownClock::SetAfterFailure() noexcept {
    Set(g_failureMs.load());
}

void CooldownClock::SetAfterTouch() noexcept {
    Set(g_touchMs.load());
}

int64_t CooldownClock::DeadlineMs() noexcept {
    return g_deadlineMs.load();
}

int64_t CooldownClock::RemainingMs() noexcept {
    const int64_t deadline = g_deadlineMs.load();
    if (deadline == NoDeadline) return 0;
    const int64_t remaining = deadline - NowMs();
    return remaining > 0 ? remaining : 0;
}

void CooldownClock::WaitUntilAllowed() {
    const int64_t remaining = RemainingMs();
    if (remaining > 0) std::this_thread::sleep_for(std::chrono::milliseconds(remaining));
}

void CooldownClock::SetDurationsForTesting(int32_t failureMs, int32_t touchMs) noexcept {
    g_failureMs.store(failureMs);
    g_touchMs.store(touchMs);
}

void CooldownClock::ClearForTesting() noexcept {
    g_deadlineMs.store(NoDeadline);
}

int32_t CooldownClock::FailureCooldownMs() noexcept {
    return g_failureMs.load();
}

int32_t CooldownClock::TouchCooldownMs() noexcept {
    return g_touchMs.load();
}

}  // namespace VeyraKeyManager::Native
