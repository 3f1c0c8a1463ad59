// The diagnostic text form of the core's models and results.
#include <ostream>

#include "services/CredentialMetadata.h"
#include "services/CredentialOverview.h"
#include "services/DeviceCapabilities.h"
#include "services/FidoDeviceInfo.h"
#include "services/FidoResult.h"
#include "services/RecordText.h"
#include "services/RelyingParty.h"
#include "services/ResidentCredential.h"
#include "services/UnlockOutcome.h"

namespace VeyraKeyManager::Core {

using Diagnostics::RecordText;

namespace Models {

// Bool members print as true or false and every integral member as a plain number.
// RecordText::Write widens integers to 64 bits before writing them, so a one-byte count never
// shows as a character.
std::ostream& operator<<(std::ostream& out, const DeviceCapabilities& value) {
    // The RecordText temporary writes the type name and " {" when it is built, and " }" when it is
    // destroyed at the end of this statement, so the record is closed before out is returned.
    RecordText(out, "DeviceCapabilities")
        .Member("SupportsCredman", value.SupportsCredman)
        .Member("SupportsPin", value.SupportsPin)
        .Member("HasPin", value.HasPin)
        .Member("MaxPinLength", value.MaxPinLength)
        .Member("MinPinLength", value.MinPinLength)
        .Member("ExistingCredentials", value.ExistingCredentials)
        .Member("RemainingCredentials", value.RemainingCredentials)
        .Member("CtapVersion", value.CtapVersion)
        .Member("SupportsBiometrics", value.SupportsBiometrics);
    return out;
}

std::ostream& operator<<(std::ostream& out, const FidoDeviceInfo& value) {
    RecordText(out, "FidoDeviceInfo")
        .Member("Path", value.Path)
        .Member("ProductName", value.ProductName)
        .Member("Manufacturer", value.Manufacturer)
        .Member("VendorId", value.VendorId)
        .Member("ProductId", value.ProductId)
        .Member("IsFido2", value.IsFido2)
        .Member("Capabilities", value.Capabilities)
        .Member("KestuPending", value.KestuPending)
        .Member("ProbePending", value.ProbePending)
        .Member("PortPath", value.PortPath)
        .Member("SerialNumber", value.SerialNumber)
        .Member("DisplayName", value.DisplayName());
    return out;
}

// Example: Id "one.example" with Name "One" prints as RelyingParty { Id = one.example, Name = One,
// Display = One (one.example) }. With no Name, the Name slot stays empty and Display is the bare
// id.
std::ostream& operator<<(std::ostream& out, const RelyingParty& value) {
    RecordText(out, "RelyingParty")
        .Member("Id", value.Id)
        .Member("Name", value.Name)
        .Member("Display", value.Display());
    return out;
}

// CredentialId and UserId are byte vectors, which Write renders as upper-case hex, so each id
// appears twice with the same digits. For example, {0xA1, 0xB2} reads A1B2 both for CredentialId
// and for CredentialIdHex.
std::ostream& operator<<(std::ostream& out, const ResidentCredential& value) {
    RecordText(out, "ResidentCredential")
        .Member("CredentialId", value.CredentialId)
        .Member("RpId", value.RpId)
        .Member("UserName", value.UserName)
        .Member("DisplayName", value.DisplayName)
        .Member("UserId", value.UserId)
        .Member("CredentialIdHex", value.CredentialIdHex())
        .Member("UserIdHex", value.UserIdHex());
    return out;
}

std::ostream& operator<<(std::ostream& out, const CredentialMetadata& value) {
    RecordText(out, "CredentialMetadata")
        .Member("ExistingCount", value.ExistingCount)
        .Member("RemainingSlots", value.RemainingSlots);
    return out;
}

std::ostream& operator<<(std::ostream& out, const CredentialOverview& value) {
    RecordText(out, "CredentialOverview")
        .Member("Metadata", value.Metadata)
        .Member("RelyingParties", value.RelyingParties);
    return out;
}

}  // namespace Models

namespace Results {

// FidoResult<> is the template with its default arguments, and only that instantiation gets a text
// form here.
std::ostream& operator<<(std::ostream& out, const FidoResult<>& value) {
    RecordText(out, "FidoResult")
        .Member("IsSuccess", value.IsSuccess())
        .Member("Error", value.Error())
        .Member("UserMessage", value.UserMessage())
        .Member("TechnicalDetail", value.TechnicalDetail());
    return out;
}

}  // namespace Results

namespace Services {

// Result goes through Write's fallback "out << value", which finds Results::operator<< above by
// argument-dependent lookup, so the whole FidoResult record nests inside this one. IsSuccess is
// printed as well because it is false for a Kestu key even when Result succeeded.
std::ostream& operator<<(std::ostream& out, const UnlockOutcome& value) {
    RecordText(out, "UnlockOutcome")
        .Member("Result", value.Result)
        .Member("IsKestuKey", value.IsKestuKey)
        .Member("IsSuccess", value.IsSuccess());
    return out;
}

}  // namespace Services

}  // namespace VeyraKeyManager::Core
