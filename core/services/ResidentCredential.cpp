/*
 * Renders the credential and user ids as upper-case hexadecimal through TextRules::ToUpperHex, so
 * {0xA1, 0xB2} becomes "A1B2".
 */
#include "services/ResidentCredential.h"

#include "services/TextRules.h"

namespace VeyraKeyManager::Core::Models {

std::string ResidentCredential::CredentialIdHex() const {
    return TextRules::ToUpperHex(CredentialId);
}

std::string ResidentCredential::UserIdHex() const {
    return TextRules::ToUpperHex(UserId);
}

}  // namespace VeyraKeyManager::Core::Models
