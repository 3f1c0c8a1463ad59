// Sets a key's first PIN, changes an existing PIN and reads the PIN retries left.
// PIN holders are only passed on to the session: never read, copied, logged or
// disposed here. The caller keeps them alive until the future has completed.
#pragma once

#include <cstdint>
#include <future>
#include <memory>
#include <stop_token>
#include <string>

#include "native/IFidoDeviceSessionFactory.h"
#include "native/SecurePin.h"
#include "services/FidoResult.h"
#include "services/Logger.h"

namespace VeyraKeyManager::Core::Services {

class FidoPinService {
public:
    FidoPinService(std::shared_ptr<ILogger> logger,
                   std::shared_ptr<Native::IFidoDeviceSessionFactory> factory);

    std::future<Results::FidoResult<>> SetPinAsync(std::string path,
                                                   const Native::Security::SecurePin& newPin,
                                                   std::stop_token token = {}) const;
    // The current PIN comes before the new one.
    std::future<Results::FidoResult<>> ChangePinAsync(std::string path,
                                                      const Native::Security::SecurePin& currentPin,
                                                      const Native::Security::SecurePin& newPin,
                                                      std::stop_token token = {}) const;
    std::future<Results::FidoResult<std::int32_t>> GetRetryCountAsync(std::string path,
                                                                      std::stop_token token = {}) const;

    // The synchronous bodies; they never throw.
    Results::FidoResult<> DoSetOrChangePin(const std::string& path, const Native::Security::SecurePin& newPin,
                                           const Native::Security::SecurePin* currentPin) const noexcept;
    Results::FidoResult<std::int32_t> DoGetRetryCount(const std::string& path) const noexcept;

private:
    std::shared_ptr<ILogger> logger_;
    std::shared_ptr<Native::IFidoDeviceSessionFactory> factory_;
};

}  // namespace VeyraKeyManager::Core::Services
