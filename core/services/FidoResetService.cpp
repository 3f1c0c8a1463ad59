/*
 * Factory-resets a key on a worker thread through two touches: the first is a plain touch check,
 * the second is the reset call itself. The body opens a session with an unbounded gate wait and
 * ties the stop token to the session's cancel request. It refuses U2F-only keys and any FIDO2
 * Kestu candidate not confirmed to be something else. It then reports progress, waits for the
 * first touch, pauses and resets. Each failure path cancels pending work on the key before
 * returning. A stop before the first touch throws FidoOperationCancelled, while a stop during or
 * after a touch returns a failed result with kCancelled.
 */
#include "services/FidoResetService.h"

#include <time.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "native/CoreErrors.h"
#include "native/CtapStatusNames.h"
#include "native/FidoException.h"
#include "native/FidoTimeoutNormalizer.h"
#include "services/AsyncRunner.h"
#include "services/Ctap2Calls.h"
#include "services/KestuKeyDetector.h"
#include "services/KestuKeyRegistry.h"

namespace VeyraKeyManager::Core::Services {

using Kestu::KestuKeyDetector;
using Kestu::KestuKeyRegistry;
using Kestu::KestuKeyStatus;
using Native::IFidoDeviceSession;
using Native::Interop::FidoNativeError;
using Results::FidoResult;

namespace {

constexpr std::int32_t kWaitWithoutLimit = -1;
// Code returned for every cancellation that ends in a result, and also read as cancellation when a
// touch call returns it.
constexpr std::int32_t kCancelled = 0x2D;

// The current UTC time as "2026-01-31T12:34:56.789Z".
std::string UtcNowText() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    // The remainder keeps only the milliseconds within the second: 5,432,123 ms since the epoch
    // gives 123, appended as .123Z after the 19 characters strftime writes.
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[40];
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    std::snprintf(text + length, sizeof text - length, ".%03dZ", static_cast<int>(millis));
    return text;
}

long long ElapsedMs(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
        .count();
}

// Swallows every exception because it runs inside catch handlers and from the stop callback. A
// throw there during request_stop would end the process, since request_stop is noexcept.
void CancelPendingSafe(IFidoDeviceSession* session) noexcept {
    if (session == nullptr) return;
    try {
        session->CancelPending();
    } catch (...) {
        // The cancel request is best effort.
    }
}

// Sleeps for the delay; returns false when the token was cancelled before it ended.
bool PauseUnlessCancelled(std::int32_t delayMs, const std::stop_token& token) {
    std::mutex mutex;
    std::condition_variable_any wakeUp;
    std::unique_lock lock(mutex);
    // Nothing notifies this local condition variable and the predicate never turns true, so the
    // wait ends only when the delay runs out or stop is requested; stop_requested tells the two
    // apart.
    const bool cancelled =
        wakeUp.wait_for(lock, token, std::chrono::milliseconds(delayMs), [] { return false; }) ||
        token.stop_requested();
    return !cancelled;
}

}  // namespace

FidoResetService::FidoResetService(std::shared_ptr<ILogger> logger,
                                   std::shared_ptr<Native::IFidoDeviceSessionFactory> factory,
                                   std::shared_ptr<Native::IFidoDeviceEnumerator> enumerator,
                                   std::int32_t interTouchDelayMs)
    : logger_(NullLogger::Or(std::move(logger))),
      factory_(std::move(factory)),
      enumerator_(std::move(enumerator)),
      interTouchDelayMs_(interTouchDelayMs) {}

std::future<FidoResult<>> FidoResetService::ResetDeviceDoubleTouchAsync(std::string path,
                                                                        ProgressSink progress,
                                                                        std::stop_token token) const {
    return AsyncRunner::Run(token, [self = *this, path = std::move(path), progress = std::move(progress),
                                    token] { return self.DoResetDoubleTouch(path, progress, token); });
}

FidoResult<> FidoResetService::FailReset(std::int32_t code) {
    // The reported code and the formatted status name both come from the normalized code, so they
    // agree.
    const std::int32_t folded = Native::FidoTimeoutNormalizer::NormalizeResetPresenceTimeout(code);
    return FidoResult<>::Fail(folded, Native::Diagnostics::CtapStatusNames::Format(folded));
}

