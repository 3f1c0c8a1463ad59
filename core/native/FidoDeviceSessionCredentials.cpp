// Capability flags, authenticator information, PIN and credential management of a session.
#include <string_view>

#include "native/FidoDeviceSession.h"
#include "native/FidoHandles.h"
#include "native/FidoNative.h"
#include "native/FidoStatusCodes.h"
#include "native/Utf8Text.h"

namespace VeyraKeyManager::Native {

// Each of the six capability reads checks disposed_ first, so after Dispose it answers false
// rather than asking libfido2 about dev_. It never throws, unlike the operations that call
// ThrowIfDisposed.
bool FidoDeviceSession::IsFido2() {
    return !disposed_.load() && FidoNative::fido_dev_is_fido2(dev_.get());
}
bool FidoDeviceSession::IsWinHello() {
    return !disposed_.load() && FidoNative::fido_dev_is_winhello(dev_.get());
}
bool FidoDeviceSession::SupportsCredman() {
    return !disposed_.load() && FidoNative::fido_dev_supports_credman(dev_.get());
}
bool FidoDeviceSession::SupportsPin() {
    return !disposed_.load() && FidoNative::fido_dev_supports_pin(dev_.get());
}
bool FidoDeviceSession::HasPin() {
    return !disposed_.load() && FidoNative::fido_dev_has_pin(dev_.get());
}
bool FidoDeviceSession::SupportsUv() {
    return !disposed_.load() && FidoNative::fido_dev_supports_uv(dev_.get());
}

// A failed allocation and a failed getInfo both give nullopt, so the caller cannot tell them
// apart. Neither goes through NoteOp, so neither sets a cool-down.
std::optional<CborInfo> FidoDeviceSession::GetCborInfo() {
    ThrowIfDisposed();
    CborInfoHandle info(FidoNative::fido_cbor_info_new());
    if (!info) return std::nullopt;
    if (FidoNative::fido_dev_get_cbor_info(dev_.get(), info.get()) != FIDO_OK) return std::nullopt;

    CborInfo result;
    // Starts as "CTAP2" and becomes "CTAP2.1" only when the version list holds exactly "FIDO_2_1".
    // For example, {"U2F_V2","FIDO_2_0","FIDO_2_1"} gives CTAP2.1, while {"FIDO_2_0"} keeps CTAP2.
    // A null array or a null entry is skipped.
    result.CtapVersion = "CTAP2";
    char** versions = FidoNative::fido_cbor_info_versions_ptr(info.get());
    const size_t versionCount = FidoNative::fido_cbor_info_versions_len(info.get());
    for (size_t i = 0; versions != nullptr && i < versionCount; ++i) {
        if (versions[i] != nullptr && std::string_view(versions[i]) == "FIDO_2_1") {
            result.CtapVersion = "CTAP2.1";
            break;
        }
    }

    // Only the option names are checked, not their values, so a key that lists "uv" as false still
    // sets OptionUv.
    char** options = FidoNative::fido_cbor_info_options_name_ptr(info.get());
    const size_t optionCount = FidoNative::fido_cbor_info_options_len(info.get());
    for (size_t i = 0; options != nullptr && i < optionCount; ++i) {
        if (options[i] == nullptr) continue;
        const std::string_view name(options[i]);
        if (name == "bioEnroll") result.OptionBioEnroll = true;
        if (name == "uv") result.OptionUv = true;
    }

    // Goes through uint32_t before int32_t, so only the low 32 bits are kept. A length such as 63
    // comes out as 63.
    result.MaxPinLength =
        static_cast<int32_t>(static_cast<uint32_t>(FidoNative::fido_cbor_info_maxpinlen(info.get())));
    result.MinPinLength =
        static_cast<int32_t>(static_cast<uint32_t>(FidoNative::fido_cbor_info_minpinlen(info.get())));
    result.RkRemaining = FidoNative::fido_cbor_info_rk_remaining(info.get());
    result.UvModality = FidoNative::fido_cbor_info_uv_modality(info.get());
    return result;
}

// The I/O time-out is set before the PINs are copied and sent, because the key-agreement and PIN
// exchange run under PinIoTimeoutMs rather than the short open time-out.
int32_t FidoDeviceSession::SetPin(const Security::SecurePin& newPin, const Security::SecurePin* currentPin) {
    ThrowIfDisposed();
    ApplyIoTimeout(PinIoTimeoutMs);
    const Security::SecurePinBytes newBytes = PinBytes(&newPin);
    const Security::SecurePinBytes currentBytes = PinBytes(currentPin);
    // An empty new PIN goes out as "" (libfido2 refuses it with a policy violation); a null
    // pointer would make libfido2 read through it.
    const char* newText = newBytes.IsNull() ? "" : newBytes.CStr();
    const int status = FidoNative::fido_dev_set_pin(dev_.get(), newText, currentBytes.CStr());
    // libfido2 makes a key's refusal of the key agreement its internal failure: a key that
    // supports no PIN (its getInfo lists no clientPin) does not know the command.
    if (status == FidoStatusCodes::Fido2Internal && !FidoNative::fido_dev_supports_pin(dev_.get()) &&
        !AttachmentGoneAfter(status))
        return FinishProtectedCall(FIDO_ERR_INVALID_COMMAND);
    // Every other status is folded by GoneOr, and a failure sets the cool-down.
    return FinishProtectedCall(status);
}

int32_t FidoDeviceSession::GetRetryCount(int32_t& retries) {
    ThrowIfDisposed();
    retries = 0;
    // count starts at 0 and is copied out whatever the status, so after a failure retries holds 0
    // unless libfido2 wrote to it.
    int count = 0;
    const int status = FidoNative::fido_dev_get_retry_count(dev_.get(), &count);
    retries = count;
    // No PIN is involved, so there is no FinishProtectedCall. GoneOr turns a lost key into
    // KeyGone, and NoteOp sets the cool-down only for an unsafe code.
    return NoteOp(GoneOr(status));
}

int32_t FidoDeviceSession::GetCredmanMetadata(const Security::SecurePin* pin, int64_t& existing,
                                              int64_t& remaining) {
    ThrowIfDisposed();
    // These defaults stand on every failure path. A remaining of -1 tells a failed read apart from
    // a key with no room left (0).
    existing = 0;
    remaining = -1;
    CredmanMetadataHandle metadata(FidoNative::fido_credman_metadata_new());
    // An allocation failure returns before anything is sent to the key, so there is no time-out
    // change and no cool-down.
    if (!metadata) return FidoStatusCodes::NoObject;

    ApplyIoTimeout(PinIoTimeoutMs);
    const Security::SecurePinBytes pinBytes = PinBytes(pin);
    // The status is already folded and cooled here. The counts are read only when it is Ok.
    const int32_t status = FinishProtectedCall(
        FidoNative::fido_credman_get_dev_metadata(dev_.get(), metadata.get(), pinBytes.CStr()));
    if (status != FidoStatusCodes::Ok) return status;
    existing = static_cast<int64_t>(FidoNative::fido_credman_rk_existing(metadata.get()));
    remaining = static_cast<int64_t>(FidoNative::fido_credman_rk_remaining(metadata.get()));
    return FidoStatusCodes::Ok;
}

std::pair<std::vector<RelyingPartyEntry>, int32_t> FidoDeviceSession::EnumerateRps(
    const Security::SecurePin* pin) {
    ThrowIfDisposed();
    CredmanRpHandle rps(FidoNative::fido_credman_rp_new());
    if (!rps) return {{}, FidoStatusCodes::NoObject};

    int status = FIDO_OK;
    {
        ApplyIoTimeout(PinIoTimeoutMs);
        const Security::SecurePinBytes pinBytes = PinBytes(pin);
        status = FidoNative::fido_credman_get_dev_rp(dev_.get(), rps.get(), pinBytes.CStr());
    }
    // A CTAP 2.1 key holding no resident credential answers "no credentials" to the
    // enumeration, and libfido2 passes that on: it is an empty list, not a failure, and earns
    // no cool-down.
    if (status == FIDO_ERR_NO_CREDENTIALS) return {{}, FidoStatusCodes::Ok};
    // Any failure other than "no credentials" is folded by GoneOr and may set the cool-down.
    status = FinishProtectedCall(status);
    if (status != FidoStatusCodes::Ok) return {{}, status};

    std::vector<RelyingPartyEntry> entries;
    const size_t count = FidoNative::fido_credman_rp_count(rps.get());
    for (size_t i = 0; i < count; ++i) {
        // An RP with a null id is dropped, while a null name becomes an empty optional. Entries
        // keep libfido2's order.
        auto id = Utf8Text::FromNullable(FidoNative::fido_credman_rp_id_ptr(rps.get(), i));
        if (!id) continue;
        entries.emplace_back(std::move(*id),
                             Utf8Text::FromNullable(FidoNative::fido_credman_rp_name_ptr(rps.get(), i)));
    }
    return {std::move(entries), FidoStatusCodes::Ok};
}

std::pair<std::vector<RkData>, int32_t> FidoDeviceSession::EnumerateRks(const std::string& rpId,
                                                                        const Security::SecurePin* pin) {
    ThrowIfDisposed();
    CredmanRkHandle rks(FidoNative::fido_credman_rk_new());
    if (!rks) return {{}, FidoStatusCodes::NoObject};

    int32_t status = FidoStatusCodes::Ok;
    {
        ApplyIoTimeout(PinIoTimeoutMs);
        const Security::SecurePinBytes pinBytes = PinBytes(pin);
        // Unlike EnumerateRps, FIDO_ERR_NO_CREDENTIALS is not turned into an empty list here. It
        // goes through FinishProtectedCall and reaches the caller as a status.
        status = FinishProtectedCall(
            FidoNative::fido_credman_get_dev_rk(dev_.get(), rpId.c_str(), rks.get(), pinBytes.CStr()));
    }
    if (status != FidoStatusCodes::Ok) return {{}, status};

    std::vector<RkData> credentials;
    const size_t count = FidoNative::fido_credman_rk_count(rks.get());
    for (size_t i = 0; i < count; ++i) {
        const fido_cred_t* cred = FidoNative::fido_credman_rk(rks.get(), i);
        // A null credential is skipped. ReadBytes gives an empty vector for a null or zero-length
        // field, so a credential without a user id is still listed.
        if (cred == nullptr) continue;
        RkData data;
        data.CredId = ReadBytes(FidoNative::fido_cred_id_ptr(cred), FidoNative::fido_cred_id_len(cred));
        data.UserId =
            ReadBytes(FidoNative::fido_cred_user_id_ptr(cred), FidoNative::fido_cred_user_id_len(cred));
        data.UserName = Utf8Text::FromNullable(FidoNative::fido_cred_user_name_ptr(cred));
        data.DisplayName = Utf8Text::FromNullable(FidoNative::fido_cred_display_name_ptr(cred));
        credentials.push_back(std::move(data));
    }
    return {std::move(credentials), FidoStatusCodes::Ok};
}

int32_t FidoDeviceSession::DeleteCredential(const std::vector<uint8_t>& credentialId,
                                            const Security::SecurePin* pin) {
    ThrowIfDisposed();
    // An empty id is refused before the time-out is set or anything is sent, so it earns no
    // cool-down.
    if (credentialId.empty()) return FidoStatusCodes::InvalidArgument;
    ApplyIoTimeout(PinIoTimeoutMs);
    const Security::SecurePinBytes pinBytes = PinBytes(pin);
    return FinishProtectedCall(FidoNative::fido_credman_del_dev_rk(dev_.get(), credentialId.data(),
                                                                   credentialId.size(), pinBytes.CStr()));
}

int32_t FidoDeviceSession::RenameCredential(const std::vector<uint8_t>& credentialId,
                                            const std::vector<uint8_t>& userId,
                                            const std::optional<std::string>& userName,
                                            const std::string& displayName, const Security::SecurePin* pin) {
    ThrowIfDisposed();
    CredHandle cred(FidoNative::fido_cred_new());
    if (!cred) return FidoStatusCodes::NoObject;

    // The id and user fields only fill the local credential object; no I/O happens. A failed id is
    // returned as is.
    const int idStatus = FidoNative::fido_cred_set_id(cred.get(), credentialId.data(), credentialId.size());
    if (idStatus != FIDO_OK) return idStatus;

    const int userStatus =
        FidoNative::fido_cred_set_user(cred.get(), userId.data(), userId.size(),
                                       userName ? userName->c_str() : nullptr, displayName.c_str(), nullptr);
    if (userStatus != FIDO_OK) return NoteOp(userStatus);

    ApplyIoTimeout(PinIoTimeoutMs);
    const Security::SecurePinBytes pinBytes = PinBytes(pin);
    return FinishProtectedCall(FidoNative::fido_credman_set_dev_rk(dev_.get(), cred.get(), pinBytes.CStr()));
}

}  // namespace VeyraKeyManager::Native
