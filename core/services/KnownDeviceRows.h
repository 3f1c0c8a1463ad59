// Process-wide memory of the rows the full listing read from the keys themselves, by device
// path, so that a listing can still list a key whose probe cannot run at the moment (the
// session gate is held by a touch wait, a reset or a key that hangs; another program holds the
// key) instead of leaving it out. A path names one attachment, so a replugged key is a new
// entry; entries of keys that are no longer attached leave through Prune.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "services/FidoDeviceInfo.h"

namespace VeyraKeyManager::Core::Services {

class KnownDeviceRows {
public:
    KnownDeviceRows() = delete;

    static std::optional<Models::FidoDeviceInfo> Recall(const std::string& path);
    static void Remember(const Models::FidoDeviceInfo& row);
    // Forgets the row of every path that is not among the live paths.
    static void Prune(const std::vector<std::string>& livePaths);

    // Forgets every row; for tests that need a clean process state.
    static void ClearForTesting();
};

}  // namespace VeyraKeyManager::Core::Services