FidoResult<> FidoResetService::KestuKeyRefusal() {
    return FidoResult<>(false, FidoNativeError::KestuKeyBlocked,
                        "這是 KESTU key，不能在 VeyraKey Manager 恢復出廠設定。", "KESTU_KEY");
}

FidoResult<> FidoResetService::KestuKeyUnconfirmedRefusal() {
    return FidoResult<>(false, FidoNativeError::KestuKeyUnconfirmed,
                        "無法確認這把金鑰是不是 KESTU key，已取消恢復出廠設定。", "KESTU_KEY_UNCONFIRMED");
}

std::optional<FidoResult<>> FidoResetService::CheckNotKestuKey(IFidoDeviceSession& session,
                                                               const std::string& path,
                                                               std::stop_token token) const {
    // Returns nothing to let the reset go on: a key that is not FIDO2, or whose path
    // IsCandidatePath rejects, is reset without a probe.
    if (!session.IsFido2()) return std::nullopt;
    if (!KestuKeyDetector::IsCandidatePath(enumerator_.get(), path)) return std::nullopt;

    // Unlike the listing, this ignores any registry verdict and probes the key again. An
    // Unconfirmed probe refuses the reset instead of letting it go on.
    const KestuKeyStatus status =
        KestuKeyDetector::ProbeWithoutTouchOrUnconfirmed(session, token, [&](std::exception_ptr failure) {
            logger_->Log(LogLevel::Warning, "重置前讀取 KESTU key 標記失敗：{Path}", {{"Path", path}},
                         std::move(failure));
        });
    KestuKeyRegistry::Set(path, status);

    switch (status) {
        case KestuKeyStatus::NotKestuKey:
            return std::nullopt;
        case KestuKeyStatus::KestuKey:
            logger_->Log(LogLevel::Warning, "偵測到 KESTU key，拒絕恢復出廠設定：{Path}", {{"Path", path}});
            return KestuKeyRefusal();
        case KestuKeyStatus::Unconfirmed:
        default:
            logger_->Log(LogLevel::Warning, "無法確認是不是 KESTU key，拒絕恢復出廠設定：{Path}",
                         {{"Path", path}});
            return KestuKeyUnconfirmedRefusal();
    }
}

