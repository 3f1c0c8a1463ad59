#include "native/FidoTimeoutNormalizer.h"

#include "native/FidoStatusCodes.h"

namespace VeyraKeyManager::Native {

int32_t FidoTimeoutNormalizer::NormalizePinAuthTimeout(int32_t code) noexcept {
    return (code >= 1 && code <= 4) ? FidoStatusCodes::ActionTimeout : code;
}

int32_t FidoTimeoutNormalizer::NormalizeResetPresenceTimeout(int32_t code) noexcept {
    return (code == -2 || (code >= 1 && code <= 4)) ? FidoStatusCodes::ActionTimeout : code;
}

}  // namespace VeyraKeyManager::Native
