/*
 * Sits between the exported C functions and the core. It reads C string arguments into sanitized
 * UTF-8, a PIN or bytes, allocates text for the caller with malloc, and turns FidoResult values
 * into the flat bridge records. Failed results copy their header through CopyHeader and leave
 * every payload field absent. Successful overview and credential results get the fixed header from
 * SuccessHeader and a list that is always present, even when empty. Bad arguments are reported by
 * throwing ArgumentNullError or HexFormatError.
 */
#include "exports/BridgeSupport.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <span>

#include "exports/BridgeErrors.h"
#include "native/FidoNativeError.h"
#include "native/Utf8Text.h"
#include "services/TextRules.h"

namespace VeyraKeyManager::Exports {

using Core::Models::CredentialOverview;
using Core::Models::FidoDeviceInfo;
using Core::Models::RelyingParty;
using Core::Models::ResidentCredential;
using Core::Results::FidoResult;
using Native::Security::SecurePin;

namespace {

// Fits any record with the four header fields and any result offering IsSuccess, Error,
// UserMessage and TechnicalDetail. The error code is the name that FidoNativeErrorName gives.
template <class Result, class Service>
void CopyHeader(Result& record, const Service& result) {
    record.Ok = result.IsSuccess();
    record.ErrorCode = std::string(Native::Interop::FidoNativeErrorName(result.Error()));
    record.UserMessage = result.UserMessage();
    record.TechnicalDetail = result.TechnicalDetail();
}

template <class Result>
void SuccessHeader(Result& record) {
    // Success writes the literal "Ok" and clears the message and detail, so a success never
    // carries leftover text.
    record.Ok = true;
    record.ErrorCode = "Ok";
    record.UserMessage.clear();
    record.TechnicalDetail.reset();
}

// Both letter cases are accepted, so 'B' and 'b' both give 11. -1 marks any other byte.
int HexValue(char digit) {
    if (digit >= '0' && digit <= '9') return digit - '0';
    if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
    if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
    return -1;
}

}  // namespace

std::string BridgeSupport::ReadRequiredUtf8(const char* value, const char* parameterName) {
    // NULL is rejected with the parameter's name in the message; any other text goes through
    // Sanitize.
    if (value == nullptr) throw ArgumentNullError(parameterName);
    return Native::Utf8Text::Sanitize(value);
}

std::optional<std::string> BridgeSupport::ReadOptionalUtf8(const char* value) {
    // Unlike the required form, NULL here means absent rather than an error.
    if (value == nullptr) return std::nullopt;
    return Native::Utf8Text::Sanitize(value);
}

std::optional<SecurePin> BridgeSupport::ReadPinAndZero(char* pin) {
    // NULL yields nullopt and an empty string a default SecurePin; these are distinct results.
    if (pin == nullptr) return std::nullopt;
    const std::size_t length = std::strlen(pin);
    if (length == 0) return SecurePin();
    std::optional<SecurePin> holder;
    try {
        // The span uses the strlen length, so the terminator is not part of the PIN.
        holder.emplace(SecurePin::FromUtf8Bytes(
            std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(pin), length)));
    } catch (...) {
        // Once read, the caller's copy is wiped whatever happens.
        explicit_bzero(pin, length);
        throw;
    }
    // Wiped on success too, once FromUtf8Bytes has returned. explicit_bzero is not removed by the
    // optimizer as a dead store.
    explicit_bzero(pin, length);
    return holder;
}

char* BridgeSupport::AllocUtf8(std::string_view text) {
    // One byte more than the text, for the terminator, so empty text yields a one-byte "" block.
    // The block comes from malloc, so whoever receives it releases it with free.
    auto* block = static_cast<char*>(std::malloc(text.size() + 1));
    if (block == nullptr) throw std::bad_alloc();
    // memcpy is skipped for empty text, whose data() may be null.
    if (!text.empty()) std::memcpy(block, text.data(), text.size());
    block[text.size()] = '\0';
    return block;
}

