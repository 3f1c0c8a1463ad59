/*
 * Runs three PIN operations on worker threads: setting a key's first PIN, changing it, and reading
 * the retries left. Each operation uses one session opened with an unbounded gate wait. Each async
 * method copies the service into its task and calls a noexcept synchronous body. That body turns a
 * non-zero session code, a native exception or any other exception into a failed FidoResult, so
 * the future carries no exception from the body. The PIN holders are captured by reference and
 * must stay alive until the future completes.
 */
#include "services/FidoPinService.h"

#include "native/FidoException.h"
#include "services/AsyncRunner.h"
#include "services/Ctap2Calls.h"

namespace VeyraKeyManager::Core::Services {

using Native::Security::SecurePin;
using Results::FidoResult;

namespace {
// Gate wait given to the factory: PIN operations wait for the session gate as long as it takes,
// unlike the bounded wait of the full device listing.
constexpr std::int32_t kWaitWithoutLimit = -1;
}

FidoPinService::FidoPinService(std::shared_ptr<ILogger> logger,
                               std::shared_ptr<Native::IFidoDeviceSessionFactory> factory)
    : logger_(NullLogger::Or(std::move(logger))), factory_(std::move(factory)) {}

std::future<FidoResult<>> FidoPinService::SetPinAsync(std::string path, const SecurePin& newPin,
                                                      std::stop_token token) const {
    // The copy of the service shares the logger and factory through their shared pointers, so the
    // task does not depend on this object; the PIN is captured by reference and never copied. The
    // token reaches only AsyncRunner::Run, since the body never checks it.
    return AsyncRunner::Run(token, [self = *this, path = std::move(path), &newPin] {
        return self.DoSetOrChangePin(path, newPin, nullptr);
    });
}

std::future<FidoResult<>> FidoPinService::ChangePinAsync(std::string path, const SecurePin& currentPin,
                                                         const SecurePin& newPin,
                                                         std::stop_token token) const {
    return AsyncRunner::Run(token, [self = *this, path = std::move(path), &currentPin, &newPin] {
        // A null current PIN selects SetPin and the address of the current PIN selects ChangePin;
        // both go to the same session call.
        return self.DoSetOrChangePin(path, newPin, &currentPin);
    });
}

std::future<FidoResult<std::int32_t>> FidoPinService::GetRetryCountAsync(std::string path,
                                                                         std::stop_token token) const {
    return AsyncRunner::Run(token,
                            [self = *this, path = std::move(path)] { return self.DoGetRetryCount(path); });
}

FidoResult<> FidoPinService::DoSetOrChangePin(const std::string& path, const SecurePin& newPin,
                                              const SecurePin* currentPin) const noexcept {
    const char* operation = currentPin != nullptr ? "ChangePin" : "SetPin";
    try {
        const std::unique_ptr<Native::IFidoDeviceSession> session = factory_->Open(path, kWaitWithoutLimit);
        const std::int32_t rc =
            Ctap2Calls::UnlessU2fOnly(*session, [&] { return session->SetPin(newPin, currentPin); });
        if (rc != 0) {
            logger_->Log(LogLevel::Warning, "fido_dev_set_pin 回傳 {Code} 裝置 {Path}",
                         {{"Code", rc}, {"Path", path}});
            return FidoResult<>::Fail(rc);
        }
        logger_->Log(LogLevel::Information, "PIN 操作成功（{Op}）裝置 {Path}",
                     {{"Op", operation}, {"Path", path}});
        return FidoResult<>::Success();
    } catch (const Native::FidoException& e) {
        logger_->Log(LogLevel::Error, "PIN 操作（native）失敗，裝置 {Path}", {{"Path", path}},
                     std::current_exception());
        // A native failure keeps its native code and technical detail, whereas a plain non-zero
        // return code carries the code alone.
        return FidoResult<>::Fail(e.NativeCode(), e.TechnicalDetail());
    } catch (...) {
        logger_->Log(LogLevel::Error, "PIN 操作發生例外，裝置 {Path}", {{"Path", path}},
                     std::current_exception());
        return FidoResult<>::Fail(std::current_exception());
    }
}

FidoResult<std::int32_t> FidoPinService::DoGetRetryCount(const std::string& path) const noexcept {
    try {
        const std::unique_ptr<Native::IFidoDeviceSession> session = factory_->Open(path, kWaitWithoutLimit);
        // Read only after a zero return code; on any failure the result carries no count.
        std::int32_t retries = 0;
        const std::int32_t rc =
            Ctap2Calls::UnlessU2fOnly(*session, [&] { return session->GetRetryCount(retries); });
        if (rc != 0) {
            logger_->Log(LogLevel::Warning, "fido_dev_get_retry_count 回傳 {Code} 裝置 {Path}",
                         {{"Code", rc}, {"Path", path}});
            return FidoResult<std::int32_t>::Fail(rc);
        }
        return FidoResult<std::int32_t>::Success(retries);
    } catch (const Native::FidoException& e) {
        logger_->Log(LogLevel::Error, "GetRetryCount（native）失敗，裝置 {Path}", {{"Path", path}},
                     std::current_exception());
        return FidoResult<std::int32_t>::Fail(e.NativeCode(), e.TechnicalDetail());
    } catch (...) {
        logger_->Log(LogLevel::Error, "GetRetryCount 發生例外，裝置 {Path}", {{"Path", path}},
                     std::current_exception());
        return FidoResult<std::int32_t>::Fail(std::current_exception());
    }
}

}  // namespace VeyraKeyManager::Core::Services
