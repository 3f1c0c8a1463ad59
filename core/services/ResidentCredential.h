// One resident credential (passkey) of a key.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace VeyraKeyManager::Core::Models {

struct ResidentCredential {
    std::vector<std::uint8_t> CredentialId;
    std::string RpId;  // the relying party the credential was listed for
    std::optional<std::string> UserName;
    std::optional<std::string> DisplayName;
    std::vector<std::uint8_t> UserId;

    // Upper-case hexadecimal, two digits per byte, no separators.
    std::string CredentialIdHex() const;
    std::string UserIdHex() const;

    bool operator==(const ResidentCredential&) const = default;
};

// For diagnostics, in the records' text form (services/RecordText.h); GoogleTest prints them so.
std::ostream& operator<<(std::ostream& out, const ResidentCredential& value);

}  // namespace VeyraKeyManager::Core::Models
