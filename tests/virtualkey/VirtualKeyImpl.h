// The inside of a VirtualKey, laid out as an authenticator is. Each concern has a file and the
// state that file owns:
//
//   file                      concern                                state it owns
//   VirtualKey.cpp            profile, power, the test-facing calls  power_
//   KeyTransport.cpp          CTAPHID transport, the touch           transport_, out_, touch_
//     with CtapHidFraming     framing: one message at a time         transport_.assembler
//   Ctap2Commands.cpp         CTAP2 commands                         assertions_
//   ClientPin.cpp             clientPIN: PIN, retries, tokens        pin_
//   CredentialManagement.cpp  credentials held, their management     credentials_, enumeration_
//   U2f.cpp                   U2F over CTAPHID_MSG                   (none of its own)
//
// options_ and aaguid_ are fixed at construction and read by every concern without the lock.
//
// The lock: one mutex (mutex_) guards every concern's state but out_. The concerns change
// together under it: the key's worker handles one message at a time, from its first report to
// its answer, holding the lock (it lets go only to send, and while it waits for a touch), and a
// command reaches into several concerns in one step: makeCredential checks clientPIN's token,
// waits for a touch and stores a credential; a reset forgets the PIN, the credentials and both
// continuations at once; a power-up lifts the PIN's block, drops the token and the continuations.
// The test-facing calls (VirtualKey.cpp) take the same lock, so they come between commands or
// while one waits for a touch, never in the middle of a step. No report is sent with the lock
// held (out_ has a lock of its own): the sink waits while the host does not read, and the host's
// own writes come in through Receive, which takes the lock.
//
// What crosses between concerns:
//   transport and touch   reads power_.on (it answers only while powered); hands whole messages
//                         to HandleCbor (CTAP2) and HandleU2f (U2F).
//   CTAP2 commands        reads pin_.hash (whether a PIN is set: getInfo, makeCredential's
//                         "PIN required", the touch probe's answer) and power_.since (the reset
//                         window); checks tokens with CheckToken (clientPIN); stores with
//                         credentials_.Add, finds and signs with credentials_.stored, counts
//                         with credentials_.signCount; waits with WaitForPresence (touch). A
//                         reset calls pin_.Forget(), empties credentials_.stored and forgets
//                         both continuations.
//   clientPIN             the UV token waits with WaitForPresence.
//   credential management checks its token with CheckToken (clientPIN).
//   U2F                   keeps its key handles in credentials_ (not resident) and counts with
//                         credentials_.signCount; polls presence with U2fPresence (touch).
//   VirtualKey.cpp        power-up and power-down reach every concern through its own
//                         functions (PowerUp, ForgetPresses); the test-facing calls set and
//                         read fields directly.
// counters_ is the tally tests read: each concern counts its own events in it.
//
// Private to the virtual keys.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "CtapCbor.h"
#include "CtapCodes.h"
#include "CtapCrypto.h"
#include "CtapHidFraming.h"
#include "VirtualKey.h"

namespace VeyraKeyManager::VirtualKeys {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

constexpr int kMaxPinRetries = 8;

namespace KeyBytes {
Bytes Concat(Bytes a, const Bytes& b);
Bytes Left(const Bytes& b, std::size_t n);
Bytes FromText(std::string_view s);
// The CBOR byte string at an integer key of a map, or nullptr.
const Bytes* BytesAt(const Cbor::Value& map, std::int64_t key);
// A non-empty text string at a key of a map.
std::optional<std::string> OptionalText(const Cbor::Value& map, const std::string& key);
// LEFT(SHA-256(PIN), 16), the only form in which the key keeps a PIN; the copy is wiped.
Bytes PinHash(std::string_view pin);
}  // namespace KeyBytes

// One of the two PIN/UV auth protocols.
struct PinProtocol {
    int version;

