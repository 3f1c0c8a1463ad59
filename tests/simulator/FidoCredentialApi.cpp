// Simulated libfido2: credential management, credential objects and assertions.
#include <algorithm>
#include <cstring>
#include <set>
#include <string>

#include "DeviceCalls.h"
#include "SimulatorState.h"

using namespace vksim;

// Gives the functions C linkage and default visibility, so the shared library exports them under
// their plain libfido2 names.
#define VKSIM_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Logs the call first. A status injected through s.enter is returned without touching the handle.
// Otherwise reach's error is returned. nullopt means go on, and only then may a command
// dereference dev->key. The caller holds the lock.
std::optional<int> enterDevice(State& s, const char* function, const fido_dev* dev,
                               const std::string& detail) {
    if (auto injected = s.enter(function, logPath(s, dev), detail)) return injected;
    int status = reach(s, dev);
    if (status != FIDO_OK) return status;
    return std::nullopt;
}

// What every credential-management command needs: a CTAP2 key with credential management, and a
// PIN token obtained with the PIN -- or, without a PIN, from a FIDO_2_1 key with built-in user
// verification, which libfido2 asks for a token by UV (the key waits for the finger).
int credmanAccess(State& s, Lock& lock, fido_dev* dev, const char* pin) {
    // With a PIN, verifyPin decides, and a wrong PIN uses up a retry. Without one, only a FIDO_2_1
    // key whose UV option is present and true goes on, and it waits for a press. During that wait
    // waitForPress releases the lock.
    Key& key = *dev->key;
    // libfido2 refuses credential management on a U2F-only key before sending anything.
    if (!key.isFido2 || !key.supportsCredman) return FIDO_ERR_INVALID_COMMAND;
    if (pin != nullptr) return verifyPin(key, pin);
    if (!(key.fido21 && key.hasUvOption && key.uvOptionValue)) return FIDO_ERR_PIN_REQUIRED;
    // touchRequests goes up before the wait starts, so the count is visible as soon as the call
    // starts waiting.
    dev->opPending = true;
    ++key.touchRequests;
    PressWait end = waitForPress(s, lock, dev, Clock::now(), hostDeadline(dev));
    dev->opPending = false;
    return end == PressWait::Pressed ? FIDO_OK : statusOf(end, key);
}

Bytes bytesOf(const unsigned char* ptr, size_t len) {
    // Null or zero length gives empty bytes and never reads ptr.
    if (ptr == nullptr || len == 0) return {};
    return Bytes(ptr, ptr + len);
}

// A stand-in for SHA-256 of the relying-party id: deterministic, 32 bytes (not a real digest).
Bytes rpIdDigest(const std::string& rpId) {
    // Each output byte hashes the whole rpId again, mixes in the byte's index and keeps bits 24 to
    // 31 of the 64-bit running value. The same rpId always gives the same 32 bytes, and an empty
    // rpId still gives 32.
    Bytes digest(32);
    uint64_t h = 1469598103934665603ULL;
    for (size_t i = 0; i < digest.size(); ++i) {
        for (unsigned char c : rpId) h = (h ^ c) * 1099511628211ULL;
        h = (h ^ i) * 1099511628211ULL;
        digest[i] = static_cast<unsigned char>(h >> 24);
    }
    return digest;
}

// Builds 70 bytes: 4 fixed bytes, then 32 bytes from credId (cycled) XORed with the index and the
// counter's low byte, then 2 fixed bytes, then 32 bytes from 0xA5 XORed with the index and the
// counter's second byte. An empty credId contributes 0. A new counter changes the bytes, so
// repeated assertions differ.
Bytes fakeSignature(const Bytes& credId, uint32_t counter) {
    Bytes sig = {0x30, 0x44, 0x02, 0x20};
    for (int i = 0; i < 32; ++i)
        sig.push_back(
            static_cast<unsigned char>((credId.empty() ? 0 : credId[i % credId.size()]) ^ i ^ counter));
    sig.insert(sig.end(), {0x02, 0x20});
    for (int i = 0; i < 32; ++i) sig.push_back(static_cast<unsigned char>(0xA5 ^ i ^ (counter >> 8)));
    return sig;
}

