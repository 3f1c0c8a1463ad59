/*
 * Helpers shared by the simulated libfido2 calls. They turn a handle into a name for the call log,
 * check that the handle still reaches its plugged-in key, turn the handle's I/O time-out into a
 * deadline, wait for a press on the shared condition variable, and check PINs while updating the
 * key's retry counters. Callers hold the state's mutex the whole time. Only waitForPress lets go
 * of it, while it blocks on s.changed. Each change it makes to the key's waiting count is followed
 * by notify_all, so other threads blocked on s.changed see it.
 */
#include "DeviceCalls.h"

#include <cstring>

namespace vksim {

namespace {
const std::string kUnknownHandle = "<unknown-handle>";
const std::string kClosedHandle = "<closed>";
}  // namespace

// The result points either at one of the two static placeholder strings or into the handle itself.
// A handle that s.devs does not know gets the unknown placeholder. A known handle whose path has
// been emptied gets the closed one.
const std::string* logPath(const State& s, const fido_dev* dev) {
    if (dev == nullptr || s.devs.count(dev) == 0) return &kUnknownHandle;
    if (dev->path.empty()) return &kClosedHandle;
    return &dev->path;
}

// Being present is not enough: the key's epoch must still equal the one stored on the handle. A
// key that came back after the handle was opened therefore stays unreachable through that handle.
bool reachable(const fido_dev* dev) {
    return dev->open && dev->key && dev->key->present && dev->key->epoch == dev->epoch;
}

int reach(const State& s, const fido_dev* dev) {
    if (dev == nullptr || s.devs.count(dev) == 0) return FIDO_ERR_INVALID_ARGUMENT;
    if (!reachable(dev)) return FIDO_ERR_TX;
    return FIDO_OK;
}

// A negative timeoutMs means no host deadline, so the wait can last forever. A timeoutMs of 0
// gives a deadline of now, so the wait ends as HostTimeout on its first pass unless a press is
// already latched or due.
std::optional<Clock::time_point> hostDeadline(const fido_dev* dev) {
    if (dev->timeoutMs < 0) return std::nullopt;
    return Clock::now() + std::chrono::milliseconds(dev->timeoutMs);
}

// Each pass checks the same order: unplug, then cancel, then a latched press, then auto touch,
// then the key's own time-out, then the host deadline. It sleeps until the earliest of the next
// scheduled press, auto touch, key time-out and host deadline, or with no bound when there is
// none. Any notify on s.changed wakes it to check again. The KeyPtr copy keeps the key alive
// during the wait.
PressWait waitForPress(State& s, Lock& lock, fido_dev* dev, Clock::time_point started,
                       std::optional<Clock::time_point> deadline) {
    KeyPtr key = dev->key;
    // The counter goes up and down only around the loop. The loop leaves only by break, so every
    // ending undoes the increment.
    ++key->waiting;
    s.changed.notify_all();
    PressWait end;
    for (;;) {
        if (!reachable(dev)) {
            end = PressWait::Unplugged;
            break;
        }
        if (dev->cancelRequested) {
            // Clearing the flag uses up the cancel, so the next wait on this handle does not end
            // at once.
            dev->cancelRequested = false;
            end = PressWait::Cancelled;
            break;
        }
        auto now = Clock::now();
        key->materializePresses(now);
        if (key->latchedPresses > 0) {
            // Each latched press satisfies exactly one wait.
            --key->latchedPresses;
            end = PressWait::Pressed;
            break;
        }
        std::optional<Clock::time_point> wake = key->nextScheduledPress();
        auto consider = [&wake](Clock::time_point t) {
            if (!wake || t < *wake) wake = t;
        };
        if (key->autoTouchMs >= 0) {
            // The time counts from started, not from now. With autoTouchMs 1500 and a start at T,
            // the wait ends Pressed at T+1500 ms. With autoTouchMs 0 it ends Pressed on the first
            // pass.
            auto t = started + std::chrono::milliseconds(key->autoTouchMs);
            if (now >= t) {
                end = PressWait::Pressed;
                break;
            }
            consider(t);
        }
        if (key->upTimeoutMs > 0) {
            auto t = started + std::chrono::milliseconds(key->upTimeoutMs);
            if (now >= t) {
                end = PressWait::KeyTimeout;
                break;
            }
            consider(t);
        }
        if (deadline) {
            if (now >= *deadline) {
                end = PressWait::HostTimeout;
                break;
            }
            consider(*deadline);
        }
        if (wake) {
            s.changed.wait_until(lock, *wake);
        } else {
            s.changed.wait(lock);
        }
    }
    --key->waiting;
    s.changed.notify_all();
    return end;
}

// Pressed gives FIDO_OK. Cancelled gives the keepalive-cancel status. KeyTimeout gives the status
// configured on the key. Unplugged and HostTimeout both give FIDO_ERR_RX.
int statusOf(PressWait end, const Key& key) {
    switch (end) {
        case PressWait::Pressed:
            return FIDO_OK;
        case PressWait::Cancelled:
            return FIDO_ERR_KEEPALIVE_CANCEL;
        case PressWait::KeyTimeout:
            return key.upTimeoutStatus;
        case PressWait::Unplugged:
        case PressWait::HostTimeout:
            break;
    }
    return FIDO_ERR_RX;
}

// The blocked states are checked before the PIN is compared, so even a correct PIN fails once
// retries reach 0 or authBlocked is set. A null candidate counts as a mismatch. Example with
// retries 5: three wrong PINs in a row give INVALID (4), INVALID (3), then AUTH_BLOCKED (2). A
// right PIN before the third mismatch restores retries and clears the run. Nothing here clears
// authBlocked.
int verifyPin(Key& key, const char* candidate) {
    if (!key.hasPin()) return FIDO_ERR_PIN_NOT_SET;
    if (key.retries <= 0) return FIDO_ERR_PIN_BLOCKED;
    if (key.authBlocked) return FIDO_ERR_PIN_AUTH_BLOCKED;
    if (candidate != nullptr && *key.pin == candidate) {
        key.retries = kMaxRetries;
        key.consecutiveMismatches = 0;
        return FIDO_OK;
    }
    --key.retries;
    ++key.consecutiveMismatches;
    if (key.retries <= 0) return FIDO_ERR_PIN_BLOCKED;
    if (key.consecutiveMismatches >= 3) {
        key.authBlocked = true;
        return FIDO_ERR_PIN_AUTH_BLOCKED;
    }
    return FIDO_ERR_PIN_INVALID;
}

bool meetsPinPolicy(const Key& key, const char* pin) {
    size_t codePoints = 0;
    // Each byte that is not a UTF-8 continuation byte (10xxxxxx) starts a new code point.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(pin); *p != 0; ++p) {
        if ((*p & 0xC0) != 0x80) ++codePoints;
    }
    // The minimum is counted in code points but the maximum in bytes. With both set to 6, "é12345"
    // has 6 code points and 7 bytes, so it passes the minimum and fails the maximum. A
    // maxPinLength of 0 or less means no maximum.
    if (codePoints < static_cast<size_t>(key.minPinLength)) return false;
    if (key.maxPinLength > 0 && std::strlen(pin) > static_cast<size_t>(key.maxPinLength)) return false;
    return true;
}

bool fitsPinPadding(const char* pin) {
    size_t length = std::strlen(pin);
    // Counts bytes, not code points, so a PIN of two 2-byte characters (4 bytes) passes.
    return length >= 4 && length <= 63;
}

std::string pinFact(const char* name, const char* pin) {
    // The log records only whether a PIN was passed, never its text.
    return std::string(name) + (pin == nullptr ? "=null" : "=set");
}

}  // namespace vksim
