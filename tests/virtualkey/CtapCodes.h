// The bytes of CTAPHID and CTAP2 that virtual keys and their tests name: CTAPHID commands and
// errors, CTAP2 commands and the subcommands of clientPIN and credential management, CTAP2
// status codes and pinUvAuthToken permissions. Each is an unscoped enumeration in a namespace of
// its own, so a name reads as CtapCommand::Reset and converts to its byte.
#pragma once

#include <cstdint>

namespace VeyraKeyManager::VirtualKeys {

namespace CtapHidCommand {
enum : std::uint8_t {
    Ping = 0x81,
    Msg = 0x83,
    Init = 0x86,
    Wink = 0x88,
    Cbor = 0x90,
    Cancel = 0x91,
    Keepalive = 0xBB,
    Error = 0xBF,
};
}  // namespace CtapHidCommand

namespace CtapHidError {
enum : std::uint8_t {
    InvalidCommand = 0x01,
    InvalidLength = 0x03,
    InvalidSequence = 0x04,
    ChannelBusy = 0x06,
    InvalidChannel = 0x0B,
};
}  // namespace CtapHidError

namespace CtapCommand {
enum : std::uint8_t {
    MakeCredential = 0x01,
    GetAssertion = 0x02,
    GetInfo = 0x04,
    ClientPin = 0x06,
    Reset = 0x07,
    GetNextAssertion = 0x08,
    CredentialManagement = 0x0A,
    Selection = 0x0B,
    // The preview command, which libfido2 1.12 sends for credential management.
    CredentialManagementPreview = 0x41,
};
}  // namespace CtapCommand

namespace ClientPinSubcommand {
enum : std::uint8_t {
    GetPinRetries = 0x01,
    GetKeyAgreement = 0x02,
    SetPin = 0x03,
    ChangePin = 0x04,
    GetPinToken = 0x05,
    GetPinUvAuthTokenUsingUvWithPermissions = 0x06,
    GetUvRetries = 0x07,
    GetPinUvAuthTokenUsingPinWithPermissions = 0x09,
};
}  // namespace ClientPinSubcommand

namespace CredentialManagementSubcommand {
enum : std::uint8_t {
    GetCredsMetadata = 0x01,
    EnumerateRpsBegin = 0x02,
    EnumerateRpsGetNextRp = 0x03,
    EnumerateCredentialsBegin = 0x04,
    EnumerateCredentialsGetNextCredential = 0x05,
    DeleteCredential = 0x06,
    UpdateUserInformation = 0x07,
};
}  // namespace CredentialManagementSubcommand

namespace CtapStatus {
enum : std::uint8_t {
    Ok = 0x00,
    InvalidCommand = 0x01,
    InvalidParameter = 0x02,
    InvalidCbor = 0x12,
    MissingParameter = 0x14,
    CredentialExcluded = 0x19,
    UnsupportedAlgorithm = 0x26,
    OperationDenied = 0x27,
    KeyStoreFull = 0x28,
    UnsupportedOption = 0x2B,
    InvalidOption = 0x2C,
    KeepaliveCancel = 0x2D,
    NoCredentials = 0x2E,
    UserActionTimeout = 0x2F,
    NotAllowed = 0x30,
    PinInvalid = 0x31,
    PinBlocked = 0x32,
    PinAuthInvalid = 0x33,
    PinAuthBlocked = 0x34,
    PinNotSet = 0x35,
    PinRequired = 0x36,
    PinPolicyViolation = 0x37,
    UnauthorizedPermission = 0x40,
};
}  // namespace CtapStatus

namespace TokenPermission {
enum : std::int64_t {
    MakeCredential = 0x01,
    GetAssertion = 0x02,
    CredentialManagement = 0x04,
    BioEnrollment = 0x08,
    LargeBlobWrite = 0x10,
    AuthenticatorConfig = 0x20,
};
}  // namespace TokenPermission

}  // namespace VeyraKeyManager::VirtualKeys
