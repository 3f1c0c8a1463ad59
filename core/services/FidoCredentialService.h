// Resident credentials (passkeys) through credential management: the overview of a
// key, the credentials of one or several relying parties, deletion and renaming.
// A PIN holder may be null (no PIN); it is only passed on to the session, and the
// caller keeps it alive until the future has completed.
#pragma once

#include <cstdint>
#include <future>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "native/IFidoDeviceSessionFactory.h"
#include "native/SecurePin.h"
#include "services/CredentialOverview.h"
#include "services/FidoResult.h"
#include "services/Logger.h"
#include "services/ResidentCredential.h"

namespace VeyraKeyManager::Core::Services {

// Holds only a logger and a session factory, both shared, so copying the service into each
// operation's thread is cheap. The Async methods return a future from AsyncRunner. Like any future
// made by std::async, its destructor waits for the body, so discarding it blocks.
class FidoCredentialService {
public:
    using CredentialList = std::vector<Models::ResidentCredential>;

    // The logger goes through NullLogger::Or; the factory opens the session of every operation.
    FidoCredentialService(std::shared_ptr<ILogger> logger,
                          std::shared_ptr<Native::IFidoDeviceSessionFactory> factory);

    // The token is checked only before the body starts; a cancellation after that does not
    // interrupt the session. A key without credential management is refused before any command.
    std::future<Results::FidoResult<Models::CredentialOverview>> GetOverviewAsync(
        std::string path, const Native::Security::SecurePin* pin, std::stop_token token = {}) const;
    // The rpId is copied into every returned credential.
    std::future<Results::FidoResult<CredentialList>> GetCredentialsAsync(
        std::string path, std::string rpId, const Native::Security::SecurePin* pin,
        std::stop_token token = {}) const;
    // Runs all relying parties in one session. The first failing relying party fails the whole
    // call.
    std::future<Results::FidoResult<CredentialList>> GetAllCredentialsAsync(
        std::string path, std::vector<std::string> rpIds, const Native::Security::SecurePin* pin,
        std::stop_token token = {}) const;
    std::future<Results::FidoResult<>> DeleteCredentialAsync(std::string path,
                                                             std::vector<std::uint8_t> credentialId,
                                                             const Native::Security::SecurePin* pin,
                                                             std::stop_token token = {}) const;
    // Only the credential's id, user id and user name are used, together with newDisplayName.
    std::future<Results::FidoResult<>> RenameCredentialAsync(std::string path,
                                                             Models::ResidentCredential credential,
                                                             std::string newDisplayName,
                                                             const Native::Security::SecurePin* pin,
                                                             std::stop_token token = {}) const;

    // The synchronous bodies; they never throw.
    Results::FidoResult<Models::CredentialOverview> DoGetOverview(
        const std::string& path, const Native::Security::SecurePin* pin) const noexcept;
    // Blocks the calling thread for as long as the session gate wait lasts, which has no limit.
    Results::FidoResult<CredentialList> DoGetCredentials(
        const std::string& path, const std::string& rpId,
        const Native::Security::SecurePin* pin) const noexcept;
    Results::FidoResult<CredentialList> DoGetAllCredentials(
        const std::string& path, const std::vector<std::string>& rpIds,
        const Native::Security::SecurePin* pin) const noexcept;
    Results::FidoResult<> DoDeleteCredential(const std::string& path,
                                             const std::vector<std::uint8_t>& credentialId,
                                             const Native::Security::SecurePin* pin) const noexcept;
    Results::FidoResult<> DoRenameCredential(const std::string& path,
                                             const Models::ResidentCredential& credential,
                                             const std::string& newDisplayName,
                                             const Native::Security::SecurePin* pin) const noexcept;

private:
    // Stored but not read by the operations.
    std::shared_ptr<ILogger> logger_;
    // Opens a session for every operation; copies of the service share it.
    std::shared_ptr<Native::IFidoDeviceSessionFactory> factory_;
};

}  // namespace VeyraKeyManager::Core::Services
