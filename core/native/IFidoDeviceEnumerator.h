// Lists the attached authenticators without opening any of them.
#pragma once

#include <vector>

#include "native/DeviceEntry.h"

namespace VeyraKeyManager::Native {

class IFidoDeviceEnumerator {
public:
    virtual ~IFidoDeviceEnumerator() = default;

    virtual std::vector<DeviceEntry> EnumerateDevicePaths() = 0;
};

}  // namespace VeyraKeyManager::Native
