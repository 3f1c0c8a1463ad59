// One resident (discoverable) credential as credential management lists it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace VeyraKeyManager::Native {

struct RkData {
    std::vector<uint8_t> CredId;             // empty when libfido2 gives none
    std::vector<uint8_t> UserId;             // empty when libfido2 gives none
    std::optional<std::string> UserName;     // UTF-8
    std::optional<std::string> DisplayName;  // UTF-8

    bool operator==(const RkData&) const = default;
};

}  // namespace VeyraKeyManager::Native
