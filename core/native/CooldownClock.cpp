#include "native/CooldownClock.h"

#include <atomic>
#include <chrono>
#include <thread>

// A test program that does not test the cool-downs may shorten them for the shared core by
// defining this symbol in its executable and exporting it: {failure ms, touch ms}. The
// application never defines it, and no function of the C interface reaches it.
extern "C" __attribute__((weak, visibility("default"))) const int32_t veyrakey_testing_cooldowns_ms[2];

namespace VeyraKeyManager::Native {

namespace {
int32_t InitialMs(int index, int32_t fallback) {
    return veyrakey_testing_cooldowns_ms != nullptr ? veyrakey_testing_cooldowns_ms[index] : fallback;
}

std::atomic<int64_t> g_deadlineMs{CooldownClock::NoDeadline};
std::atomic<int32_t> g_failureMs{InitialMs(0, CooldownClock::DefaultFailureCooldownMs)};
std::atomic<int32_t> g_touchMs{InitialMs(1, CooldownClock::DefaultTouchCooldownMs)};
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
