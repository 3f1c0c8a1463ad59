// Folds a receive that failed during a wait for the user's touch into the "user did not act in
// time" status.
#pragma once

#include <cstdint>

namespace VeyraKeyManager::Native {

class FidoTimeoutNormalizer {
public:
    FidoTimeoutNormalizer() = delete;

    // libfido2's receive failures (-2 nothing received, -3/-4 nothing readable) become 0x3A: on a
    // key that is still attached, a touch wait or a reset whose answer did not come in time is a
    // touch that did not come. Every other code is returned unchanged: a send that failed (-1),
    // which is also the answer for a key that is gone, and the CTAP1 statuses 1..4 a key sends
    // at once are no missed touch.
    [[nodiscard]] static int32_t NormalizeResetPresenceTimeout(int32_t code) noexcept;
};

}  // namespace VeyraKeyManager::Native
