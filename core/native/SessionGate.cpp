#include "native/SessionGate.h"

#include <chrono>

namespace VeyraKeyManager::Native {

SessionGate& SessionGate::Shared() {
    static SessionGate gate;
    return gate;
}

bool SessionGate::TryAcquire(int32_t timeoutMs) {
    std::unique_lock lock(mutex_);
    if (timeoutMs < 0) {
        freed_.wait(lock, [this] { return !held_; });
    } else {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        if (!freed_.wait_until(lock, deadline, [this] { return !held_; })) return false;
    }
    held_ = true;
    return true;
}

void SessionGate::Release() noexcept {
    {
        std::lock_guard lock(mutex_);
        held_ = false;
    }
    freed_.notify_one();
}

bool SessionGate::IsHeld() const {
    std::lock_guard lock(mutex_);
    return held_;
}

}  // namespace VeyraKeyManager::Native
