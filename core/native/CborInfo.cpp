#include "native/CborInfo.h"

namespace VeyraKeyManager::Native {

const CborInfo& CborInfo::Default() {
    static const CborInfo instance{};
    return instance;
}

}  // namespace VeyraKeyManager::Native
