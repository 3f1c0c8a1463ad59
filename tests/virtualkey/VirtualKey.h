// Virtual CTAP 2.1 security keys for tests over Debian's unmodified libfido2.
//
// A VirtualKey is the authenticator: CTAPHID framing over 64-byte reports (INIT, CBOR, MSG,
// PING, CANCEL, WINK, KEEPALIVE while waiting for a touch, ERROR) and the CTAP2 commands
// libfido2 sends for this product (getInfo, clientPIN with PIN/UV auth protocols 1 and 2,
// credentialManagement, makeCredential, getAssertion/getNextAssertion, reset, selection).
// It knows nothing about how reports travel; HidrawTestbed (HidrawTestbed.h) plugs it in as
// an emulated /dev/hidrawN that libfido2 finds and opens like a real key. The command and
// status bytes have names in CtapCodes.h; VirtualKeyImpl.h says which file holds which part.
//
// Test-facing calls (all thread-safe; a test thread may call them while libfido2 talks to
// the key):
//   VirtualKey key(KeyOptions{.profile = KeyProfile::Ctap21});
//   key.SetPin("fake-pin");                 // state set directly, no protocol involved
//   key.AddCredential({.rpId = "example.com", .userId = {1, 2}, .userName = "alice"});
//   key.Touch();                            // a press, kept until a wait for presence uses it
//   key.TouchAfter(500ms);  key.SetAutoTouch(1500ms);  key.WaitForTouchRequest(2s);
//   key.Counters().pinRetries;  key.Credentials();
// Rules the key keeps (as CTAP 2.1 keys do): 8 PIN retries; a wrong PIN costs one and answers
// PIN_INVALID (0x31), the third wrong PIN in a row since power-up answers PIN_AUTH_BLOCKED
// (0x34) and so does every PIN call until the key is power-cycled (replugged); the wrong PIN
// that uses the last retry answers PIN_BLOCKED (0x32), as does every PIN call after it; a
// right PIN restores the retries. New PINs need at least minPinLength code points and at most
// 63 bytes, else PIN_POLICY_VIOLATION (0x37). Reset is refused with NOT_ALLOWED (0x30) later
// than resetWindow after power-up. Enumerating relying parties of an empty key answers
// NO_CREDENTIALS (0x2E).
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "CtapCodes.h"

namespace VeyraKeyManager::VirtualKeys {

enum class KeyProfile {
    // FIDO_2_0 + FIDO_2_1: clientPin, credMgmt, pinUvAuthToken, PIN/UV auth protocols 2 and 1.
    Ctap21,
    // FIDO_2_0 only: clientPin with PIN/UV auth protocol 1, no credential management.
    Ctap20,
    // FIDO_2_0 without PIN support: getInfo lists neither the clientPin option nor a PIN/UV auth
    // protocol, and every clientPIN command is answered INVALID_COMMAND (0x01), as by a key that
    // does not know it.
    Ctap20WithoutPin,
    // Ctap21 with built-in user verification (option uv true; no UV retries are spent).
    BuiltInUv,
    // U2F only: answers CTAPHID_INIT without the CBOR capability, so libfido2 takes it for a
    // U2F key (fido_dev_is_fido2 false) and talks U2F over CTAPHID_MSG.
    U2fOnly,
    // Ctap21 holding the Kestu marker credential (relying party kestu-marker.corvalith.com,
    // 32-byte user id), named so that the product probes it; answers the probe silently.
    Kestu,
};

struct KeyOptions {
    KeyProfile profile = KeyProfile::Ctap21;
    // USB strings and ids as the listing shows them.
    std::string manufacturer = "Corvalith";
    std::string product = "VeyraKey Virtual";
    std::uint16_t vendorId = 0x3A7D;
    std::uint16_t productId = 0x0201;
    std::string serial = "VK-0001";
    // Fewest code points a new PIN may have (reported in getInfo by FIDO_2_1 keys).
    int minPinLength = 4;
    // Resident credential slots; remaining = capacity - stored.
    int residentCapacity = 25;
    // How long after power-up a reset is still allowed.
    std::chrono::milliseconds resetWindow{10000};
    // How long the key itself waits for a touch before answering USER_ACTION_TIMEOUT (0x2F).
    std::chrono::milliseconds presenceTimeout{30000};
    // Status answered to an assertion with user presence false instead of serving it (0: served;
    // 0x2B UNSUPPORTED_OPTION makes a key that insists on a touch).
    std::uint8_t silentAssertionStatus = 0;
};

// A resident credential. For AddCredential an empty credentialId lets the key make one.
struct Credential {
    std::string rpId;
    std::optional<std::string> rpName;
    std::vector<std::uint8_t> userId;
    std::optional<std::string> userName;
    std::optional<std::string> displayName;
    std::vector<std::uint8_t> credentialId;
};

struct KeyCounters {
    int pinRetries = 0;
    bool pinAuthBlocked = false;  // three wrong PINs in a row since power-up
    std::uint32_t signCount = 0;
    int presenceRequests = 0;  // waits for a touch that started
    int keepalivesSent = 0;
    int cancelsReceived = 0;
    int channelsAllocated = 0;
    // CTAP2 command byte (CtapCommand::) -> how often received, also by a U2F-only key that refuses it.
    std::map<std::uint8_t, int> ctapCommands;
};

class VirtualKey {
public:
    explicit VirtualKey(KeyOptions options = {});
    ~VirtualKey();
    VirtualKey(const VirtualKey&) = delete;
    VirtualKey& operator=(const VirtualKey&) = delete;

