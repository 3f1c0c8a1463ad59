/*
 * Implements the authenticator's cryptography on OpenSSL: SHA-256, HMAC, HKDF, unpadded
 * AES-256-CBC, constant-time comparison, and P-256 key generation, ECDH and ES256 signing.
 * Operations whose inputs come from this code throw std::runtime_error through Fail when OpenSSL
 * fails. Operations on peer-supplied data (CBC and ECDH) return nullopt instead. OpenSSL objects
 * sit in unique_ptr with CtxFree, so every early return frees them. EcKey holds its EVP_PKEY in a
 * shared_ptr, so copies of an EcKey refer to one key pair.
 */
#include "CtapCrypto.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>

#include <stdexcept>

namespace VeyraKeyManager::VirtualKeys::Crypto {
namespace {

// Every thrown message is "OpenSSL: " followed by the step that failed.
[[noreturn]] void Fail(const char* what) {
    throw std::runtime_error(std::string("OpenSSL: ") + what);
}

// One deleter for several OpenSSL types; overload resolution picks the free function from the
// pointer type the unique_ptr holds.
struct CtxFree {
    void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
    void operator()(BIGNUM* b) const { BN_free(b); }
};

// Reads one public coordinate as a BIGNUM and writes it left-padded with zeros to 32 bytes, the
// P-256 field size, so a coordinate whose top byte is zero still gives 32 bytes. BN_bn2binpad
// returns -1 for a value that does not fit, and that throws.
Bytes Coordinate(EVP_PKEY* key, const char* name) {
    BIGNUM* raw = nullptr;
    if (EVP_PKEY_get_bn_param(key, name, &raw) != 1) Fail("get coordinate");
    std::unique_ptr<BIGNUM, CtxFree> bn(raw);
    Bytes out(32);
    if (BN_bn2binpad(bn.get(), out.data(), 32) != 32) Fail("coordinate size");
    return out;
}

// Shared body of encrypt and decrypt. It needs a 32-byte key, a 16-byte IV and whole 16-byte
// blocks, so empty input passes and gives empty output. With padding off the output is as long as
// the input; the extra 16 bytes only give EVP_CipherFinal_ex room, and the resize trims to n +
// tail. Any OpenSSL failure also gives nullopt rather than an exception.
std::optional<Bytes> Cbc(bool encrypt, const Bytes& key, const Bytes& iv, const Bytes& in) {
    if (key.size() != 32 || iv.size() != 16 || in.size() % 16 != 0) return std::nullopt;
    std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
    Bytes out(in.size() + 16);
    int n = 0, tail = 0;
    if (!ctx ||
        EVP_CipherInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, key.data(), iv.data(), encrypt ? 1 : 0) !=
            1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1 ||
        EVP_CipherUpdate(ctx.get(), out.data(), &n, in.data(), static_cast<int>(in.size())) != 1 ||
        EVP_CipherFinal_ex(ctx.get(), out.data() + n, &tail) != 1)
        return std::nullopt;
    out.resize(static_cast<std::size_t>(n + tail));
    return out;
}

}  // namespace

// A request for zero bytes skips RAND_bytes and returns an empty buffer; a failing generator
// throws.
Bytes Random(std::size_t n) {
    Bytes out(n);
    if (n > 0 && RAND_bytes(out.data(), static_cast<int>(n)) != 1) Fail("random");
    return out;
}

// The output is always sized 32, the SHA-256 length, and the length OpenSSL writes to len is not
// used.
Bytes Sha256(const Bytes& data) {
    Bytes out(32);
    unsigned int len = 0;
    if (EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_sha256(), nullptr) != 1) Fail("sha256");
    return out;
}

// HMAC returns the output pointer on success and nullptr on failure; the 32-byte buffer fits the
// SHA-256 output exactly.
Bytes HmacSha256(const Bytes& key, const Bytes& data) {
    Bytes out(32);
    unsigned int len = 0;
    if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), data.data(), data.size(), out.data(),
             &len) == nullptr)
        Fail("hmac");
    return out;
}

