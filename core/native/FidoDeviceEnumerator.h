// Lists the authenticators in libfido2's device manifest without opening any of them. Takes
// neither the session gate nor the cool-down, so it may run while a session is open.
#pragma once

#include <vector>

#include "native/DeviceEntry.h"

namespace VeyraKeyManager::Native {

class FidoDeviceEnumerator {
public:
    FidoDeviceEnumerator() = delete;

    // In manifest order. Paths of hidraw nodes carry the identity of their attachment
    // (see HidrawAttachment.h)., at most 64 entries. Only a failure of the very first libfido2 call
    // (e.g. libfido2 not loaded) reaches the caller; every later failure gives an empty list.
    static std::vector<DeviceEntry> EnumerateDevicePaths();
};

}  // namespace VeyraKeyManager::Native
