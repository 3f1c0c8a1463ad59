// Resident-credential counts of a key.
#pragma once

#include <cstdint>
#include <iosfwd>

namespace VeyraKeyManager::Core::Models {

struct CredentialMetadata {
    std::int64_t ExistingCount = 0;
    std::int64_t RemainingSlots = 0;

    bool operator==(const CredentialMetadata&) const = default;
};

// For diagnostics, in the records' text form (services/RecordText.h); GoogleTest prints them so.
std::ostream& operator<<(std::ostream& out, const CredentialMetadata& value);

}  // namespace VeyraKeyManager::Core::Models
