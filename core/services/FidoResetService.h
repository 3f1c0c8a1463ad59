// Factory reset confirmed by two touches: the service waits for the first touch itself,
// pauses so that the press is released, then sends the reset, which the key confirms
// with the second touch. A key that speaks only U2F (it has no reset command), Kestu keys, and
// keys for which the Kestu check cannot decide are refused before anything else.
#pragma once

#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "native/IFidoDeviceEnumerator.h"
#include "native/IFidoDeviceSession.h"
#include "native/IFidoDeviceSessionFactory.h"
#include "services/FidoResult.h"
#include "services/Logger.h"

namespace VeyraKeyManager::Core::Services {

class FidoResetService {
public:
    // Receives the progress keys "Reset.Progress.TouchFirst" and "Reset.Progress.TouchSecond".
    using ProgressSink = std::function<void(std::string_view key)>;

    // Each of the two touches may take this long.
    static constexpr std::int32_t TouchTimeoutMs = 10000;

    // enumerator may be null: every FIDO2 key then counts as a Kestu candidate.
    // interTouchDelayMs <= 0 means no pause between the first touch and the reset.
    FidoResetService(std::shared_ptr<ILogger> logger,
                     std::shared_ptr<Native::IFidoDeviceSessionFactory> factory,
                     std::shared_ptr<Native::IFidoDeviceEnumerator> enumerator,
                     std::int32_t interTouchDelayMs);

    // Completes with the result, or with FidoOperationCancelled when the token is seen
    // cancelled between steps or during the Kestu probe.
    std::future<Results::FidoResult<>> ResetDeviceDoubleTouchAsync(std::string path,
                                                                   ProgressSink progress = {},
                                                                   std::stop_token token = {}) const;

    // The synchronous body; throws only FidoOperationCancelled.
    Results::FidoResult<> DoResetDoubleTouch(const std::string& path, const ProgressSink& progress,
                                             std::stop_token token) const;

    // A failed result whose detail is the formatted status, after folding transport
    // failures into the time-out.
    static Results::FidoResult<> FailReset(std::int32_t code);

    // One of the two refusals, or nothing when the reset may go on. Records a decided
    // verdict in the registry; never reads it.
    std::optional<Results::FidoResult<>> CheckNotKestuKey(Native::IFidoDeviceSession& session,
                                                          const std::string& path,
                                                          std::stop_token token) const;

    static Results::FidoResult<> KestuKeyRefusal();
    static Results::FidoResult<> KestuKeyUnconfirmedRefusal();

    std::int32_t InterTouchDelayMs() const { return interTouchDelayMs_; }

private:
    std::shared_ptr<ILogger> logger_;
    std::shared_ptr<Native::IFidoDeviceSessionFactory> factory_;
    std::shared_ptr<Native::IFidoDeviceEnumerator> enumerator_;
    std::int32_t interTouchDelayMs_;
};

}  // namespace VeyraKeyManager::Core::Services
