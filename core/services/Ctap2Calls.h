// Calls that need CTAP2 -- the PIN commands and the factory reset -- on a key that speaks only
// U2F, which has neither: it is not asked (it would leave the CTAP2 command unanswered, which
// reads as a key that does not answer, and a reset would first wait for a touch in vain), and the
// call is refused at once as a key refuses a command it does not know, with no cool-down.
#pragma once

#include <fido/err.h>

#include <cstdint>
#include <optional>
#include <utility>

#include "native/IFidoDeviceSession.h"

namespace VeyraKeyManager::Core::Services::Ctap2Calls {

// The refusal of a key that speaks only U2F; nothing for a key that speaks CTAP2.
[[nodiscard]] inline std::optional<std::int32_t> U2fOnlyRefusal(Native::IFidoDeviceSession& session) {
    if (session.IsFido2()) return std::nullopt;
    return FIDO_ERR_INVALID_COMMAND;
}

// The status of a CTAP2 call, or, without making it, the refusal of a key that speaks only U2F.
template <class Call>
[[nodiscard]] std::int32_t UnlessU2fOnly(Native::IFidoDeviceSession& session, Call&& call) {
    if (const std::optional<std::int32_t> refusal = U2fOnlyRefusal(session)) return *refusal;
    return std::forward<Call>(call)();
}

}  // namespace VeyraKeyManager::Core::Services::Ctap2Calls
