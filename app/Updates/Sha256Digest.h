#pragma once

#include <QByteArray>
#include <QCryptographicHash>

#include <memory>

// Incremental SHA-256 for verifying installers. It uses the system's libcrypto (OpenSSL 3,
// the library Qt's TLS already brings into the process for the download) when it can be
// loaded, for its processor-accelerated code, and Qt's portable implementation otherwise.
class Sha256Digest {
public:
    enum class Engine { automatic, portable };

    explicit Sha256Digest(Engine engine = Engine::automatic);
    ~Sha256Digest();
    Sha256Digest(const Sha256Digest&) = delete;
    Sha256Digest& operator=(const Sha256Digest&) = delete;

    void add(const char* data, qsizetype size);
    // The 32-byte digest of everything added; call once.
    QByteArray result();
    // True when the digest is computed by libcrypto.
    bool usesLibcrypto() const { return context_ != nullptr; }

private:
    struct Libcrypto;
    const Libcrypto* crypto_ = nullptr;
    void* context_ = nullptr;  // EVP_MD_CTX*
    bool failed_ = false;
    std::unique_ptr<QCryptographicHash> portable_;
};
