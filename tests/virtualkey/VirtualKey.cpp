#include "VirtualKey.h"

#include <string.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "CtapCbor.h"
#include "CtapCrypto.h"

namespace VeyraKeyManager::VirtualKeys {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;
using Cbor::Value;
using namespace std::chrono_literals;

// CTAPHID commands and errors.
constexpr std::uint8_t kCmdPing = 0x81;
constexpr std::uint8_t kCmdMsg = 0x83;
constexpr std::uint8_t kCmdInit = 0x86;
constexpr std::uint8_t kCmdWink = 0x88;
constexpr std::uint8_t kCmdCbor = 0x90;
constexpr std::uint8_t kCmdCancel = 0x91;
constexpr std::uint8_t kCmdKeepalive = 0xBB;
constexpr std::uint8_t kCmdError = 0xBF;
constexpr std::uint8_t kErrInvalidCmd = 0x01;
constexpr std::uint8_t kErrInvalidLen = 0x03;
constexpr std::uint8_t kErrInvalidSeq = 0x04;
constexpr std::uint8_t kErrChannelBusy = 0x06;
constexpr std::uint8_t kErrInvalidChannel = 0x0B;
constexpr std::uint32_t kBroadcastCid = 0xFFFFFFFF;
constexpr std::size_t kMaxMessage = 7609;
constexpr std::uint8_t kKeepaliveUpNeeded = 0x02;
constexpr auto kKeepaliveInterval = 100ms;

// CTAP2 status codes.
constexpr std::uint8_t kOk = 0x00;
constexpr std::uint8_t kInvalidCommand = 0x01;
constexpr std::uint8_t kInvalidParameter = 0x02;
constexpr std::uint8_t kInvalidCbor = 0x12;
constexpr std::uint8_t kMissingParameter = 0x14;
constexpr std::uint8_t kCredentialExcluded = 0x19;
constexpr std::uint8_t kUnsupportedAlgorithm = 0x26;
constexpr std::uint8_t kOperationDenied = 0x27;
constexpr std::uint8_t kKeyStoreFull = 0x28;
constexpr std::uint8_t kInvalidOption = 0x2C;
constexpr std::uint8_t kKeepaliveCancel = 0x2D;
constexpr std::uint8_t kNoCredentials = 0x2E;
constexpr std::uint8_t kUserActionTimeout = 0x2F;
constexpr std::uint8_t kNotAllowed = 0x30;
constexpr std::uint8_t kPinInvalid = 0x31;
constexpr std::uint8_t kPinBlocked = 0x32;
constexpr std::uint8_t kPinAuthInvalid = 0x33;
constexpr std::uint8_t kPinAuthBlocked = 0x34;
constexpr std::uint8_t kPinNotSet = 0x35;
constexpr std::uint8_t kPinRequired = 0x36;
constexpr std::uint8_t kPinPolicyViolation = 0x37;
constexpr std::uint8_t kUnauthorizedPermission = 0x40;

constexpr int kMaxPinRetries = 8;
constexpr std::size_t kMaxPinBytes = 63;

// pinUvAuthToken permissions.
constexpr std::int64_t kPermMakeCredential = 0x01;
constexpr std::int64_t kPermGetAssertion = 0x02;
constexpr std::int64_t kPermCredentialManagement = 0x04;
constexpr std::int64_t kPermBioEnrollment = 0x08;
constexpr std::int64_t kPermLargeBlobWrite = 0x10;
constexpr std::int64_t kPermAuthenticatorConfig = 0x20;

Bytes Concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes Left(const Bytes& b, std::size_t n) {
    return Bytes(b.begin(), b.begin() + static_cast<long>(std::min(n, b.size())));
}

Bytes FromText(std::string_view s) {
    return Bytes(s.begin(), s.end());
}

std::size_t CodePoints(const Bytes& utf8) {
    return static_cast<std::size_t>(
        std::count_if(utf8.begin(), utf8.end(), [](std::uint8_t c) { return (c & 0xC0) != 0x80; }));
}

Bytes Be32(std::uint32_t v) {
    return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
            static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}

// LEFT(SHA-256(PIN), 16), the only form in which the key keeps a PIN; the copy is wiped.
Bytes PinHash(std::string_view pin) {
    Bytes copy = FromText(pin);
    Bytes hash = Left(Crypto::Sha256(copy), 16);
    explicit_bzero(copy.data(), copy.size());
    return hash;
}

// One of the two PIN/UV auth protocols.
struct PinProtocol {
    int version;

    Bytes Kdf(const Bytes& z) const {
        if (version == 1) return Crypto::Sha256(z);
        const Bytes salt(32, 0);
        return Concat(Crypto::Hkdf32(salt, z, "CTAP2 HMAC key"), Crypto::Hkdf32(salt, z, "CTAP2 AES key"));
    }
    Bytes AesKey(const Bytes& shared) const {
        return version == 1 ? shared : Bytes(shared.begin() + 32, shared.end());
    }
    Bytes HmacKey(const Bytes& key) const { return key.size() == 64 ? Left(key, 32) : key; }

    std::optional<Bytes> Decrypt(const Bytes& shared, const Bytes& cipher) const {
        if (version == 1) return Crypto::AesCbcDecrypt(AesKey(shared), Bytes(16, 0), cipher);
        if (cipher.size() < 16) return std::nullopt;
        return Crypto::AesCbcDecrypt(AesKey(shared), Bytes(cipher.begin(), cipher.begin() + 16),
                                     Bytes(cipher.begin() + 16, cipher.end()));
    }
    Bytes Encrypt(const Bytes& shared, const Bytes& plain) const {
        if (version == 1) return *Crypto::AesCbcEncrypt(AesKey(shared), Bytes(16, 0), plain);
        const Bytes iv = Crypto::Random(16);
        return Concat(iv, *Crypto::AesCbcEncrypt(AesKey(shared), iv, plain));
    }
    // key: the shared secret or a pinUvAuthToken.
    bool Verify(const Bytes& key, const Bytes& message, const Bytes& signature) const {
        const Bytes mac = Crypto::HmacSha256(HmacKey(key), message);
        return Crypto::Equal(version == 1 ? Left(mac, 16) : mac, signature);
    }
};

struct StoredCredential {
    Credential data;
    Crypto::EcKey key;
    bool resident = true;
};

Value CoseEs256(const Crypto::EcKey& key, std::int64_t alg) {
    Value cose = Value::MakeMap();
    cose.Set(1, Value::Int(2));
    cose.Set(3, Value::Int(alg));
    cose.Set(-1, Value::Int(1));
    cose.Set(-2, Value::ByteString(key.X()));
    cose.Set(-3, Value::ByteString(key.Y()));
    return cose;
}

Value Descriptor(const Bytes& id) {
    Value d = Value::MakeMap();
    d.Set("id", Value::ByteString(id));
    d.Set("type", Value::TextString("public-key"));
    return d;
}

Value UserEntity(const Credential& c, bool withNames) {
    Value u = Value::MakeMap();
    u.Set("id", Value::ByteString(c.userId));
    if (withNames && c.userName) u.Set("name", Value::TextString(*c.userName));
    if (withNames && c.displayName) u.Set("displayName", Value::TextString(*c.displayName));
    return u;
}

const Bytes* BytesAt(const Value& map, std::int64_t key) {
    const Value* v = map.Find(key);
    return v != nullptr && v->IsBytes() ? &v->bytes : nullptr;
}

std::optional<std::string> OptionalText(const Value& map, const std::string& key) {
    const Value* v = map.Find(key);
    if (v == nullptr || !v->IsText() || v->bytes.empty()) return std::nullopt;
    return v->Text();
}

}  // namespace

