// Session lifecycle and the routines every operation shares.
#include "native/FidoDeviceSession.h"

#include <chrono>
#include <thread>

#include "native/CooldownClock.h"
#include "native/CoreErrors.h"
#include "native/CtapStatusNames.h"
#include "native/FidoDeviceEnumerator.h"
#include "native/FidoException.h"
#include "native/FidoNative.h"
#include "native/FidoStatusCodes.h"
#include "native/HidrawAttachment.h"
#include "native/NativeLibraryLoader.h"
#include "native/SessionGate.h"

namespace VeyraKeyManager::Native {

FidoDeviceSession::FidoDeviceSession(const std::string& path, int32_t gateTimeoutMs)
    : path_(path), attachment_(HidrawAttachment::Split(path)) {
    // The deadline is read once: one set while this caller waits does not hold it back further.
    CooldownClock::WaitUntilAllowed();

    if (!SessionGate::Shared().TryAcquire(gateTimeoutMs)) throw Busy();
    gateHeld_ = true;
    try {
        dev_ = OpenAttached();
    } catch (...) {
        ReleaseGate();
        throw;
    }
}

FidoException FidoDeviceSession::Busy() const {
    const std::string text = "裝置忙碌中，無法開啟 " + path_;
    return FidoException(FidoStatusCodes::GateTimeout, text, text);
}

FidoDevHandle FidoDeviceSession::OpenAttached() {
    // A key that is gone: nothing can be sent to it.
    const auto gone = [this] { return FidoException(FidoStatusCodes::KeyGone, "無法開啟裝置 " + path_); };

    FidoDevHandle dev(FidoNative::fido_dev_new());
    if (!dev) throw InvalidOperationError("fido_dev_new() 回傳 NULL");
    switch (HidrawAttachment::CheckBeforeOpening(attachment_)) {
        case HidrawAttachment::Presence::Gone:
            throw gone();
        case HidrawAttachment::Presence::Busy:
            // Another program holds the key (a browser's pending request, say). Its technical
            // detail is the status's name, in no language of the interface.
            throw FidoException(FidoStatusCodes::KeyBusy, "另一個程式正在使用裝置 " + path_,
                                Diagnostics::CtapStatusNames::Name(FidoStatusCodes::KeyBusy));
        case HidrawAttachment::Presence::Attached:
            break;
    }
    NativeLibraryLoader::ApplyFlagsOnThisThread();
    FidoNative::fido_dev_set_timeout(dev.get(), OpenIoTimeoutMs);
    const int status = FidoNative::fido_dev_open(dev.get(), attachment_.Node.c_str());
    if (status != FIDO_OK) {
        // libfido2 cannot open a node whose key left in the meantime; one whose key is still
        // there and did not answer (serving another program, or hung) is not called gone.
        throw FidoException(GoneOr(status), "無法開啟裝置 " + path_);
    }
    // The key may have been swapped while libfido2 opened the node.
    if (!StillAttached()) {
        CloseQuietly(dev.get());
        throw gone();
    }
    return dev;
}

void FidoDeviceSession::CloseQuietly(fido_dev_t* dev) noexcept {
    try {
        FidoNative::fido_dev_close(dev);
    } catch (...) {
    }
}

FidoDeviceSession::~FidoDeviceSession() {
    Dispose();
}

void FidoDeviceSession::Dispose() noexcept {
    if (disposed_.exchange(true)) return;
    CancelPendingSafe();
    {
        std::lock_guard lock(deviceMutex_);
        if (dev_) {
            CloseQuietly(dev_.get());
            dev_.reset();
        }
    }
    ReleaseGate();
}

void FidoDeviceSession::ThrowIfDisposed() const {
    if (disposed_.load()) throw ObjectDisposedError("FidoDeviceSession");
}

bool FidoDeviceSession::IsUnsafeTeardownCode(int32_t code) noexcept {
    // libfido2's transport failures (-1 to -4, a key that is gone among them), internal failures
    // (the gate's 9 and libfido2's -9), the same from a key that is still attached, and the PIN
    // failures 0x31-0x38.
    return FidoStatusCodes::MayStandForLostKey(FidoStatusCodes::Libfido2Status(code)) ||
           code == FidoStatusCodes::GateTimeout || (code >= 0x31 && code <= 0x38);
}

int32_t FidoDeviceSession::NoteOp(int32_t code) noexcept {
    if (IsUnsafeTeardownCode(code)) CooldownClock::SetAfterFailure();
    return code;
}

int32_t FidoDeviceSession::FinishProtectedCall(int32_t status) noexcept {
    const int32_t answer = GoneOr(status);
    // A key that refused the command at once (a CTAP1 status) has nothing to wait out.
    if (answer != FidoStatusCodes::Ok && !FidoStatusCodes::IsCtap1Refusal(answer))
        CooldownClock::SetAfterFailure();
    return answer;
}

int32_t FidoDeviceSession::GoneOr(int32_t status) const noexcept {
    return AttachmentGoneAfter(status) ? FidoStatusCodes::KeyGone : FidoStatusCodes::NotAnswering(status);
}

bool FidoDeviceSession::AttachmentGoneAfter(int32_t status) const noexcept {
    // libfido2 makes a lost key a transport failure, or its internal failure when the key left
    // during the key agreement; the key's own statuses come from a key that answered.
    if (!FidoStatusCodes::MayStandForLostKey(status)) return false;
    if (!attachment_.Identity) return AttachmentGone();
    // The kernel wakes the readers of a vanishing hidraw node before it removes the node's sysfs
    // entries: a failure may be seen a moment before the attachment is seen gone.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(LeaveGraceMs);
    for (;;) {
        if (AttachmentGone()) return true;
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool FidoDeviceSession::AttachmentGone() const noexcept {
    if (attachment_.Identity) return !StillAttached();
    // A path that names no hidraw node: gone when libfido2's manifest no longer lists it.
    return FidoDeviceEnumerator::ListsPath(attachment_.Node) == false;
}

Security::SecurePinBytes FidoDeviceSession::PinBytes(const Security::SecurePin* pin) {
    if (pin == nullptr || pin->IsEmpty()) return {};
    return pin->ToUtf8NullTerminated();
}

void FidoDeviceSession::ApplyIoTimeout(int32_t ms) {
    FidoNative::fido_dev_set_timeout(dev_.get(), ms);
}

void FidoDeviceSession::CancelPendingSafe() noexcept {
    std::lock_guard lock(deviceMutex_);
    if (!dev_) return;
    try {
        FidoNative::fido_dev_cancel(dev_.get());
    } catch (...) {
    }
}

void FidoDeviceSession::CancelPending() noexcept {
    if (disposed_.load()) return;
    CancelPendingSafe();
}

bool FidoDeviceSession::StillAttached() const noexcept {
    return HidrawAttachment::StillAttached(attachment_);
}

void FidoDeviceSession::ReleaseGate() noexcept {
    if (!gateHeld_) return;
    gateHeld_ = false;
    SessionGate::Shared().Release();
}

std::vector<uint8_t> FidoDeviceSession::ReadBytes(const unsigned char* data, size_t length) {
    if (data == nullptr || length == 0) return {};
    return std::vector<uint8_t>(data, data + length);
}

}  // namespace VeyraKeyManager::Native
