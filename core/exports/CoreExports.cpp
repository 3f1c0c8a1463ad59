// The exported C functions of the core. Each operation decodes its arguments, runs one
// service operation to its end on a worker thread while the caller waits, and answers with a
// JSON document in a malloc'ed string. No failure leaves a function: an unexpected one is
// reported in one standard-error line and answered with a fallback document.
#include "VeyraKeyManagerCore.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "exports/BridgeJson.h"
#include "exports/BridgeSupport.h"
#include "exports/Exports.h"
#include "native/CoreErrors.h"
#include "native/NativeLibraryLoader.h"
#include "native/SecurePin.h"
#include "services/FidoCredentialService.h"
#include "services/FidoDeviceService.h"
#include "services/FidoPinService.h"
#include "services/FidoPresenceService.h"
#include "services/FidoResetService.h"

using namespace VeyraKeyManager;
using Exports::BridgeJson;
using Exports::BridgeSupport;
using Native::Security::SecurePin;

namespace {

// What an operation answers when it fails unexpectedly.
enum class FallbackKind { DeviceList, Manifest, BridgeResult, CredentialOverview, Credentials };

// Writes "[VeyraKeyManagerCore] <operation> failed: <full text>" as one line; allocates nothing.
void ReportFailure(const char* operation, const std::string* fullText, const char* fallbackText) noexcept {
    // Holding the stream lock until funlockfile keeps the pieces together as one line when several
    // threads report at once. fwrite with an explicit size writes a full text even if it contains
    // NUL bytes.
    flockfile(stderr);
    fputs("[VeyraKeyManagerCore] ", stderr);
    fputs(operation, stderr);
    fputs(" failed: ", stderr);
    if (fullText != nullptr) {
        fwrite(fullText->data(), 1, fullText->size(), stderr);
    } else {
        fputs(fallbackText, stderr);
    }
    fputc('\n', stderr);
    fflush(stderr);
    funlockfile(stderr);
}

// Makes one of the fixed answers. If even that copy cannot be allocated, the caller receives NULL
// and no exception leaves this noexcept function.
char* FixedAnswer(const char* text) noexcept {
    try {
        return BridgeSupport::AllocUtf8(text);
    } catch (...) {
        return nullptr;
    }
}

// The limit counts UTF-16 units but resize counts bytes. A UTF-8 text never has more UTF-16 units
// than bytes, so a text cut to the limit in bytes always passes the writer's check. For example, a
// 200,000,000-byte message becomes 166,666,666 bytes, and a sequence split by the cut is later
// written as U+FFFD.
std::string Clipped(std::string text) {
    // Never let the fallback document trip the writer's length limit a second time.
    if (text.size() > Exports::JsonWriter::kMaxStringUtf16Units)
        text.resize(Exports::JsonWriter::kMaxStringUtf16Units);
    return text;
}

// The fallback answer for the failure being handled; NULL only when even that cannot be made.
char* AnswerFailure(const char* operation, FallbackKind kind, const std::exception_ptr& failure) noexcept {
    // Both texts start empty. Whatever the nested steps build before an allocation failure is
    // kept, and the rest falls back to the fixed texts below.
    std::optional<std::string> message;
    std::optional<std::string> fullText;
    try {
        // This is built first, so if it throws out of memory, neither text is set and the fixed
        // "std::bad_alloc" texts are used for both the report and the document.
        fullText = Native::FullFailureText(failure);
        try {
            // Rethrowing the stored failure is how its what() text is reached. A failure not
            // derived from std::exception gets the generic message instead.
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            message = e.what();
        } catch (...) {
            message = "An unexpected failure occurred.";
        }
    } catch (...) {
        // Out of memory while describing the failure: report what is known without allocating.
    }
    // The report is written before any answer is built, so the standard-error line appears even
    // when the answer turns out to be NULL.
    ReportFailure(operation, fullText ? &*fullText : nullptr, "std::bad_alloc: std::bad_alloc");
    // The device-list and manifest answers carry no error fields: a failed listing reads as an
    // empty array, and a failed manifest reads as null.
    switch (kind) {
        case FallbackKind::DeviceList:
            return FixedAnswer("[]");
        case FallbackKind::Manifest:
            return FixedAnswer("null");
        default:
            break;
    }
    try {
        // Either text may be missing on its own. For example, if the full text was built but
        // copying the what() text failed, the message is "std::bad_alloc" and the detail is the
        // real full text.
        std::string text = message ? Clipped(std::move(*message)) : std::string("std::bad_alloc");
        std::string detail =
            fullText ? Clipped(std::move(*fullText)) : std::string("std::bad_alloc: std::bad_alloc");
        std::string document;
        switch (kind) {
            case FallbackKind::CredentialOverview:
                document = BridgeJson::Write(BridgeSupport::Fallback<Exports::CredentialOverviewResult>(
                    std::move(text), std::move(detail)));
                break;
            case FallbackKind::Credentials:
                document = BridgeJson::Write(
                    BridgeSupport::Fallback<Exports::CredentialsResult>(std::move(text), std::move(detail)));
                break;
            // This branch covers FallbackKind::BridgeResult, since both list kinds have already
            // returned.
            default:
                document = BridgeJson::Write(
                    BridgeSupport::Fallback<Exports::BridgeResult>(std::move(text), std::move(detail)));
                break;
        }
        // Another allocation failure here, or in writing the document, lands in the catch and
        // gives NULL.
        return BridgeSupport::AllocUtf8(document);
    } catch (...) {
        return nullptr;
    }
}

// Steps common to the twelve operations: set-up, the body (decoding, service, record,
// document), the C string; every failure becomes the fallback answer. PIN holders live in the
// body, so they are wiped before the answer is made on every path.
template <class Body>
char* RunOperation(const char* operation, FallbackKind kind, Body&& body) noexcept {
    // EnsureInitialized sits inside the try, so a failed set-up is answered with the same fallback
    // document as a failed body.
    try {
        Exports::Exports::EnsureInitialized();
        const std::string document = body();
        // If AllocUtf8 throws std::bad_alloc, the catch below turns that into the fallback answer
        // as well.
        return BridgeSupport::AllocUtf8(document);
    } catch (...) {
        // current_exception is taken inside the handler, where it refers to the failure being
        // handled.
        return AnswerFailure(operation, kind, std::current_exception());
    }
}

// Used by the functions that build no document; a failed set-up is swallowed and they carry on.
void EnsureInitializedQuietly() noexcept {
    try {
        Exports::Exports::EnsureInitialized();
    } catch (...) {
        // Set-up is retried by the next call; these functions do not need it.
    }
}

// Only meaningful after EnsureInitialized has succeeded, which RunOperation ensures before every
// body; before that the pointer is empty.
const std::shared_ptr<Native::IFidoDeviceSessionFactory>& Factory() {
    return Exports::Exports::Factory();
}

// The PIN services take a reference, so a NULL PIN is passed as an empty holder owned by the body,
// which lives until the call finishes.
const SecurePin& OrEmpty(const std::optional<SecurePin>& pin, const SecurePin& empty) {
    return pin ? *pin : empty;
}

// The credential services take a pointer. A NULL PIN becomes nullptr, and a given PIN, even an
// empty one, becomes a pointer into the body's optional.
const SecurePin* OrNone(const std::optional<SecurePin>& pin) {
    return pin ? &*pin : nullptr;
}

}  // namespace