template <typename T>
void freeObject(T** object, const char* function, const char* kind) {
    // A null pointer-to-pointer or a null object does nothing and is not logged. Otherwise the
    // call is logged, the object deleted, the caller's pointer set to null and the live count
    // lowered. An injected status is ignored because a free function returns nothing.
    if (object == nullptr || *object == nullptr) return;
    auto& s = state();
    Lock lock(s.mutex);
    s.enter(function, nullptr, {});
    delete *object;
    *object = nullptr;
    s.noteLive(kind, -1);
}

template <typename T>
T* newObject(const char* function, const char* kind) {
    auto& s = state();
    Lock lock(s.mutex);
    // An injected failure returns nullptr before the live count is raised, so a failed constructor
    // leaves the count unchanged.
    if (s.enter(function, nullptr, {})) return nullptr;
    s.noteLive(kind, 1);
    return new T();
}

// Logs a getter; an injected failure makes it answer that value (NULL for pointers).
std::optional<int> noteGetter(const char* function) {
    // The lock is held only while logging. The getters that call this read their object after it
    // has been released.
    auto& s = state();
    Lock lock(s.mutex);
    return s.enter(function, nullptr, {});
}

}  // namespace

// --- credential-management objects ---

VKSIM_EXPORT fido_credman_metadata_t* fido_credman_metadata_new(void) {
    return newObject<fido_credman_metadata_t>("fido_credman_metadata_new", "credman_metadata");
}
VKSIM_EXPORT void fido_credman_metadata_free(fido_credman_metadata_t** metadata) {
    freeObject(metadata, "fido_credman_metadata_free", "credman_metadata");
}
VKSIM_EXPORT fido_credman_rp_t* fido_credman_rp_new(void) {
    return newObject<fido_credman_rp_t>("fido_credman_rp_new", "credman_rp");
}
VKSIM_EXPORT void fido_credman_rp_free(fido_credman_rp_t** rp) {
    freeObject(rp, "fido_credman_rp_free", "credman_rp");
}
VKSIM_EXPORT fido_credman_rk_t* fido_credman_rk_new(void) {
    return newObject<fido_credman_rk_t>("fido_credman_rk_new", "credman_rk");
}
VKSIM_EXPORT void fido_credman_rk_free(fido_credman_rk_t** rk) {
    freeObject(rk, "fido_credman_rk_free", "credman_rk");
}

VKSIM_EXPORT uint64_t fido_credman_rk_existing(const fido_credman_metadata_t* metadata) {
    // The injected status is cast to the count type, so an injected -1 reads as 2^64−1 existing
    // credentials.
    if (auto injected = noteGetter("fido_credman_rk_existing")) return static_cast<uint64_t>(*injected);
    return metadata == nullptr ? 0 : metadata->existing;
}
VKSIM_EXPORT uint64_t fido_credman_rk_remaining(const fido_credman_metadata_t* metadata) {
    if (auto injected = noteGetter("fido_credman_rk_remaining")) return static_cast<uint64_t>(*injected);
    return metadata == nullptr ? 0 : metadata->remaining;
}
VKSIM_EXPORT size_t fido_credman_rp_count(const fido_credman_rp_t* rp) {
    if (auto injected = noteGetter("fido_credman_rp_count")) return static_cast<size_t>(*injected);
    return rp == nullptr ? 0 : rp->entries.size();
}
VKSIM_EXPORT const char* fido_credman_rp_id(const fido_credman_rp_t* rp, size_t i) {
    if (noteGetter("fido_credman_rp_id")) return nullptr;
    if (rp == nullptr || i >= rp->entries.size()) return nullptr;
    // The pointer points into rp's entries and stays valid until the next fido_credman_get_dev_rp
    // on rp clears them, or until rp is freed.
    return rp->entries[i].first.c_str();
}
VKSIM_EXPORT const char* fido_credman_rp_name(const fido_credman_rp_t* rp, size_t i) {
    if (noteGetter("fido_credman_rp_name")) return nullptr;
    if (rp == nullptr || i >= rp->entries.size()) return nullptr;
    return ptrOrNull(rp->entries[i].second);
}
VKSIM_EXPORT size_t fido_credman_rk_count(const fido_credman_rk_t* rk) {
    if (auto injected = noteGetter("fido_credman_rk_count")) return static_cast<size_t>(*injected);
    return rk == nullptr ? 0 : rk->entries.size();
}
VKSIM_EXPORT const fido_cred_t* fido_credman_rk(const fido_credman_rk_t* rk, size_t i) {
    if (noteGetter("fido_credman_rk")) return nullptr;
    if (rk == nullptr || i >= rk->entries.size()) return nullptr;
    // The fido_cred stays owned by rk's entries. The caller must not free it, and it lives only as
    // long as rk's entries do.
    return rk->entries[i].get();
}

