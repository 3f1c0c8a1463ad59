// Status codes that the core produces on top of libfido2's and the authenticator's own.
#pragma once

#include <cstdint>

namespace VeyraKeyManager::Native::FidoStatusCodes {

inline constexpr int32_t Ok = 0;
// libfido2 returned no object, or an empty credential id was given.
inline constexpr int32_t GeneralFailure = -1;
// libfido2's "not found".
inline constexpr int32_t NotFound = -2;
// The session gate was not obtained in time, or libfido2 returned no assertion object.
inline constexpr int32_t Internal = 9;
// The operation was cancelled through its cancellation token.
inline constexpr int32_t Cancelled = 0x2D;
// The user did not touch the key in time (also transport failures folded into it).
inline constexpr int32_t ActionTimeout = 0x3A;

}  // namespace VeyraKeyManager::Native::FidoStatusCodes
