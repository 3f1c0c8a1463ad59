// clientPIN: the PIN/UV auth protocols, the PIN's state (PinState) with its retries and blocks,
// new PINs, and the pinUvAuthToken: issued here, and checked here for the other commands.
#include <string.h>

#include "VirtualKeyImpl.h"

namespace VeyraKeyManager::VirtualKeys {
namespace {

using Cbor::Value;
using namespace KeyBytes;

// The upper limit counts bytes; the lower limit (minPinLength) counts code points, as TakeNewPin
// shows.
constexpr std::size_t kMaxPinBytes = 63;

// Counts each byte that is not a UTF-8 continuation byte (10xxxxxx). For example, "é" is C3 A9,
// which counts as 1.
std::size_t CodePoints(const Bytes& utf8) {
    return static_cast<std::size_t>(
        std::count_if(utf8.begin(), utf8.end(), [](std::uint8_t c) { return (c & 0xC0) != 0x80; }));
}

}  // namespace

// Protocol 1 hashes the shared x coordinate to 32 bytes. Protocol 2 uses a 32-byte zero salt to
// derive 64 bytes: the HMAC key first, then the AES key.
Bytes PinProtocol::Kdf(const Bytes& z) const {
    if (version == 1) return Crypto::Sha256(z);
    const Bytes salt(32, 0);
    return Concat(Crypto::Hkdf32(salt, z, "CTAP2 HMAC key"), Crypto::Hkdf32(salt, z, "CTAP2 AES key"));
}

// Protocol 1 uses the whole 32-byte secret; protocol 2 uses the second half of Kdf's 64 bytes.
Bytes PinProtocol::AesKey(const Bytes& shared) const {
    return version == 1 ? shared : Bytes(shared.begin() + 32, shared.end());
}

// A 64-byte key (a protocol 2 shared secret) gives its first 32 bytes. Any other size, such as a
// 32-byte token, is used whole.
Bytes PinProtocol::HmacKey(const Bytes& key) const {
    return key.size() == 64 ? Left(key, 32) : key;
}

// Protocol 1 uses a zero IV. In protocol 2 the first 16 bytes are the IV, so shorter input is
// rejected before it is split.
std::optional<Bytes> PinProtocol::Decrypt(const Bytes& shared, const Bytes& cipher) const {
    if (version == 1) return Crypto::AesCbcDecrypt(AesKey(shared), Bytes(16, 0), cipher);
    if (cipher.size() < 16) return std::nullopt;
    return Crypto::AesCbcDecrypt(AesKey(shared), Bytes(cipher.begin(), cipher.begin() + 16),
                                 Bytes(cipher.begin() + 16, cipher.end()));
}

Bytes PinProtocol::Encrypt(const Bytes& shared, const Bytes& plain) const {
    // Protocol 2 prepends a fresh random IV, which Decrypt reads back from the first 16 bytes.
    if (version == 1) return *Crypto::AesCbcEncrypt(AesKey(shared), Bytes(16, 0), plain);
    const Bytes iv = Crypto::Random(16);
    return Concat(iv, *Crypto::AesCbcEncrypt(AesKey(shared), iv, plain));
}

// Protocol 1 compares only the first 16 bytes of the HMAC; protocol 2 compares all 32.
bool PinProtocol::Verify(const Bytes& key, const Bytes& message, const Bytes& signature) const {
    const Bytes mac = Crypto::HmacSha256(HmacKey(key), message);
    return Crypto::Equal(version == 1 ? Left(mac, 16) : mac, signature);
}

// Any PIN change restores full retries, clears failures and blocks, and drops the current token,
// so tokens issued under the old PIN no longer verify.
void PinState::Set(std::optional<Bytes> newHash) {
    hash = std::move(newHash);
    retries = kMaxPinRetries;
    consecutiveFailures = 0;
    authBlocked = false;
    token = {};
}

// Unlike Set, this keeps retries. The fresh key agreement key means secrets derived before this
// point no longer decrypt anything.
void PinState::PowerUp() {
    consecutiveFailures = 0;
    authBlocked = false;
    keyAgreement = Crypto::EcKey::Generate();
    token = {};
}

void PinState::Forget() {
    Set(std::nullopt);
    PowerUp();
}

bool VirtualKey::Impl::SupportsProtocol(std::int64_t p) const {
    // Protocol 2 is accepted only on the CTAP 2.1 profile.
    return p == 1 || (p == 2 && IsCtap21());
}

std::uint8_t VirtualKey::Impl::CheckToken(const Value& params, std::int64_t paramKey,
                                          std::int64_t protocolKey, const Bytes& message,
                                          std::int64_t permission,
                                          const std::optional<std::string>& rpId) const {
    const Bytes* auth = BytesAt(params, paramKey);
    const Value* protocol = params.Find(protocolKey);
    // A missing auth parameter reports PinRequired before any protocol check runs. After that, the
    // token must exist and must have been issued under the same protocol.
    if (auth == nullptr) return CtapStatus::PinRequired;
    if (protocol == nullptr || !protocol->IsInt()) return CtapStatus::MissingParameter;
    if (!SupportsProtocol(protocol->integer)) return CtapStatus::InvalidParameter;
    const PinToken& token = pin_.token;
    if (token.value.empty() || token.protocol != protocol->integer) return CtapStatus::PinAuthInvalid;
    if (!PinProtocol{static_cast<int>(protocol->integer)}.Verify(token.value, message, *auth))
        return CtapStatus::PinAuthInvalid;
    if ((token.permissions & permission) == 0) return CtapStatus::PinAuthInvalid;
    // The relying party binding applies only when both the token and the request name a relying
    // party.
    if (rpId && token.rpId && *token.rpId != *rpId) return CtapStatus::PinAuthInvalid;
    return CtapStatus::Ok;
}

// Checks the PIN hash the platform sent, with retries and blocks; Ok when right.
std::uint8_t VirtualKey::Impl::CheckPinHash(const PinProtocol& protocol, const Bytes& shared,
                                            const Bytes& pinHashEnc) {
    // The attempt is charged before the hash is checked, and success restores full retries. For
    // example, with retries at 8 and three wrong PINs in a row, retries fall to 5 and
    // consecutiveFailures reaches 3, which gives PinAuthBlocked until PowerUp.
    --pin_.retries;
    const auto hash = protocol.Decrypt(shared, pinHashEnc);
    // Only the first 16 decrypted bytes are compared, but the decrypted value must also be exactly
    // 16 bytes long.
    if (!hash || !pin_.hash || !Crypto::Equal(Left(*hash, 16), *pin_.hash) || hash->size() != 16) {
        // A mismatch replaces the key agreement key, so the platform must call getKeyAgreement
        // again before its next try.
        pin_.keyAgreement = Crypto::EcKey::Generate();
        ++pin_.consecutiveFailures;
        // Running out of retries takes precedence over the consecutive-failure block. At retries
        // 1, one wrong PIN sets retries to 0 and returns PinBlocked.
        if (pin_.retries <= 0) {
            pin_.retries = 0;
            return CtapStatus::PinBlocked;
        }
        if (pin_.consecutiveFailures >= 3) {
            pin_.authBlocked = true;
            return CtapStatus::PinAuthBlocked;
        }
        return CtapStatus::PinInvalid;
    }
    pin_.retries = kMaxPinRetries;
    pin_.consecutiveFailures = 0;
    return CtapStatus::Ok;
}

// Decrypts and checks a new PIN; stores its hash when it passes.
std::uint8_t VirtualKey::Impl::TakeNewPin(const PinProtocol& protocol, const Bytes& shared,
                                          const Bytes& newPinEnc) {
    auto padded = protocol.Decrypt(shared, newPinEnc);
    // The PIN ends at the first zero byte of the padded block, which must be at least 64 bytes
    // long.
    if (!padded || padded->size() < 64) return CtapStatus::PinPolicyViolation;
    const auto end = std::find(padded->begin(), padded->end(), 0);
    Bytes pin(padded->begin(), end);
    explicit_bzero(padded->data(), padded->size());
    std::uint8_t status = CtapStatus::Ok;
    // For example, with minPinLength 4, a 3-byte ASCII PIN fails; so does a block of 64 non-zero
    // bytes, because that exceeds 63.
    if (pin.size() > kMaxPinBytes || CodePoints(pin) < static_cast<std::size_t>(options_.minPinLength)) {
        status = CtapStatus::PinPolicyViolation;
    } else {
        // The PIN is stored in the same form CheckPinHash compares: the first 16 bytes of its
        // SHA-256.
        pin_.Set(Left(Crypto::Sha256(pin), 16));  // pin is wiped below
    }
    explicit_bzero(pin.data(), pin.size());
    return status;
}

std::optional<Bytes> VirtualKey::Impl::ClientPin(std::unique_lock<std::mutex>& lock, std::uint32_t cid,
                                                 const Value& params) {
    // A key without PIN support does not know the command.
    if (options_.profile == KeyProfile::Ctap20WithoutPin) return Status(CtapStatus::InvalidCommand);
    const Value* protocolValue = params.Find(1);
    const Value* sub = params.Find(2);
    if (sub == nullptr || !sub->IsInt()) return Status(CtapStatus::MissingParameter);
    const std::int64_t subCommand = sub->integer;
    // getPinRetries and getUvRetries need no protocol and no key agreement.
    if (subCommand == ClientPinSubcommand::GetPinRetries) {
        Value answer = Value::MakeMap();
        answer.Set(3, Value::Int(pin_.retries));
        return Answer(answer);
    }
    if (subCommand == ClientPinSubcommand::GetUvRetries) {
        if (!HasBuiltInUv()) return Status(CtapStatus::InvalidCommand);
        Value answer = Value::MakeMap();
        // UV retries are always reported as kMaxPinRetries; no UV failure count is kept.
        answer.Set(5, Value::Int(kMaxPinRetries));
        return Answer(answer);
    }
    if (protocolValue == nullptr || !protocolValue->IsInt()) return Status(CtapStatus::MissingParameter);
    if (!SupportsProtocol(protocolValue->integer)) return Status(CtapStatus::InvalidParameter);
    const PinProtocol protocol{static_cast<int>(protocolValue->integer)};
    if (subCommand == ClientPinSubcommand::GetKeyAgreement) {
        Value answer = Value::MakeMap();
        // Returns this key's agreement key as a COSE key with algorithm -25.
        answer.Set(1, CoseEs256(pin_.keyAgreement, -25));
        return Answer(answer);
    }
    // Every other subcommand carries the platform's key agreement key.
    const Value* platformKey = params.Find(3);
    if (platformKey == nullptr || !platformKey->IsMap()) return Status(CtapStatus::MissingParameter);
    const Bytes* x = BytesAt(*platformKey, -2);
    const Bytes* y = BytesAt(*platformKey, -3);
    if (x == nullptr || y == nullptr) return Status(CtapStatus::InvalidParameter);
    const auto z = pin_.keyAgreement.SharedX(*x, *y);
    // An unusable platform point gives InvalidParameter before any subcommand runs.
    if (!z) return Status(CtapStatus::InvalidParameter);
    const Bytes shared = protocol.Kdf(*z);

    switch (subCommand) {
        case ClientPinSubcommand::SetPin:
            return SetPin(params, protocol, shared);
        case ClientPinSubcommand::ChangePin:
            return ChangePin(params, protocol, shared);
        case ClientPinSubcommand::GetPinToken:
        case ClientPinSubcommand::GetPinUvAuthTokenUsingPinWithPermissions:
            return GetPinToken(params, subCommand, protocol, shared);
        case ClientPinSubcommand::GetPinUvAuthTokenUsingUvWithPermissions:
            return GetTokenUsingUv(lock, cid, params, protocol, shared);
        default:
            return Status(CtapStatus::InvalidParameter);
    }
}

std::optional<Bytes> VirtualKey::Impl::SetPin(const Value& params, const PinProtocol& protocol,
                                              const Bytes& shared) {
    const Bytes* auth = BytesAt(params, 4);
    const Bytes* newPinEnc = BytesAt(params, 5);
    if (auth == nullptr || newPinEnc == nullptr) return Status(CtapStatus::MissingParameter);
    // SetPin works only while no PIN exists; the error code depends on the profile. The auth is an
    // HMAC over newPinEnc alone.
    if (pin_.hash) return Status(IsCtap21() ? CtapStatus::NotAllowed : CtapStatus::PinAuthInvalid);
    if (!protocol.Verify(shared, *newPinEnc, *auth)) return Status(CtapStatus::PinAuthInvalid);
    return Status(TakeNewPin(protocol, shared, *newPinEnc));
}

std::optional<Bytes> VirtualKey::Impl::ChangePin(const Value& params, const PinProtocol& protocol,
                                                 const Bytes& shared) {
    const Bytes* auth = BytesAt(params, 4);
    const Bytes* newPinEnc = BytesAt(params, 5);
    const Bytes* pinHashEnc = BytesAt(params, 6);
    if (auth == nullptr || newPinEnc == nullptr || pinHashEnc == nullptr)
        return Status(CtapStatus::MissingParameter);
    if (!pin_.hash) return Status(CtapStatus::PinNotSet);
    // The block checks run before CheckPinHash, so a blocked key does not spend another retry.
    if (pin_.retries == 0) return Status(CtapStatus::PinBlocked);
    if (pin_.authBlocked) return Status(CtapStatus::PinAuthBlocked);
    // The auth covers newPinEnc followed by pinHashEnc. Because it is checked before the PIN hash,
    // a bad auth costs no retry.
    if (!protocol.Verify(shared, Concat(*newPinEnc, *pinHashEnc), *auth))
        return Status(CtapStatus::PinAuthInvalid);
    if (const std::uint8_t s = CheckPinHash(protocol, shared, *pinHashEnc); s != CtapStatus::Ok)
        return Status(s);
    return Status(TakeNewPin(protocol, shared, *newPinEnc));
}

// getPinToken and getPinUvAuthTokenUsingPinWithPermissions.
std::optional<Bytes> VirtualKey::Impl::GetPinToken(const Value& params, std::int64_t subCommand,
                                                   const PinProtocol& protocol, const Bytes& shared) {
    const Bytes* pinHashEnc = BytesAt(params, 6);
    if (pinHashEnc == nullptr) return Status(CtapStatus::MissingParameter);
    // Permissions default to makeCredential and getAssertion; a CTAP 2.0 key widens getPinToken
    // tokens to every bit.
    std::int64_t permissions = TokenPermission::MakeCredential | TokenPermission::GetAssertion;
    std::optional<std::string> rpId;
    if (subCommand == ClientPinSubcommand::GetPinUvAuthTokenUsingPinWithPermissions) {
        if (!IsCtap21()) return Status(CtapStatus::InvalidCommand);
        const Value* perms = params.Find(9);
        if (perms == nullptr || !perms->IsInt()) return Status(CtapStatus::MissingParameter);
        if (perms->integer == 0) return Status(CtapStatus::InvalidParameter);
        // Permissions that touch large blobs, bio enrollment or configuration are refused
        // outright.
        if (perms->integer & (TokenPermission::LargeBlobWrite | TokenPermission::BioEnrollment |
                              TokenPermission::AuthenticatorConfig))
            return Status(CtapStatus::UnauthorizedPermission);
        permissions = perms->integer;
        if (const Value* rp = params.Find(0x0A); rp != nullptr && rp->IsText()) rpId = rp->Text();
    } else if (!IsCtap21()) {
        permissions = ~std::int64_t{0};  // CTAP 2.0 tokens are good for everything
    }
    // Permission errors are reported before the PIN state is checked.
    if (!pin_.hash) return Status(CtapStatus::PinNotSet);
    if (pin_.retries == 0) return Status(CtapStatus::PinBlocked);
    if (pin_.authBlocked) return Status(CtapStatus::PinAuthBlocked);
    if (const std::uint8_t s = CheckPinHash(protocol, shared, *pinHashEnc); s != CtapStatus::Ok)
        return Status(s);
    return IssueToken(permissions, std::move(rpId), protocol, shared);
}

std::optional<Bytes> VirtualKey::Impl::GetTokenUsingUv(std::unique_lock<std::mutex>& lock, std::uint32_t cid,
                                                       const Value& params, const PinProtocol& protocol,
                                                       const Bytes& shared) {
    if (!HasBuiltInUv()) return Status(CtapStatus::InvalidCommand);
    const Value* perms = params.Find(9);
    if (perms == nullptr || !perms->IsInt()) return Status(CtapStatus::MissingParameter);
    if (perms->integer == 0) return Status(CtapStatus::InvalidParameter);
    // A token is issued only after presence is given. Any other outcome is passed to NotGiven, and
    // nothing is issued.
    const Presence p = WaitForPresence(lock, cid);  // the finger on the sensor
    if (p != Presence::Given) return NotGiven(p);
    std::optional<std::string> rpId;
    // The relying party is optional; a value that is not text is ignored.
    if (const Value* rp = params.Find(0x0A); rp != nullptr && rp->IsText()) rpId = rp->Text();
    return IssueToken(perms->integer, std::move(rpId), protocol, shared);
}

Bytes VirtualKey::Impl::IssueToken(std::int64_t permissions, std::optional<std::string> rpId,
                                   const PinProtocol& protocol, const Bytes& shared) {
    // Each issued token replaces the previous one, so only the latest token passes CheckToken. It
    // is returned encrypted under the shared secret.
    pin_.token = PinToken{Crypto::Random(32), permissions, std::move(rpId), protocol.version};
    Value answer = Value::MakeMap();
    answer.Set(2, Value::ByteString(protocol.Encrypt(shared, pin_.token.value)));
    return Answer(answer);
}

}  // namespace VeyraKeyManager::VirtualKeys
