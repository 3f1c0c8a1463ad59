// The process-wide cool-down deadline that spaces out device access after failures and
// touches. Kept on the steady clock, so setting the system clock back cannot stretch it.
#pragma once

#include <cstdint>

namespace VeyraKeyManager::Native {

class CooldownClock {
public:
    CooldownClock() = delete;

    static constexpr int32_t DefaultFailureCooldownMs = 2500;
    static constexpr int32_t DefaultTouchCooldownMs = 500;
    // Deadline value meaning "no cool-down was ever set".
    static constexpr int64_t NoDeadline = INT64_MIN;

    // Milliseconds on the steady clock.
    static int64_t NowMs() noexcept;

    // Sets the deadline to now + durationMs: a plain assignment, so a shorter cool-down
    // replaces a longer one that is still pending.
    static void Set(int32_t durationMs) noexcept;
    // After a failed PIN/credential call or an unsafe status (2500 ms).
    static void SetAfterFailure() noexcept;
    // After a confirmed touch (500 ms).
    static void SetAfterTouch() noexcept;

    // The deadline in steady-clock milliseconds, or NoDeadline.
    static int64_t DeadlineMs() noexcept;
    // Whole milliseconds left until the deadline (0 when it has passed).
    static int64_t RemainingMs() noexcept;
    // Sleeps until the deadline read once at the start has passed.
    static void WaitUntilAllowed();

    // For tests: shorter cool-downs, and forgetting the deadline.
    static void SetDurationsForTesting(int32_t failureMs, int32_t touchMs) noexcept;
    static void ClearForTesting() noexcept;
    static int32_t FailureCooldownMs() noexcept;
    static int32_t TouchCooldownMs() noexcept;
};

}  // namespace VeyraKeyManager::Native