// --- credential-management commands ---

VKSIM_EXPORT int fido_credman_get_dev_metadata(fido_dev_t* dev, fido_credman_metadata_t* metadata,
                                               const char* pin) {
    auto& s = state();
    Lock lock(s.mutex);
    if (auto status = enterDevice(s, "fido_credman_get_dev_metadata", dev, pinFact("pin", pin)))
        return *status;
    // The null argument is checked after the call is logged and the handle reached, so a call with
    // null metadata is still logged.
    if (metadata == nullptr) return FIDO_ERR_INVALID_ARGUMENT;
    Key& key = *dev->key;
    if (int status = credmanAccess(s, lock, dev, pin); status != FIDO_OK) return status;
    metadata->existing = key.credentials.size();
    // Remaining is clamped at zero. Capacity 25 with 27 stored gives existing 27 and remaining 0.
    int64_t remaining = key.rkCapacity - static_cast<int64_t>(key.credentials.size());
    metadata->remaining = static_cast<uint64_t>(std::max<int64_t>(0, remaining));
    return FIDO_OK;
}

VKSIM_EXPORT int fido_credman_get_dev_rp(fido_dev_t* dev, fido_credman_rp_t* rp, const char* pin) {
    auto& s = state();
    Lock lock(s.mutex);
    if (auto status = enterDevice(s, "fido_credman_get_dev_rp", dev, pinFact("pin", pin))) return *status;
    if (rp == nullptr) return FIDO_ERR_INVALID_ARGUMENT;
    // The list is cleared before access is checked, so a failed call leaves rp empty instead of
    // holding old entries.
    rp->entries.clear();
    Key& key = *dev->key;
    if (int status = credmanAccess(s, lock, dev, pin); status != FIDO_OK) return status;
    std::set<std::string> seen;
    for (const auto& credential : key.credentials) {
        // Each relying party appears once, in the order of its first credential, with that
        // credential's name. The demo's first key gives two entries, example.com and
        // login.example.org.
        if (seen.insert(credential.rpId).second) rp->entries.emplace_back(credential.rpId, credential.rpName);
    }
    // An empty list returns the status configured on the key instead of FIDO_OK.
    if (rp->entries.empty()) return key.emptyRpListStatus;
    return FIDO_OK;
}

VKSIM_EXPORT int fido_credman_get_dev_rk(fido_dev_t* dev, const char* rpId, fido_credman_rk_t* rk,
                                         const char* pin) {
    auto& s = state();
    Lock lock(s.mutex);
    std::string detail = "rp=" + std::string(rpId == nullptr ? "<null>" : rpId) + " " + pinFact("pin", pin);
    if (auto status = enterDevice(s, "fido_credman_get_dev_rk", dev, detail)) return *status;
    if (rpId == nullptr || rk == nullptr) return FIDO_ERR_INVALID_ARGUMENT;
    rk->entries.clear();
    Key& key = *dev->key;
    if (int status = credmanAccess(s, lock, dev, pin); status != FIDO_OK) return status;
    // credentialsOf yields positions in key.credentials. Each matching credential is copied into a
    // new fido_cred with userSet true, so rk owns copies that key changes made later do not
    // affect.
    for (size_t position : key.credentialsOf(rpId)) {
        const Credential& credential = key.credentials[position];
        auto cred = std::make_unique<fido_cred>();
        cred->id = credential.credId;
        cred->userId = credential.userId;
        cred->userSet = true;
        cred->userName = credential.userName;
        cred->displayName = credential.displayName;
        cred->rpId = credential.rpId;
        cred->rpName = credential.rpName;
        rk->entries.push_back(std::move(cred));
    }
    return rk->entries.empty() ? FIDO_ERR_NO_CREDENTIALS : FIDO_OK;
}