    const KeyOptions& Options() const;

    // --- state, set directly ---
    // Sets the PIN (empty: no PIN) and restores the retries.
    void SetPin(std::string_view pin);
    bool HasPin() const;
    // Whether the key's PIN is this one (compares hashes, as the key keeps only the hash).
    bool PinIs(std::string_view pin) const;
    void SetPinRetries(int retries);
    // Stores a resident ES256 credential; returns its id.
    std::vector<std::uint8_t> AddCredential(Credential credential);
    std::vector<Credential> Credentials() const;
    // Closes the reset window at once, as if the key had been powered up long ago.
    void ExpireResetWindow();
    // A hung key: while false, every report from the host is dropped without an answer.
    void SetResponsive(bool responsive);
    // Answers the next CTAP2 command with this byte, then hangs (as SetResponsive(false)).
    void HangAfterNext(std::uint8_t ctapCommand);
    // Another program's request on a channel of its own, as a browser's pending request: while
    // true the key answers every other channel's message with CTAPHID ERROR "channel busy" (it
    // still answers INIT, as during a wait for a touch), without any lock on the node.
    void SetServingAnotherProgram(bool serving);
    // Answers the next CTAP2 command with this byte, then serves another program (as
    // SetServingAnotherProgram(true)): a browser's request that came in after the host opened it.
    void ServeAnotherProgramAfterNext(std::uint8_t ctapCommand);

    // --- touch ---
    // A press, kept until a wait for user presence uses it (one press, one wait).
    void Touch();
    // A press that happens this long from now.
    void TouchAfter(std::chrono::milliseconds delay);
    // Every wait for presence is touched this long after it starts; nullopt turns it off.
    void SetAutoTouch(std::optional<std::chrono::milliseconds> delay);
    bool IsWaitingForTouch() const;
    // Blocks until a wait for presence runs, at most timeout; true when one runs.
    bool WaitForTouchRequest(std::chrono::milliseconds timeout) const;
    // Blocks until no wait for presence runs (it was touched, cancelled or timed out), at most
    // timeout; true when none runs. The key handles the host's reports on a thread of its own,
    // so a CANCEL that libfido2 has sent may take a moment to end the wait.
    bool WaitUntilNotWaitingForTouch(std::chrono::milliseconds timeout) const;

    KeyCounters Counters() const;

    // --- transport side, used by the emulation ---
    using Report = std::array<std::uint8_t, 64>;
    using ReportSink = std::function<void(const Report&)>;
    // Powers the key up with a place to send its input reports.
    void PowerUp(ReportSink sink);
    // Powers it down: pending work ends without an answer; returns when the sink is no longer
    // in use.
    void PowerDown();
    // One output report from the host (64 bytes, without the report id).
    void Receive(const std::uint8_t* report, std::size_t size);

    class Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace VeyraKeyManager::VirtualKeys
