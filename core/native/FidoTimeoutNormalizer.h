// Folds transport failures into the "user did not act in time" status.
#pragma once

#include <cstdint>

namespace VeyraKeyManager::Native {

class FidoTimeoutNormalizer {
public:
    FidoTimeoutNormalizer() = delete;

    // 1..4 become 0x3A; every other code is returned unchanged.
    [[nodiscard]] static int32_t NormalizePinAuthTimeout(int32_t code) noexcept;
    // -2 (libfido2: nothing received) and 1..4 become 0x3A; every other code is returned unchanged.
    [[nodiscard]] static int32_t NormalizeResetPresenceTimeout(int32_t code) noexcept;
};

}  // namespace VeyraKeyManager::Native
