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

FidoDeviceSession::FidoDeviceSession(const std::string& path, int32_t gateTimeoutMs) : path_(path) {
    // The deadline is read once: one set while this caller waits does not hold it back further.
    CooldownClock::WaitUntilAllowed();

    if (!SessionGate::Shared().TryAcquire(gateTimeoutMs))
        throw FidoException(FidoStatusCodes::Internal, "裝置忙碌中，無法開啟 " + path_);
    gateHeld_ = true;

    try {
        // A path that names an attachment opens its node only while the node still belongs to
        // that attachment; otherwise the key it named is gone, and the answer is libfido2's
        // for a node that cannot be opened.
        const HidrawAttachment::Target target = HidrawAttachment::Split(path_);
        const std::string sysfsRoot = target.Identity ? HidrawAttachment::SysfsRoot() : std::string();
        const auto gone = [this] { return FidoException(FIDO_ERR_INTERNAL, "無法開啟裝置 " + path_); };
        const auto busy = [this] {
            return FidoException(FidoStatusCodes::Internal, "裝置忙碌中，無法開啟 " + path_);
        };

        fido_dev_t* dev = FidoNative::fido_dev_new();
        if (dev == nullptr) throw InvalidOperationError("fido_dev_new() 回傳 NULL");
        bool attached = true;
        bool heldElsewhere = false;
        int status = FIDO_OK;
        try {
            if (target.Identity)
                attached = HidrawAttachment::BelongsTo(target.Node, *target.Identity, sysfsRoot);
            // A key another process has open is busy: libfido2 would wait for its lock.
            if (attached) heldElsewhere = HidrawAttachment::HeldByAnotherOpener(target.Node);
            if (attached && !heldElsewhere) {
                FidoNative::fido_dev_set_timeout(dev, OpenIoTimeoutMs);
                status = FidoNative::fido_dev_open(dev, target.Node.c_str());
            }
        } catch (...) {
            FidoNative::fido_dev_free(&dev);
            throw;
        }
        if (!attached) {
            FidoNative::fido_dev_free(&dev);
            throw gone();
        }
        if (heldElsewhere) {
            FidoNative::fido_dev_free(&dev);
            throw busy();
        }
        if (status != FIDO_OK) {
            FidoNative::fido_dev_free(&dev);
            throw FidoException(status, "無法開啟裝置 " + path_);
        }
        // The key may have been swapped while libfido2 opened the node.
        if (target.Identity) {
            try {
                attached = HidrawAttachment::StillBelongsTo(target.Node, *target.Identity, sysfsRoot);
            } catch (...) {
                attached = false;
            }
        }
        if (!attached) {
            try {
                FidoNative::fido_dev_close(dev);
            } catch (...) {
            }
            FidoNative::fido_dev_free(&dev);
            throw gone();
        }
        dev_ = dev;
    } catch (...) {
        ReleaseGate();
        throw;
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
        if (dev_ != nullptr) {
            try {
                FidoNative::fido_dev_close(dev_);
            } catch (...) {
            }
            try {
                FidoNative::fido_dev_free(&dev_);
            } catch (...) {
            }
            dev_ = nullptr;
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
    FidoNative::fido_dev_set_timeout(dev_, ms);
}

void FidoDeviceSession::CancelPendingSafe() noexcept {
    std::lock_guard lock(deviceMutex_);
    if (dev_ == nullptr) return;
    try {
        FidoNative::fido_dev_cancel(dev_);
    } catch (...) {
    }
}

void FidoDeviceSession::CancelPending() noexcept {
    if (disposed_.load()) return;
    CancelPendingSafe();
}

bool FidoDeviceSession::StillAttached() const noexcept {
    try {
        const HidrawAttachment::Target target = HidrawAttachment::Split(path_);
        if (!target.Identity) return true;
        return HidrawAttachment::StillBelongsTo(target.Node, *target.Identity, HidrawAttachment::SysfsRoot());
    } catch (...) {
        return true;
    }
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