class VirtualKey::Impl {
public:
    explicit Impl(KeyOptions options) : options_(std::move(options)) {
        aaguid_ =
            Crypto::Sha256(FromText("virtual key " + std::to_string(static_cast<int>(options_.profile))));
        aaguid_.resize(16);
        keyAgreement_ = Crypto::EcKey::Generate();
        if (options_.profile == KeyProfile::Kestu) {
            Credential marker;
            marker.rpId = "kestu-marker.corvalith.com";
            marker.rpName = "Kestu";
            marker.userId = Crypto::Random(32);
            marker.userName = "kestu";
            AddCredentialLocked(std::move(marker));
        }
        worker_ = std::thread([this] { Run(); });
    }

    ~Impl() {
        {
            std::lock_guard lock(m_);
            stopping_ = true;
        }
        cv_.notify_all();
        worker_.join();
    }

    // ---------------- test-facing state ----------------
    KeyOptions options_;
    mutable std::mutex m_;
    mutable std::condition_variable cv_;

    std::optional<Bytes> pinHash_;  // LEFT(SHA-256(PIN), 16)
    int retries_ = kMaxPinRetries;
    int consecutiveFailures_ = 0;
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

    bool IsCtap21() const {
        return options_.profile != KeyProfile::Ctap20 && options_.profile != KeyProfile::U2fOnly;
    }
    bool HasBuiltInUv() const { return options_.profile == KeyProfile::BuiltInUv; }
    bool IsFido2() const { return options_.profile != KeyProfile::U2fOnly; }

    Bytes AddCredentialLocked(Credential c, bool resident = true) {
        if (c.credentialId.empty()) c.credentialId = Crypto::Random(32);
        if (resident) {
            // A new credential for the same account replaces the old one.
            std::erase_if(credentials_, [&](const StoredCredential& s) {
                return s.resident && s.data.rpId == c.rpId && s.data.userId == c.userId;
            });
        }
        Bytes id = c.credentialId;
        credentials_.push_back(StoredCredential{std::move(c), Crypto::EcKey::Generate(), resident});
        return id;
    }

    int ResidentCount() const {
        return static_cast<int>(std::count_if(credentials_.begin(), credentials_.end(),
                                              [](const StoredCredential& s) { return s.resident; }));
    }

    // A U2F host asks again and again; a wait it stopped asking about for a second is over.
    bool WaitingLocked() const {
        if (!waitingForTouch_) return false;
        return options_.profile != KeyProfile::U2fOnly || Clock::now() - u2fLastPoll_ <= 1s;
    }

    bool ConsumePressLocked(Clock::time_point now) {
        if (latchedPresses_ > 0) {
            --latchedPresses_;
            return true;
        }
        auto due = std::find_if(scheduledPresses_.begin(), scheduledPresses_.end(),
                                [&](Clock::time_point t) { return t <= now; });
        if (due != scheduledPresses_.end()) {
            scheduledPresses_.erase(due);
            return true;
        }
        return false;
    }

    // ---------------- transport ----------------
    std::mutex sinkMutex_;
    ReportSink sink_;
    bool powered_ = false;
    bool responsive_ = true;
    std::optional<std::uint8_t> hangAfter_;  // CTAP2 command after whose answer the key hangs
    bool stopping_ = false;
    std::deque<Report> inbound_;
    std::thread worker_;

    std::uint32_t nextCid_ = 0x01000001;
    struct Assembly {
        bool active = false;
        std::uint32_t cid = 0;
        std::uint8_t cmd = 0;
        std::size_t total = 0;
        std::uint8_t nextSeq = 0;
        Bytes data;
    } rx_;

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

    static std::uint32_t CidOf(const Report& r) {
        return (std::uint32_t{r[0]} << 24) | (std::uint32_t{r[1]} << 16) | (std::uint32_t{r[2]} << 8) | r[3];
    }

    void Send(std::uint32_t cid, std::uint8_t cmd, const Bytes& payload) {
        std::lock_guard sinkLock(sinkMutex_);
        if (!sink_) return;
        Report frame{};
        const Bytes cidBytes = Be32(cid);
        std::copy(cidBytes.begin(), cidBytes.end(), frame.begin());
        frame[4] = cmd;
        frame[5] = static_cast<std::uint8_t>(payload.size() >> 8);
        frame[6] = static_cast<std::uint8_t>(payload.size());
        std::size_t offset = std::min<std::size_t>(payload.size(), 57);
        std::copy(payload.begin(), payload.begin() + static_cast<long>(offset), frame.begin() + 7);
        sink_(frame);
        std::uint8_t seq = 0;
        while (offset < payload.size()) {
            frame.fill(0);
            std::copy(cidBytes.begin(), cidBytes.end(), frame.begin());
            frame[4] = seq++;
            const std::size_t n = std::min<std::size_t>(payload.size() - offset, 59);
            std::copy(payload.begin() + static_cast<long>(offset),
                      payload.begin() + static_cast<long>(offset + n), frame.begin() + 5);
            offset += n;
            sink_(frame);
        }
    }

    void SendError(std::uint32_t cid, std::uint8_t error) { Send(cid, kCmdError, {error}); }

    void Run() {
        std::unique_lock lock(m_);
        for (;;) {
            cv_.wait(lock, [&] { return stopping_ || !inbound_.empty(); });
            if (stopping_) return;
            Report frame = inbound_.front();
            inbound_.pop_front();
            HandleFrame(lock, frame);
        }
    }

    void HandleInit(std::unique_lock<std::mutex>& lock, std::uint32_t cid, const Report& frame) {
        const std::size_t length = (std::size_t{frame[5]} << 8) | frame[6];
        if (length != 8) {
            lock.unlock();
            SendError(cid, kErrInvalidLen);
            lock.lock();
            return;
        }
        std::uint32_t newCid = cid;
        if (cid == kBroadcastCid) {
            newCid = nextCid_++;
            ++counters_.channelsAllocated;
        }
        if (rx_.active && rx_.cid == cid) rx_.active = false;  // resynchronisation
        Bytes payload(frame.begin() + 7, frame.begin() + 15);  // nonce
        const Bytes cidBytes = Be32(newCid);
        payload.insert(payload.end(), cidBytes.begin(), cidBytes.end());
        std::uint8_t caps = 0x01;  // WINK
        if (IsFido2()) caps |= 0x04;
        payload.insert(payload.end(), {2, 1, 0, 0, caps});
        lock.unlock();
        Send(cid, kCmdInit, payload);
        lock.lock();
    }