    Bytes Kdf(const Bytes& z) const;
    Bytes AesKey(const Bytes& shared) const;
    Bytes HmacKey(const Bytes& key) const;
    std::optional<Bytes> Decrypt(const Bytes& shared, const Bytes& cipher) const;
    Bytes Encrypt(const Bytes& shared, const Bytes& plain) const;
    // key: the shared secret or a pinUvAuthToken.
    bool Verify(const Bytes& key, const Bytes& message, const Bytes& signature) const;
};

struct StoredCredential {
    Credential data;
    Crypto::EcKey key;
    bool resident = true;
};

// COSE_Key of an ES256 (or ECDH-ES+HKDF-256) public key.
Cbor::Value CoseEs256(const Crypto::EcKey& key, std::int64_t alg);
// PublicKeyCredentialDescriptor and user entity.
Cbor::Value Descriptor(const Bytes& id);
Cbor::Value UserEntity(const Credential& c, bool withNames);

// ---------------- power (VirtualKey.cpp) ----------------
struct PowerState {
    bool on = false;                         // between PowerUp and PowerDown
    Clock::time_point since = Clock::now();  // the last power-up: the reset window opens here
};

// ---------------- transport and touch (KeyTransport.cpp) ----------------
struct TransportState {
    bool responsive = true;                 // false: a hung key drops every report
    std::optional<std::uint8_t> hangAfter;  // CTAP2 command after whose answer the key hangs
    bool servingAnotherProgram = false;     // true: every channel is answered "busy"
    std::optional<std::uint8_t> busyAfter;  // CTAP2 command after whose answer it serves another
    bool stopping = false;                  // the worker is to end
    std::deque<CtapHid::Report> inbound;    // reports from the host not handled yet
    std::uint32_t nextChannel = 0x01000001;
    CtapHid::Assembler assembler;  // the message being assembled

    // A power-up starts with no report and no message under way.
    void PowerUp();
};

// Where answers go: the emulation's sink, under a lock of its own, taken only while the state
// lock is not held.
struct ReportOut {
    std::mutex mutex;
    VirtualKey::ReportSink sink;
};

// Presses and the wait for one. A CTAP2 command waits (WaitForPresence); a U2F host polls
// instead (U2fPresence), and its wait is over when it stops asking.
struct TouchState {
    int latchedPresses = 0;                           // Touch(): kept until a wait uses one
    std::vector<Clock::time_point> scheduledPresses;  // TouchAfter()
    std::optional<std::chrono::milliseconds> autoTouch;
    bool waiting = false;  // a wait for presence runs (or a U2F host polls)
    Clock::time_point u2fWaitSince{};
    Clock::time_point u2fLastPoll{};

    // Uses a kept or due press; false when there is none.
    bool ConsumePress(Clock::time_point now);
    // A power-down loses the presses not used yet.
    void ForgetPresses();
};

// ---------------- clientPIN (ClientPin.cpp) ----------------
// A pinUvAuthToken and what it may be used for.
struct PinToken {
    Bytes value;  // empty: no token
    std::int64_t permissions = 0;
    std::optional<std::string> rpId;
    int protocol = 0;
};

struct PinState {
    std::optional<Bytes> hash;  // LEFT(SHA-256(PIN), 16)
    int retries = kMaxPinRetries;
    int consecutiveFailures = 0;  // wrong PINs in a row since power-up
    bool authBlocked = false;     // three in a row: no PIN call until a power cycle
    Crypto::EcKey keyAgreement = Crypto::EcKey::Generate();
    PinToken token;

    // A new PIN (nullopt: none) with every retry, no block and no token.
    void Set(std::optional<Bytes> newHash);
    // A power-up lifts the block of three wrong PINs; a new key agreement key, no token.
    void PowerUp();
    // A reset: no PIN and a power-up's state.
    void Forget();
};

// ---------------- credentials (CredentialManagement.cpp) ----------------
// The credentials the key holds, resident ones and U2F key handles, and the signature counter
// they share.
struct CredentialStore {
    std::vector<StoredCredential> stored;
    std::uint32_t signCount = 0;

