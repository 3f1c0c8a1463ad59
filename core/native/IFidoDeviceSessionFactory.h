// Opens device sessions.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "native/IFidoDeviceSession.h"

namespace VeyraKeyManager::Native {

class IFidoDeviceSessionFactory {
public:
    virtual ~IFidoDeviceSessionFactory() = default;

    // An open session, or throws as opening fails (FidoException with code 9 when the
    // session gate was not obtained within gateTimeoutMs; -1 waits without limit).
    virtual std::unique_ptr<IFidoDeviceSession> Open(const std::string& path, int32_t gateTimeoutMs) = 0;
};

}  // namespace VeyraKeyManager::Native
