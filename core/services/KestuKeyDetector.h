// Recognises keys of the maker's other product line, Kestu keys, by their marker
// credential: an assertion for a dedicated relying party that returns a user id of a
// fixed length.
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "native/AssertionResult.h"
#include "native/IFidoDeviceEnumerator.h"
#include "native/IFidoDeviceSession.h"
#include "services/KestuKeyStatus.h"

namespace VeyraKeyManager::Core::Kestu {

class KestuKeyDetector {
public:
    KestuKeyDetector() = delete;

    // Relying party of the marker credential: a host name on the maker's domain that no
    // real login uses.
    static constexpr std::string_view MarkerRpId = "kestu-marker.corvalith.com";
    // An assertion whose user id has exactly this many bytes is the marker.
    static constexpr std::size_t MarkerUserIdLength = 32;

    static constexpr int SilentAttemptTimeoutMs = 5000;
    static constexpr int TouchAttemptTimeoutMs = 30000;
    static constexpr std::size_t ClientDataHashLength = 32;

    // Cheap name test: "VeyraKey" or "Corvalith" in the product name, or "Corvalith" in
    // the manufacturer, without regard to case.
    static bool IsCandidate(const std::optional<std::string>& productName,
                            const std::optional<std::string>& manufacturer);

    // Whether the key at the path is a candidate by the names the enumerator lists for it.
    // True without an enumerator, for a path it does not list, and whenever listing fails.
    static bool IsCandidatePath(Native::IFidoDeviceEnumerator* enumerator, const std::string& path) noexcept;

    // Asks the open session for the marker credential: a silent attempt first, and, when
    // the key insists on user presence and a touch is allowed, an attempt with touch.
    // Refusals and time-outs give Unconfirmed. Throws Native::FidoOperationCancelled when
    // cancelled; other failures of the session pass through.
    static KestuKeyStatus Probe(Native::IFidoDeviceSession& session, bool touchAllowed,
                                std::stop_token token);

    // A probe without touch whose failures, other than cancellation, are handed to
    // onFailure and count as Unconfirmed.
    static KestuKeyStatus ProbeWithoutTouchOrUnconfirmed(
        Native::IFidoDeviceSession& session, std::stop_token token,
        const std::function<void(std::exception_ptr)>& onFailure);

    static bool IsMarkerPresent(const std::vector<Native::AssertionResult>& assertions);
};

}  // namespace VeyraKeyManager::Core::Kestu
