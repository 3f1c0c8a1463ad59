#pragma once

#include <memory>

#include "native/IFidoDeviceEnumerator.h"
#include "native/IFidoDeviceSessionFactory.h"
#include "services/Logger.h"

namespace VeyraKeyManager::Exports {

// The process-wide objects behind the exported functions: the session factory handed to
// every service, the device enumerator for the listing and touch services, and the
// libfido2 error-text provider. Made once, by the first exported call, and never replaced.
class Exports {
public:
    Exports() = delete;

    // Makes the objects on the first call; a thread that arrives meanwhile waits. When the
    // set-up fails (out of memory) nothing is kept and the next call tries again.
    static void EnsureInitialized();

    static const std::shared_ptr<Native::IFidoDeviceSessionFactory>& Factory();
    static const std::shared_ptr<Native::IFidoDeviceEnumerator>& Enumerator();

    // A logger that drops every event, one per service object.
    static std::shared_ptr<Core::Services::ILogger> DiscardingLogger();
};

}  // namespace VeyraKeyManager::Exports
