// The two device lists: the full listing, which opens every key, probes Kestu
// candidates and reads capabilities, and the manifest, built from libfido2's device
// list alone without opening any key or touching the session gate. A key the full listing
// cannot probe at the moment (the gate is held by another operation, another program holds the
// key or keeps it from answering), or whose capabilities it could not read, is listed from what is
// known of it instead of being left out. A key known to be a Kestu key when a list is answered is
// left out of it.
// A Kestu candidate without a verdict (never probed, or its probes could not decide) is listed
// unchecked, as the manifest lists it, and probed again by every full listing until one decides.
#pragma once

#include <future>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

#include "native/DeviceEntry.h"
#include "native/IFidoDeviceEnumerator.h"
#include "native/IFidoDeviceSession.h"
#include "native/IFidoDeviceSessionFactory.h"
#include "services/DeviceCapabilities.h"
#include "services/FidoDeviceInfo.h"
#include "services/Logger.h"

namespace VeyraKeyManager::Core::Services {

class FidoDeviceService {
public:
    // How long the full listing waits for the session gate: for each key until one wait ended
    // without it, then no more.
    static constexpr int ListingGateTimeoutMs = 2000;

    FidoDeviceService(std::shared_ptr<ILogger> logger,
                      std::shared_ptr<Native::IFidoDeviceSessionFactory> factory,
                      std::shared_ptr<Native::IFidoDeviceEnumerator> enumerator);

    // Full listing on a thread of its own. Fails only with FidoOperationCancelled (token
    // cancelled before the next key is opened) or a failure of the enumerator itself.
    std::future<std::vector<Models::FidoDeviceInfo>> EnumerateDevicesAsync(std::stop_token token = {}) const;
    // Manifest on a thread of its own; the token is not consulted once the body runs.
    std::future<std::vector<Models::FidoDeviceInfo>> GetManifestDevicesAsync(
        std::stop_token token = {}) const;

    // The synchronous bodies.
    std::vector<Models::FidoDeviceInfo> DoEnumerate(std::stop_token token) const;
    std::vector<Models::FidoDeviceInfo> BuildManifest() const;

    // Capabilities shared by every manifest row.
    static const Models::DeviceCapabilities& DefaultManifestCapabilities();

    // Attached keys without Windows Hello entries and known Kestu keys; prunes the
    // registry to the keys still attached.
    std::vector<Native::DeviceEntry> VisibleEntries() const;
    static bool IsWinHelloEntry(const Native::DeviceEntry& entry);
    // A Kestu candidate whose verdict the registry does not know yet: never probed, or no probe
    // of it has decided.
    static bool IsUnchecked(const Native::DeviceEntry& entry);

    // What the Kestu check of an open key allows.
    enum class KestuCheck {
        Passed,     // no candidate, no FIDO2 key, or found not to be a Kestu key: listed as checked
        KestuKey,   // hidden
        Undecided,  // a candidate whose probe could not decide: listed unchecked
    };
    // Probes FIDO2 candidates without a verdict, without touch, and records a verdict that a
    // probe reached. Throws FidoOperationCancelled when the probe is cancelled.
    KestuCheck CheckKestu(Native::IFidoDeviceSession& session, const Native::DeviceEntry& entry,
                          std::stop_token token) const;
    // What an open key can do; nothing when it is a FIDO2 key whose authenticator information
    // could not be read.
    static std::optional<Models::DeviceCapabilities> BuildCapabilities(Native::IFidoDeviceSession& session);
    // The row of a key whose probe cannot run now: its row from an earlier full listing, else
    // the attachment's own (as the manifest has it, unchecked for a Kestu candidate without a
    // verdict).
    static std::optional<Models::FidoDeviceInfo> FromWhatIsKnown(const Native::DeviceEntry& entry);
    // Drops the rows of keys known to be Kestu keys now: another operation (another listing, a
    // touch check) may have found one since this list took its entries or made its row.
    static void LeaveOutKnownKestuKeys(std::vector<Models::FidoDeviceInfo>& devices);

private:
    std::shared_ptr<ILogger> logger_;
    std::shared_ptr<Native::IFidoDeviceSessionFactory> factory_;
    std::shared_ptr<Native::IFidoDeviceEnumerator> enumerator_;
};

}  // namespace VeyraKeyManager::Core::Services
