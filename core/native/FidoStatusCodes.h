// Status codes: libfido2's own failures (negative, as its header fido/err.h has them) and the
// codes the core produces on top of libfido2's and the authenticator's.
#pragma once

#include <cstdint>

namespace VeyraKeyManager::Native::FidoStatusCodes {

inline constexpr int32_t Ok = 0;

// libfido2's failures of the transport: nothing could be sent, nothing (or nothing readable)
// came back -- a key that was pulled out or does not answer.
inline constexpr int32_t Fido2Tx = -1;
inline constexpr int32_t Fido2Rx = -2;
inline constexpr int32_t Fido2RxNotCbor = -3;
inline constexpr int32_t Fido2RxInvalidCbor = -4;
// libfido2's internal failure; also its answer for a node that cannot be opened.
inline constexpr int32_t Fido2Internal = -9;
// libfido2's "not found".
inline constexpr int32_t Fido2NotFound = -10;

// Whether libfido2 gave up on the transport (-1 to -4).
[[nodiscard]] constexpr bool IsFido2TransportFailure(int32_t code) noexcept {
    return code <= Fido2Tx && code >= Fido2RxInvalidCbor;
}

// libfido2 returned no object: its own reading of a failed allocation.
inline constexpr int32_t NoObject = Fido2Internal;
// An argument refused before libfido2 was asked (an empty credential id): libfido2's own answer.
inline constexpr int32_t InvalidArgument = -7;
// The session gate was not obtained in time, or libfido2 returned no assertion object.
inline constexpr int32_t Internal = 9;
// The operation was cancelled through its cancellation token.
inline constexpr int32_t Cancelled = 0x2D;
// The user did not touch the key in time (also transport failures folded into it).
inline constexpr int32_t ActionTimeout = 0x3A;

}  // namespace VeyraKeyManager::Native::FidoStatusCodes