VKSIM_EXPORT int fido_credman_del_dev_rk(fido_dev_t* dev, const unsigned char* credId, size_t credIdLen,
                                         const char* pin) {
    auto& s = state();
    Lock lock(s.mutex);
    std::string detail = "len=" + std::to_string(credIdLen) + " " + pinFact("pin", pin);
    if (auto status = enterDevice(s, "fido_credman_del_dev_rk", dev, detail)) return *status;
    // The arguments are checked before access. A bad id therefore never costs a PIN retry or a
    // touch.
    if (credId == nullptr || credIdLen == 0) return FIDO_ERR_INVALID_ARGUMENT;
    Key& key = *dev->key;
    if (int status = credmanAccess(s, lock, dev, pin); status != FIDO_OK) return status;
    Bytes id = bytesOf(credId, credIdLen);
    // Matches by credId bytes and erases only the first match.
    auto it = std::find_if(key.credentials.begin(), key.credentials.end(),
                           [&](const Credential& c) { return c.credId == id; });
    if (it == key.credentials.end()) return FIDO_ERR_NO_CREDENTIALS;
    key.credentials.erase(it);
    key.credentialsChanged();
    return FIDO_OK;
}

VKSIM_EXPORT int fido_credman_set_dev_rk(fido_dev_t* dev, fido_cred_t* cred, const char* pin) {
    auto& s = state();
    Lock lock(s.mutex);
    if (auto status = enterDevice(s, "fido_credman_set_dev_rk", dev, pinFact("pin", pin))) return *status;
    // The missing-id check runs before access, but the user checks below run after it. A cred
    // without a user therefore still uses up a PIN check or a touch.
    if (cred == nullptr || cred->id.empty()) return FIDO_ERR_INVALID_ARGUMENT;
    Key& key = *dev->key;
    if (int status = credmanAccess(s, lock, dev, pin); status != FIDO_OK) return status;
    if (!cred->userSet || cred->userId.empty()) return FIDO_ERR_MISSING_PARAMETER;
    auto it = std::find_if(key.credentials.begin(), key.credentials.end(),
                           [&](const Credential& c) { return c.credId == cred->id; });
    if (it == key.credentials.end()) return FIDO_ERR_NO_CREDENTIALS;
    // The user id must equal the stored one. Only the names can change.
    if (it->userId != cred->userId) return FIDO_ERR_INVALID_PARAMETER;
    // Absent or empty fields are removed from the stored user.
    auto keep = [](const OptText& text) { return (text && !text->empty()) ? text : std::nullopt; };
    it->userName = keep(cred->userName);
    it->displayName = keep(cred->displayName);
    return FIDO_OK;
}

// --- credential objects ---

VKSIM_EXPORT fido_cred_t* fido_cred_new(void) {
    return newObject<fido_cred_t>("fido_cred_new", "cred");
}
VKSIM_EXPORT void fido_cred_free(fido_cred_t** cred) {
    freeObject(cred, "fido_cred_free", "cred");
}

