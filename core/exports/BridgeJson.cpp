#include "exports/BridgeJson.h"

#include <type_traits>

namespace VeyraKeyManager::Exports {

namespace {

// One member: the key, then the value by its kind (integers widened with their sign, absent
// values as null).
template <class Value>
void Member(JsonWriter& writer, std::string_view key, const Value& value) {
    writer.Key(key);
    if constexpr (std::is_same_v<Value, bool>) {
        writer.Boolean(value);
    } else if constexpr (std::is_integral_v<Value>) {
        writer.Number(static_cast<std::int64_t>(value));
    } else if constexpr (std::is_same_v<Value, std::optional<std::int32_t>>) {
        writer.Number(value ? std::optional<std::int64_t>(*value) : std::nullopt);
    } else if constexpr (std::is_same_v<Value, std::optional<std::int64_t>>) {
        writer.Number(value);
    } else {
        writer.String(value);
    }
}

// Each thread writes its documents in one buffer that it keeps, so a document costs one
// allocation of its exact size; a buffer grown past 1 MiB is given back afterwards.
template <class Write>
std::string Document(Write&& write) {
    thread_local std::string buffer;
    JsonWriter writer(buffer);
    write(writer);
    std::string text(buffer);
    if (buffer.capacity() > (std::size_t{1} << 20)) std::string().swap(buffer);
    return text;
}

}  // namespace

template <class Header>
void BridgeJson::WriteHeader(JsonWriter& writer, const Header& value) {
    Member(writer, "Ok", value.Ok);
    Member(writer, "ErrorCode", value.ErrorCode);
    Member(writer, "UserMessage", value.UserMessage);
    Member(writer, "TechnicalDetail", value.TechnicalDetail);
}

std::string BridgeJson::Write(const BridgeResult& value) {
    return Document([&](JsonWriter& writer) { WriteRecord(writer, value); });
}

std::string BridgeJson::Write(const CredentialOverviewResult& value) {
    return Document([&](JsonWriter& writer) { WriteRecord(writer, value); });
}

std::string BridgeJson::Write(const CredentialsResult& value) {
    return Document([&](JsonWriter& writer) { WriteRecord(writer, value); });
}

std::string BridgeJson::Write(const std::vector<DeviceRowDto>& rows) {
    return Document([&](JsonWriter& writer) { WriteRows(writer, rows); });
}

void BridgeJson::WriteRecord(JsonWriter& writer, const BridgeResult& value) {
    writer.BeginObject();
    WriteHeader(writer, value);
    Member(writer, "Retries", value.Retries);
    writer.EndObject();
}

void BridgeJson::WriteRecord(JsonWriter& writer, const CredentialOverviewResult& value) {
    writer.BeginObject();
    WriteHeader(writer, value);
    Member(writer, "ExistingCount", value.ExistingCount);
    Member(writer, "RemainingSlots", value.RemainingSlots);
    writer.Key("RelyingParties");
    WriteList(writer, value.RelyingParties);
    writer.EndObject();
}

void BridgeJson::WriteRecord(JsonWriter& writer, const CredentialsResult& value) {
    writer.BeginObject();
    WriteHeader(writer, value);
    writer.Key("Credentials");
    WriteList(writer, value.Credentials);
    writer.EndObject();
}

void BridgeJson::WriteRecord(JsonWriter& writer, const RelyingPartyDto& value) {
    writer.BeginObject();
    Member(writer, "Id", value.Id);
    Member(writer, "Name", value.Name);
    Member(writer, "Display", value.Display);
    writer.EndObject();
}

void BridgeJson::WriteRecord(JsonWriter& writer, const CredentialRowDto& value) {
    writer.BeginObject();
    Member(writer, "CredentialIdHex", value.CredentialIdHex);
    Member(writer, "UserIdHex", value.UserIdHex);
    Member(writer, "RpId", value.RpId);
    Member(writer, "UserName", value.UserName);
    Member(writer, "DisplayName", value.DisplayName);
    writer.EndObject();
}

void BridgeJson::WriteRecord(JsonWriter& writer, const DeviceRowDto& value) {
    writer.BeginObject();
    Member(writer, "Path", value.Path);
    Member(writer, "DisplayName", value.DisplayName);
    Member(writer, "ProductName", value.ProductName);
    Member(writer, "Manufacturer", value.Manufacturer);
    Member(writer, "VendorId", value.VendorId);
    Member(writer, "ProductId", value.ProductId);
    Member(writer, "IsFido2", value.IsFido2);
    Member(writer, "SupportsCredman", value.SupportsCredman);
    Member(writer, "SupportsPin", value.SupportsPin);
    Member(writer, "SupportsBiometrics", value.SupportsBiometrics);
    Member(writer, "HasPin", value.HasPin);
    Member(writer, "MaxPinLength", value.MaxPinLength);
    Member(writer, "MinPinLength", value.MinPinLength);
    Member(writer, "KestuPending", value.KestuPending);
    writer.EndObject();
}

}  // namespace VeyraKeyManager::Exports
