#include "exports/BridgeJson.h"

namespace VeyraKeyManager::Exports {

namespace {

std::optional<std::int64_t> widen(std::optional<std::int32_t> value) {
    if (!value) return std::nullopt;
    return *value;
}

template <class Value>
std::string document(const Value& value) {
    JsonWriter writer;
    BridgeJson::WriteRecord(writer, value);
    return writer.Take();
}

}  // namespace

template <class Header>
void BridgeJson::WriteHeader(JsonWriter& writer, const Header& value) {
    writer.Key("Ok");
    writer.Boolean(value.Ok);
    writer.Key("ErrorCode");
    writer.String(value.ErrorCode);
    writer.Key("UserMessage");
    writer.String(value.UserMessage);
    writer.Key("TechnicalDetail");
    writer.String(value.TechnicalDetail);
}

std::string BridgeJson::Write(const BridgeResult& value) {
    return document(value);
}
std::string BridgeJson::Write(const CredentialOverviewResult& value) {
    return document(value);
}
std::string BridgeJson::Write(const CredentialsResult& value) {
    return document(value);
}

std::string BridgeJson::Write(const std::vector<DeviceRowDto>& rows) {
    JsonWriter writer;
    writer.BeginArray();
    for (const DeviceRowDto& row : rows) WriteRecord(writer, row);
    writer.EndArray();
    return writer.Take();
}

void BridgeJson::WriteRecord(JsonWriter& writer, const BridgeResult& value) {
    writer.BeginObject();
    WriteHeader(writer, value);
    writer.Key("Retries");
    writer.Number(widen(value.Retries));
    writer.EndObject();
}

void BridgeJson::WriteRecord(JsonWriter& writer, const CredentialOverviewResult& value) {
    writer.BeginObject();
    WriteHeader(writer, value);
    writer.Key("ExistingCount");
    writer.Number(value.ExistingCount);
    writer.Key("RemainingSlots");
    writer.Number(value.RemainingSlots);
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
    writer.Key("Id");
    writer.String(value.Id);
    writer.Key("Name");
    writer.String(value.Name);
    writer.Key("Display");
    writer.String(value.Display);
    writer.EndObject();
}

void BridgeJson::WriteRecord(JsonWriter& writer, const CredentialRowDto& value) {
    writer.BeginObject();
    writer.Key("CredentialIdHex");
    writer.String(value.CredentialIdHex);
    writer.Key("UserIdHex");
    writer.String(value.UserIdHex);
    writer.Key("RpId");
    writer.String(value.RpId);
    writer.Key("UserName");
    writer.String(value.UserName);
    writer.Key("DisplayName");
    writer.String(value.DisplayName);
    writer.EndObject();
}

void BridgeJson::WriteRecord(JsonWriter& writer, const DeviceRowDto& value) {
    writer.BeginObject();
    writer.Key("Path");
    writer.String(value.Path);
    writer.Key("DisplayName");
    writer.String(value.DisplayName);
    writer.Key("ProductName");
    writer.String(value.ProductName);
    writer.Key("Manufacturer");
    writer.String(value.Manufacturer);
    writer.Key("VendorId");
    writer.Number(std::int64_t{value.VendorId});
    writer.Key("ProductId");
    writer.Number(std::int64_t{value.ProductId});
    writer.Key("IsFido2");
    writer.Boolean(value.IsFido2);
    writer.Key("SupportsCredman");
    writer.Boolean(value.SupportsCredman);
    writer.Key("SupportsPin");
    writer.Boolean(value.SupportsPin);
    writer.Key("SupportsBiometrics");
    writer.Boolean(value.SupportsBiometrics);
    writer.Key("HasPin");
    writer.Boolean(value.HasPin);
    writer.Key("MaxPinLength");
    writer.Number(std::int64_t{value.MaxPinLength});
    writer.Key("MinPinLength");
    writer.Number(std::int64_t{value.MinPinLength});
    writer.Key("KestuPending");
    writer.Boolean(value.KestuPending);
    writer.EndObject();
}

}  // namespace VeyraKeyManager::Exports