extern "C" {

// Attempts set-up without reporting anything, then returns a fixed value that does not depend on
// whether set-up succeeded.
VEYRAKEY_CORE_API int32_t veyrakey_core_ping(void) {
    EnsureInitializedQuietly();
    return 42;
}

// Answers 1 for a NULL or empty dir and for any failure, set-up included; otherwise it returns the
// loader's own result.
VEYRAKEY_CORE_API int32_t veyrakey_core_initialize(const char* dir) {
    try {
        Exports::Exports::EnsureInitialized();
        if (dir == nullptr || dir[0] == '\0') return 1;
        return Native::NativeLibraryLoader::Initialize(BridgeSupport::ReadRequiredUtf8(dir, "dir"), false);
    } catch (...) {
        return 1;
    }
}

// Releases the strings returned by the functions below, which AllocUtf8 allocates with malloc.
// NULL is accepted, because std::free ignores it.
VEYRAKEY_CORE_API void veyrakey_core_free_string(char* value) {
    EnsureInitializedQuietly();
    std::free(value);
}

VEYRAKEY_CORE_API char* veyrakey_core_enumerate_devices(void) {
    // .get() blocks the caller until the service's asynchronous enumeration finishes; any failure
    // answers "[]".
    return RunOperation("EnumerateDevices", FallbackKind::DeviceList, [] {
        Core::Services::FidoDeviceService service(Exports::Exports::DiscardingLogger(), Factory(),
                                                  Exports::Exports::Enumerator());
        return BridgeJson::Write(BridgeSupport::ToDeviceRows(service.EnumerateDevicesAsync().get()));
    });
}

VEYRAKEY_CORE_API char* veyrakey_core_enumerate_manifest(void) {
    // Works like the device listing but over the manifest list, and a failure answers null instead
    // of an empty array.
    return RunOperation("EnumerateManifest", FallbackKind::Manifest, [] {
        Core::Services::FidoDeviceService service(Exports::Exports::DiscardingLogger(), Factory(),
                                                  Exports::Exports::Enumerator());
        return BridgeJson::Write(BridgeSupport::ToDeviceRows(service.GetManifestDevicesAsync().get()));
    });
}

VEYRAKEY_CORE_API char* veyrakey_core_get_retry_count(const char* path) {
    // The lambda captures by reference. It runs inside RunOperation before this function returns,
    // so the C arguments stay valid throughout.
    return RunOperation("GetRetryCount", FallbackKind::BridgeResult, [&] {
        std::string devicePath = BridgeSupport::ReadRequiredUtf8(path, "path");
        Core::Services::FidoPinService service(Exports::Exports::DiscardingLogger(), Factory());
        return BridgeJson::Write(
            BridgeSupport::ToRetryCountResult(service.GetRetryCountAsync(devicePath).get()));
    });
}

VEYRAKEY_CORE_API char* veyrakey_core_set_pin(const char* path, char* newPin) {
    return RunOperation("SetPin", FallbackKind::BridgeResult, [&] {
        std::string devicePath = BridgeSupport::ReadRequiredUtf8(path, "path");
        // The caller's buffer is overwritten as soon as its bytes are copied into the holder,
        // before the service runs.
        const std::optional<SecurePin> newHolder = BridgeSupport::ReadPinAndZero(newPin);
        // Declared after the holder and alive until the body returns, so the reference from
        // OrEmpty stays valid through .get().
        const SecurePin empty;
        Core::Services::FidoPinService service(Exports::Exports::DiscardingLogger(), Factory());
        return BridgeJson::Write(
            BridgeSupport::ToBridgeResult(service.SetPinAsync(devicePath, OrEmpty(newHolder, empty)).get()));
    });
}

VEYRAKEY_CORE_API char* veyrakey_core_change_pin(const char* path, char* currentPin, char* newPin) {
    return RunOperation("ChangePin", FallbackKind::BridgeResult, [&] {
        std::string devicePath = BridgeSupport::ReadRequiredUtf8(path, "path");
        // Declared current first: the new PIN's holder is wiped first on the way out.
        const std::optional<SecurePin> currentHolder = BridgeSupport::ReadPinAndZero(currentPin);
        const std::optional<SecurePin> newHolder = BridgeSupport::ReadPinAndZero(newPin);
        const SecurePin emptyCurrent;
        const SecurePin emptyNew;
        Core::Services::FidoPinService service(Exports::Exports::DiscardingLogger(), Factory());
        return BridgeJson::Write(BridgeSupport::ToBridgeResult(
            service
                .ChangePinAsync(devicePath, OrEmpty(currentHolder, emptyCurrent),
                                OrEmpty(newHolder, emptyNew))
                .get()));
    });
}

// timeoutMs is passed to the service unchanged.
VEYRAKEY_CORE_API char* veyrakey_core_verify_touch(const char* path, int32_t timeoutMs) {
    return RunOperation("VerifyTouch", FallbackKind::BridgeResult, [&] {
        std::string devicePath = BridgeSupport::ReadRequiredUtf8(path, "path");
        Core::Services::FidoPresenceService service(Exports::Exports::DiscardingLogger(), Factory(),
                                                    Exports::Exports::Enumerator());
        const Core::Services::UnlockOutcome outcome = service.VerifyTouchAsync(devicePath, timeoutMs).get();
        // The record keeps the message fields of the service result. When the outcome marks
        // IsKestuKey, only Ok and ErrorCode are replaced, so the answer reads as failed even if
        // the result itself succeeded.
        Exports::BridgeResult record = BridgeSupport::ToBridgeResult(outcome.Result);
        if (outcome.IsKestuKey) {
            record.Ok = false;
            record.ErrorCode = "KestuKey";
        }
        return BridgeJson::Write(record);
    });
}

VEYRAKEY_CORE_API char* veyrakey_core_reset_double_touch(const char* path) {
    return RunOperation("ResetDoubleTouch", FallbackKind::BridgeResult, [&] {
        std::string devicePath = BridgeSupport::ReadRequiredUtf8(path, "path");
        // Unlike the listing and touch services, this service is not given the shared enumerator.
        Core::Services::FidoResetService service(Exports::Exports::DiscardingLogger(), Factory(), nullptr,
                                                 1000);
        return BridgeJson::Write(
            BridgeSupport::ToBridgeResult(service.ResetDeviceDoubleTouchAsync(devicePath).get()));
    });
}

VEYRAKEY_CORE_API char* veyrakey_core_get_credential_overview(const char* path, char* pin) {
    return RunOperation("GetCredentialOverview", FallbackKind::CredentialOverview, [&] {
        std::string devicePath = BridgeSupport::ReadRequiredUtf8(path, "path");
        // A NULL pin gives no holder, and OrNone then passes nullptr to the service.
        const std::optional<SecurePin> holder = BridgeSupport::ReadPinAndZero(pin);
        Core::Services::FidoCredentialService service(Exports::Exports::DiscardingLogger(), Factory());
        return BridgeJson::Write(
            BridgeSupport::ToOverviewResult(service.GetOverviewAsync(devicePath, OrNone(holder)).get()));
    });
}

VEYRAKEY_CORE_API char* veyrakey_core_get_credentials(const char* path, const char* rpId, char* pin) {
    return RunOperation("GetCredentials", FallbackKind::Credentials, [&] {
        std::string devicePath = BridgeSupport::ReadRequiredUtf8(path, "path");
        std::string relyingParty = BridgeSupport::ReadRequiredUtf8(rpId, "rpId");
        const std::optional<SecurePin> holder = BridgeSupport::ReadPinAndZero(pin);
        Core::Services::FidoCredentialService service(Exports::Exports::DiscardingLogger(), Factory());
        return BridgeJson::Write(BridgeSupport::ToCredentialsResult(
            service.GetCredentialsAsync(devicePath, std::move(relyingParty), OrNone(holder)).get()));
    });
}

VEYRAKEY_CORE_API char* veyrakey_core_get_all_credentials(const char* path, const char* rpIdsNewlineJoined,
                                                          char* pin) {
    return RunOperation("GetAllCredentials", FallbackKind::Credentials, [&] {
        std::string devicePath = BridgeSupport::ReadRequiredUtf8(path, "path");
        // The whole joined text is read first, so a NULL argument fails before any splitting. The
        // ids are passed to the service in the order SplitLines returns them.
        std::vector<std::string> relyingParties = BridgeSupport::SplitLines(
            BridgeSupport::ReadRequiredUtf8(rpIdsNewlineJoined, "rpIdsNewlineJoined"));
        const std::optional<SecurePin> holder = BridgeSupport::ReadPinAndZero(pin);
        Core::Services::FidoCredentialService service(Exports::Exports::DiscardingLogger(), Factory());
        return BridgeJson::Write(BridgeSupport::ToCredentialsResult(
            service.GetAllCredentialsAsync(devicePath, std::move(relyingParties), OrNone(holder)).get()));
    });
}

VEYRAKEY_CORE_API char* veyrakey_core_rename_credential(const char* path, const char* credentialIdHex,
                                                        const char* userIdHex, const char* userName,
                                                        const char* newDisplayName, char* pin) {
    return RunOperation("RenameCredential", FallbackKind::BridgeResult, [&] {
        std::string devicePath = BridgeSupport::ReadRequiredUtf8(path, "path");
        // A failure to decode the hex text ends the body like any other failure and yields the
        // BridgeResult fallback.
        std::vector<std::uint8_t> credentialId =
            BridgeSupport::DecodeHex(BridgeSupport::ReadRequiredUtf8(credentialIdHex, "credentialIdHex"));
        std::vector<std::uint8_t> userId =
            BridgeSupport::DecodeHex(BridgeSupport::ReadRequiredUtf8(userIdHex, "userIdHex"));
        // userName may be NULL, which gives no name. Every other text argument is required.
        std::optional<std::string> name = BridgeSupport::ReadOptionalUtf8(userName);
        std::string displayName = BridgeSupport::ReadRequiredUtf8(newDisplayName, "newDisplayName");
        const std::optional<SecurePin> holder = BridgeSupport::ReadPinAndZero(pin);
        // The record is built only from the caller's arguments. Its second field is left empty and
        // its fourth is absent.
        Core::Models::ResidentCredential credential{std::move(credentialId), "", std::move(name),
                                                    std::nullopt, std::move(userId)};
        Core::Services::FidoCredentialService service(Exports::Exports::DiscardingLogger(), Factory());
        return BridgeJson::Write(
            BridgeSupport::ToBridgeResult(service
                                              .RenameCredentialAsync(devicePath, std::move(credential),
                                                                     std::move(displayName), OrNone(holder))
                                              .get()));
    });
}

VEYRAKEY_CORE_API char* veyrakey_core_delete_credential(const char* path, const char* credentialIdHex,
                                                        char* pin) {
    return RunOperation("DeleteCredential", FallbackKind::BridgeResult, [&] {
        std::string devicePath = BridgeSupport::ReadRequiredUtf8(path, "path");
        // The credential id is decoded before the PIN is read, so a decoding failure ends the body
        // before the pin buffer is read or overwritten.
        std::vector<std::uint8_t> credentialId =
            BridgeSupport::DecodeHex(BridgeSupport::ReadRequiredUtf8(credentialIdHex, "credentialIdHex"));
        const std::optional<SecurePin> holder = BridgeSupport::ReadPinAndZero(pin);
        Core::Services::FidoCredentialService service(Exports::Exports::DiscardingLogger(), Factory());
        return BridgeJson::Write(BridgeSupport::ToBridgeResult(
            service.DeleteCredentialAsync(devicePath, std::move(credentialId), OrNone(holder)).get()));
    });
}

}  // extern "C"
