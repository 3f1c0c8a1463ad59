// The process-wide gate that admits one open device session at a time, for all keys together.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace VeyraKeyManager::Native {

class SessionGate {
public:
    SessionGate() = default;
    SessionGate(const SessionGate&) = delete;
    SessionGate& operator=(const SessionGate&) = delete;

    // The gate every device session shares.
    static SessionGate& Shared();

    // Takes the gate, waiting at most timeoutMs on the steady clock (negative: without limit).
    // Returns false when the wait ended without it.
    [[nodiscard]] bool TryAcquire(int32_t timeoutMs);
    void Release() noexcept;
    bool IsHeld() const;
    // How many waits (of a time-out above 0: a try without waiting is none) have ended without
    // the gate since the process started.
    uint64_t WaitsGivenUp() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable freed_;
    bool held_ = false;
    uint64_t waitsGivenUp_ = 0;
};

}  // namespace VeyraKeyManager::Native