FidoResult<> FidoResetService::DoResetDoubleTouch(const std::string& path, const ProgressSink& progress,
                                                  std::stop_token token) const {
    logger_->Log(LogLevel::Information, "重置裝置（雙觸碰）：{Path}，timeoutMs={Timeout}",
                 {{"Path", path}, {"Timeout", TouchTimeoutMs}});

    // Outlives the guarded block so that its failure branches reach it; disposed last.
    std::unique_ptr<IFidoDeviceSession> session;
    try {
        session = factory_->Open(path, kWaitWithoutLimit);

        // Cancelling the token abandons whatever the key is doing; leaving the block
        // unregisters it, waiting for a callback that runs on another thread.
        std::optional<std::stop_callback<std::function<void()>>> cancelOnStop;
        // The callback holds a raw pointer, which stays valid because the optional is destroyed at
        // the end of the try block while the session lives until the function returns. A token
        // already stopped runs the callback at once during emplace.
        if (token.stop_possible()) {
            IFidoDeviceSession* held = session.get();
            cancelOnStop.emplace(token, std::function<void()>([held] { CancelPendingSafe(held); }));
        }

        // The U2F-only refusal comes before the Kestu check, and both come before any progress
        // report or touch, so a refused key is never asked for a touch.
        if (const std::optional<std::int32_t> refusal = Ctap2Calls::U2fOnlyRefusal(*session)) {
            logger_->Log(LogLevel::Warning, "只支援 U2F 的金鑰沒有恢復出廠設定：{Path}", {{"Path", path}});
            return FailReset(*refusal);
        }
        if (std::optional<FidoResult<>> refusal = CheckNotKestuKey(*session, path, token)) return *refusal;

        if (progress) progress("Reset.Progress.TouchFirst");
        if (token.stop_requested()) throw Native::FidoOperationCancelled();

        const auto touch1Start = std::chrono::steady_clock::now();
        logger_->Log(LogLevel::Information,
                     "FactoryReset Touch1 START utc={Utc} timeoutMs={Timeout} path={Path}",
                     {{"Utc", UtcNowText()}, {"Timeout", TouchTimeoutMs}, {"Path", path}});
        const std::int32_t rc1 = session->WaitForTouch(TouchTimeoutMs, token);
        logger_->Log(LogLevel::Information, "FactoryReset Touch1 END elapsedMs={Elapsed} rc={Rc}",
                     {{"Elapsed", ElapsedMs(touch1Start)}, {"Rc", rc1}});

        // A stop during the first touch returns a kCancelled result rather than throwing.
        if (rc1 == kCancelled || token.stop_requested()) {
            CancelPendingSafe(session.get());
            return FidoResult<>::Fail(kCancelled);
        }
        // A code the normalizer folds to zero counts as a completed first touch; any other code
        // fails and is folded again by FailReset.
        if (Native::FidoTimeoutNormalizer::NormalizeResetPresenceTimeout(rc1) != 0) {
            CancelPendingSafe(session.get());
            return FailReset(rc1);
        }
        // Catches a stop requested between the check above and here.
        if (token.stop_requested()) throw Native::FidoOperationCancelled();

        // A delay of zero or less skips the pause.
        if (interTouchDelayMs_ > 0) {
            logger_->Log(LogLevel::Information,
                         "FactoryReset waiting {Delay}ms before Touch2 so the first press is released",
                         {{"Delay", interTouchDelayMs_}});
            if (!PauseUnlessCancelled(interTouchDelayMs_, token)) {
                CancelPendingSafe(session.get());
                return FidoResult<>::Fail(kCancelled);
            }
        }

        if (progress) progress("Reset.Progress.TouchSecond");

        const auto resetStart = std::chrono::steady_clock::now();
        logger_->Log(LogLevel::Information, "FactoryReset Touch2/Reset START timeoutMs={Timeout}",
                     {{"Timeout", TouchTimeoutMs}});
        const std::int32_t rc2 = session->Reset(TouchTimeoutMs, token);
        logger_->Log(LogLevel::Information, "FactoryReset Touch2/Reset END elapsedMs={Elapsed} rc={Rc}",
                     {{"Elapsed", ElapsedMs(resetStart)}, {"Rc", rc2}});

        if (rc2 == kCancelled || token.stop_requested()) {
            CancelPendingSafe(session.get());
            return FidoResult<>::Fail(kCancelled);
        }
        // Any non-zero reset code fails here without folding first; FailReset folds it only for
        // the reported result.
        if (rc2 != 0) {
            CancelPendingSafe(session.get());
            return FailReset(rc2);
        }

        logger_->Log(LogLevel::Information, "雙觸碰重置成功：{Path}", {{"Path", path}});
        return FidoResult<>::Success();
    } catch (const Native::FidoOperationCancelled&) {
        CancelPendingSafe(session.get());
        throw;
    } catch (const Native::FidoException& e) {
        CancelPendingSafe(session.get());
        logger_->Log(LogLevel::Error, "雙觸碰重置 FidoException，Path={Path}", {{"Path", path}},
                     std::current_exception());
        // An exception that carries its own technical detail keeps its raw code and detail;
        // otherwise the code is folded and formatted as a status name.
        if (e.TechnicalDetail()) return FidoResult<>::Fail(e.NativeCode(), e.TechnicalDetail());
        return FailReset(e.NativeCode());
    } catch (...) {
        // Any other exception becomes a failed result carrying it, so only cancellation leaves the
        // function as an exception.
        CancelPendingSafe(session.get());
        logger_->Log(LogLevel::Error, "雙觸碰重置發生例外，Path={Path}", {{"Path", path}},
                     std::current_exception());
        return FidoResult<>::Fail(std::current_exception());
    }
}

}  // namespace VeyraKeyManager::Core::Services
