/*
 * Returns one CborInfo that every caller shares, held in a function-local static wrapper.
 */
#include "native/CborInfo.h"

#include "native/ProcessLifetime.h"

namespace VeyraKeyManager::Native {

const CborInfo& CborInfo::Default() {
    static ProcessLifetime<const CborInfo> instance;
    return instance.get();
}

}  // namespace VeyraKeyManager::Native
