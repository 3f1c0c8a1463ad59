#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace VeyraKeyManager::Core::Models {
struct FidoDeviceInfo;
}

// The flat records that the exported functions answer with. BridgeJson writes each one as a
// JSON object with one key per field, named and ordered as declared here; an absent field is
// written null. Texts are UTF-8.
namespace VeyraKeyManager::Exports {

struct BridgeResult {
    bool Ok = false;
    std::string ErrorCode;
    std::string UserMessage;
    std::optional<std::string> TechnicalDetail;
    std::optional<std::int32_t> Retries;

    bool operator==(const BridgeResult&) const = default;
};

struct RelyingPartyDto {
    std::string Id;
    std::optional<std::string> Name;
    std::string Display;

    bool operator==(const RelyingPartyDto&) const = default;
};

struct CredentialOverviewResult {
    bool Ok = false;
    std::string ErrorCode;
    std::string UserMessage;
    std::optional<std::string> TechnicalDetail;
    std::optional<std::int64_t> ExistingCount;
    std::optional<std::int64_t> RemainingSlots;
    std::optional<std::vector<RelyingPartyDto>> RelyingParties;

    bool operator==(const CredentialOverviewResult&) const = default;
};

struct CredentialRowDto {
    std::string CredentialIdHex;
    std::string UserIdHex;
    std::string RpId;
    std::optional<std::string> UserName;
    std::optional<std::string> DisplayName;

    bool operator==(const CredentialRowDto&) const = default;
};

struct CredentialsResult {
    bool Ok = false;
    std::string ErrorCode;
    std::string UserMessage;
    std::optional<std::string> TechnicalDetail;
    std::optional<std::vector<CredentialRowDto>> Credentials;

    bool operator==(const CredentialsResult&) const = default;
};

struct DeviceRowDto {
    std::string Path;
    std::string DisplayName;
    std::string ProductName;
    std::string Manufacturer;
    std::int16_t VendorId = 0;  // USB ids of 0x8000 and more are held as negative numbers
    std::int16_t ProductId = 0;
    bool IsFido2 = false;
    bool SupportsCredman = false;
    bool SupportsPin = false;
    bool SupportsBiometrics = false;
    bool HasPin = false;
    std::int32_t MaxPinLength = 0;
    std::int32_t MinPinLength = 0;
    bool KestuPending = false;  // a Kestu candidate not checked yet: nothing of it may be opened
    bool ProbePending = false;  // capabilities unknown: the key itself was not probed

    // One row from one device of a listing: the display name worked out, the capabilities
    // flattened (biometrics before the PIN flag, the PIN lengths after both).
    static DeviceRowDto From(const Core::Models::FidoDeviceInfo& device);

    bool operator==(const DeviceRowDto&) const = default;
};

// For diagnostics: "BridgeResult { Ok = true, ErrorCode = Ok, ... }", fields in declaration
// order, an absent field as nothing, lists as "[ a, b ]". GoogleTest prints records this way.
std::ostream& operator<<(std::ostream& out, const BridgeResult& value);
std::ostream& operator<<(std::ostream& out, const RelyingPartyDto& value);
std::ostream& operator<<(std::ostream& out, const CredentialOverviewResult& value);
std::ostream& operator<<(std::ostream& out, const CredentialRowDto& value);
std::ostream& operator<<(std::ostream& out, const CredentialsResult& value);
std::ostream& operator<<(std::ostream& out, const DeviceRowDto& value);

}  // namespace VeyraKeyManager::Exports