VKSIM_EXPORT const unsigned char* fido_cred_id_ptr(const fido_cred_t* cred) {
    if (noteGetter("fido_cred_id_ptr")) return nullptr;
    // An empty id gives null, not the data pointer of an empty vector.
    return (cred == nullptr || cred->id.empty()) ? nullptr : cred->id.data();
}
VKSIM_EXPORT size_t fido_cred_id_len(const fido_cred_t* cred) {
    if (auto injected = noteGetter("fido_cred_id_len")) return static_cast<size_t>(*injected);
    return cred == nullptr ? 0 : cred->id.size();
}
VKSIM_EXPORT const unsigned char* fido_cred_user_id_ptr(const fido_cred_t* cred) {
    if (noteGetter("fido_cred_user_id_ptr")) return nullptr;
    return (cred == nullptr || cred->userId.empty()) ? nullptr : cred->userId.data();
}
VKSIM_EXPORT size_t fido_cred_user_id_len(const fido_cred_t* cred) {
    if (auto injected = noteGetter("fido_cred_user_id_len")) return static_cast<size_t>(*injected);
    return cred == nullptr ? 0 : cred->userId.size();
}
VKSIM_EXPORT const char* fido_cred_user_name(const fido_cred_t* cred) {
    if (noteGetter("fido_cred_user_name")) return nullptr;
    return cred == nullptr ? nullptr : ptrOrNull(cred->userName);
}
VKSIM_EXPORT const char* fido_cred_display_name(const fido_cred_t* cred) {
    if (noteGetter("fido_cred_display_name")) return nullptr;
    return cred == nullptr ? nullptr : ptrOrNull(cred->displayName);
}

VKSIM_EXPORT int fido_cred_set_id(fido_cred_t* cred, const unsigned char* ptr, size_t len) {
    auto& s = state();
    Lock lock(s.mutex);
    if (auto injected = s.enter("fido_cred_set_id", nullptr, "len=" + std::to_string(len))) return *injected;
    // A successful call replaces any earlier id entirely.
    if (cred == nullptr || ptr == nullptr || len == 0) return FIDO_ERR_INVALID_ARGUMENT;
    cred->id = bytesOf(ptr, len);
    return FIDO_OK;
}

VKSIM_EXPORT int fido_cred_set_user(fido_cred_t* cred, const unsigned char* userId, size_t userIdLen,
                                    const char* name, const char* displayName, const char* icon) {
    auto& s = state();
    Lock lock(s.mutex);
    std::string detail = "len=" + std::to_string(userIdLen) + (name == nullptr ? " name=null" : " name=set") +
                         (displayName == nullptr ? " display=null" : " display=set") +
                         (icon == nullptr ? " icon=null" : " icon=set");
    if (auto injected = s.enter("fido_cred_set_user", nullptr, detail)) return *injected;
    if (cred == nullptr) return FIDO_ERR_INVALID_ARGUMENT;
    // libfido2 replaces the whole user; an id pointer with no bytes cannot be copied.
    cred->userId.clear();
    // Everything is cleared before the length check. A failing call (non-null id with zero length)
    // therefore leaves the user empty and userSet false. A null userId with names is accepted and
    // sets userSet, but the empty id is later rejected by fido_credman_set_dev_rk as a missing
    // parameter.
    cred->userName.reset();
    cred->displayName.reset();
    cred->userSet = false;
    if (userId != nullptr) {
        if (userIdLen == 0) return FIDO_ERR_INTERNAL;
        cred->userId = bytesOf(userId, userIdLen);
    }
    cred->userName = textOrNone(name);
    cred->displayName = textOrNone(displayName);
    cred->userSet = true;
    return FIDO_OK;
}

// --- assertions ---

VKSIM_EXPORT fido_assert_t* fido_assert_new(void) {
    return newObject<fido_assert_t>("fido_assert_new", "assert");
}
VKSIM_EXPORT void fido_assert_free(fido_assert_t** assertion) {
    freeObject(assertion, "fido_assert_free", "assert");
}

VKSIM_EXPORT int fido_assert_set_clientdata_hash(fido_assert_t* assertion, const unsigned char* hash,
                                                 size_t len) {
    auto& s = state();
    Lock lock(s.mutex);
    if (auto injected = s.enter("fido_assert_set_clientdata_hash", nullptr, "len=" + std::to_string(len))) {
        return *injected;
    }
    // fido_dev_get_assert refuses an assertion whose hash is still empty.
    if (assertion == nullptr || hash == nullptr || len == 0) return FIDO_ERR_INVALID_ARGUMENT;
    assertion->clientDataHash = bytesOf(hash, len);
    return FIDO_OK;
}

