/*
 * Hands listing straight to FidoDeviceEnumerator's static EnumerateDevicePaths and adds nothing of
 * its own.
 */
#include "native/MacFidoDeviceEnumeratorAdapter.h"

#include "native/FidoDeviceEnumerator.h"

namespace VeyraKeyManager::Native {

std::vector<DeviceEntry> MacFidoDeviceEnumeratorAdapter::EnumerateDevicePaths() {
    return FidoDeviceEnumerator::EnumerateDevicePaths();
}

}  // namespace VeyraKeyManager::Native
