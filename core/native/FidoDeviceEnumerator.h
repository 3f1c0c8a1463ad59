// Lists the authenticators in libfido2's device manifest without opening any of them. Takes
// neither the session gate nor the cool-down, so it may run while a session is open.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "native/DeviceEntry.h"

namespace VeyraKeyManager::Native {

class FidoDeviceEnumerator {
public:
    FidoDeviceEnumerator() = delete;

    // In manifest order, at most 64 entries. Paths of hidraw nodes carry the identity of their
    // attachment (see HidrawAttachment.h); a node whose attachment sysfs does not give, or whose
    // attachment names other USB ids than the manifest's row (a key swapped on the node between
    // the two reads), is left out. Only a failure of the very first libfido2 call (e.g. libfido2
    // not loaded) reaches the caller; every later failure gives an empty list.
    static std::vector<DeviceEntry> EnumerateDevicePaths();

    // Whether libfido2's manifest lists a device at this path of libfido2's (no attachment
    // identity); nothing when the manifest cannot be read. Never fails.
    static std::optional<bool> ListsPath(const std::string& fido2Path) noexcept;
};

}  // namespace VeyraKeyManager::Native
