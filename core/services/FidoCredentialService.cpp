/*
 * Implements credential management on top of a session. Each Async method copies the service and
 * moves its arguments into a lambda, which AsyncRunner runs on a thread of its own. The lambda
 * calls the matching Do method. Every Do method goes through WithSession, which opens a session
 * from the factory, refuses keys without credential management and keys with a PIN when none was
 * given, and then issues the session's commands. A non-zero status becomes a failed FidoResult.
 * The PIN pointer is captured as is, never copied, so the caller must keep it alive.
 */
#include "services/FidoCredentialService.h"

#include <optional>

#include "native/FidoErrorMapper.h"
#include "native/FidoException.h"
#include "services/AsyncRunner.h"

namespace VeyraKeyManager::Core::Services {

using Models::CredentialMetadata;
using Models::CredentialOverview;
using Models::RelyingParty;
using Models::ResidentCredential;
using Native::IFidoDeviceSession;
using Native::Interop::FidoErrorMapper;
using Native::Interop::FidoNativeError;
using Native::Security::SecurePin;
using Results::FidoResult;
using CredentialList = FidoCredentialService::CredentialList;

namespace {

// Handed to Open as the wait limit; -1 asks for no limit, which is why AsyncRunner gives each body
// its own thread.
constexpr std::int32_t kWaitWithoutLimit = -1;
constexpr std::int32_t kPinRequired = 0x36;
constexpr std::int32_t kUnsupportedOption = 0x2B;

// A null pointer and an empty or disposed PIN all count as no PIN.
bool IsMissing(const SecurePin* pin) {
    return pin == nullptr || pin->IsEmpty();
}

// The frame every operation shares: open a session without a gate limit, refuse a key
// without credential management (asking it would spend a PIN retry on a wrong PIN, and it
// refuses the command in a way that reads as a time-out), refuse a key with a PIN when no
// PIN was given, run the body, turn every failure into a result. The session is disposed on
// every path.
template <typename Result, typename Body>
Result WithSession(const std::shared_ptr<Native::IFidoDeviceSessionFactory>& factory, const std::string& path,
                   const SecurePin* pin, Body body) noexcept {
    try {
        // The unique_ptr disposes of the session on every return and on every throw out of the
        // body.
        const std::unique_ptr<IFidoDeviceSession> session = factory->Open(path, kWaitWithoutLimit);
        // Checked before the PIN test, so a key without credential management is refused as
        // unsupported even when it has a PIN and none was given. Both refusals happen before any
        // command is sent to the key.
        if (!session->SupportsCredman()) return Result::Fail(kUnsupportedOption);
        if (session->HasPin() && IsMissing(pin)) return Result::Fail(kPinRequired);
        return body(*session);
    } catch (const Native::FidoException& e) {
        // Keeps the key's status code and detail; any other exception is carried in the result, so
        // this function never throws.
        return Result::Fail(e.NativeCode(), e.TechnicalDetail());
    } catch (...) {
        return Result::Fail(std::current_exception());
    }
}

// Metadata failures that end the overview; every other failure only leaves the counts out.
bool IsFatalMetadataFailure(FidoNativeError kind) {
    switch (kind) {
        case FidoNativeError::DeviceDisconnected:
        case FidoNativeError::PinInvalid:
        case FidoNativeError::PinBlocked:
        case FidoNativeError::PinNotSet:
        case FidoNativeError::PinRequired:
        case FidoNativeError::PinAuthBlocked:
        case FidoNativeError::PinTokenExpired:
            return true;
        default:
            return false;
    }
}

// Moves each credential's fields out of rks, so rks must not be used afterwards. rpId is copied
// into every entry.
void AppendCredentials(CredentialList& list, std::vector<Native::RkData>&& rks, const std::string& rpId) {
    // No exact reserve here: called once per relying party, it would reallocate the whole
    // list every time and make listing many relying parties quadratic.
    for (Native::RkData& rk : rks) {
        list.push_back(ResidentCredential{std::move(rk.CredId), rpId, std::move(rk.UserName),
                                          std::move(rk.DisplayName), std::move(rk.UserId)});
    }
}

}  // namespace

FidoCredentialService::FidoCredentialService(std::shared_ptr<ILogger> logger,
                                             std::shared_ptr<Native::IFidoDeviceSessionFactory> factory)
    : logger_(NullLogger::Or(std::move(logger))), factory_(std::move(factory)) {}

std::future<FidoResult<CredentialOverview>> FidoCredentialService::GetOverviewAsync(
    std::string path, const SecurePin* pin, std::stop_token token) const {
    // self is a copy holding only the two shared pointers, so the body does not depend on this
    // service object outliving the call.
    return AsyncRunner::Run(
        token, [self = *this, path = std::move(path), pin] { return self.DoGetOverview(path, pin); });
}

std::future<FidoResult<CredentialList>> FidoCredentialService::GetCredentialsAsync(
    std::string path, std::string rpId, const SecurePin* pin, std::stop_token token) const {
    return AsyncRunner::Run(token, [self = *this, path = std::move(path), rpId = std::move(rpId), pin] {
        return self.DoGetCredentials(path, rpId, pin);
    });
}

std::future<FidoResult<CredentialList>> FidoCredentialService::GetAllCredentialsAsync(
    std::string path, std::vector<std::string> rpIds, const SecurePin* pin, std::stop_token token) const {
    return AsyncRunner::Run(token, [self = *this, path = std::move(path), rpIds = std::move(rpIds), pin] {
        return self.DoGetAllCredentials(path, rpIds, pin);
    });
}

std::future<FidoResult<>> FidoCredentialService::DeleteCredentialAsync(std::string path,
                                                                       std::vector<std::uint8_t> credentialId,
                                                                       const SecurePin* pin,
                                                                       std::stop_token token) const {
    return AsyncRunner::Run(
        token, [self = *this, path = std::move(path), credentialId = std::move(credentialId), pin] {
            return self.DoDeleteCredential(path, credentialId, pin);
        });
}

std::future<FidoResult<>> FidoCredentialService::RenameCredentialAsync(std::string path,
                                                                       ResidentCredential credential,
                                                                       std::string newDisplayName,
                                                                       const SecurePin* pin,
                                                                       std::stop_token token) const {
    return AsyncRunner::Run(token, [self = *this, path = std::move(path), credential = std::move(credential),
                                    newDisplayName = std::move(newDisplayName), pin] {
        return self.DoRenameCredential(path, credential, newDisplayName, pin);
    });
}

FidoResult<CredentialOverview> FidoCredentialService::DoGetOverview(const std::string& path,
                                                                    const SecurePin* pin) const noexcept {
    using Result = FidoResult<CredentialOverview>;
    return WithSession<Result>(factory_, path, pin, [pin](IFidoDeviceSession& session) {
        std::int64_t existing = 0;
        // Both values are read only when the call returns 0.
        std::int64_t remaining = -1;
        std::optional<CredentialMetadata> metadata;
        const std::int32_t metadataRc = session.GetCredmanMetadata(pin, existing, remaining);
        if (metadataRc == 0) {
            metadata = CredentialMetadata{existing, remaining};
        } else if (IsFatalMetadataFailure(FidoErrorMapper::ToNativeError(metadataRc))) {
            return Result::Fail(metadataRc);
        }

        auto [rps, rpsRc] = session.EnumerateRps(pin);
        // A failed enumeration fails the whole overview, even when the counts were read.
        if (rpsRc != 0) return Result::Fail(rpsRc);

        // Relying parties keep the order the key returned them in.
        CredentialOverview overview{metadata, {}};
        overview.RelyingParties.reserve(rps.size());
        for (auto& [id, name] : rps)
            overview.RelyingParties.push_back(RelyingParty{std::move(id), std::move(name)});
        return Result::Success(std::move(overview));
    });
}

FidoResult<CredentialList> FidoCredentialService::DoGetCredentials(const std::string& path,
                                                                   const std::string& rpId,
                                                                   const SecurePin* pin) const noexcept {
    using Result = FidoResult<CredentialList>;
    return WithSession<Result>(factory_, path, pin, [&rpId, pin](IFidoDeviceSession& session) {
        auto [rks, rc] = session.EnumerateRks(rpId, pin);
        if (rc != 0) return Result::Fail(rc);
        CredentialList list;
        // Every credential gets the requested rpId as its relying party.
        AppendCredentials(list, std::move(rks), rpId);
        return Result::Success(std::move(list));
    });
}

FidoResult<CredentialList> FidoCredentialService::DoGetAllCredentials(const std::string& path,
                                                                      const std::vector<std::string>& rpIds,
                                                                      const SecurePin* pin) const noexcept {
    using Result = FidoResult<CredentialList>;
    return WithSession<Result>(factory_, path, pin, [&rpIds, pin](IFidoDeviceSession& session) {
        CredentialList list;
        // Uses one session for every relying party, and results follow the order of rpIds. The
        // first failure discards everything gathered so far. An empty rpIds still opens a session
        // and runs the checks, then returns an empty list.
        for (const std::string& rpId : rpIds) {
            auto [rks, rc] = session.EnumerateRks(rpId, pin);
            if (rc != 0) return Result::Fail(rc);
            AppendCredentials(list, std::move(rks), rpId);
        }
        return Result::Success(std::move(list));
    });
}

FidoResult<> FidoCredentialService::DoDeleteCredential(const std::string& path,
                                                       const std::vector<std::uint8_t>& credentialId,
                                                       const SecurePin* pin) const noexcept {
    return WithSession<FidoResult<>>(factory_, path, pin, [&credentialId, pin](IFidoDeviceSession& session) {
        const std::int32_t rc = session.DeleteCredential(credentialId, pin);
        // Any non-zero status from the key becomes the failure code as it is.
        return rc == 0 ? FidoResult<>::Success() : FidoResult<>::Fail(rc);
    });
}

FidoResult<> FidoCredentialService::DoRenameCredential(const std::string& path,
                                                       const ResidentCredential& credential,
                                                       const std::string& newDisplayName,
                                                       const SecurePin* pin) const noexcept {
    return WithSession<FidoResult<>>(factory_, path, pin, [&](IFidoDeviceSession& session) {
        // Sends the stored id, user id and user name together with the new display name. The
        // credential's old display name and its relying party are not sent.
        const std::int32_t rc = session.RenameCredential(credential.CredentialId, credential.UserId,
                                                         credential.UserName, newDisplayName, pin);
        return rc == 0 ? FidoResult<>::Success() : FidoResult<>::Fail(rc);
    });
}

}  // namespace VeyraKeyManager::Core::Services