    void HandleFrame(std::unique_lock<std::mutex>& lock, const Report& frame) {
        const std::uint32_t cid = CidOf(frame);
        if (frame[4] & 0x80) {
            const std::uint8_t cmd = frame[4];
            if (cmd == kCmdInit) return HandleInit(lock, cid, frame);
            if (cid == 0 || cid == kBroadcastCid) {
                lock.unlock();
                SendError(cid, kErrInvalidChannel);
                lock.lock();
                return;
            }
            if (cmd == kCmdCancel) return;  // nothing runs: ignored
            if (rx_.active && rx_.cid != cid) {
                lock.unlock();
                SendError(cid, kErrChannelBusy);
                lock.lock();
                return;
            }
            const std::size_t total = (std::size_t{frame[5]} << 8) | frame[6];
            if (total > kMaxMessage) {
                lock.unlock();
                SendError(cid, kErrInvalidLen);
                lock.lock();
                return;
            }
            rx_ = Assembly{
                true,
                cid,
                cmd,
                total,
                0,
                Bytes(frame.begin() + 7, frame.begin() + 7 + static_cast<long>(std::min<std::size_t>(total, 57)))};
        } else {
            if (!rx_.active || rx_.cid != cid) return;  // stray continuation: ignored
            if (frame[4] != rx_.nextSeq) {
                rx_.active = false;
                lock.unlock();
                SendError(cid, kErrInvalidSeq);
                lock.lock();
                return;
            }
            ++rx_.nextSeq;
            const std::size_t n = std::min<std::size_t>(rx_.total - rx_.data.size(), 59);
            rx_.data.insert(rx_.data.end(), frame.begin() + 5, frame.begin() + 5 + static_cast<long>(n));
        }
        if (rx_.active && rx_.data.size() >= rx_.total) {
            rx_.active = false;
            Dispatch(lock, rx_.cid, rx_.cmd, rx_.data);
        }
    }

    void Dispatch(std::unique_lock<std::mutex>& lock, std::uint32_t cid, std::uint8_t cmd,
                  const Bytes& data) {
        std::optional<std::pair<std::uint8_t, Bytes>> reply;
        switch (cmd) {
            case kCmdPing:
                reply.emplace(kCmdPing, data);
                break;
            case kCmdWink:
                reply.emplace(kCmdWink, Bytes{});
                break;
            case kCmdCbor:
                if (!IsFido2() || data.empty()) {
                    reply.emplace(kCmdError, Bytes{kErrInvalidCmd});
                } else if (auto answer = HandleCbor(lock, cid, data)) {
                    reply.emplace(kCmdCbor, std::move(*answer));
                }
                break;
            case kCmdMsg:
                reply.emplace(kCmdMsg, HandleU2f(data));
                break;
            default:
                reply.emplace(kCmdError, Bytes{kErrInvalidCmd});
                break;
        }
        if (!reply || !powered_) return;
        lock.unlock();
        Send(cid, reply->first, reply->second);
        lock.lock();
    }

    // ---------------- user presence ----------------
    enum class Presence { Given, Cancelled, TimedOut, Aborted };

    // Waits for a touch while answering CTAPHID traffic: KEEPALIVE every 100 ms, CANCEL on
    // the channel ends the wait, INIT is answered (and on the same channel aborts), other
    // channels are busy.
    Presence WaitForPresence(std::unique_lock<std::mutex>& lock, std::uint32_t cid) {
        const auto started = Clock::now();
        const auto deadline = started + options_.presenceTimeout;
        auto nextKeepalive = started;
        ++counters_.presenceRequests;
        waitingForTouch_ = true;
        cv_.notify_all();
        struct Done {
            Impl* self;
            ~Done() {
                self->waitingForTouch_ = false;
                self->cv_.notify_all();
            }
        } done{this};
        for (;;) {
            if (stopping_ || !powered_) return Presence::Aborted;
            // Traffic first: a cancel that arrived before a press ends the wait.
            while (!inbound_.empty()) {
                Report frame = inbound_.front();
                inbound_.pop_front();
                const std::uint32_t from = CidOf(frame);
                if (!(frame[4] & 0x80)) continue;
                if (frame[4] == kCmdCancel && from == cid) {
                    ++counters_.cancelsReceived;
                    return Presence::Cancelled;
                }
                if (frame[4] == kCmdInit) {
                    HandleInit(lock, from, frame);
                    if (from == cid) return Presence::Aborted;
                    continue;
                }
                if (frame[4] == kCmdCancel) continue;
                lock.unlock();
                SendError(from, kErrChannelBusy);
                lock.lock();
            }
            const auto now = Clock::now();
            if (ConsumePressLocked(now)) return Presence::Given;
            if (autoTouch_ && now >= started + *autoTouch_) return Presence::Given;
            if (now >= deadline) return Presence::TimedOut;
            if (now >= nextKeepalive) {
                ++counters_.keepalivesSent;
                lock.unlock();
                Send(cid, kCmdKeepalive, {kKeepaliveUpNeeded});
                lock.lock();
                nextKeepalive += kKeepaliveInterval;
                continue;
            }
            auto wake = std::min(nextKeepalive, deadline);
            if (autoTouch_) wake = std::min(wake, started + *autoTouch_);
            for (auto t : scheduledPresses_) wake = std::min(wake, t);
            cv_.wait_until(lock, wake);
        }
    }

    static std::uint8_t PresenceStatus(Presence p) {
        switch (p) {
            case Presence::Given:
                return kOk;
            case Presence::Cancelled:
                return kKeepaliveCancel;
            case Presence::TimedOut:
                return kUserActionTimeout;
            case Presence::Aborted:
                break;
        }
        return kOperationDenied;
    }

    // ---------------- CTAP2 ----------------
    static Bytes Status(std::uint8_t status) { return {status}; }
    static Bytes Answer(const Value& map) { return Concat({kOk}, Cbor::Encode(map)); }

    std::optional<Bytes> HandleCbor(std::unique_lock<std::mutex>& lock, std::uint32_t cid,
                                    const Bytes& data) {
        const std::uint8_t command = data[0];
        ++counters_.ctapCommands[command];
        if (hangAfter_ == command) {
            hangAfter_.reset();
            responsive_ = false;  // this command is still answered
        }
        Value params = Value::MakeMap();
        if (data.size() > 1) {
            auto decoded = Cbor::Decode(data.data() + 1, data.size() - 1);
            if (!decoded || !decoded->IsMap()) return Status(kInvalidCbor);
            params = std::move(*decoded);
        }
        switch (command) {
            case 0x01:
                return MakeCredential(lock, cid, params);
            case 0x02:
                return GetAssertion(lock, cid, params);
            case 0x04:
                return Answer(GetInfo());
            case 0x06:
                return ClientPin(lock, cid, params);
            case 0x07:
                return Reset(lock, cid);
            case 0x08:
                return GetNextAssertion();
            case 0x0A:
            case 0x41:  // the preview command, which libfido2 1.12 sends for credential management
                if (!IsCtap21()) return Status(kInvalidCommand);
                return CredentialManagement(params, data);
            case 0x0B: {
                if (!IsCtap21()) return Status(kInvalidCommand);
                const Presence p = WaitForPresence(lock, cid);
                if (p == Presence::Aborted) return std::nullopt;
                return Status(PresenceStatus(p));
            }
            default:
                return Status(kInvalidCommand);
        }
    }

