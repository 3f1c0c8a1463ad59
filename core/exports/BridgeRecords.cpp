/*
 * Builds device rows from FidoDeviceInfo and prints each bridge record as diagnostic text through
 * RecordText. Each printer opens a RecordText with the record's name and adds members in
 * declaration order. The three result records share HeaderMembers for their first four fields.
 * Each printer returns the stream it was given, so records chain like any other stream insertion.
 */
#include "exports/BridgeRecords.h"

#include <ostream>

#include "services/FidoDeviceInfo.h"
#include "services/RecordText.h"

namespace VeyraKeyManager::Exports {

using Core::Diagnostics::RecordText;

// Designated initializers must follow the order in which DeviceRowDto declares its fields, so a
// new field has to be placed at the same position here. DisplayName is computed by the device, the
// capability values are read from its nested Capabilities, and every other field is copied as it
// stands.
DeviceRowDto DeviceRowDto::From(const Core::Models::FidoDeviceInfo& device) {
    return DeviceRowDto{
        .Path = device.Path,
        .DisplayName = device.DisplayName(),
        .ProductName = device.ProductName,
        .Manufacturer = device.Manufacturer,
        .VendorId = device.VendorId,
        .ProductId = device.ProductId,
        .IsFido2 = device.IsFido2,
        .SupportsCredman = device.Capabilities.SupportsCredman,
        .SupportsPin = device.Capabilities.SupportsPin,
        .SupportsBiometrics = device.Capabilities.SupportsBiometrics,
        .HasPin = device.Capabilities.HasPin,
        .MaxPinLength = device.Capabilities.MaxPinLength,
        .MinPinLength = device.Capabilities.MinPinLength,
        .KestuPending = device.KestuPending,
        .ProbePending = device.ProbePending,
        .PortPath = device.PortPath,
        .SerialNumber = device.SerialNumber,
    };
}

namespace {

// Member returns the RecordText, so the four calls chain in one expression.
template <class Header>
void HeaderMembers(RecordText& text, const Header& value) {
    text.Member("Ok", value.Ok)
        .Member("ErrorCode", value.ErrorCode)
        .Member("UserMessage", value.UserMessage)
        .Member("TechnicalDetail", value.TechnicalDetail);
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const BridgeResult& value) {
    // Kept in a named variable so that HeaderMembers and the Retries member, in separate
    // statements, both add to the same record.
    RecordText text(out, "BridgeResult");
    HeaderMembers(text, value);
    text.Member("Retries", value.Retries);
    return out;
}

std::ostream& operator<<(std::ostream& out, const RelyingPartyDto& value) {
    // A temporary is enough when all members form one chained expression, since it lives until the
    // end of that statement.
    RecordText(out, "RelyingPartyDto")
        .Member("Id", value.Id)
        .Member("Name", value.Name)
        .Member("Display", value.Display);
    return out;
}

std::ostream& operator<<(std::ostream& out, const CredentialOverviewResult& value) {
    RecordText text(out, "CredentialOverviewResult");
    HeaderMembers(text, value);
    text.Member("ExistingCount", value.ExistingCount)
        .Member("RemainingSlots", value.RemainingSlots)
        .Member("RelyingParties", value.RelyingParties);
    return out;
}

std::ostream& operator<<(std::ostream& out, const CredentialRowDto& value) {
    RecordText(out, "CredentialRowDto")
        .Member("CredentialIdHex", value.CredentialIdHex)
        .Member("UserIdHex", value.UserIdHex)
        .Member("RpId", value.RpId)
        .Member("UserName", value.UserName)
        .Member("DisplayName", value.DisplayName);
    return out;
}

std::ostream& operator<<(std::ostream& out, const CredentialsResult& value) {
    RecordText text(out, "CredentialsResult");
    HeaderMembers(text, value);
    // Absent on failure as well, and printed as nothing then.
    text.Member("Credentials", value.Credentials);
    return out;
}

std::ostream& operator<<(std::ostream& out, const DeviceRowDto& value) {
    // Members follow the same order as the JSON object written for a device row, so the diagnostic
    // text and the JSON line up key for key.
    RecordText(out, "DeviceRowDto")
        .Member("Path", value.Path)
        .Member("DisplayName", value.DisplayName)
        .Member("ProductName", value.ProductName)
        .Member("Manufacturer", value.Manufacturer)
        .Member("VendorId", value.VendorId)
        .Member("ProductId", value.ProductId)
        .Member("IsFido2", value.IsFido2)
        .Member("SupportsCredman", value.SupportsCredman)
        .Member("SupportsPin", value.SupportsPin)
        .Member("SupportsBiometrics", value.SupportsBiometrics)
        .Member("HasPin", value.HasPin)
        .Member("MaxPinLength", value.MaxPinLength)
        .Member("MinPinLength", value.MinPinLength)
        .Member("KestuPending", value.KestuPending)
        .Member("ProbePending", value.ProbePending)
        .Member("PortPath", value.PortPath)
        .Member("SerialNumber", value.SerialNumber);
    return out;
}

}  // namespace VeyraKeyManager::Exports
