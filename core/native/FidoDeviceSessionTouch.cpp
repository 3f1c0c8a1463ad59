// Touch wait, factory reset and assertion: the session operations that wait for the user and
// can be cancelled.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "native/CooldownClock.h"
#include "native/FidoDeviceSession.h"
#include "native/FidoHandles.h"
#include "native/FidoNative.h"
#include "native/FidoStatusCodes.h"
#include "native/FidoTimeoutNormalizer.h"

namespace VeyraKeyManager::Native {

namespace {

// Sleeps until `until`, waking at once when the token is cancelled.
void SleepUntilOrStopped(std::chrono::steady_clock::time_point until, const std::stop_token& token) {
    // Returns at once when the deadline has passed or a stop is already requested. The local mutex
    // and condition variable exist only for the stop_token overload of wait_until. Because the
    // predicate is always false, only the deadline or a stop request ends the wait.
    if (std::chrono::steady_clock::now() >= until || token.stop_requested()) return;
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    wake.wait_until(lock, token, until, [] { return false; });
}

}  // namespace

int32_t FidoDeviceSession::FoldedUnlessGone(int32_t status) const noexcept {
    const int32_t answer = GoneOr(status);
    if (answer == FidoStatusCodes::KeyGone) return answer;
    // A receive that failed while the key waits for a touch is a touch that did not come.
    const int32_t folded = FidoTimeoutNormalizer::NormalizeResetPresenceTimeout(status);
    return folded != status ? folded : answer;
}

int32_t FidoDeviceSession::WaitForTouch(int32_t timeoutMs, std::stop_token token) {
    ThrowIfDisposed();
    try {
        // The touch request goes out under whatever I/O time-out the handle already has. A failure
        // here has left no pending request, so there is no CancelPendingSafe.
        const int beginStatus = FidoNative::fido_dev_get_touch_begin(dev_.get());
        if (beginStatus != FIDO_OK) return NoteOp(GoneOr(beginStatus));

        const auto started = std::chrono::steady_clock::now();
        const auto elapsedMs = [started] {
            return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                         started)
                .count();
        };
        for (;;) {
            // A timeoutMs of zero or less ends before any poll, with ActionTimeout.
            if (elapsedMs() >= timeoutMs) break;
            if (token.stop_requested()) {
                // A cancellation answers Cancelled without NoteOp, so it sets no cool-down.
                CancelPendingSafe();
                return FidoStatusCodes::Cancelled;
            }
            // For example, with timeoutMs 1000, polls last 200 ms each. When 950 ms have passed,
            // the last slice is 50 ms. Elapsed time is read again here, so the slice can be zero
            // or less if the deadline passed since the check above.
            const int64_t slice = std::min<int64_t>(timeoutMs - elapsedMs(), TouchPollSliceMs);
            if (slice <= 0) break;

            // sliceEnd is taken before the poll, so the sleep below only covers what the poll left
            // of the slice.
            const auto sliceEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(slice);
            int touched = 0;
            const int pollStatus =
                FidoNative::fido_dev_get_touch_status(dev_.get(), &touched, static_cast<int>(slice));
            if (pollStatus != FIDO_OK) {
                CancelPendingSafe();
                return NoteOp(FoldedUnlessGone(pollStatus));
            }
            if (touched == 1) {
                // Even after a touch, the pending request is cancelled before the touch is
                // recorded with CooldownClock.
                CancelPendingSafe();
                CooldownClock::SetAfterTouch();
                return FidoStatusCodes::Ok;
            }
            // libfido2 reports a failed read (a key pulled out) as "not touched" at once: a key
            // that is no longer attached ends the wait, and the next poll never starts before
            // this slice has passed.
            if (AttachmentGone()) {
                CancelPendingSafe();
                return NoteOp(FidoStatusCodes::KeyGone);
            }
            SleepUntilOrStopped(sliceEnd, token);
        }
        // Every exit, the rethrow below included, cancels the pending touch request on the key.
        CancelPendingSafe();
        return FidoStatusCodes::ActionTimeout;
    } catch (...) {
        CancelPendingSafe();
        throw;
    }
}

