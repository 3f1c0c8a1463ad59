/*
 * Gives each FidoNativeError its member name as text by indexing a table kept in the enum's order.
 */
#include "native/FidoNativeError.h"

#include <array>

namespace VeyraKeyManager::Native::Interop {

std::string_view FidoNativeErrorName(FidoNativeError kind) noexcept {
    // The entries must stay in the enum's order because the value is the index: PinBlocked = 4
    // picks the fifth name.
    static constexpr std::array<std::string_view, 24> names = {
        "Ok",
        "DeviceDisconnected",
        "InternalError",
        "PinInvalid",
        "PinBlocked",
        "PinNotSet",
        "PinRequired",
        "PinAuthBlocked",
        "PinPolicyViolation",
        "PinTokenExpired",
        "NotAllowed",
        "ActionTimeout",
        "Cancelled",
        "Unsupported",
        "NoCredentials",
        "NotFound",
        "InvalidCredential",
        "KeyStoreFull",
        "CredentialExcluded",
        "UvBlocked",
        "UvInvalid",
        "KestuKeyBlocked",
        "KestuKeyUnconfirmed",
        "Unknown",
    };
    const auto index = static_cast<int32_t>(kind);
    // A cast value such as -1 or 24 falls outside the 24 entries and gives "Unknown" instead of
    // reading past the array.
    if (index < 0 || index >= static_cast<int32_t>(names.size())) return "Unknown";
    return names[static_cast<size_t>(index)];
}

}  // namespace VeyraKeyManager::Native::Interop
