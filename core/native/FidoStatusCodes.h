// Status codes: libfido2's own failures (negative, as its header fido/err.h has them) and the
// codes the core produces on top of libfido2's and the authenticator's.
#pragma once

#include <fido/err.h>

#include <cstdint>

namespace VeyraKeyManager::Native::FidoStatusCodes {

inline constexpr int32_t Ok = FIDO_OK;

// libfido2's failures of the transport: nothing could be sent, nothing (or nothing readable)
// came back -- a key that was pulled out or does not answer.
inline constexpr int32_t Fido2Tx = FIDO_ERR_TX;
inline constexpr int32_t Fido2Rx = FIDO_ERR_RX;
inline constexpr int32_t Fido2RxNotCbor = FIDO_ERR_RX_NOT_CBOR;
inline constexpr int32_t Fido2RxInvalidCbor = FIDO_ERR_RX_INVALID_CBOR;
// libfido2's internal failure; also its answer for a node it cannot open, and for any failure
// of the key agreement that starts every call with a PIN (a key pulled out among them).
inline constexpr int32_t Fido2Internal = FIDO_ERR_INTERNAL;
// libfido2's "not found".
inline constexpr int32_t Fido2NotFound = FIDO_ERR_NOTFOUND;

// Whether libfido2 gave up on the transport (-1 to -4).
[[nodiscard]] constexpr bool IsFido2TransportFailure(int32_t code) noexcept {
    return code <= Fido2Tx && code >= Fido2RxInvalidCbor;
}

// libfido2's statuses that a key which left during the call can give: a transport failure, or
// its internal failure when the key left during the key agreement that starts every call with a
// PIN.
[[nodiscard]] constexpr bool MayStandForLostKey(int32_t code) noexcept {
    return IsFido2TransportFailure(code) || code == Fido2Internal;
}

// A key that is still attached but whose call failed in the transport or in the key agreement.
// libfido2 cannot tell a key that serves another program's request on a channel of its own (it
// answers every other channel "busy", which libfido2 reads as a failed receive) from one that
// answers nothing; either way the key is not gone. The core's own codes, one for each of those
// libfido2 statuses, so that libfido2's status stays the technical detail.
inline constexpr int32_t NotAnsweringOffset = -0x100;
[[nodiscard]] constexpr bool IsNotAnswering(int32_t code) noexcept {
    const int64_t status = static_cast<int64_t>(code) - NotAnsweringOffset;
    return status >= Fido2Internal && status < 0 && MayStandForLostKey(static_cast<int32_t>(status));
}
// The answer of an attached key for libfido2's status: the not-answering code for a status that
// may stand for a lost key, any other status unchanged.
[[nodiscard]] constexpr int32_t NotAnswering(int32_t status) noexcept {
    return MayStandForLostKey(status) ? status + NotAnsweringOffset : status;
}
// libfido2's status behind a code: the status a not-answering code was made of, any other code
// itself.
[[nodiscard]] constexpr int32_t Libfido2Status(int32_t code) noexcept {
    return IsNotAnswering(code) ? code - NotAnsweringOffset : code;
}

// The CTAP1 statuses 1..4 a key sends at once (invalid command, parameter, length, sequence):
// the key is there and answered; nothing to wait out.
[[nodiscard]] constexpr bool IsCtap1Refusal(int32_t code) noexcept {
    return code >= FIDO_ERR_INVALID_COMMAND && code <= FIDO_ERR_INVALID_SEQ;
}

// The answer for a key that is no longer attached (gone before the call, or during it, whatever
// libfido2 made of that): nothing can be sent to it.
inline constexpr int32_t KeyGone = FIDO_ERR_TX;
// A key that another program holds: CTAP's "channel busy", which a key itself answers for a
// channel while it serves another.
inline constexpr int32_t KeyBusy = FIDO_ERR_CHANNEL_BUSY;
// libfido2 returned no object: its own reading of a failed allocation.
inline constexpr int32_t NoObject = FIDO_ERR_INTERNAL;
// An argument refused before libfido2 was asked (an empty credential id): libfido2's own answer.
inline constexpr int32_t InvalidArgument = FIDO_ERR_INVALID_ARGUMENT;
// The session gate was not obtained in time.
inline constexpr int32_t GateTimeout = 9;
// The operation was cancelled through its cancellation token.
inline constexpr int32_t Cancelled = FIDO_ERR_KEEPALIVE_CANCEL;
// The user did not touch the key in time (also receive failures folded into it).
inline constexpr int32_t ActionTimeout = FIDO_ERR_ACTION_TIMEOUT;

}  // namespace VeyraKeyManager::Native::FidoStatusCodes
