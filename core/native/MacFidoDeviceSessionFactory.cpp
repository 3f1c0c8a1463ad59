/*
 * Builds a new FidoDeviceSession for each Open call, passing the path and gate timeout through;
 * anything its constructor throws reaches the caller.
 */
#include "native/MacFidoDeviceSessionFactory.h"

#include "native/FidoDeviceSession.h"

namespace VeyraKeyManager::Native {

std::unique_ptr<IFidoDeviceSession> MacFidoDeviceSessionFactory::Open(const std::string& path,
                                                                      int32_t gateTimeoutMs) {
    return std::make_unique<FidoDeviceSession>(path, gateTimeoutMs);
}

}  // namespace VeyraKeyManager::Native
