// The cryptography a CTAP 2.1 authenticator needs, over OpenSSL 3: P-256 keys for ECDH and
// ES256, SHA-256, HMAC, HKDF and AES-256-CBC without padding.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

typedef struct evp_pkey_st EVP_PKEY;

namespace VeyraKeyManager::VirtualKeys::Crypto {

using Bytes = std::vector<std::uint8_t>;

Bytes Random(std::size_t n);
Bytes Sha256(const Bytes& data);
Bytes HmacSha256(const Bytes& key, const Bytes& data);
// HKDF-SHA-256 with the given salt and info, 32 bytes out.
Bytes Hkdf32(const Bytes& salt, const Bytes& ikm, std::string_view info);
// AES-256-CBC without padding; nullopt when the input is not whole blocks.
std::optional<Bytes> AesCbcEncrypt(const Bytes& key, const Bytes& iv, const Bytes& plain);
std::optional<Bytes> AesCbcDecrypt(const Bytes& key, const Bytes& iv, const Bytes& cipher);
// Constant-time comparison of equal-length buffers (false when the lengths differ).
bool Equal(const Bytes& a, const Bytes& b);

// A P-256 key pair.
class EcKey {
public:
    static EcKey Generate();
    Bytes X() const;
    Bytes Y() const;
    // ECDH with a peer's public point: the x coordinate of the shared point, or nullopt when
    // the point is not on the curve.
    std::optional<Bytes> SharedX(const Bytes& peerX, const Bytes& peerY) const;
    // ES256: ECDSA over SHA-256 of the message, DER-encoded.
    Bytes Sign(const Bytes& message) const;

private:
    std::shared_ptr<EVP_PKEY> key_;
};

}  // namespace VeyraKeyManager::VirtualKeys::Crypto
