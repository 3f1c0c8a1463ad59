// What a key offers, as the device listing reports it.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>

namespace VeyraKeyManager::Core::Models {

struct DeviceCapabilities {
    bool SupportsCredman = false;
    bool SupportsPin = false;
    bool HasPin = false;
    std::int32_t MaxPinLength = 0;
    std::int32_t MinPinLength = 0;
    std::optional<std::int64_t> ExistingCredentials;   // never known to the device listing
    std::optional<std::int64_t> RemainingCredentials;  // room left for resident credentials
    std::string CtapVersion;
    bool SupportsBiometrics = false;

    bool operator==(const DeviceCapabilities&) const = default;
};

// For diagnostics, in the records' text form (services/RecordText.h); GoogleTest prints them so.
std::ostream& operator<<(std::ostream& out, const DeviceCapabilities& value);

}  // namespace VeyraKeyManager::Core::Models
