/*
 * Turns the bridge result records and device rows into JSON text through a JsonWriter. Each public
 * Write runs the matching WriteRecord overload inside Document, which supplies a per-thread buffer
 * and copies the finished text out. The result records share WriteHeader for their four leading
 * fields and Member for single key and value pairs. Nested lists go to WriteList or WriteRows,
 * which call back into WriteRecord for each row. Each record's keys come out in one fixed order on
 * every call.
 */
#include "exports/BridgeJson.h"

#include <type_traits>

namespace VeyraKeyManager::Exports {

namespace {

// Every key of the documents, encoded once (at compile time) and shared by every document.
namespace Keys {
// Each literal is the exact key text in the JSON and matches the record field of the same name, so
// renaming either changes the documents returned.
constexpr JsonKey Ok("Ok");
constexpr JsonKey ErrorCode("ErrorCode");
constexpr JsonKey UserMessage("UserMessage");
constexpr JsonKey TechnicalDetail("TechnicalDetail");
constexpr JsonKey Retries("Retries");
constexpr JsonKey ExistingCount("ExistingCount");
constexpr JsonKey RemainingSlots("RemainingSlots");
constexpr JsonKey RelyingParties("RelyingParties");
constexpr JsonKey Credentials("Credentials");
constexpr JsonKey Id("Id");
constexpr JsonKey Name("Name");
constexpr JsonKey Display("Display");
constexpr JsonKey CredentialIdHex("CredentialIdHex");
constexpr JsonKey UserIdHex("UserIdHex");
constexpr JsonKey RpId("RpId");
constexpr JsonKey UserName("UserName");
constexpr JsonKey DisplayName("DisplayName");
constexpr JsonKey Path("Path");
constexpr JsonKey ProductName("ProductName");
constexpr JsonKey Manufacturer("Manufacturer");
constexpr JsonKey VendorId("VendorId");
constexpr JsonKey ProductId("ProductId");
constexpr JsonKey IsFido2("IsFido2");
constexpr JsonKey SupportsCredman("SupportsCredman");
constexpr JsonKey SupportsPin("SupportsPin");
constexpr JsonKey SupportsBiometrics("SupportsBiometrics");
constexpr JsonKey HasPin("HasPin");
constexpr JsonKey MaxPinLength("MaxPinLength");
constexpr JsonKey MinPinLength("MinPinLength");
constexpr JsonKey KestuPending("KestuPending");
constexpr JsonKey ProbePending("ProbePending");
constexpr JsonKey PortPath("PortPath");
constexpr JsonKey SerialNumber("SerialNumber");
}  // namespace Keys

// One member: the key, then the value by its kind (integers widened with their sign, absent
// values as null).
template <std::size_t N, class Value>
void Member(JsonWriter& writer, const JsonKey<N>& key, const Value& value) {
    writer.Key(key);
    // bool is tested before is_integral because bool is itself an integral type and would
    // otherwise be written as a number.
    if constexpr (std::is_same_v<Value, bool>) {
        writer.Boolean(value);
    } else if constexpr (std::is_integral_v<Value>) {
        // Every other integral type is widened to int64 with its sign kept, so a VendorId held as
        // -1 is written -1.
        writer.Number(static_cast<std::int64_t>(value));
    } else if constexpr (std::is_same_v<Value, std::optional<std::int32_t>>) {
        // The optional int32 becomes an optional int64, so the same Number overload writes both
        // the value and null.
        writer.Number(value ? std::optional<std::int64_t>(*value) : std::nullopt);
    } else if constexpr (std::is_same_v<Value, std::optional<std::int64_t>>) {
        writer.Number(value);
    } else {
        // Everything else lands here, optional strings included, so String must accept an absent
        // text as well as a present one.
        writer.String(value);
    }
}

// Each thread writes its documents in one buffer that it keeps, so a document costs one
// allocation of its exact size; a buffer grown past 1 MiB is given back afterwards.
template <class Write>
std::string Document(Write&& write) {
    // Kept per thread with its capacity between calls; no other thread touches it, which is what
    // lets any thread write at once.
    thread_local std::string buffer;
    JsonWriter writer(buffer);
    write(writer);
    // Copied out at its exact length, so the buffer stays with the thread for the next document.
    std::string text(buffer);
    // Past 1 MiB (1 << 20 = 1048576 bytes) the capacity is released by swapping with an empty
    // string, so one large listing does not hold that memory for the rest of the thread's life.
    if (buffer.capacity() > (std::size_t{1} << 20)) std::string().swap(buffer);
    return text;
}

}  // namespace

// Accepts any of the three result records because each declares the same four fields, and they
// come first in every result object.
template <class Header>
void BridgeJson::WriteHeader(JsonWriter& writer, const Header& value) {
    Member(writer, Keys::Ok, value.Ok);
    Member(writer, Keys::ErrorCode, value.ErrorCode);
    Member(writer, Keys::UserMessage, value.UserMessage);
    Member(writer, Keys::TechnicalDetail, value.TechnicalDetail);
}

// The overload is chosen by the argument's type, and each one produces a complete document.
std::string BridgeJson::Write(const BridgeResult& value) {
    return Document([&](JsonWriter& writer) { WriteRecord(writer, value); });
}

std::string BridgeJson::Write(const CredentialOverviewResult& value) {
    return Document([&](JsonWriter& writer) { WriteRecord(writer, value); });
}

std::string BridgeJson::Write(const CredentialsResult& value) {
    return Document([&](JsonWriter& writer) { WriteRecord(writer, value); });
}

// The device list is a bare top-level array, not wrapped in a result object.
std::string BridgeJson::Write(const std::vector<DeviceRowDto>& rows) {
    return Document([&](JsonWriter& writer) { WriteRows(writer, rows); });
}

void BridgeJson::WriteRecord(JsonWriter& writer, const BridgeResult& value) {
    writer.BeginObject();
    WriteHeader(writer, value);
    // An absent retry count is written null.
    Member(writer, Keys::Retries, value.Retries);
    writer.EndObject();
}

void BridgeJson::WriteRecord(JsonWriter& writer, const CredentialOverviewResult& value) {
    writer.BeginObject();
    WriteHeader(writer, value);
    Member(writer, Keys::ExistingCount, value.ExistingCount);
    Member(writer, Keys::RemainingSlots, value.RemainingSlots);
    // ToOverviewResult leaves the list absent on failure, so in that case this key holds null.
    writer.Key(Keys::RelyingParties);
    WriteList(writer, value.RelyingParties);
    writer.EndObject();
}

void BridgeJson::WriteRecord(JsonWriter& writer, const CredentialsResult& value) {
    writer.BeginObject();
    WriteHeader(writer, value);
    // As with relying parties, a failed result has no list here and writes null.
    writer.Key(Keys::Credentials);
    WriteList(writer, value.Credentials);
    writer.EndObject();
}

void BridgeJson::WriteRecord(JsonWriter& writer, const RelyingPartyDto& value) {
    writer.BeginObject();
    // Name may be null, while Display is always a text.
    Member(writer, Keys::Id, value.Id);
    Member(writer, Keys::Name, value.Name);
    Member(writer, Keys::Display, value.Display);
    writer.EndObject();
}

void BridgeJson::WriteRecord(JsonWriter& writer, const CredentialRowDto& value) {
    writer.BeginObject();
    Member(writer, Keys::CredentialIdHex, value.CredentialIdHex);
    Member(writer, Keys::UserIdHex, value.UserIdHex);
    Member(writer, Keys::RpId, value.RpId);
    Member(writer, Keys::UserName, value.UserName);
    Member(writer, Keys::DisplayName, value.DisplayName);
    writer.EndObject();
}

void BridgeJson::WriteRecord(JsonWriter& writer, const DeviceRowDto& value) {
    writer.BeginObject();
    Member(writer, Keys::Path, value.Path);
    Member(writer, Keys::DisplayName, value.DisplayName);
    Member(writer, Keys::ProductName, value.ProductName);
    Member(writer, Keys::Manufacturer, value.Manufacturer);
    // Ids are int16 and widened with their sign, so 0x8001 appears in the JSON as -32767.
    Member(writer, Keys::VendorId, value.VendorId);
    Member(writer, Keys::ProductId, value.ProductId);
    Member(writer, Keys::IsFido2, value.IsFido2);
    Member(writer, Keys::SupportsCredman, value.SupportsCredman);
    Member(writer, Keys::SupportsPin, value.SupportsPin);
    Member(writer, Keys::SupportsBiometrics, value.SupportsBiometrics);
    Member(writer, Keys::HasPin, value.HasPin);
    Member(writer, Keys::MaxPinLength, value.MaxPinLength);
    Member(writer, Keys::MinPinLength, value.MinPinLength);
    Member(writer, Keys::KestuPending, value.KestuPending);
    Member(writer, Keys::ProbePending, value.ProbePending);
    Member(writer, Keys::PortPath, value.PortPath);
    Member(writer, Keys::SerialNumber, value.SerialNumber);
    writer.EndObject();
}

}  // namespace VeyraKeyManager::Exports