    Value GetInfo() const {
        Value info = Value::MakeMap();
        Cbor::Array versions{Value::TextString("U2F_V2"), Value::TextString("FIDO_2_0")};
        if (IsCtap21()) versions.push_back(Value::TextString("FIDO_2_1"));
        info.Set(1, Value::MakeArray(versions));
        info.Set(2, Value::MakeArray({Value::TextString("credProtect")}));
        info.Set(3, Value::ByteString(aaguid_));
        Value options = Value::MakeMap();
        options.Set("rk", Value::Boolean(true));
        options.Set("up", Value::Boolean(true));
        options.Set("plat", Value::Boolean(false));
        options.Set("clientPin", Value::Boolean(pinHash_.has_value()));
        if (HasBuiltInUv()) options.Set("uv", Value::Boolean(true));
        if (IsCtap21()) {
            options.Set("credMgmt", Value::Boolean(true));
            options.Set("pinUvAuthToken", Value::Boolean(true));
            options.Set("makeCredUvNotRqd", Value::Boolean(true));
        }
        info.Set(4, options);
        info.Set(5, Value::Int(1200));
        info.Set(6, IsCtap21() ? Value::MakeArray({Value::Int(2), Value::Int(1)})
                               : Value::MakeArray({Value::Int(1)}));
        info.Set(7, Value::Int(8));
        info.Set(8, Value::Int(128));
        info.Set(9, Value::MakeArray({Value::TextString("usb")}));
        Value alg = Value::MakeMap();
        alg.Set("alg", Value::Int(-7));
        alg.Set("type", Value::TextString("public-key"));
        info.Set(0x0A, Value::MakeArray({alg}));
        if (IsCtap21()) {
            info.Set(0x0D, Value::Int(options_.minPinLength));
            info.Set(0x0E, Value::Int(0x010203));
            info.Set(0x14, Value::Int(std::max(0, options_.residentCapacity - ResidentCount())));
        }
        return info;
    }

    // Checks a pinUvAuthParam made with the current pinUvAuthToken.
    std::uint8_t CheckToken(const Value& params, std::int64_t paramKey, std::int64_t protocolKey,
                            const Bytes& message, std::int64_t permission,
                            const std::optional<std::string>& rpId) const {
        const Bytes* auth = BytesAt(params, paramKey);
        const Value* protocol = params.Find(protocolKey);
        if (auth == nullptr) return kPinRequired;
        if (protocol == nullptr || !protocol->IsInt()) return kMissingParameter;
        if (!SupportsProtocol(protocol->integer)) return kInvalidParameter;
        if (pinToken_.empty() || tokenProtocol_ != protocol->integer) return kPinAuthInvalid;
        if (!PinProtocol{static_cast<int>(protocol->integer)}.Verify(pinToken_, message, *auth))
            return kPinAuthInvalid;
        if ((tokenPermissions_ & permission) == 0) return kPinAuthInvalid;
        if (rpId && tokenRpId_ && *tokenRpId_ != *rpId) return kPinAuthInvalid;
        return kOk;
    }

    bool SupportsProtocol(std::int64_t p) const { return p == 1 || (p == 2 && IsCtap21()); }

    std::optional<Bytes> MakeCredential(std::unique_lock<std::mutex>& lock, std::uint32_t cid,
                                        const Value& params) {
        const Bytes* auth = BytesAt(params, 8);
        if (auth != nullptr && auth->empty()) {
            // A platform asking for a touch to pick a key.
            const Presence p = WaitForPresence(lock, cid);
            if (p == Presence::Aborted) return std::nullopt;
            if (p != Presence::Given) return Status(PresenceStatus(p));
            return Status(pinHash_ ? kPinInvalid : kPinNotSet);
        }
        const Bytes* cdh = BytesAt(params, 1);
        const Value* rp = params.Find(2);
        const Value* user = params.Find(3);
        const Value* algs = params.Find(4);
        if (cdh == nullptr || rp == nullptr || !rp->IsMap() || user == nullptr || !user->IsMap() ||
            algs == nullptr || !algs->IsArray())
            return Status(kMissingParameter);
        const Value* rpIdValue = rp->Find("id");
        const Value* userId = user->Find("id");
        if (rpIdValue == nullptr || !rpIdValue->IsText() || userId == nullptr || !userId->IsBytes())
            return Status(kMissingParameter);
        const bool es256 = std::any_of(algs->array->begin(), algs->array->end(), [](const Value& a) {
            const Value* alg = a.Find("alg");
            return alg != nullptr && alg->IsInt() && alg->integer == -7;
        });
        if (!es256) return Status(kUnsupportedAlgorithm);
        bool rk = false, uvRequested = false;
        if (const Value* options = params.Find(7); options != nullptr && options->IsMap()) {
            if (const Value* v = options->Find("rk"); v != nullptr && v->IsBool()) rk = v->boolean;
            if (const Value* v = options->Find("up"); v != nullptr && v->IsBool() && !v->boolean)
                return Status(kInvalidOption);
            if (const Value* v = options->Find("uv"); v != nullptr && v->IsBool()) uvRequested = v->boolean;
        }
        if (uvRequested && !HasBuiltInUv()) return Status(kInvalidOption);
        const std::string rpId = rpIdValue->Text();
        bool uv = false;
        if (auth != nullptr) {
            if (const std::uint8_t s = CheckToken(params, 8, 9, *cdh, kPermMakeCredential, rpId); s != kOk)
                return Status(s);
            uv = true;
        } else if (pinHash_ && (rk || !IsCtap21()) && !uvRequested) {
            return Status(kPinRequired);
        }
        if (const Value* exclude = params.Find(5); exclude != nullptr && exclude->IsArray()) {
            for (const Value& d : *exclude->array) {
                const Value* id = d.Find("id");
                if (id == nullptr || !id->IsBytes()) continue;
                for (const StoredCredential& s : credentials_) {
                    if (s.data.rpId == rpId && s.data.credentialId == id->bytes) {
                        const Presence p = WaitForPresence(lock, cid);
                        if (p == Presence::Aborted) return std::nullopt;
                        return Status(p == Presence::Given ? kCredentialExcluded : PresenceStatus(p));
                    }
                }
            }
        }
        if (rk && ResidentCount() >= options_.residentCapacity) return Status(kKeyStoreFull);
        const Presence p = WaitForPresence(lock, cid);
        if (p == Presence::Aborted) return std::nullopt;
        if (p != Presence::Given) return Status(PresenceStatus(p));
        if (uvRequested) uv = true;

        Credential c;
        c.rpId = rpId;
        c.rpName = OptionalText(*rp, "name");
        c.userId = userId->bytes;
        c.userName = OptionalText(*user, "name");
        c.displayName = OptionalText(*user, "displayName");
        const Bytes id = AddCredentialLocked(std::move(c), rk);
        const StoredCredential& stored = credentials_.back();

        Bytes authData = Crypto::Sha256(FromText(rpId));
        authData.push_back(static_cast<std::uint8_t>(0x01 | (uv ? 0x04 : 0) | 0x40));
        const Bytes counter = Be32(++signCount_);
        authData.insert(authData.end(), counter.begin(), counter.end());
        authData.insert(authData.end(), aaguid_.begin(), aaguid_.end());
        authData.push_back(static_cast<std::uint8_t>(id.size() >> 8));
        authData.push_back(static_cast<std::uint8_t>(id.size()));
        authData.insert(authData.end(), id.begin(), id.end());
        const Bytes cose = Cbor::Encode(CoseEs256(stored.key, -7));
        authData.insert(authData.end(), cose.begin(), cose.end());

        Value attStmt = Value::MakeMap();
        attStmt.Set("alg", Value::Int(-7));
        attStmt.Set("sig", Value::ByteString(stored.key.Sign(Concat(authData, *cdh))));
        Value answer = Value::MakeMap();
        answer.Set(1, Value::TextString("packed"));
        answer.Set(2, Value::ByteString(authData));
        answer.Set(3, attStmt);
        return Answer(answer);
    }

