// Opens libfido2-backed device sessions. Keeps no state.
#pragma once

#include "native/IFidoDeviceSessionFactory.h"

namespace VeyraKeyManager::Native {

class MacFidoDeviceSessionFactory final : public IFidoDeviceSessionFactory {
public:
    std::unique_ptr<IFidoDeviceSession> Open(const std::string& path, int32_t gateTimeoutMs) override;
};

}  // namespace VeyraKeyManager::Native