// Example: "0aFf" decodes to 0x0A, 0xFF. "abc" fails the length check, and "zz" fails the digit
// check in the loop.
std::vector<std::uint8_t> BridgeSupport::DecodeHex(std::string_view hex) {
    // Judged on characters, not bytes: the text is well-formed UTF-8 here, and every byte that
    // does not continue a sequence starts a character ("é" is one character, an odd count).
    const auto characters = static_cast<std::size_t>(std::count_if(
        hex.begin(), hex.end(), [](char byte) { return (static_cast<unsigned char>(byte) & 0xC0) != 0x80; }));
    if (characters % 2 != 0) {
        throw HexFormatError("The input is not a valid hex string as its length is not a multiple of 2.");
    }
    // An even count with any byte outside ASCII holds a character that is no digit.
    if (characters != hex.size()) {
        // For "é1" (three bytes, two characters) the length check passes and this one throws.
        throw HexFormatError("The input is not a valid hex string as it contains a non-hex character.");
    }
    std::vector<std::uint8_t> bytes;
    // From here the size is even and every byte is ASCII, so hex[i + 1] always exists.
    bytes.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int high = HexValue(hex[i]);
        const int low = HexValue(hex[i + 1]);
        if (high < 0 || low < 0) {
            throw HexFormatError("The input is not a valid hex string as it contains a non-hex character.");
        }
        // The high digit is shifted by four: "7f" gives 7 << 4 | 15 = 127.
        bytes.push_back(static_cast<std::uint8_t>(high << 4 | low));
    }
    return bytes;
}

// Splits on '\n' and drops empty pieces, so "a\n\nb\n" gives {"a", "b"} and a text made only of
// newlines gives an empty vector. A '\r' stays part of its piece.
std::vector<std::string> BridgeSupport::SplitLines(std::string_view joined) {
    std::vector<std::string> pieces;
    while (!joined.empty()) {
        const std::size_t end = joined.find('\n');
        const std::string_view piece = joined.substr(0, end);
        if (!piece.empty()) pieces.emplace_back(piece);
        // With no newline left, the last piece was already taken whole above.
        if (end == std::string_view::npos) break;
        joined.remove_prefix(end + 1);
    }
    return pieces;
}

// The retry count is attached whatever the outcome. ToRetryCountResult, by contrast, sets it only
// on success.
BridgeResult BridgeSupport::ToBridgeResult(const FidoResult<>& result, std::optional<std::int32_t> retries) {
    BridgeResult record;
    CopyHeader(record, result);
    record.Retries = retries;
    return record;
}

BridgeResult BridgeSupport::ToRetryCountResult(const FidoResult<std::int32_t>& result) {
    BridgeResult record;
    CopyHeader(record, result);
    // On failure Retries stays absent and is written null.
    if (result.IsSuccess()) record.Retries = result.Value();
    return record;
}

CredentialOverviewResult BridgeSupport::ToOverviewResult(const FidoResult<CredentialOverview>& result) {
    CredentialOverviewResult record;
    // On failure ExistingCount, RemainingSlots and RelyingParties stay absent and are written
    // null.
    if (!result.IsSuccess()) {
        CopyHeader(record, result);
        return record;
    }
    SuccessHeader(record);
    const CredentialOverview& overview = result.Value();
    // Without metadata the two counts stay absent, while the list below is still filled.
    if (overview.Metadata) {
        record.ExistingCount = overview.Metadata->ExistingCount;
        record.RemainingSlots = overview.Metadata->RemainingSlots;
    }
    // Created even when there are no relying parties, so a success writes [] rather than null.
    record.RelyingParties.emplace();
    record.RelyingParties->reserve(overview.RelyingParties.size());
    for (const RelyingParty& relyingParty : overview.RelyingParties) {
        record.RelyingParties->push_back(ToRelyingPartyRow(relyingParty));
    }
    return record;
}

CredentialsResult BridgeSupport::ToCredentialsResult(
    const FidoResult<std::vector<ResidentCredential>>& result) {
    CredentialsResult record;
    if (!result.IsSuccess()) {
        CopyHeader(record, result);
        return record;
    }
    SuccessHeader(record);
    // The same holds for credentials: a success with none writes [].
    record.Credentials.emplace();
    record.Credentials->reserve(result.Value().size());
    for (const ResidentCredential& credential : result.Value()) {
        record.Credentials->push_back(ToCredentialRow(credential));
    }
    return record;
}

std::vector<DeviceRowDto> BridgeSupport::ToDeviceRows(const std::vector<FidoDeviceInfo>& devices) {
    std::vector<DeviceRowDto> rows;
    rows.reserve(devices.size());
    for (const FidoDeviceInfo& device : devices) rows.push_back(DeviceRowDto::From(device));
    return rows;
}

RelyingPartyDto BridgeSupport::ToRelyingPartyRow(const RelyingParty& relyingParty) {
    // Display is computed by RelyingParty, and Name stays optional.
    return RelyingPartyDto{relyingParty.Id, relyingParty.Name, relyingParty.Display()};
}

CredentialRowDto BridgeSupport::ToCredentialRow(const ResidentCredential& credential) {
    // The hex ids come from the credential's own methods; the user name and display name stay
    // optional.
    return CredentialRowDto{credential.CredentialIdHex(), credential.UserIdHex(), credential.RpId,
                            credential.UserName, credential.DisplayName};
}

}  // namespace VeyraKeyManager::Exports
