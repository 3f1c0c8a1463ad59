// One relying party that holds resident credentials on a key.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>

namespace VeyraKeyManager::Core::Models {

struct RelyingParty {
    std::string Id;
    std::optional<std::string> Name;  // as stored on the key

    // The bare id when the name is missing or blank, else "Name (Id)".
    std::string Display() const;

    bool operator==(const RelyingParty&) const = default;
};

// For diagnostics, in the records' text form (services/RecordText.h); GoogleTest prints them so.
std::ostream& operator<<(std::ostream& out, const RelyingParty& value);

}  // namespace VeyraKeyManager::Core::Models
