// The inside of a VirtualKey, laid out as an authenticator is: the key's state (VirtualKey.cpp),
// the CTAPHID transport and the wait for a touch (KeyTransport.cpp, over CtapHidFraming), the
// CTAP2 commands (Ctap2Commands.cpp), clientPIN (ClientPin.cpp), credential management
// (CredentialManagement.cpp) and U2F (U2f.cpp). Private to the virtual keys.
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

class VirtualKey::Impl {
public:
    explicit Impl(KeyOptions options);
    ~Impl();

    // ---------------- the key's state ----------------
    KeyOptions options_;
    mutable std::mutex m_;
    mutable std::condition_variable cv_;

    std::optional<Bytes> pinHash_;  // LEFT(SHA-256(PIN), 16)
    int retries_ = kMaxPinRetries;
    int consecutiveFailures_ = 0;  // wrong PINs in a row since power-up
    bool authBlocked_ = false;
    std::vector<StoredCredential> credentials_;
    std::uint32_t signCount_ = 0;
    Clock::time_point powerUpTime_ = Clock::now();
    KeyCounters counters_;

    int latchedPresses_ = 0;
    std::vector<Clock::time_point> scheduledPresses_;
    std::optional<std::chrono::milliseconds> autoTouch_;
    bool waitingForTouch_ = false;
    Clock::time_point u2fWaitSince_{};
    Clock::time_point u2fLastPoll_{};

    // Continuations of multi-step commands.
    std::vector<std::size_t> pendingAssertions_;  // indexes into credentials_
    Bytes pendingAssertionCdh_;
    bool pendingAssertionUp_ = false, pendingAssertionUv_ = false;
    std::vector<std::string> pendingRps_;
    std::vector<Bytes> pendingCredentialIds_;

    // PIN/UV auth state.
    Crypto::EcKey keyAgreement_;
    Bytes pinToken_;
    std::int64_t tokenPermissions_ = 0;
    std::optional<std::string> tokenRpId_;
    int tokenProtocol_ = 0;
    Bytes aaguid_;

    bool IsCtap21() const;
    bool HasBuiltInUv() const;
    bool IsFido2() const;
    Bytes AddCredentialLocked(Credential c, bool resident = true);
    int ResidentCount() const;
    // Whether a wait for a touch runs (a U2F wait the host stopped asking about is over).
    bool WaitingLocked() const;
    // Uses a kept or due press; false when there is none.
    bool ConsumePressLocked(Clock::time_point now);
    void InvalidateToken();
    // The state a power-up or a reset starts from; a reset also forgets the PIN and credentials.
    void PowerUpLocked();
    void ForgetPendingLocked();

    // ---------------- transport (KeyTransport.cpp) ----------------
    std::mutex sinkMutex_;
    ReportSink sink_;
    bool powered_ = false;
    bool responsive_ = true;
    bool stopping_ = false;
    std::deque<Report> inbound_;
    std::thread worker_;
    std::uint32_t nextCid_ = 0x01000001;
    CtapHid::Assembler rx_;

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

    // ---------------- CTAP2 (Ctap2Commands.cpp) ----------------
    static Bytes Status(std::uint8_t status) { return {status}; }
    static Bytes Answer(const Cbor::Value& map);

    std::optional<Bytes> HandleCbor(std::unique_lock<std::mutex>& lock, std::uint32_t cid, const Bytes& data);
    Cbor::Value GetInfo() const;
    // Checks a pinUvAuthParam made with the current pinUvAuthToken.
    std::uint8_t CheckToken(const Cbor::Value& params, std::int64_t paramKey, std::int64_t protocolKey,
                            const Bytes& message, std::int64_t permission,
                            const std::optional<std::string>& rpId) const;
    bool SupportsProtocol(std::int64_t p) const;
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
    std::vector<std::string> ResidentRps() const;
    Cbor::Value RpAnswer(const std::string& rpId, std::optional<int> total) const;
    std::optional<Cbor::Value> CredentialAnswer(const Bytes& id, std::optional<int> total) const;
    StoredCredential* FindResident(const Cbor::Value* descriptor);
    std::optional<Bytes> CredentialManagement(const Cbor::Value& params);
    // The subcommands that need a pinUvAuthToken, once it is checked.
    std::optional<Bytes> AuthenticatedCredentialManagement(std::int64_t subCommand,
                                                           const Cbor::Value* subParams);
    std::optional<Bytes> UpdateUserInformation(const Cbor::Value* subParams);

    // ---------------- U2F over CTAPHID_MSG (U2f.cpp) ----------------
    // Presence for U2F: the host polls; a request without a press answers "conditions not
    // satisfied" and counts as waiting for a touch.
    bool U2fPresence();
    Bytes HandleU2f(const Bytes& apdu);
    Bytes U2fRegister(const Bytes& data);
    Bytes U2fAuthenticate(const Bytes& data, std::uint8_t p1);
};

}  // namespace VeyraKeyManager::VirtualKeys
