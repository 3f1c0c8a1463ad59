// One authenticator of libfido2's device manifest.
#pragma once

#include <cstdint>
#include <string>

namespace VeyraKeyManager::Native {

struct DeviceEntry {
    std::string Path;  // empty when libfido2 gives none
    std::string ProductName = "Unknown Device";
    std::string Manufacturer;  // empty when libfido2 gives none
    int16_t VendorId = 0;      // USB ids reinterpreted as signed
    int16_t ProductId = 0;
    std::string PortPath;      // the USB device's place ("1-2.3"); empty when unknown or not USB
    std::string SerialNumber;  // the USB device's serial number; empty when it has none

    bool operator==(const DeviceEntry&) const = default;
};

}  // namespace VeyraKeyManager::Native
