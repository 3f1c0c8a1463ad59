// One opened authenticator, used for one user-level operation. Opening first waits out the
// cool-down, then queues on the process-wide session gate, which the session holds until it
// is disposed. Operations are called from the owning thread; CancelPending from any thread.
#pragma once

#include <fido.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "native/FidoException.h"
#include "native/FidoHandles.h"
#include "native/HidrawAttachment.h"
#include "native/IFidoDeviceSession.h"

namespace VeyraKeyManager::Native {

class FidoDeviceSession final : public IFidoDeviceSession {
public:
    // I/O time-out of the PIN and credential-management calls.
    static constexpr int32_t PinIoTimeoutMs = 30000;
    // I/O time-out set on every handle before it is opened. Opening (CTAPHID_INIT and
    // authenticatorGetInfo) and the calls that set no time-out of their own (capability and
    // information reads, the retry query, the start of a touch wait) never wait for the user,
    // so a few seconds is ample for a working key, while a key that answers nothing is given
    // up instead of holding the caller -- and the session gate with it -- for good. The calls
    // that wait for the user set their own time-out before they start.
    static constexpr int32_t OpenIoTimeoutMs = 3000;
    // Longest single poll of a touch wait; time-out and cancellation take effect within one.
    static constexpr int32_t TouchPollSliceMs = 200;
    // How long after a failure that a lost key gives the session looks for the attachment to be
    // gone before it takes the failure for the key's own.
    static constexpr int32_t LeaveGraceMs = 300;

    // Throws FidoException (code 9, with "裝置忙碌中，無法開啟 " + path as its technical detail)
    // when the gate is not obtained within gateTimeoutMs (-1: no limit), FidoException (6,
    // FIDO_ERR_CHANNEL_BUSY, with that name as its technical detail) when another process holds
    // the key, FidoException (-1, FIDO_ERR_TX) when the key the path names is not attached (or
    // left while it was opened), FidoException with the not-answering code of libfido2's status
    // when the key is attached and gave no answer (FidoStatusCodes::NotAnswering), FidoException
    // with libfido2's status when the device cannot be opened otherwise, and InvalidOperationError when
    // libfido2 gives no device handle. A failed open releases the gate and sets no cool-down.
    FidoDeviceSession(const std::string& path, int32_t gateTimeoutMs);
    ~FidoDeviceSession() override;
    FidoDeviceSession(const FidoDeviceSession&) = delete;
    FidoDeviceSession& operator=(const FidoDeviceSession&) = delete;

    const std::string& Path() const noexcept { return path_; }

    void Dispose() noexcept override;

    bool IsFido2() override;
    bool IsWinHello() override;
    bool SupportsCredman() override;
    bool SupportsPin() override;
    bool HasPin() override;
    bool SupportsUv() override;

    std::optional<CborInfo> GetCborInfo() override;
    int32_t SetPin(const Security::SecurePin& newPin, const Security::SecurePin* currentPin) override;
    int32_t GetRetryCount(int32_t& retries) override;
    int32_t GetCredmanMetadata(const Security::SecurePin* pin, int64_t& existing,
                               int64_t& remaining) override;
    std::pair<std::vector<RelyingPartyEntry>, int32_t> EnumerateRps(const Security::SecurePin* pin) override;
    std::pair<std::vector<RkData>, int32_t> EnumerateRks(const std::string& rpId,
                                                         const Security::SecurePin* pin) override;
    int32_t DeleteCredential(const std::vector<uint8_t>& credentialId,
                             const Security::SecurePin* pin) override;
    int32_t RenameCredential(const std::vector<uint8_t>& credentialId, const std::vector<uint8_t>& userId,
                             const std::optional<std::string>& userName, const std::string& displayName,
                             const Security::SecurePin* pin) override;

    int32_t Reset(int32_t timeoutMs, std::stop_token token) override;
    void CancelPending() noexcept override;
    int32_t WaitForTouch(int32_t timeoutMs, std::stop_token token) override;
    int32_t GetAssertion(const AssertionRequest& request, std::vector<AssertionResult>& results,
                         std::stop_token token) override;

    // Codes after which the device is given a cool-down: -1 to -4, 9, -9 (also as the codes of a
    // key that is still attached and did not answer) and 0x31-0x38.
    static bool IsUnsafeTeardownCode(int32_t code) noexcept;
    // Returns code; an unsafe code first sets the 2500 ms cool-down.
    static int32_t NoteOp(int32_t code) noexcept;
    // A copy of length bytes; empty for a null pointer or length 0.
    static std::vector<uint8_t> ReadBytes(const unsigned char* data, size_t length);

private:
    struct CancelOnStop {
        FidoDeviceSession* session;
        void operator()() const noexcept { session->CancelPendingSafe(); }
    };

    void ThrowIfDisposed() const;
    void ApplyIoTimeout(int32_t ms);
    void CancelPendingSafe() noexcept;
    void ReleaseGate() noexcept;
    // The busy failure, worded as the gate's.
    FidoException Busy() const;
    // Opens the node of the attachment the path names (a bare hidraw node: the one on it now),
    // when it is there and no other process holds it, and checks it stayed the same.
    FidoDevHandle OpenAttached();
    static void CloseQuietly(fido_dev_t* dev) noexcept;
    // Whether the key the session opened is still attached at its node; true for a path that
    // names no attachment (nothing to tell by).
    bool StillAttached() const noexcept;
    // Whether the key the session opened is gone: its attachment left its node, or, for a path
    // that is no hidraw node, libfido2's manifest no longer lists it.
    bool AttachmentGone() const noexcept;
    // After a failed call: whether its status may stand for a lost key (a libfido2 transport or
    // internal failure) and the key is gone, waiting up to LeaveGraceMs for it to be seen gone.
    bool AttachmentGoneAfter(int32_t status) const noexcept;
    // The answer of a failed call: KeyGone when the key left; for a key still attached, a status
    // that may stand for a lost key as its not-answering code (FidoStatusCodes::NotAnswering);
    // else the status.
    int32_t GoneOr(int32_t status) const noexcept;
    // The answer of a failed touch wait or reset: KeyGone when the key left, else the status
    // with a failed receive folded into a time-out (FidoTimeoutNormalizer).
    int32_t FoldedUnlessGone(int32_t status) const noexcept;
    // The answer of a PIN/credential-management call (GoneOr), with the cool-down on failure
    // (not after a key's CTAP1 refusal).
    int32_t FinishProtectedCall(int32_t status) noexcept;
    static Security::SecurePinBytes PinBytes(const Security::SecurePin* pin);

    std::string path_;
    // The node and the attachment the session is bound to.
    HidrawAttachment::Target attachment_;
    FidoDevHandle dev_;
    // Guards dev_ between Dispose and a cancel request from another thread.
    std::mutex deviceMutex_;
    std::atomic<bool> disposed_{false};
    bool gateHeld_ = false;
};

}  // namespace VeyraKeyManager::Native
