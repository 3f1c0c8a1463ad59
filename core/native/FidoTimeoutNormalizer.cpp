/*
 * Turns libfido2 receive failures during a reset's presence wait into ActionTimeout.
 */
#include "native/FidoTimeoutNormalizer.h"

#include "native/FidoStatusCodes.h"

namespace VeyraKeyManager::Native {

int32_t FidoTimeoutNormalizer::NormalizeResetPresenceTimeout(int32_t code) noexcept {
    // Fido2Rx down to Fido2RxInvalidCbor only; Fido2Tx keeps its code.
    const bool receiveFailed =
        code <= FidoStatusCodes::Fido2Rx && code >= FidoStatusCodes::Fido2RxInvalidCbor;
    return receiveFailed ? FidoStatusCodes::ActionTimeout : code;
}

}  // namespace VeyraKeyManager::Native
