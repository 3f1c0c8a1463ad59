/*
 * Implements a one-holder gate with a mutex, a flag and a condition variable: TryAcquire waits
 * until the flag is clear and then sets it, Release clears it and wakes one waiter, and a counter
 * records timed waits that ran out. A caller that got true must call Release exactly once.
 */
#include "native/SessionGate.h"

#include <chrono>

#include "native/ProcessLifetime.h"

namespace VeyraKeyManager::Native {

SessionGate& SessionGate::Shared() {
    // Never destroyed: threads still queued on it when the program ends must not hold up exit.
    static ProcessLifetime<SessionGate> gate;
    return gate.get();
}

bool SessionGate::TryAcquire(int32_t timeoutMs) {
    std::unique_lock lock(mutex_);
    if (timeoutMs < 0) {
        freed_.wait(lock, [this] { return !held_; });
    } else {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        if (!freed_.wait_until(lock, deadline, [this] { return !held_; })) {
            // A time-out of 0 is a bare try, so its failure is not counted.
            if (timeoutMs > 0) ++waitsGivenUp_;
            return false;
        }
    }
    held_ = true;
    return true;
}

void SessionGate::Release() noexcept {
    {
        std::lock_guard lock(mutex_);
        held_ = false;
    }
    // Notifying after the lock is dropped lets the woken thread take the mutex at once; waking one
    // waiter is enough because only one can hold the gate.
    freed_.notify_one();
}

uint64_t SessionGate::WaitsGivenUp() const {
    std::lock_guard lock(mutex_);
    return waitsGivenUp_;
}

bool SessionGate::IsHeld() const {
    std::lock_guard lock(mutex_);
    return held_;
}

}  // namespace VeyraKeyManager::Native
