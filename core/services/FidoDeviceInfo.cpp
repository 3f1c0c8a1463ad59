/*
 * Picks a key's label: the product name, or the path when that is blank.
 */
#include "services/FidoDeviceInfo.h"

#include "services/TextRules.h"

namespace VeyraKeyManager::Core::Models {

std::string FidoDeviceInfo::DisplayName() const {
    return TextRules::IsBlank(ProductName) ? Path : ProductName;
}

}  // namespace VeyraKeyManager::Core::Models