VKSIM_EXPORT int fido_assert_set_rp(fido_assert_t* assertion, const char* rpId) {
    auto& s = state();
    Lock lock(s.mutex);
    std::string detail = "rp=" + std::string(rpId == nullptr ? "<null>" : rpId);
    if (auto injected = s.enter("fido_assert_set_rp", nullptr, detail)) return *injected;
    if (assertion == nullptr) return FIDO_ERR_INVALID_ARGUMENT;
    // The old rp is dropped first. A null rpId both fails and leaves no rp, so a following
    // fido_dev_get_assert fails with FIDO_ERR_INVALID_ARGUMENT.
    assertion->rpId.reset();
    if (rpId == nullptr) return FIDO_ERR_INVALID_ARGUMENT;
    assertion->rpId = std::string(rpId);
    return FIDO_OK;
}

VKSIM_EXPORT int fido_assert_set_up(fido_assert_t* assertion, fido_opt_t up) {
    auto& s = state();
    Lock lock(s.mutex);
    if (auto injected =
            s.enter("fido_assert_set_up", nullptr, "up=" + std::to_string(static_cast<int>(up)))) {
        return *injected;
    }
    // Only the three fido_opt_t values are taken. fido_dev_get_assert skips the touch only for
    // FIDO_OPT_FALSE, so FIDO_OPT_OMIT still requires one.
    if (assertion == nullptr || (up != FIDO_OPT_OMIT && up != FIDO_OPT_FALSE && up != FIDO_OPT_TRUE)) {
        return FIDO_ERR_INVALID_ARGUMENT;
    }
    assertion->up = up;
    return FIDO_OK;
}

VKSIM_EXPORT int fido_assert_allow_cred(fido_assert_t* assertion, const unsigned char* ptr, size_t len) {
    auto& s = state();
    Lock lock(s.mutex);
    if (auto injected = s.enter("fido_assert_allow_cred", nullptr, "len=" + std::to_string(len)))
        return *injected;
    if (assertion == nullptr || ptr == nullptr || len == 0) return FIDO_ERR_INVALID_ARGUMENT;
    // Entries are only ever added, duplicates included. Only a new assertion object starts with an
    // empty list.
    assertion->allowList.push_back(bytesOf(ptr, len));
    return FIDO_OK;
}

