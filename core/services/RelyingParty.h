// One relying party that holds resident credentials on a key.
#pragma once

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

}  // namespace VeyraKeyManager::Core::Models