int32_t FidoDeviceSession::Reset(int32_t timeoutMs, std::stop_token token) {
    ThrowIfDisposed();
    try {
        // The time-out covers the whole reset, including the key's wait for a touch.
        ApplyIoTimeout(timeoutMs);
        // Cancelled before anything was sent: the key is left alone.
        if (token.stop_requested()) return FidoStatusCodes::Cancelled;
        std::optional<std::stop_callback<CancelOnStop>> onStop;
        // Registered only after the stop check, so a stop requested during fido_dev_reset runs
        // CancelPendingSafe on the requesting thread and breaks off the call. A token that can
        // never stop registers nothing.
        if (token.stop_possible()) onStop.emplace(token, CancelOnStop{this});

        const int status = FidoNative::fido_dev_reset(dev_.get());
        // A stop takes precedence over the returned status, since that status is then the result
        // of the cancel. Leaving the scope destroys onStop, which waits for a callback still
        // running on another thread.
        if (token.stop_requested()) {
            CancelPendingSafe();
            return FidoStatusCodes::Cancelled;
        }
        return NoteOp(FoldedUnlessGone(status));
    } catch (...) {
        CancelPendingSafe();
        throw;
    }
}

int32_t FidoDeviceSession::GetAssertion(const AssertionRequest& request,
                                        std::vector<AssertionResult>& results, std::stop_token token) {
    ThrowIfDisposed();
    // Cleared first, so every failure and every throw leaves results empty.
    results.clear();
    AssertHandle assertion(FidoNative::fido_assert_new());
    if (!assertion) return FidoStatusCodes::NoObject;
    try {
        // A failure while filling the request returns libfido2's status as is, without NoteOp:
        // nothing has been sent to the key yet.
        int status = FidoNative::fido_assert_set_clientdata_hash(
            assertion.get(), request.ClientDataHash.data(), request.ClientDataHash.size());
        if (status != FIDO_OK) return status;
        status = FidoNative::fido_assert_set_rp(assertion.get(), request.RpId.c_str());
        if (status != FIDO_OK) return status;
        status = FidoNative::fido_assert_set_up(assertion.get(),
                                                request.UserPresence ? FIDO_OPT_TRUE : FIDO_OPT_FALSE);
        if (status != FIDO_OK) return status;

        ApplyIoTimeout(request.TimeoutMs);
        if (token.stop_requested()) return FidoStatusCodes::Cancelled;
        std::optional<std::stop_callback<CancelOnStop>> onStop;
        if (token.stop_possible()) onStop.emplace(token, CancelOnStop{this});

        // A null PIN is passed, so no PIN is sent with the assertion. The stop is checked before
        // the status because a cancel caused the status.
        status = FidoNative::fido_dev_get_assert(dev_.get(), assertion.get(), nullptr);
        if (token.stop_requested()) return FidoStatusCodes::Cancelled;
        if (status != FIDO_OK) return NoteOp(GoneOr(status));

        // Results are gathered in a local vector and moved into results only when complete. A
        // throw while reading them therefore leaves results empty.
        std::vector<AssertionResult> collected;
        const size_t count = FidoNative::fido_assert_count(assertion.get());
        collected.reserve(count);
        for (size_t i = 0; i < count; ++i) {
            AssertionResult item;
            item.CredentialId = ReadBytes(FidoNative::fido_assert_id_ptr(assertion.get(), i),
                                          FidoNative::fido_assert_id_len(assertion.get(), i));
            item.UserId = ReadBytes(FidoNative::fido_assert_user_id_ptr(assertion.get(), i),
                                    FidoNative::fido_assert_user_id_len(assertion.get(), i));
            item.SignatureDer = ReadBytes(FidoNative::fido_assert_sig_ptr(assertion.get(), i),
                                          FidoNative::fido_assert_sig_len(assertion.get(), i));
            item.AuthDataRaw = ReadBytes(FidoNative::fido_assert_authdata_raw_ptr(assertion.get(), i),
                                         FidoNative::fido_assert_authdata_raw_len(assertion.get(), i));
            collected.push_back(std::move(item));
        }
        results = std::move(collected);
        return FidoStatusCodes::Ok;
    } catch (...) {
        CancelPendingSafe();
        throw;
    }
}

}  // namespace VeyraKeyManager::Native
