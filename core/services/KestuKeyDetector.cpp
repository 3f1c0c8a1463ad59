/*
 * Decides whether a key is a Kestu key. A name test against the enumerator's listing picks
 * candidates, then Probe asks the open session for an assertion on the marker relying party, using
 * a fresh random client-data hash. The status code and the user-id lengths of the returned
 * assertions give the verdict. Cancellation surfaces as FidoOperationCancelled, while the wrapper
 * turns any other exception into Unconfirmed.
 */
#include "services/KestuKeyDetector.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

#include "native/AssertionRequest.h"
#include "native/CoreErrors.h"
#include "services/TextRules.h"

namespace VeyraKeyManager::Core::Kestu {
namespace {

// Stops the build if the marker relying party's text changes length.
static_assert(KestuKeyDetector::MarkerRpId.size() == 26);

// The status codes the probe tells apart; any other nonzero code is read as Unconfirmed.
constexpr std::int32_t kUnsupportedOption = 0x2B;
constexpr std::int32_t kInvalidOption = 0x2C;
constexpr std::int32_t kCancelled = 0x2D;
constexpr std::int32_t kNoCredentials = 0x2E;

// 32 bytes from the kernel's cryptographically secure source.
std::vector<std::uint8_t> DrawClientDataHash() {
    std::vector<std::uint8_t> hash(KestuKeyDetector::ClientDataHashLength);
    std::size_t filled = 0;
    // getrandom may fill less than asked, so the loop continues from the filled offset. An
    // interrupted call is retried, and any other error throws std::system_error.
    while (filled < hash.size()) {
        const ssize_t got = getrandom(hash.data() + filled, hash.size() - filled, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "getrandom");
        }
        filled += static_cast<std::size_t>(got);
    }
    return hash;
}

}  // namespace

bool KestuKeyDetector::IsCandidate(const std::optional<std::string>& productName,
                                   const std::optional<std::string>& manufacturer) {
    if (productName.has_value() && (TextRules::ContainsIgnoreCase(*productName, "VeyraKey") ||
                                    TextRules::ContainsIgnoreCase(*productName, "Corvalith"))) {
        return true;
    }
    return manufacturer.has_value() && TextRules::ContainsIgnoreCase(*manufacturer, "Corvalith");
}

bool KestuKeyDetector::IsCandidatePath(Native::IFidoDeviceEnumerator* enumerator,
                                       const std::string& path) noexcept {
    // Without an enumerator every key is a candidate; otherwise the first listed entry whose path
    // matches without regard to case decides.
    if (enumerator == nullptr) return true;
    try {
        for (const Native::DeviceEntry& entry : enumerator->EnumerateDevicePaths()) {
            if (TextRules::EqualsIgnoreCase(entry.Path, path)) {
                return IsCandidate(entry.ProductName, entry.Manufacturer);
            }
        }
        return true;
    } catch (...) {
        // A key is rather probed than let through.
        return true;
    }
}

KestuKeyStatus KestuKeyDetector::Probe(Native::IFidoDeviceSession& session, bool touchAllowed,
                                       std::stop_token token) {
    Native::AssertionRequest request;
    request.RpId = std::string(MarkerRpId);
    // A fresh hash is drawn for each call, and a failure to draw it throws before the session is
    // used.
    request.ClientDataHash = DrawClientDataHash();
    request.UserPresence = false;
    request.TimeoutMs = SilentAttemptTimeoutMs;

    std::vector<Native::AssertionResult> assertions;
    std::int32_t rc = session.GetAssertion(request, assertions, token);

    if (rc == kUnsupportedOption || rc == kInvalidOption) {
        // The key does not answer without user presence.
        if (!touchAllowed) return KestuKeyStatus::Unconfirmed;
        request.UserPresence = true;
        request.TimeoutMs = TouchAttemptTimeoutMs;
        // The silent attempt's output is dropped, so only the touch attempt's assertions are
        // judged.
        assertions.clear();
        rc = session.GetAssertion(request, assertions, token);
    }

    // This check runs after either attempt, so a stop request turns even a successful answer into
    // a cancellation.
    if (rc == kCancelled || token.stop_requested()) throw Native::FidoOperationCancelled();
    if (rc == kNoCredentials) return KestuKeyStatus::NotKestuKey;
    if (rc != 0) return KestuKeyStatus::Unconfirmed;
    return IsMarkerPresent(assertions) ? KestuKeyStatus::KestuKey : KestuKeyStatus::NotKestuKey;
}

KestuKeyStatus KestuKeyDetector::ProbeWithoutTouchOrUnconfirmed(
    Native::IFidoDeviceSession& session, std::stop_token token,
    const std::function<void(std::exception_ptr)>& onFailure) {
    try {
        return Probe(session, false, std::move(token));
    } catch (const Native::FidoOperationCancelled&) {
        throw;
    } catch (...) {
        // Any failure other than cancellation, the random draw's included, is passed to onFailure
        // when one is set and gives Unconfirmed.
        if (onFailure) onFailure(std::current_exception());
        return KestuKeyStatus::Unconfirmed;
    }
}

bool KestuKeyDetector::IsMarkerPresent(const std::vector<Native::AssertionResult>& assertions) {
    for (const Native::AssertionResult& assertion : assertions) {
        // Only the user id's length is compared, never its bytes; an empty list means no marker.
        if (assertion.UserId.size() == MarkerUserIdLength) return true;
    }
    return false;
}

}  // namespace VeyraKeyManager::Core::Kestu
