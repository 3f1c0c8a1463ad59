// Resident-credential counts of a key.
#pragma once

#include <cstdint>

namespace VeyraKeyManager::Core::Models {

struct CredentialMetadata {
    std::int64_t ExistingCount = 0;
    std::int64_t RemainingSlots = 0;

    bool operator==(const CredentialMetadata&) const = default;
};

}  // namespace VeyraKeyManager::Core::Models