    // Stores a credential (with a new id when it has none); a resident one replaces the one of
    // the same account. Returns its id.
    Bytes Add(Credential c, bool resident = true);
    int ResidentCount() const;
    std::vector<Credential> Resident() const;
    // The relying parties of resident credentials, in the order first stored.
    std::vector<std::string> ResidentRps() const;
    StoredCredential* FindResident(const Bytes& id);
};

// Where enumerateRPs and enumerateCredentials go on (getNextRP, getNextCredential).
struct PendingEnumeration {
    std::vector<std::string> rps;
    std::vector<Bytes> credentialIds;
};

// ---------------- CTAP2 commands (Ctap2Commands.cpp) ----------------
// Where getAssertion goes on (getNextAssertion): the credentials still to be served, as
// indexes into the store, and how.
struct PendingAssertions {
    std::vector<std::size_t> indexes;
    Bytes clientDataHash;
    bool up = false, uv = false;
};

class VirtualKey::Impl {
public:
    explicit Impl(KeyOptions options);
    ~Impl();

    // ---------------- what the key is, its power (VirtualKey.cpp) ----------------
    // Set at construction; read by every concern without the lock.
    const KeyOptions options_;
    const Bytes aaguid_;

    mutable std::mutex mutex_;
    // Notified when a report arrives, a press comes, a wait for a touch starts or ends, or the
    // worker is to stop.
    mutable std::condition_variable changed_;

    PowerState power_;
    KeyCounters counters_;

    bool IsCtap21() const;
    bool HasBuiltInUv() const;
    bool IsFido2() const;
    // The state a power-up starts from.
    void PowerUpLocked();
    void ForgetPendingLocked();

    // ---------------- transport and touch (KeyTransport.cpp) ----------------
    TransportState transport_;
    ReportOut out_;
    TouchState touch_;
    std::thread worker_;

    // One output report from the host, queued for the worker.
    void Receive(const Report& frame);
    void Send(std::uint32_t cid, std::uint8_t cmd, const Bytes& payload);
    // Sends with the state lock released.
    void SendUnlocked(std::unique_lock<std::mutex>& lock, std::uint32_t cid, std::uint8_t cmd,
                      const Bytes& payload);
    void SendErrorUnlocked(std::unique_lock<std::mutex>& lock, std::uint32_t cid, std::uint8_t error);
    void Run();
    void HandleInit(std::unique_lock<std::mutex>& lock, std::uint32_t cid, const Report& frame);
    void HandleFrame(std::unique_lock<std::mutex>& lock, const Report& frame);
    void Dispatch(std::unique_lock<std::mutex>& lock, const CtapHid::Message& message);

    enum class Presence { Given, Cancelled, TimedOut, Aborted };
    // Waits for a touch while answering CTAPHID traffic: KEEPALIVE every 100 ms, CANCEL on
    // the channel ends the wait, INIT is answered (and on the same channel aborts), other
    // channels are busy.
    Presence WaitForPresence(std::unique_lock<std::mutex>& lock, std::uint32_t cid);
    // Handles the reports that arrived while waiting; a presence outcome when they end the wait.
    std::optional<Presence> TrafficWhileWaiting(std::unique_lock<std::mutex>& lock, std::uint32_t cid);
    static std::uint8_t PresenceStatus(Presence p);
    // The answer to a command that waited for a touch and got none (nullopt: no answer at all).
    static std::optional<Bytes> NotGiven(Presence p);
    // Presence for U2F: the host polls; a request without a press answers "conditions not
    // satisfied" and counts as waiting for a touch.
    bool U2fPresence();
    // Whether a wait for a touch runs (a U2F wait the host stopped asking about is over).
    bool WaitingLocked() const;

    // ---------------- CTAP2 (Ctap2Commands.cpp) ----------------
    PendingAssertions assertions_;

    static Bytes Status(std::uint8_t status) { return {status}; }
    static Bytes Answer(const Cbor::Value& map);

