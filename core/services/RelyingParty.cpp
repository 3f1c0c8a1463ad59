/*
 * Builds the relying party's display text from its stored name, falling back to the id alone.
 */
#include "services/RelyingParty.h"

#include "services/TextRules.h"

namespace VeyraKeyManager::Core::Models {

std::string RelyingParty::Display() const {
    if (TextRules::IsNullOrWhiteSpace(Name)) return Id;
    return *Name + " (" + Id + ")";
}

}  // namespace VeyraKeyManager::Core::Models
