// One open authenticator. Destroying the object disposes the session.
#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "native/AssertionRequest.h"
#include "native/AssertionResult.h"
#include "native/CborInfo.h"
#include "native/RkData.h"
#include "native/SecurePin.h"

namespace VeyraKeyManager::Native {

// A relying party: its id and its name (absent when the key gives none).
using RelyingPartyEntry = std::pair<std::string, std::optional<std::string>>;

class IFidoDeviceSession {
public:
    virtual ~IFidoDeviceSession() = default;

    // Ends the session; never fails; a second call does nothing.
    virtual void Dispose() noexcept = 0;

    // Capability flags; false once disposed.
    virtual bool IsFido2() = 0;
    virtual bool IsWinHello() = 0;
    virtual bool SupportsCredman() = 0;
    virtual bool SupportsPin() = 0;
    virtual bool HasPin() = 0;
    virtual bool SupportsUv() = 0;

    // What authenticatorGetInfo reports; nothing when it could not be read (libfido2 gave no
    // object, the key did not answer or is gone). Sets no cool-down.
    virtual std::optional<CborInfo> GetCborInfo() = 0;

    // PIN arguments: a null pointer (or an empty PIN) means "no PIN".
    [[nodiscard]] virtual int32_t SetPin(const Security::SecurePin& newPin,
                                         const Security::SecurePin* currentPin) = 0;
    [[nodiscard]] virtual int32_t GetRetryCount(int32_t& retries) = 0;
    [[nodiscard]] virtual int32_t GetCredmanMetadata(const Security::SecurePin* pin, int64_t& existing,
                                                     int64_t& remaining) = 0;
    virtual std::pair<std::vector<RelyingPartyEntry>, int32_t> EnumerateRps(
        const Security::SecurePin* pin) = 0;
    virtual std::pair<std::vector<RkData>, int32_t> EnumerateRks(const std::string& rpId,
                                                                 const Security::SecurePin* pin) = 0;
    [[nodiscard]] virtual int32_t DeleteCredential(const std::vector<uint8_t>& credentialId,
                                                   const Security::SecurePin* pin) = 0;
    [[nodiscard]] virtual int32_t RenameCredential(const std::vector<uint8_t>& credentialId,
                                                   const std::vector<uint8_t>& userId,
                                                   const std::optional<std::string>& userName,
                                                   const std::string& displayName,
                                                   const Security::SecurePin* pin) = 0;

    // Cancellable operations; a default-constructed std::stop_token never cancels.
    [[nodiscard]] virtual int32_t Reset(int32_t timeoutMs, std::stop_token token) = 0;
    // Asks the device to abandon its pending request; callable from any thread, never fails.
    virtual void CancelPending() noexcept = 0;
    [[nodiscard]] virtual int32_t WaitForTouch(int32_t timeoutMs, std::stop_token token) = 0;
    [[nodiscard]] virtual int32_t GetAssertion(const AssertionRequest& request,
                                               std::vector<AssertionResult>& results,
                                               std::stop_token token) = 0;
};

}  // namespace VeyraKeyManager::Native
