#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "exports/BridgeRecords.h"
#include "native/SecurePin.h"
#include "services/CredentialOverview.h"
#include "services/FidoDeviceInfo.h"
#include "services/FidoResult.h"
#include "services/RelyingParty.h"
#include "services/ResidentCredential.h"

namespace VeyraKeyManager::Exports {

// Conversions at the boundary between C callers and the core: C arguments in, records and
// C strings out. Stateless; runs on the caller's thread.
class BridgeSupport {
public:
    BridgeSupport() = delete;

    // The text of a required argument (ill-formed UTF-8 read as U+FFFD); throws
    // ArgumentNullError naming the parameter when value is NULL. "" is a valid value.
    static std::string ReadRequiredUtf8(const char* value, const char* parameterName);
    // NULL gives no text; anything else is read as above.
    static std::optional<std::string> ReadOptionalUtf8(const char* value);

    // NULL gives no PIN holder and writes nothing. Otherwise the PIN holder of the bytes
    // before the first NUL; those bytes are then overwritten with 0 (the NUL stays). An empty
    // buffer gives an empty PIN holder and is left as it is.
    static std::optional<Native::Security::SecurePin> ReadPinAndZero(char* pin);

    // A malloc'ed copy of the text with a closing NUL; throws std::bad_alloc when the heap
    // has no room.
    static char* AllocUtf8(std::string_view text);

    // Bytes of a hexadecimal text: two digits per byte, either case, nothing else.
    static std::vector<std::uint8_t> DecodeHex(std::string_view hex);

    // Relying-party ids joined by line feeds: split at every line feed, empty pieces
    // dropped, nothing trimmed, order and duplicates kept.
    static std::vector<std::string> SplitLines(std::string_view joined);

    // Result records from service results.
    static BridgeResult ToBridgeResult(const Core::Results::FidoResult<>& result,
                                       std::optional<std::int32_t> retries = std::nullopt);
    static BridgeResult ToRetryCountResult(const Core::Results::FidoResult<std::int32_t>& result);
    static CredentialOverviewResult ToOverviewResult(
        const Core::Results::FidoResult<Core::Models::CredentialOverview>& result);
    static CredentialsResult ToCredentialsResult(
        const Core::Results::FidoResult<std::vector<Core::Models::ResidentCredential>>& result);

    // Row records from core models.
    static std::vector<DeviceRowDto> ToDeviceRows(const std::vector<Core::Models::FidoDeviceInfo>& devices);
    static RelyingPartyDto ToRelyingPartyRow(const Core::Models::RelyingParty& relyingParty);
    static CredentialRowDto ToCredentialRow(const Core::Models::ResidentCredential& credential);

    // The answer after an unexpected failure: Ok false, "Unknown", the failure's message and
    // its full text, every later field absent.
    template <class Result>
    static Result Fallback(std::string message, std::string fullText) {
        Result result{};
        result.Ok = false;
        result.ErrorCode = "Unknown";
        result.UserMessage = std::move(message);
        result.TechnicalDetail = std::move(fullText);
        return result;
    }
};

}  // namespace VeyraKeyManager::Exports