VKSIM_EXPORT int fido_dev_get_assert(fido_dev_t* dev, fido_assert_t* assertion, const char* pin) {
    auto& s = state();
    Lock lock(s.mutex);
    // A null assertion is logged with up=-1.
    std::string detail = "up=" + std::to_string(assertion == nullptr ? -1 : static_cast<int>(assertion->up)) +
                         " " + pinFact("pin", pin);
    if (auto status = enterDevice(s, "fido_dev_get_assert", dev, detail)) return *status;
    if (assertion == nullptr || !assertion->rpId || assertion->clientDataHash.empty()) {
        return FIDO_ERR_INVALID_ARGUMENT;
    }
    // Old statements and any pending cancel are cleared before anything can fail. A cancel left
    // over from an earlier call therefore cannot end this call's wait at once.
    assertion->statements.clear();
    dev->touchActive = false;
    dev->cancelRequested = false;
    KeyPtr key = dev->key;
    // A PIN is refused for a U2F-only key. For a FIDO2 key it is checked before any credential is
    // matched, so a wrong PIN uses up a retry even when nothing would match.
    if (!key->isFido2 && pin != nullptr) return FIDO_ERR_UNSUPPORTED_OPTION;
    if (key->isFido2 && pin != nullptr) {
        if (int status = verifyPin(*key, pin); status != FIDO_OK) return status;
    }
    bool up = assertion->up != FIDO_OPT_FALSE;
    // Without a touch, the status configured on the key can refuse the request before matching.
    if (!up && key->silentAssertStatus != FIDO_OK) return key->silentAssertStatus;

    // The matching credentials are copied, so the statements built after the wait, which releases
    // the lock, use this copy even if credentials change meanwhile.
    std::vector<Credential> matches;
    for (const auto& credential : key->credentials) {
        if (credential.rpId != *assertion->rpId) continue;
        if (!assertion->allowList.empty() &&
            std::find(assertion->allowList.begin(), assertion->allowList.end(), credential.credId) ==
                assertion->allowList.end()) {
            continue;
        }
        matches.push_back(credential);
    }
    // A U2F-only key knows only the credentials it is given in the allow list.
    if (!key->isFido2 && assertion->allowList.empty()) matches.clear();
    if (matches.empty()) return FIDO_ERR_NO_CREDENTIALS;

    if (up) {
        dev->opPending = true;
        // The key's touch counter goes up before the wait. A wait that ends without a press
        // returns its mapped status and builds no statements.
        ++key->touchRequests;
        PressWait end = waitForPress(s, lock, dev, Clock::now(), hostDeadline(dev));
        dev->opPending = false;
        if (end != PressWait::Pressed) return statusOf(end, *key);
    }
    // Each statement's authData is the 32-byte rp digest, one flag byte (0x01 when touched) and
    // the counter in 4 big-endian bytes, 37 bytes in all. Every match takes the next signCount:
    // with signCount 5 and two matches, the counters are 6 and 7, ending 00 00 00 06 and 00 00 00
    // 07.
    Bytes digest = rpIdDigest(*assertion->rpId);
    for (const auto& credential : matches) {
        uint32_t counter = ++key->signCount;
        fido_assert::Statement statement;
        statement.id = credential.credId;
        statement.userId = credential.userId;
        statement.sig = fakeSignature(credential.credId, counter);
        statement.authData = digest;
        statement.authData.push_back(up ? 0x01 : 0x00);
        for (int shift = 24; shift >= 0; shift -= 8)
            statement.authData.push_back(static_cast<unsigned char>(counter >> shift));
        assertion->statements.push_back(std::move(statement));
    }
    return FIDO_OK;
}

VKSIM_EXPORT size_t fido_assert_count(const fido_assert_t* assertion) {
    if (auto injected = noteGetter("fido_assert_count")) return static_cast<size_t>(*injected);
    return assertion == nullptr ? 0 : assertion->statements.size();
}

// Defines a pointer getter and a length getter for one statement field. The pointer is null for an
// out-of-range index or an empty field. The length is 0 for an out-of-range index, or the injected
// value when one is set.
#define VKSIM_ASSERT_BYTES(ptrName, lenName, member)                                      \
    VKSIM_EXPORT const unsigned char* ptrName(const fido_assert_t* assertion, size_t i) { \
        if (noteGetter(#ptrName)) return nullptr;                                         \
        if (assertion == nullptr || i >= assertion->statements.size()) return nullptr;    \
        const auto& bytes = assertion->statements[i].member;                              \
        return bytes.empty() ? nullptr : bytes.data();                                    \
    }                                                                                     \
    VKSIM_EXPORT size_t lenName(const fido_assert_t* assertion, size_t i) {               \
        if (auto injected = noteGetter(#lenName)) return static_cast<size_t>(*injected);  \
        if (assertion == nullptr || i >= assertion->statements.size()) return 0;          \
        return assertion->statements[i].member.size();                                    \
    }

// The raw authData pair is compiled only when VKSIM_LIBFIDO2_112 is not defined.
VKSIM_ASSERT_BYTES(fido_assert_id_ptr, fido_assert_id_len, id)
VKSIM_ASSERT_BYTES(fido_assert_user_id_ptr, fido_assert_user_id_len, userId)
VKSIM_ASSERT_BYTES(fido_assert_sig_ptr, fido_assert_sig_len, sig)
#ifndef VKSIM_LIBFIDO2_112
VKSIM_ASSERT_BYTES(fido_assert_authdata_raw_ptr, fido_assert_authdata_raw_len, authData)
#endif
