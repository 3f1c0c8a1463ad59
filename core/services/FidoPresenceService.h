// Proves that the user is at the key: waits for a touch before the application unlocks
// the key's screens. A Kestu key is refused without a touch.
#pragma once

#include <cstdint>
#include <future>
#include <memory>
#include <stop_token>
#include <string>

#include "native/IFidoDeviceEnumerator.h"
#include "native/IFidoDeviceSessionFactory.h"
#include "services/Logger.h"
#include "services/UnlockOutcome.h"

namespace VeyraKeyManager::Core::Services {

class FidoPresenceService {
public:
    FidoPresenceService(std::shared_ptr<ILogger> logger,
                        std::shared_ptr<Native::IFidoDeviceSessionFactory> factory,
                        std::shared_ptr<Native::IFidoDeviceEnumerator> enumerator);

    // Completes with the outcome, or with FidoOperationCancelled when the token is
    // cancelled before the session opens or during the Kestu probe.
    std::future<UnlockOutcome> VerifyTouchAsync(std::string path, std::int32_t timeoutMs,
                                                std::stop_token token = {}) const;

    // The synchronous body; throws only FidoOperationCancelled.
    UnlockOutcome DoVerify(const std::string& path, std::int32_t timeoutMs, std::stop_token token) const;

private:
    std::shared_ptr<ILogger> logger_;
    std::shared_ptr<Native::IFidoDeviceSessionFactory> factory_;
    std::shared_ptr<Native::IFidoDeviceEnumerator> enumerator_;
};

}  // namespace VeyraKeyManager::Core::Services
