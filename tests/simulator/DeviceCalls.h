// Helpers shared by the simulated libfido2 calls that talk to a key.
#pragma once

#include <optional>
#include <string>

#include "SimulatorState.h"

namespace vksim {

// Path used in the call log for a handle (its key's path once opened).
const std::string* logPath(const State& s, const fido_dev* dev);

// 0 when the handle is known, open and its key is plugged in (since the handle was opened);
// FIDO_ERR_INVALID_ARGUMENT for an unknown handle; FIDO_ERR_TX when nothing can be sent.
int reach(const State& s, const fido_dev* dev);

bool reachable(const fido_dev* dev);

enum class PressWait { Pressed, Cancelled, Unplugged, HostTimeout, KeyTimeout };

// Waits (releasing the lock) until the key is pressed, the handle's request is cancelled, the key
// is unplugged, the host deadline passes or the key gives up by itself.
PressWait waitForPress(State& s, Lock& lock, fido_dev* dev, Clock::time_point started,
                       std::optional<Clock::time_point> hostDeadline);

// Host deadline of a blocking call from the handle's I/O time-out.
std::optional<Clock::time_point> hostDeadline(const fido_dev* dev);

// Status of a blocking call that ended without a press.
int statusOf(PressWait end, const Key& key);

// Checks a PIN against the key the way clientPIN does (retries, three-in-a-row block).
int verifyPin(Key& key, const char* candidate);

// Whether a new PIN meets the key's length rules (code points, as the key counts them).
bool meetsPinPolicy(const Key& key, const char* pin);

// Length check libfido2 makes before a new PIN leaves the host.
bool fitsPinPadding(const char* pin);

std::string pinFact(const char* name, const char* pin);

}  // namespace vksim
