/*
 * Computes SHA-256 through libcrypto's EVP interface when the library loads and its context
 * initialises, and through QCryptographicHash otherwise. The choice is made once in the
 * constructor and usesLibcrypto reports it. The library and its function table are loaded at most
 * once per process and shared by every digest.
 */
#include "Updates/Sha256Digest.h"

#include <dlfcn.h>

// The few libcrypto functions the digest needs, resolved once at run time: the program
// does not link libcrypto, so start-up does not pay for loading it.
struct Sha256Digest::Libcrypto {
    void* (*newContext)();                               // EVP_MD_CTX_new
    void (*freeContext)(void*);                          // EVP_MD_CTX_free
    const void* (*sha256)();                             // EVP_sha256
    int (*init)(void*, const void*, void*);              // EVP_DigestInit_ex
    int (*update)(void*, const void*, size_t);           // EVP_DigestUpdate
    int (*final)(void*, unsigned char*, unsigned int*);  // EVP_DigestFinal_ex

    static const Libcrypto* load() {
        // The function-local static runs the loader once, even across threads. A failed load
        // caches null, so later digests go straight to Qt without calling dlopen again.
        static const Libcrypto* const loaded = []() -> const Libcrypto* {
            // RTLD_LOCAL keeps the library's symbols out of global lookup.
            void* library = dlopen("libcrypto.so.3", RTLD_NOW | RTLD_LOCAL);
            if (library == nullptr) return nullptr;
            auto* functions = new Libcrypto{};
            const bool complete = bind(library, "EVP_MD_CTX_new", functions->newContext) &&
                                  bind(library, "EVP_MD_CTX_free", functions->freeContext) &&
                                  bind(library, "EVP_sha256", functions->sha256) &&
                                  bind(library, "EVP_DigestInit_ex", functions->init) &&
                                  bind(library, "EVP_DigestUpdate", functions->update) &&
                                  bind(library, "EVP_DigestFinal_ex", functions->final);
            // All six functions are required; a partial table is freed and the library closed.
            if (!complete) {
                delete functions;
                dlclose(library);
                return nullptr;
            }
            return functions;  // kept for the life of the process, like the library
        }();
        return loaded;
    }

private:
    template <typename Function>
    static bool bind(void* library, const char* name, Function& function) {
        function = reinterpret_cast<Function>(dlsym(library, name));
        return function != nullptr;
    }
};

Sha256Digest::Sha256Digest(Engine engine) {
    // Engine::portable never touches libcrypto.
    if (engine == Engine::automatic) crypto_ = Libcrypto::load();
    if (crypto_ != nullptr) {
        context_ = crypto_->newContext();
        // If the context cannot be initialised for SHA-256, it is freed and the digest falls back
        // to Qt.
        if (context_ != nullptr && crypto_->init(context_, crypto_->sha256(), nullptr) != 1) {
            crypto_->freeContext(context_);
            context_ = nullptr;
        }
    }
    if (context_ == nullptr) portable_ = std::make_unique<QCryptographicHash>(QCryptographicHash::Sha256);
}

Sha256Digest::~Sha256Digest() {
    if (context_ != nullptr) crypto_->freeContext(context_);
}

void Sha256Digest::add(const char* data, qsizetype size) {
    if (size <= 0) return;
    if (context_ != nullptr) {
        // A failed update is only recorded; later calls still run, and result then returns an
        // empty array.
        if (crypto_->update(context_, data, static_cast<size_t>(size)) != 1) failed_ = true;
    } else {
        portable_->addData(QByteArrayView(data, size));
    }
}

QByteArray Sha256Digest::result() {
    if (context_ == nullptr) return portable_->result();
    unsigned char digest[32];
    unsigned int length = 0;
    // A digest libcrypto could not compute is empty, so it never matches an expected one.
    if (failed_ || crypto_->final(context_, digest, &length) != 1 || length != sizeof digest) return {};
    return QByteArray(reinterpret_cast<const char*>(digest), sizeof digest);
}
