// One assertion returned by the authenticator; each field is empty when libfido2 gives none.
#pragma once

#include <cstdint>
#include <vector>

namespace VeyraKeyManager::Native {

struct AssertionResult {
    std::vector<uint8_t> CredentialId;
    std::vector<uint8_t> UserId;
    std::vector<uint8_t> SignatureDer;
    std::vector<uint8_t> AuthDataRaw;

    bool operator==(const AssertionResult&) const = default;
};

}  // namespace VeyraKeyManager::Native