    // total: numberOfCredentials, sent with the first of several (0: not sent).
    Value AssertionAnswer(std::size_t index, const Bytes& cdh, bool up, bool uv, int total) {
        StoredCredential& s = credentials_[index];
        Bytes authData = Crypto::Sha256(FromText(s.data.rpId));
        authData.push_back(static_cast<std::uint8_t>((up ? 0x01 : 0) | (uv ? 0x04 : 0)));
        const Bytes counter = Be32(++signCount_);
        authData.insert(authData.end(), counter.begin(), counter.end());
        Value answer = Value::MakeMap();
        answer.Set(1, Descriptor(s.data.credentialId));
        answer.Set(2, Value::ByteString(authData));
        answer.Set(3, Value::ByteString(s.key.Sign(Concat(authData, cdh))));
        if (s.resident) answer.Set(4, UserEntity(s.data, uv));
        if (total > 1) answer.Set(5, Value::Int(total));
        return answer;
    }

    std::optional<Bytes> GetAssertion(std::unique_lock<std::mutex>& lock, std::uint32_t cid,
                                      const Value& params) {
        pendingAssertions_.clear();
        const Bytes* auth = BytesAt(params, 6);
        if (auth != nullptr && auth->empty()) {
            const Presence p = WaitForPresence(lock, cid);
            if (p == Presence::Aborted) return std::nullopt;
            if (p != Presence::Given) return Status(PresenceStatus(p));
            return Status(pinHash_ ? kPinInvalid : kPinNotSet);
        }
        const Value* rpIdValue = params.Find(1);
        const Bytes* cdh = BytesAt(params, 2);
        if (rpIdValue == nullptr || !rpIdValue->IsText() || cdh == nullptr) return Status(kMissingParameter);
        const std::string rpId = rpIdValue->Text();
        bool up = true, uvRequested = false;
        if (const Value* options = params.Find(5); options != nullptr && options->IsMap()) {
            if (const Value* v = options->Find("up"); v != nullptr && v->IsBool()) up = v->boolean;
            if (const Value* v = options->Find("uv"); v != nullptr && v->IsBool()) uvRequested = v->boolean;
            if (options->Find("rk") != nullptr) return Status(kInvalidOption);
        }
        if (uvRequested && !HasBuiltInUv()) return Status(kInvalidOption);
        bool uv = false;
        if (auth != nullptr) {
            if (const std::uint8_t s = CheckToken(params, 6, 7, *cdh, kPermGetAssertion, rpId); s != kOk)
                return Status(s);
            uv = true;
        }
        std::vector<std::size_t> found;
        const Value* allow = params.Find(3);
        const bool withAllowList = allow != nullptr && allow->IsArray() && !allow->array->empty();
        for (std::size_t i = credentials_.size(); i-- > 0;) {
            const StoredCredential& s = credentials_[i];
            if (s.data.rpId != rpId) continue;
            if (withAllowList) {
                const bool listed =
                    std::any_of(allow->array->begin(), allow->array->end(), [&](const Value& d) {
                        const Value* id = d.Find("id");
                        return id != nullptr && id->IsBytes() && id->bytes == s.data.credentialId;
                    });
                if (listed) found.push_back(i);
            } else if (s.resident) {
                found.push_back(i);
            }
        }
        if (found.empty()) return Status(kNoCredentials);
        if (!up && options_.silentAssertionStatus != 0) return Status(options_.silentAssertionStatus);
        if (up || uvRequested) {
            const Presence p = WaitForPresence(lock, cid);
            if (p == Presence::Aborted) return std::nullopt;
            if (p != Presence::Given) return Status(PresenceStatus(p));
            if (uvRequested) uv = true;
        }
        if (withAllowList) found.resize(1);
        Value answer = AssertionAnswer(found.front(), *cdh, up, uv, static_cast<int>(found.size()));
        pendingAssertions_.assign(found.begin() + 1, found.end());
        pendingAssertionCdh_ = *cdh;
        pendingAssertionUp_ = up;
        pendingAssertionUv_ = uv;
        return Answer(answer);
    }

    std::optional<Bytes> GetNextAssertion() {
        if (pendingAssertions_.empty()) return Status(kNotAllowed);
        const std::size_t index = pendingAssertions_.front();
        pendingAssertions_.erase(pendingAssertions_.begin());
        if (index >= credentials_.size()) return Status(kNotAllowed);
        return Answer(
            AssertionAnswer(index, pendingAssertionCdh_, pendingAssertionUp_, pendingAssertionUv_, 0));
    }

    std::optional<Bytes> Reset(std::unique_lock<std::mutex>& lock, std::uint32_t cid) {
        if (Clock::now() - powerUpTime_ > options_.resetWindow) return Status(kNotAllowed);
        const Presence p = WaitForPresence(lock, cid);
        if (p == Presence::Aborted) return std::nullopt;
        if (p != Presence::Given) return Status(PresenceStatus(p));
        pinHash_.reset();
        retries_ = kMaxPinRetries;
        consecutiveFailures_ = 0;
        authBlocked_ = false;
        credentials_.clear();
        pendingAssertions_.clear();
        pendingRps_.clear();
        pendingCredentialIds_.clear();
        keyAgreement_ = Crypto::EcKey::Generate();
        InvalidateToken();
        return Status(kOk);
    }

    void InvalidateToken() {
        pinToken_.clear();
        tokenPermissions_ = 0;
        tokenRpId_.reset();
        tokenProtocol_ = 0;
    }

    // ---------------- clientPIN ----------------
    // Checks the PIN hash the platform sent, with retries and blocks; kOk when right.
    std::uint8_t CheckPinHash(const PinProtocol& protocol, const Bytes& shared, const Bytes& pinHashEnc) {
        --retries_;
        const auto hash = protocol.Decrypt(shared, pinHashEnc);
        if (!hash || !pinHash_ || !Crypto::Equal(Left(*hash, 16), *pinHash_) || hash->size() != 16) {
            keyAgreement_ = Crypto::EcKey::Generate();
            ++consecutiveFailures_;
            if (retries_ <= 0) {
                retries_ = 0;
                return kPinBlocked;
            }
            if (consecutiveFailures_ >= 3) {
                authBlocked_ = true;
                return kPinAuthBlocked;
            }
            return kPinInvalid;
        }
        retries_ = kMaxPinRetries;
        consecutiveFailures_ = 0;
        return kOk;
    }

    // Decrypts and checks a new PIN; stores its hash when it passes.
    std::uint8_t TakeNewPin(const PinProtocol& protocol, const Bytes& shared, const Bytes& newPinEnc) {
        auto padded = protocol.Decrypt(shared, newPinEnc);
        if (!padded || padded->size() < 64) return kPinPolicyViolation;
        const auto end = std::find(padded->begin(), padded->end(), 0);
        Bytes pin(padded->begin(), end);
        explicit_bzero(padded->data(), padded->size());
        std::uint8_t status = kOk;
        if (pin.size() > kMaxPinBytes || CodePoints(pin) < static_cast<std::size_t>(options_.minPinLength)) {
            status = kPinPolicyViolation;
        } else {
            pinHash_ = Left(Crypto::Sha256(pin), 16);  // pin is wiped below
            retries_ = kMaxPinRetries;
            consecutiveFailures_ = 0;
            InvalidateToken();
        }
        explicit_bzero(pin.data(), pin.size());
        return status;
    }

