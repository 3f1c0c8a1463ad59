// The credential overview of a key: its counts, when the key reported them, and the
// relying parties that hold credentials, in the key's order.
#pragma once

#include <iosfwd>
#include <optional>
#include <vector>

#include "services/CredentialMetadata.h"
#include "services/RelyingParty.h"

namespace VeyraKeyManager::Core::Models {

struct CredentialOverview {
    std::optional<CredentialMetadata> Metadata;
    std::vector<RelyingParty> RelyingParties;

    bool operator==(const CredentialOverview&) const = default;
};

// For diagnostics, in the records' text form (services/RecordText.h); GoogleTest prints them so.
std::ostream& operator<<(std::ostream& out, const CredentialOverview& value);

}  // namespace VeyraKeyManager::Core::Models
