// Process-wide record of Kestu verdicts by device path, so that the device list does
// not probe a key again on every poll. Only verdicts are kept: a probe that could not decide
// (Unconfirmed) is none, so a key whose probes have not decided stays without an entry and is
// probed again. Paths compare without regard to case. An entry leaves only through Prune. A bare hidraw node
// names whichever key is on it when it is opened, so no verdict is recorded or found under one: each use
// judges the key on the node then.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/KestuKeyStatus.h"

namespace VeyraKeyManager::Core::Kestu {

class KestuKeyRegistry {
public:
    KestuKeyRegistry() = delete;

    static std::optional<KestuKeyStatus> Get(std::string_view path);
    // Records KestuKey or NotKestuKey; Unconfirmed leaves the entry as it was.
    static void Set(std::string_view path, KestuKeyStatus status);
    // Removes the entry of every path that is not among the live paths.
    static void Prune(const std::vector<std::string>& livePaths);

    // Empties the registry; for tests that need a clean process state.
    static void ClearForTesting();
};

}  // namespace VeyraKeyManager::Core::Kestu