    std::optional<Bytes> ClientPin(std::unique_lock<std::mutex>& lock, std::uint32_t cid,
                                   const Value& params) {
        const Value* protocolValue = params.Find(1);
        const Value* sub = params.Find(2);
        if (sub == nullptr || !sub->IsInt()) return Status(kMissingParameter);
        const std::int64_t subCommand = sub->integer;
        if (subCommand == 0x01) {  // getPINRetries
            Value answer = Value::MakeMap();
            answer.Set(3, Value::Int(retries_));
            return Answer(answer);
        }
        if (subCommand == 0x07) {  // getUVRetries
            if (!HasBuiltInUv()) return Status(kInvalidCommand);
            Value answer = Value::MakeMap();
            answer.Set(5, Value::Int(kMaxPinRetries));
            return Answer(answer);
        }
        if (protocolValue == nullptr || !protocolValue->IsInt()) return Status(kMissingParameter);
        if (!SupportsProtocol(protocolValue->integer)) return Status(kInvalidParameter);
        const PinProtocol protocol{static_cast<int>(protocolValue->integer)};
        if (subCommand == 0x02) {  // getKeyAgreement
            Value answer = Value::MakeMap();
            answer.Set(1, CoseEs256(keyAgreement_, -25));
            return Answer(answer);
        }
        // Every other subcommand carries the platform's key agreement key.
        const Value* platformKey = params.Find(3);
        if (platformKey == nullptr || !platformKey->IsMap()) return Status(kMissingParameter);
        const Bytes* x = BytesAt(*platformKey, -2);
        const Bytes* y = BytesAt(*platformKey, -3);
        if (x == nullptr || y == nullptr) return Status(kInvalidParameter);
        const auto z = keyAgreement_.SharedX(*x, *y);
        if (!z) return Status(kInvalidParameter);
        const Bytes shared = protocol.Kdf(*z);

        switch (subCommand) {
            case 0x03: {  // setPIN
                const Bytes* auth = BytesAt(params, 4);
                const Bytes* newPinEnc = BytesAt(params, 5);
                if (auth == nullptr || newPinEnc == nullptr) return Status(kMissingParameter);
                if (pinHash_) return Status(IsCtap21() ? kNotAllowed : kPinAuthInvalid);
                if (!protocol.Verify(shared, *newPinEnc, *auth)) return Status(kPinAuthInvalid);
                return Status(TakeNewPin(protocol, shared, *newPinEnc));
            }
            case 0x04: {  // changePIN
                const Bytes* auth = BytesAt(params, 4);
                const Bytes* newPinEnc = BytesAt(params, 5);
                const Bytes* pinHashEnc = BytesAt(params, 6);
                if (auth == nullptr || newPinEnc == nullptr || pinHashEnc == nullptr)
                    return Status(kMissingParameter);
                if (!pinHash_) return Status(kPinNotSet);
                if (retries_ == 0) return Status(kPinBlocked);
                if (authBlocked_) return Status(kPinAuthBlocked);
                if (!protocol.Verify(shared, Concat(*newPinEnc, *pinHashEnc), *auth))
                    return Status(kPinAuthInvalid);
                if (const std::uint8_t s = CheckPinHash(protocol, shared, *pinHashEnc); s != kOk)
                    return Status(s);
                return Status(TakeNewPin(protocol, shared, *newPinEnc));
            }
            case 0x05:    // getPinToken
            case 0x09: {  // getPinUvAuthTokenUsingPinWithPermissions
                const Bytes* pinHashEnc = BytesAt(params, 6);
                if (pinHashEnc == nullptr) return Status(kMissingParameter);
                std::int64_t permissions = kPermMakeCredential | kPermGetAssertion;
                std::optional<std::string> rpId;
                if (subCommand == 0x09) {
                    if (!IsCtap21()) return Status(kInvalidCommand);
                    const Value* perms = params.Find(9);
                    if (perms == nullptr || !perms->IsInt()) return Status(kMissingParameter);
                    if (perms->integer == 0) return Status(kInvalidParameter);
                    if (perms->integer &
                        (kPermLargeBlobWrite | kPermBioEnrollment | kPermAuthenticatorConfig))
                        return Status(kUnauthorizedPermission);
                    permissions = perms->integer;
                    if (const Value* rp = params.Find(0x0A); rp != nullptr && rp->IsText()) rpId = rp->Text();
                } else if (!IsCtap21()) {
                    permissions = ~std::int64_t{0};  // CTAP 2.0 tokens are good for everything
                }
                if (!pinHash_) return Status(kPinNotSet);
                if (retries_ == 0) return Status(kPinBlocked);
                if (authBlocked_) return Status(kPinAuthBlocked);
                if (const std::uint8_t s = CheckPinHash(protocol, shared, *pinHashEnc); s != kOk)
                    return Status(s);
                pinToken_ = Crypto::Random(32);
                tokenPermissions_ = permissions;
                tokenRpId_ = rpId;
                tokenProtocol_ = protocol.version;
                Value answer = Value::MakeMap();
                answer.Set(2, Value::ByteString(protocol.Encrypt(shared, pinToken_)));
                return Answer(answer);
            }
            case 0x06: {  // getPinUvAuthTokenUsingUvWithPermissions
                if (!HasBuiltInUv()) return Status(kInvalidCommand);
                const Value* perms = params.Find(9);
                if (perms == nullptr || !perms->IsInt()) return Status(kMissingParameter);
                if (perms->integer == 0) return Status(kInvalidParameter);
                const Presence p = WaitForPresence(lock, cid);  // the finger on the sensor
                if (p == Presence::Aborted) return std::nullopt;
                if (p != Presence::Given) return Status(PresenceStatus(p));
                pinToken_ = Crypto::Random(32);
                tokenPermissions_ = perms->integer;
                tokenRpId_.reset();
                if (const Value* rp = params.Find(0x0A); rp != nullptr && rp->IsText())
                    tokenRpId_ = rp->Text();
                tokenProtocol_ = protocol.version;
                Value answer = Value::MakeMap();
                answer.Set(2, Value::ByteString(protocol.Encrypt(shared, pinToken_)));
                return Answer(answer);
            }
            default:
                return Status(kInvalidParameter);
        }
    }

    // ---------------- credential management ----------------
    std::vector<std::string> ResidentRps() const {
        std::vector<std::string> rps;
        for (const StoredCredential& s : credentials_) {
            if (s.resident && std::find(rps.begin(), rps.end(), s.data.rpId) == rps.end())
                rps.push_back(s.data.rpId);
        }
        return rps;
    }

    Value RpAnswer(const std::string& rpId, std::optional<int> total) const {
        Value rp = Value::MakeMap();
        rp.Set("id", Value::TextString(rpId));
        for (const StoredCredential& s : credentials_) {
            if (s.resident && s.data.rpId == rpId && s.data.rpName) {
                rp.Set("name", Value::TextString(*s.data.rpName));
                break;
            }
        }
        Value answer = Value::MakeMap();
        answer.Set(3, rp);
        answer.Set(4, Value::ByteString(Crypto::Sha256(FromText(rpId))));
        if (total) answer.Set(5, Value::Int(*total));
        return answer;
    }

    std::optional<Value> CredentialAnswer(const Bytes& id, std::optional<int> total) const {
        for (const StoredCredential& s : credentials_) {
            if (!s.resident || s.data.credentialId != id) continue;
            Value answer = Value::MakeMap();
            answer.Set(6, UserEntity(s.data, true));
            answer.Set(7, Descriptor(s.data.credentialId));
            answer.Set(8, CoseEs256(s.key, -7));
            if (total) answer.Set(9, Value::Int(*total));
            answer.Set(0x0A, Value::Int(1));
            return answer;
        }
        return std::nullopt;
    }

