// One authenticator of a device list.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

#include "services/DeviceCapabilities.h"

namespace VeyraKeyManager::Core::Models {

struct FidoDeviceInfo {
    std::string Path;  // the key's identity in every later call
    std::string ProductName;
    std::string Manufacturer;
    std::int16_t VendorId = 0;  // ids of 0x8000 and more are held as negative numbers
    std::int16_t ProductId = 0;
    bool IsFido2 = false;
    DeviceCapabilities Capabilities;
    // A Kestu candidate whose verdict is not known yet (never probed, or no probe decided): a
    // manifest row, or a listing's row of a candidate it could not check (also ProbePending).
    bool KestuPending = false;
    // The key itself was not probed: the row is what its attachment tells, with default
    // capabilities (every manifest row; a listing's row of a key it could not probe yet).
    bool ProbePending = false;

    // The product name, or the path when the product name is empty or only white space.
    std::string DisplayName() const;

    bool operator==(const FidoDeviceInfo&) const = default;
};

// For diagnostics, in the records' text form (services/RecordText.h); GoogleTest prints them so.
std::ostream& operator<<(std::ostream& out, const FidoDeviceInfo& value);

}  // namespace VeyraKeyManager::Core::Models
