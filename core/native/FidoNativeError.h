// The 24 error kinds a status code maps to. The member names travel to the application
// as the "ErrorCode" text of result documents, so they must not change.
#pragma once

#include <cstdint>
#include <string_view>

namespace VeyraKeyManager::Native::Interop {

enum class FidoNativeError : int32_t {
    Ok = 0,
    DeviceDisconnected = 1,
    InternalError = 2,
    PinInvalid = 3,
    PinBlocked = 4,
    PinNotSet = 5,
    PinRequired = 6,
    PinAuthBlocked = 7,
    PinPolicyViolation = 8,
    PinTokenExpired = 9,
    NotAllowed = 10,
    ActionTimeout = 11,
    Cancelled = 12,
    Unsupported = 13,
    NoCredentials = 14,
    NotFound = 15,
    InvalidCredential = 16,
    KeyStoreFull = 17,
    CredentialExcluded = 18,
    UvBlocked = 19,
    UvInvalid = 20,
    KestuKeyBlocked = 21,
    KestuKeyUnconfirmed = 22,
    Unknown = 23,
};

// The member name of a kind ("PinInvalid"); "Unknown" for a value outside 0..23.
std::string_view FidoNativeErrorName(FidoNativeError kind) noexcept;

}  // namespace VeyraKeyManager::Native::Interop