    StoredCredential* FindResident(const Value* descriptor) {
        if (descriptor == nullptr) return nullptr;
        const Value* id = descriptor->Find("id");
        if (id == nullptr || !id->IsBytes()) return nullptr;
        for (StoredCredential& s : credentials_) {
            if (s.resident && s.data.credentialId == id->bytes) return &s;
        }
        return nullptr;
    }

    std::optional<Bytes> CredentialManagement(const Value& params, const Bytes& raw) {
        const Value* sub = params.Find(1);
        if (sub == nullptr || !sub->IsInt()) return Status(kMissingParameter);
        const std::int64_t subCommand = sub->integer;
        const Value* subParams = params.Find(2);
        if (subCommand == 0x03) {  // enumerateRPsGetNextRP
            if (pendingRps_.empty()) return Status(kNotAllowed);
            const std::string rpId = pendingRps_.front();
            pendingRps_.erase(pendingRps_.begin());
            return Answer(RpAnswer(rpId, {}));
        }
        if (subCommand == 0x05) {  // enumerateCredentialsGetNextCredential
            while (!pendingCredentialIds_.empty()) {
                const Bytes id = pendingCredentialIds_.front();
                pendingCredentialIds_.erase(pendingCredentialIds_.begin());
                if (auto answer = CredentialAnswer(id, {})) return Answer(*answer);
            }
            return Status(kNotAllowed);
        }
        // The others are authenticated over subCommand || subCommandParams as sent.
        Bytes message{static_cast<std::uint8_t>(subCommand)};
        if (subParams != nullptr) {
            const Bytes encoded = Cbor::Encode(*subParams);
            (void)raw;
            message.insert(message.end(), encoded.begin(), encoded.end());
        }
        if (const std::uint8_t s = CheckToken(params, 4, 3, message, kPermCredentialManagement, std::nullopt);
            s != kOk)
            return Status(s);
        pendingRps_.clear();
        pendingCredentialIds_.clear();
        switch (subCommand) {
            case 0x01: {  // getCredsMetadata
                Value answer = Value::MakeMap();
                answer.Set(1, Value::Int(ResidentCount()));
                answer.Set(2, Value::Int(std::max(0, options_.residentCapacity - ResidentCount())));
                return Answer(answer);
            }
            case 0x02: {  // enumerateRPsBegin
                std::vector<std::string> rps = ResidentRps();
                if (rps.empty()) return Status(kNoCredentials);
                pendingRps_.assign(rps.begin() + 1, rps.end());
                return Answer(RpAnswer(rps.front(), static_cast<int>(rps.size())));
            }
            case 0x04: {  // enumerateCredentialsBegin
                const Bytes* rpIdHash = subParams != nullptr ? BytesAt(*subParams, 1) : nullptr;
                if (rpIdHash == nullptr) return Status(kMissingParameter);
                std::vector<Bytes> ids;
                for (const StoredCredential& s : credentials_) {
                    if (s.resident && Crypto::Sha256(FromText(s.data.rpId)) == *rpIdHash)
                        ids.push_back(s.data.credentialId);
                }
                if (ids.empty()) return Status(kNoCredentials);
                pendingCredentialIds_.assign(ids.begin() + 1, ids.end());
                return Answer(*CredentialAnswer(ids.front(), static_cast<int>(ids.size())));
            }
            case 0x06: {  // deleteCredential
                StoredCredential* s = FindResident(subParams != nullptr ? subParams->Find(2) : nullptr);
                if (s == nullptr) return Status(subParams == nullptr ? kMissingParameter : kNoCredentials);
                const Bytes id = s->data.credentialId;
                std::erase_if(credentials_,
                              [&](const StoredCredential& c) { return c.data.credentialId == id; });
                return Status(kOk);
            }
            case 0x07: {  // updateUserInformation
                if (subParams == nullptr) return Status(kMissingParameter);
                const Value* user = subParams->Find(3);
                if (user == nullptr || !user->IsMap()) return Status(kMissingParameter);
                StoredCredential* s = FindResident(subParams->Find(2));
                if (s == nullptr) return Status(kNoCredentials);
                const Value* userId = user->Find("id");
                if (userId == nullptr || !userId->IsBytes() || userId->bytes != s->data.userId)
                    return Status(kInvalidParameter);
                s->data.userName = OptionalText(*user, "name");
                s->data.displayName = OptionalText(*user, "displayName");
                return Status(kOk);
            }
            default:
                return Status(kInvalidParameter);
        }
    }

    // ---------------- U2F over CTAPHID_MSG ----------------
    // Presence for U2F: the host polls; a request without a press answers "conditions not
    // satisfied" and counts as waiting for a touch.
    bool U2fPresence() {
        const auto now = Clock::now();
        if (!waitingForTouch_ || now - u2fLastPoll_ > 1s) {
            u2fWaitSince_ = now;
            ++counters_.presenceRequests;
        }
        u2fLastPoll_ = now;
        if (ConsumePressLocked(now) || (autoTouch_ && now >= u2fWaitSince_ + *autoTouch_)) {
            waitingForTouch_ = false;
            cv_.notify_all();
            return true;
        }
        waitingForTouch_ = true;
        cv_.notify_all();
        return false;
    }

    Bytes HandleU2f(const Bytes& apdu) {
        auto sw = [](std::uint16_t code, Bytes body = {}) {
            body.push_back(static_cast<std::uint8_t>(code >> 8));
            body.push_back(static_cast<std::uint8_t>(code));
            return body;
        };
        if (apdu.size() < 4) return sw(0x6700);
        const std::uint8_t ins = apdu[1], p1 = apdu[2];
        Bytes data;
        if (apdu.size() >= 7 && apdu[4] == 0) {
            const std::size_t lc = (std::size_t{apdu[5]} << 8) | apdu[6];
            if (apdu.size() < 7 + lc) return sw(0x6700);
            data.assign(apdu.begin() + 7, apdu.begin() + 7 + static_cast<long>(lc));
        } else if (apdu.size() > 5) {
            const std::size_t lc = apdu[4];
            if (apdu.size() < 5 + lc) return sw(0x6700);
            data.assign(apdu.begin() + 5, apdu.begin() + 5 + static_cast<long>(lc));
        }
        switch (ins) {
            case 0x03:  // VERSION
                return sw(0x9000, FromText("U2F_V2"));
            case 0x01: {  // REGISTER: challenge(32) || application(32)
                if (data.size() != 64) return sw(0x6700);
                if (!U2fPresence()) return sw(0x6985);
                Credential c;
                c.rpId = "u2f:" + std::string(data.begin() + 32, data.end());
                const Bytes handle = AddCredentialLocked(std::move(c), false);
                const StoredCredential& s = credentials_.back();
                Bytes body{0x05, 0x04};
                const Bytes x = s.key.X(), y = s.key.Y();
                body.insert(body.end(), x.begin(), x.end());
                body.insert(body.end(), y.begin(), y.end());
                body.push_back(static_cast<std::uint8_t>(handle.size()));
                body.insert(body.end(), handle.begin(), handle.end());
                // A token certificate body: libfido2 only reads its length here.
                const Bytes cert{0x30, 0x03, 0x02, 0x01, 0x01};
                body.insert(body.end(), cert.begin(), cert.end());
                Bytes signed_{0x00};
                signed_.insert(signed_.end(), data.begin() + 32, data.end());
                signed_.insert(signed_.end(), data.begin(), data.begin() + 32);
                signed_.insert(signed_.end(), handle.begin(), handle.end());
                signed_.push_back(0x04);
                signed_.insert(signed_.end(), x.begin(), x.end());
                signed_.insert(signed_.end(), y.begin(), y.end());
                const Bytes sig = s.key.Sign(signed_);
                body.insert(body.end(), sig.begin(), sig.end());
                return sw(0x9000, body);
            }
            case 0x02: {  // AUTHENTICATE: challenge(32) || application(32) || L || handle
                if (data.size() < 65 || data.size() != 65u + data[64]) return sw(0x6700);
                const Bytes handle(data.begin() + 65, data.end());
                const std::string app = "u2f:" + std::string(data.begin() + 32, data.begin() + 64);
                StoredCredential* found = nullptr;
                for (StoredCredential& s : credentials_) {
                    if (s.data.credentialId == handle && s.data.rpId == app) found = &s;
                }
                if (found == nullptr) return sw(0x6A80);
                if (p1 == 0x07) return sw(0x6985);  // check-only: the handle is ours
                if (!U2fPresence()) return sw(0x6985);
                Bytes body{0x01};
                const Bytes counter = Be32(++signCount_);
                body.insert(body.end(), counter.begin(), counter.end());
                Bytes signed_(data.begin() + 32, data.begin() + 64);
                signed_.push_back(0x01);
                signed_.insert(signed_.end(), counter.begin(), counter.end());
                signed_.insert(signed_.end(), data.begin(), data.begin() + 32);
                const Bytes sig = found->key.Sign(signed_);
                body.insert(body.end(), sig.begin(), sig.end());
                return sw(0x9000, body);
            }
            default:
                return sw(0x6D00);
        }
    }
};

