// Session lifecycle and the routines every operation shares.
#include "native/FidoDeviceSession.h"

#include "native/CooldownClock.h"
#include "native/CoreErrors.h"
#include "native/FidoException.h"
#include "native/FidoNative.h"
#include "native/FidoStatusCodes.h"
#include "native/FidoTimeoutNormalizer.h"
#include "native/HidrawAttachment.h"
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
    return FidoException(FidoStatusCodes::Internal, "裝置忙碌中，無法開啟 " + path_,
                         FidoException::TextAsDetail);
}

FidoDevHandle FidoDeviceSession::OpenAttached() {
    // A key that is gone answers as libfido2 does for a node it cannot open.
    const auto gone = [this] {
        return FidoException(FidoStatusCodes::Fido2Internal, "無法開啟裝置 " + path_);
    };

    FidoDevHandle dev(FidoNative::fido_dev_new());
    if (!dev) throw InvalidOperationError("fido_dev_new() 回傳 NULL");
    switch (HidrawAttachment::CheckBeforeOpening(attachment_)) {
        case HidrawAttachment::Presence::Gone:
            throw gone();
        case HidrawAttachment::Presence::Busy:
            throw Busy();
        case HidrawAttachment::Presence::Attached:
            break;
    }
    FidoNative::fido_dev_set_timeout(dev.get(), OpenIoTimeoutMs);
    const int status = FidoNative::fido_dev_open(dev.get(), attachment_.Node.c_str());
    if (status != FIDO_OK) throw FidoException(status, "無法開啟裝置 " + path_);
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
    // Transport failures (the CTAP1 codes 1-4 and libfido2's -1 to -4), internal failures (the
    // core's 9 and libfido2's -9) and the PIN failures 0x31-0x38.
    return (code >= 1 && code <= 4) || FidoStatusCodes::IsFido2TransportFailure(code) || code == 9 ||
           code == FidoStatusCodes::Fido2Internal || (code >= 0x31 && code <= 0x38);
}

int32_t FidoDeviceSession::NoteOp(int32_t code) noexcept {
    if (IsUnsafeTeardownCode(code)) CooldownClock::SetAfterFailure();
    return code;
}

int32_t FidoDeviceSession::FinishProtectedCall(int32_t status) noexcept {
    const int32_t folded = FidoTimeoutNormalizer::NormalizePinAuthTimeout(status);
    if (folded != FidoStatusCodes::Ok) CooldownClock::SetAfterFailure();
    return folded;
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
