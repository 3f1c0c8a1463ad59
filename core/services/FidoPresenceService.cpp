/*
 * Waits on a worker thread for a touch on one key, after refusing a Kestu key without asking for a
 * touch. The body opens a session with an unbounded gate wait. For a FIDO2 Kestu candidate whose
 * registry verdict is not NotKestuKey, it probes the key and records the verdict. It then waits
 * for the touch. Every failure other than cancellation becomes a failed outcome.
 */
#include "services/FidoPresenceService.h"

#include "native/CoreErrors.h"
#include "native/FidoException.h"
#include "services/AsyncRunner.h"
#include "services/KestuKeyDetector.h"
#include "services/KestuKeyRegistry.h"

namespace VeyraKeyManager::Core::Services {

using Kestu::KestuKeyDetector;
using Kestu::KestuKeyRegistry;
using Kestu::KestuKeyStatus;
using Results::FidoResult;

namespace {
constexpr std::int32_t kWaitWithoutLimit = -1;
}

FidoPresenceService::FidoPresenceService(std::shared_ptr<ILogger> logger,
                                         std::shared_ptr<Native::IFidoDeviceSessionFactory> factory,
                                         std::shared_ptr<Native::IFidoDeviceEnumerator> enumerator)
    : logger_(NullLogger::Or(std::move(logger))),
      factory_(std::move(factory)),
      enumerator_(std::move(enumerator)) {}

std::future<UnlockOutcome> FidoPresenceService::VerifyTouchAsync(std::string path, std::int32_t timeoutMs,
                                                                 std::stop_token token) const {
    return AsyncRunner::Run(token, [self = *this, path = std::move(path), timeoutMs, token] {
        return self.DoVerify(path, timeoutMs, token);
    });
}

UnlockOutcome FidoPresenceService::DoVerify(const std::string& path, std::int32_t timeoutMs,
                                            std::stop_token token) const {
    logger_->Log(LogLevel::Information, "等待使用者觸碰裝置：{Path}", {{"Path", path}});
    try {
        if (token.stop_requested()) throw Native::FidoOperationCancelled();
        const std::unique_ptr<Native::IFidoDeviceSession> session = factory_->Open(path, kWaitWithoutLimit);

        // An unknown or Unconfirmed verdict, like a recorded KestuKey, leads to a new probe; only
        // a key already found not to be a Kestu key skips it. A non-FIDO2 key, or a path
        // IsCandidatePath rejects, is not probed.
        if (KestuKeyRegistry::Get(path) != KestuKeyStatus::NotKestuKey && session->IsFido2() &&
            KestuKeyDetector::IsCandidatePath(enumerator_.get(), path)) {
            const KestuKeyStatus status = KestuKeyDetector::Probe(*session, true, token);
            KestuKeyRegistry::Set(path, status);
            if (status == KestuKeyStatus::KestuKey) {
                logger_->Log(LogLevel::Warning, "偵測到 KESTU key，拒絕使用：{Path}", {{"Path", path}});
                // The refusal is a successful result with the second field set, and no touch is
                // asked for.
                return UnlockOutcome{FidoResult<>::Success(), true};
            }
        }

        const std::int32_t rc = session->WaitForTouch(timeoutMs, token);
        if (rc != 0) {
            logger_->Log(LogLevel::Warning, "觸碰驗證失敗，rc={Rc}，Path={Path}",
                         {{"Rc", rc}, {"Path", path}});
            return UnlockOutcome{FidoResult<>::Fail(rc), false};
        }
        logger_->Log(LogLevel::Information, "觸碰驗證成功：{Path}", {{"Path", path}});
        return UnlockOutcome{FidoResult<>::Success(), false};
    } catch (const Native::FidoOperationCancelled&) {
        throw;
    } catch (const Native::FidoException& e) {
        logger_->Log(LogLevel::Error, "觸碰驗證 native 失敗，Path={Path}", {{"Path", path}},
                     std::current_exception());
        return UnlockOutcome{FidoResult<>::Fail(e.NativeCode(), e.TechnicalDetail()), false};
    } catch (...) {
        logger_->Log(LogLevel::Error, "觸碰驗證例外，Path={Path}", {{"Path", path}},
                     std::current_exception());
        return UnlockOutcome{FidoResult<>::Fail(std::current_exception()), false};
    }
}

}  // namespace VeyraKeyManager::Core::Services