// ---------------- public interface ----------------

VirtualKey::VirtualKey(KeyOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}
VirtualKey::~VirtualKey() = default;

const KeyOptions& VirtualKey::Options() const {
    return impl_->options_;
}

void VirtualKey::SetPin(std::string_view pin) {
    std::lock_guard lock(impl_->m_);
    if (pin.empty()) {
        impl_->pinHash_.reset();
    } else {
        impl_->pinHash_ = PinHash(pin);
    }
    impl_->retries_ = kMaxPinRetries;
    impl_->consecutiveFailures_ = 0;
    impl_->authBlocked_ = false;
    impl_->InvalidateToken();
}

bool VirtualKey::HasPin() const {
    std::lock_guard lock(impl_->m_);
    return impl_->pinHash_.has_value();
}

bool VirtualKey::PinIs(std::string_view pin) const {
    std::lock_guard lock(impl_->m_);
    return impl_->pinHash_ && Crypto::Equal(*impl_->pinHash_, PinHash(pin));
}

void VirtualKey::SetPinRetries(int retries) {
    std::lock_guard lock(impl_->m_);
    impl_->retries_ = std::clamp(retries, 0, kMaxPinRetries);
}

std::vector<std::uint8_t> VirtualKey::AddCredential(Credential credential) {
    std::lock_guard lock(impl_->m_);
    return impl_->AddCredentialLocked(std::move(credential));
}

std::vector<Credential> VirtualKey::Credentials() const {
    std::lock_guard lock(impl_->m_);
    std::vector<Credential> out;
    for (const StoredCredential& s : impl_->credentials_) {
        if (s.resident) out.push_back(s.data);
    }
    return out;
}

void VirtualKey::ExpireResetWindow() {
    std::lock_guard lock(impl_->m_);
    impl_->powerUpTime_ = Clock::now() - impl_->options_.resetWindow - 1ms;
}

void VirtualKey::SetResponsive(bool responsive) {
    std::lock_guard lock(impl_->m_);
    impl_->responsive_ = responsive;
}

void VirtualKey::HangAfterNext(std::uint8_t ctapCommand) {
    std::lock_guard lock(impl_->m_);
    impl_->hangAfter_ = ctapCommand;
}

void VirtualKey::Touch() {
    {
        std::lock_guard lock(impl_->m_);
        ++impl_->latchedPresses_;
    }
    impl_->cv_.notify_all();
}

void VirtualKey::TouchAfter(std::chrono::milliseconds delay) {
    {
        std::lock_guard lock(impl_->m_);
        impl_->scheduledPresses_.push_back(Clock::now() + delay);
    }
    impl_->cv_.notify_all();
}

void VirtualKey::SetAutoTouch(std::optional<std::chrono::milliseconds> delay) {
    {
        std::lock_guard lock(impl_->m_);
        impl_->autoTouch_ = delay;
    }
    impl_->cv_.notify_all();
}

void VirtualKey::ClearTouches() {
    std::lock_guard lock(impl_->m_);
    impl_->latchedPresses_ = 0;
    impl_->scheduledPresses_.clear();
}

bool VirtualKey::IsWaitingForTouch() const {
    std::lock_guard lock(impl_->m_);
    return impl_->WaitingLocked();
}

bool VirtualKey::WaitForTouchRequest(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl_->m_);
    return impl_->cv_.wait_for(lock, timeout, [&] { return impl_->WaitingLocked(); });
}

bool VirtualKey::WaitUntilNotWaitingForTouch(std::chrono::milliseconds timeout) const {
    const auto deadline = Clock::now() + timeout;
    std::unique_lock lock(impl_->m_);
    // In slices: a U2F wait ends by the host no longer asking, which nothing signals.
    while (impl_->WaitingLocked()) {
        if (Clock::now() >= deadline) return false;
        impl_->cv_.wait_until(lock, std::min(deadline, Clock::now() + 100ms));
    }
    return true;
}

KeyCounters VirtualKey::Counters() const {
    std::lock_guard lock(impl_->m_);
    KeyCounters c = impl_->counters_;
    c.pinRetries = impl_->retries_;
    c.consecutivePinFailures = impl_->consecutiveFailures_;
    c.pinAuthBlocked = impl_->authBlocked_;
    c.signCount = impl_->signCount_;
    return c;
}

void VirtualKey::PowerUp(ReportSink sink) {
    {
        std::lock_guard sinkLock(impl_->sinkMutex_);
        impl_->sink_ = std::move(sink);
    }
    std::lock_guard lock(impl_->m_);
    impl_->powered_ = true;
    impl_->powerUpTime_ = Clock::now();
    ++impl_->counters_.powerUps;
    impl_->consecutiveFailures_ = 0;
    impl_->authBlocked_ = false;
    impl_->keyAgreement_ = Crypto::EcKey::Generate();
    impl_->InvalidateToken();
    impl_->inbound_.clear();
    impl_->rx_ = {};
    impl_->pendingAssertions_.clear();
    impl_->pendingRps_.clear();
    impl_->pendingCredentialIds_.clear();
}

void VirtualKey::PowerDown() {
    {
        std::lock_guard lock(impl_->m_);
        impl_->powered_ = false;
        impl_->inbound_.clear();
        impl_->latchedPresses_ = 0;
        impl_->scheduledPresses_.clear();
    }
    impl_->cv_.notify_all();
    std::lock_guard sinkLock(impl_->sinkMutex_);
    impl_->sink_ = nullptr;
}

void VirtualKey::Receive(const std::uint8_t* report, std::size_t size) {
    if (size != 64) return;
    {
        std::lock_guard lock(impl_->m_);
        if (!impl_->powered_ || !impl_->responsive_) return;
        Report frame;
        std::copy(report, report + 64, frame.begin());
        impl_->inbound_.push_back(frame);
    }
    impl_->cv_.notify_all();
}

}  // namespace VeyraKeyManager::VirtualKeys