    std::optional<Bytes> HandleCbor(std::unique_lock<std::mutex>& lock, std::uint32_t cid, const Bytes& data);
    Cbor::Value GetInfo() const;
    std::optional<Bytes> MakeCredential(std::unique_lock<std::mutex>& lock, std::uint32_t cid,
                                        const Cbor::Value& params);
    // The touch libfido2 asks for with an empty pinUvAuthParam, to pick a key.
    std::optional<Bytes> TouchProbe(std::unique_lock<std::mutex>& lock, std::uint32_t cid);
    // Waits for the touch that refuses a credential in the exclude list; nothing when none is ours.
    std::optional<std::optional<Bytes>> Excluded(std::unique_lock<std::mutex>& lock, std::uint32_t cid,
                                                 const Cbor::Value& params, const std::string& rpId);
    Bytes NewCredentialAnswer(Credential c, bool resident, bool uv, const Bytes& cdh);
    // total: numberOfCredentials, sent with the first of several (0: not sent).
    Cbor::Value AssertionAnswer(std::size_t index, const Bytes& cdh, bool up, bool uv, int total);
    std::optional<Bytes> GetAssertion(std::unique_lock<std::mutex>& lock, std::uint32_t cid,
                                      const Cbor::Value& params);
    std::optional<Bytes> GetNextAssertion();
    std::optional<Bytes> Reset(std::unique_lock<std::mutex>& lock, std::uint32_t cid);

    // ---------------- clientPIN (ClientPin.cpp) ----------------
    PinState pin_;

    bool SupportsProtocol(std::int64_t p) const;
    // Checks a pinUvAuthParam made with the current pinUvAuthToken (for the other commands).
    std::uint8_t CheckToken(const Cbor::Value& params, std::int64_t paramKey, std::int64_t protocolKey,
                            const Bytes& message, std::int64_t permission,
                            const std::optional<std::string>& rpId) const;
    std::uint8_t CheckPinHash(const PinProtocol& protocol, const Bytes& shared, const Bytes& pinHashEnc);
    std::uint8_t TakeNewPin(const PinProtocol& protocol, const Bytes& shared, const Bytes& newPinEnc);
    std::optional<Bytes> ClientPin(std::unique_lock<std::mutex>& lock, std::uint32_t cid,
                                   const Cbor::Value& params);
    std::optional<Bytes> SetPin(const Cbor::Value& params, const PinProtocol& protocol, const Bytes& shared);
    std::optional<Bytes> ChangePin(const Cbor::Value& params, const PinProtocol& protocol,
                                   const Bytes& shared);
    std::optional<Bytes> GetPinToken(const Cbor::Value& params, std::int64_t subCommand,
                                     const PinProtocol& protocol, const Bytes& shared);
    std::optional<Bytes> GetTokenUsingUv(std::unique_lock<std::mutex>& lock, std::uint32_t cid,
                                         const Cbor::Value& params, const PinProtocol& protocol,
                                         const Bytes& shared);
    Bytes IssueToken(std::int64_t permissions, std::optional<std::string> rpId, const PinProtocol& protocol,
                     const Bytes& shared);

    // ---------------- credential management (CredentialManagement.cpp) ----------------
    CredentialStore credentials_;
    PendingEnumeration enumeration_;

    Cbor::Value RpAnswer(const std::string& rpId, std::optional<int> total) const;
    std::optional<Cbor::Value> CredentialAnswer(const Bytes& id, std::optional<int> total) const;
    std::optional<Bytes> CredentialManagement(const Cbor::Value& params);
    // The subcommands that need a pinUvAuthToken, once it is checked.
    std::optional<Bytes> AuthenticatedCredentialManagement(std::int64_t subCommand,
                                                           const Cbor::Value* subParams);
    std::optional<Bytes> UpdateUserInformation(const Cbor::Value* subParams);

    // ---------------- U2F over CTAPHID_MSG (U2f.cpp) ----------------
    Bytes HandleU2f(const Bytes& apdu);
    Bytes U2fRegister(const Bytes& data);
    Bytes U2fAuthenticate(const Bytes& data, std::uint8_t p1);
};

}  // namespace VeyraKeyManager::VirtualKeys
