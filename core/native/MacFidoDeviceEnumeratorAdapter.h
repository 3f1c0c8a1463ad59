// The libfido2-backed device enumerator behind IFidoDeviceEnumerator. Keeps no state.
#pragma once

#include "native/IFidoDeviceEnumerator.h"

namespace VeyraKeyManager::Native {

class MacFidoDeviceEnumeratorAdapter final : public IFidoDeviceEnumerator {
public:
    std::vector<DeviceEntry> EnumerateDevicePaths() override;
};

}  // namespace VeyraKeyManager::Native