// HKDF over SHA-256 in its default extract-then-expand mode, asked for exactly 32 bytes; any step
// failing or a different length throws. info goes in as its raw bytes, without a terminating zero.
Bytes Hkdf32(const Bytes& salt, const Bytes& ikm, std::string_view info) {
    std::unique_ptr<EVP_PKEY_CTX, CtxFree> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr));
    Bytes out(32);
    std::size_t len = out.size();
    if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_hkdf_md(ctx.get(), EVP_sha256()) != 1 ||
        EVP_PKEY_CTX_set1_hkdf_salt(ctx.get(), salt.data(), static_cast<int>(salt.size())) != 1 ||
        EVP_PKEY_CTX_set1_hkdf_key(ctx.get(), ikm.data(), static_cast<int>(ikm.size())) != 1 ||
        EVP_PKEY_CTX_add1_hkdf_info(ctx.get(), reinterpret_cast<const unsigned char*>(info.data()),
                                    static_cast<int>(info.size())) != 1 ||
        EVP_PKEY_derive(ctx.get(), out.data(), &len) != 1 || len != 32)
        Fail("hkdf");
    return out;
}

std::optional<Bytes> AesCbcEncrypt(const Bytes& key, const Bytes& iv, const Bytes& plain) {
    return Cbc(true, key, iv, plain);
}

std::optional<Bytes> AesCbcDecrypt(const Bytes& key, const Bytes& iv, const Bytes& cipher) {
    return Cbc(false, key, iv, cipher);
}

// Only the content comparison is constant-time; buffers of different lengths return false at once,
// before any bytes are compared.
bool Equal(const Bytes& a, const Bytes& b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// The shared_ptr gets EVP_PKEY_free as its deleter, so the key pair is freed when the last EcKey
// copy goes.
EcKey EcKey::Generate() {
    EVP_PKEY* raw = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    if (raw == nullptr) Fail("keygen");
    EcKey key;
    key.key_.reset(raw, EVP_PKEY_free);
    return key;
}

// Each call reads the coordinate from the key again; X and Y always give 32 bytes each.
Bytes EcKey::X() const {
    return Coordinate(key_.get(), OSSL_PKEY_PARAM_EC_PUB_X);
}
Bytes EcKey::Y() const {
    return Coordinate(key_.get(), OSSL_PKEY_PARAM_EC_PUB_Y);
}

// Builds the uncompressed point 0x04 || X || Y (65 bytes), imports it as a P-256 public key and
// derives the ECDH secret, which for EC keys is the 32-byte x coordinate of the shared point.
// Wrong coordinate sizes, a failed import and a failed derive all give nullopt, never an
// exception.
std::optional<Bytes> EcKey::SharedX(const Bytes& peerX, const Bytes& peerY) const {
    if (peerX.size() != 32 || peerY.size() != 32) return std::nullopt;
    Bytes point{0x04};
    point.insert(point.end(), peerX.begin(), peerX.end());
    point.insert(point.end(), peerY.begin(), peerY.end());
    // A length of 0 for the group name makes OpenSSL measure the string itself; the const_cast
    // only meets the parameter type.
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, const_cast<char*>("P-256"), 0),
        OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size()),
        OSSL_PARAM_construct_end()};
    std::unique_ptr<EVP_PKEY_CTX, CtxFree> fromCtx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    EVP_PKEY* peerRaw = nullptr;
    if (!fromCtx || EVP_PKEY_fromdata_init(fromCtx.get()) != 1 ||
        EVP_PKEY_fromdata(fromCtx.get(), &peerRaw, EVP_PKEY_PUBLIC_KEY, params) != 1)
        return std::nullopt;
    // From here the imported peer key is freed on every return.
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> peer(peerRaw, EVP_PKEY_free);
    std::unique_ptr<EVP_PKEY_CTX, CtxFree> ctx(EVP_PKEY_CTX_new(key_.get(), nullptr));
    Bytes out(32);
    std::size_t len = out.size();
    // Checks the peer point against the curve (off-curve points are refused).
    if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 ||
        EVP_PKEY_derive_set_peer_ex(ctx.get(), peer.get(), 1) != 1 ||
        EVP_PKEY_derive(ctx.get(), out.data(), &len) != 1 || len != 32)
        return std::nullopt;
    return out;
}

// Two passes of EVP_DigestSign: the first, with a null buffer, gives the largest possible
// signature size; the second writes the signature. The resize is needed because a DER ECDSA
// signature can be shorter than that maximum, depending on the leading bytes of r and s.
Bytes EcKey::Sign(const Bytes& message) const {
    std::unique_ptr<EVP_MD_CTX, CtxFree> ctx(EVP_MD_CTX_new());
    std::size_t len = 0;
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key_.get()) != 1 ||
        EVP_DigestSign(ctx.get(), nullptr, &len, message.data(), message.size()) != 1)
        Fail("sign init");
    Bytes sig(len);
    if (EVP_DigestSign(ctx.get(), sig.data(), &len, message.data(), message.size()) != 1) Fail("sign");
    sig.resize(len);
    return sig;
}

}  // namespace VeyraKeyManager::VirtualKeys::Crypto
