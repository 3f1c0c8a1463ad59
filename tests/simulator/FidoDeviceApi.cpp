// Simulated libfido2: library set-up, error texts, the device manifest, device handles,
// capabilities, authenticator information, PIN, touch and reset.
#include <cstring>
#include <string>

#include "DeviceCalls.h"
#include "SimulatorState.h"
#include "native/FidoStatusTable.h"

using namespace vksim;

// Gives each simulated entry point C linkage and default visibility, so it is found under
// libfido2's unmangled name even when the rest of the library is built with hidden symbols.
#define VKSIM_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// libfido2's text for a code: its header's name, "FIDO_ERR_UNKNOWN" for any other code.
const char* errorName(int code) {
    // NameOf returns an empty view for a code the table does not hold, and only that empty view
    // selects the fallback text.
    const std::string_view name = VeyraKeyManager::Native::FidoStatusTable::NameOf(code);
    return name.empty() ? "FIDO_ERR_UNKNOWN" : name.data();
}

// Formats a timeout for the call log. For example, 250 becomes "ms=250" and -1 becomes "ms=-1".
std::string msFact(int ms) {
    return "ms=" + std::to_string(ms);
}

// Starts a call on a device handle: logs it, then answers an injected failure or the status of a
// handle that cannot reach its key.
std::optional<int> enterDevice(State& s, const char* function, const fido_dev* dev,
                               const std::string& detail = {}) {
    // An injected failure is checked before reachability, so a test can force any status
    // regardless of the handle's state.
    if (auto injected = s.enter(function, logPath(s, dev), detail)) return injected;
    // Only a FIDO_OK from reach lets the caller go on. The callers then use dev->key directly, so
    // they rely on this check having passed.
    int status = reach(s, dev);
    if (status != FIDO_OK) return status;
    return std::nullopt;
}

// A handle that is known (for the capability queries, which need no key).
const fido_dev* known(const State& s, const fido_dev* dev) {
    // The capability queries use this instead of reach, so an open handle keeps answering its
    // flags recorded at open even when its key cannot be reached. An unregistered pointer yields
    // nullptr, which makes the query false.
    return (dev != nullptr && s.devs.count(dev) != 0) ? dev : nullptr;
}

// Abandons the touch request of a handle when a new command starts on its channel.
void startCommand(fido_dev* dev) {
    // Clearing cancelRequested as well keeps a cancel aimed at the abandoned touch from aborting
    // the new command.
    dev->touchActive = false;
    dev->cancelRequested = false;
}

}  // namespace

VKSIM_EXPORT void fido_init(int flags) {
    auto& s = state();
    Lock lock(s.mutex);
    // The flags are only logged. An injected status has nowhere to go because the function returns
    // void.
    s.enter("fido_init", nullptr, "flags=" + std::to_string(flags));
    installDemoKeysIfWanted(s);
}

VKSIM_EXPORT const char* fido_strerr(int code) {
    auto& s = state();
    Lock lock(s.mutex);
    // An injected status makes this return nullptr instead of a text.
    if (s.enter("fido_strerr", nullptr, "code=" + std::to_string(code))) return nullptr;
    return errorName(code);
}

// --- manifest ---

VKSIM_EXPORT fido_dev_info_t* fido_dev_info_new(size_t n) {
    auto& s = state();
    Lock lock(s.mutex);
    if (s.enter("fido_dev_info_new", nullptr, "n=" + std::to_string(n))) return nullptr;
    // Nothing is allocated or counted for n of 0 or above 4096. For example, n=5000 gives nullptr.
    if (n == 0 || n > 4096) return nullptr;
    auto* list = new fido_dev_info[n];
    // The recorded length bounds the indexes used by manifest and fido_dev_info_ptr. Its presence
    // in the map is also what fido_dev_info_free checks before deleting.
    s.devInfoLists[list] = n;
    // Each +1 here is matched by the -1 in fido_dev_info_free.
    s.noteLive("dev_info", 1);
    return list;
}

VKSIM_EXPORT void fido_dev_info_free(fido_dev_info_t** list, size_t n) {
    if (list == nullptr || *list == nullptr) return;
    auto& s = state();
    Lock lock(s.mutex);
    // The call is logged even when the list is then refused. n is only logged: delete[] frees
    // every entry that was allocated, whatever n says.
    s.enter("fido_dev_info_free", nullptr, "n=" + std::to_string(n));
    auto it = s.devInfoLists.find(*list);
    if (it == s.devInfoLists.end()) return;  // not ours: leave it alone rather than corrupt memory
    s.devInfoLists.erase(it);
    delete[] * list;
    *list = nullptr;
    s.noteLive("dev_info", -1);
}

VKSIM_EXPORT int fido_dev_info_manifest(fido_dev_info_t* list, size_t ilen, size_t* olen) {
    auto& s = state();
    Lock lock(s.mutex);
    // Zeroing olen before anything else means every failure, injected ones included, reports no
    // devices.
    if (olen != nullptr) *olen = 0;
    if (auto injected = s.enter("fido_dev_info_manifest", nullptr, "ilen=" + std::to_string(ilen)))
        return *injected;
    if (olen == nullptr) return FIDO_ERR_INVALID_ARGUMENT;
    auto it = s.devInfoLists.find(list);
    // An unregistered list is accepted only with ilen 0, which gives zero devices. Any other ilen
    // makes it an invalid argument.
    if (it == s.devInfoLists.end()) return ilen == 0 ? FIDO_OK : FIDO_ERR_INVALID_ARGUMENT;
    // Both the caller's ilen and the allocated length bound the fill. For example, ilen 10 on a
    // list allocated with 4 fills at most 4.
    size_t room = std::min(ilen, it->second);
    size_t found = 0;
    // Keys are walked in s.keys order, and absent keys use no slot. With keys A (absent), B and C
    // and room 1, only B is listed.
    for (const auto& key : s.keys) {
        if (found >= room) break;
        if (!key->present) continue;
        fido_dev_info& entry = list[found++];
        entry.path = key->path;
        entry.manufacturer = key->manufacturer;
        entry.product = key->product;
        // Casting through uint16_t keeps the bit pattern of an id above 0x7fff in the signed
        // field. For example, 0x8000 reads back as -32768.
        entry.vendor = static_cast<int16_t>(static_cast<uint16_t>(key->vendorId));
        entry.productId = static_cast<int16_t>(static_cast<uint16_t>(key->productId));
    }
    *olen = found;
    return FIDO_OK;
}

VKSIM_EXPORT const fido_dev_info_t* fido_dev_info_ptr(const fido_dev_info_t* list, size_t i) {
    auto& s = state();
    Lock lock(s.mutex);
    if (s.enter("fido_dev_info_ptr", nullptr, "i=" + std::to_string(i))) return nullptr;
    auto it = s.devInfoLists.find(list);
    // i is checked against the allocated length, not against the number of entries the manifest
    // filled.
    if (it == s.devInfoLists.end() || i >= it->second) return nullptr;
    return &list[i];
}

VKSIM_EXPORT const char* fido_dev_info_path(const fido_dev_info_t* entry) {
    auto& s = state();
    Lock lock(s.mutex);
    if (s.enter("fido_dev_info_path", nullptr, {})) return nullptr;
    // An empty path is reported as nullptr rather than as an empty string.
    if (entry == nullptr || entry->path.empty()) return nullptr;
    return entry->path.c_str();
}

VKSIM_EXPORT const char* fido_dev_info_manufacturer_string(const fido_dev_info_t* entry) {
    auto& s = state();
    Lock lock(s.mutex);
    if (s.enter("fido_dev_info_manufacturer_string", nullptr, {})) return nullptr;
    return entry == nullptr ? nullptr : ptrOrNull(entry->manufacturer);
}

VKSIM_EXPORT const char* fido_dev_info_product_string(const fido_dev_info_t* entry) {
    auto& s = state();
    Lock lock(s.mutex);
    if (s.enter("fido_dev_info_product_string", nullptr, {})) return nullptr;
    return entry == nullptr ? nullptr : ptrOrNull(entry->product);
}

VKSIM_EXPORT int16_t fido_dev_info_vendor(const fido_dev_info_t* entry) {
    auto& s = state();
    Lock lock(s.mutex);
    // An injected status is truncated to int16_t and returned in place of the vendor id.
    if (auto injected = s.enter("fido_dev_info_vendor", nullptr, {})) return static_cast<int16_t>(*injected);
    return entry == nullptr ? 0 : entry->vendor;
}

VKSIM_EXPORT int16_t fido_dev_info_product(const fido_dev_info_t* entry) {
    auto& s = state();
    Lock lock(s.mutex);
    if (auto injected = s.enter("fido_dev_info_product", nullptr, {})) return static_cast<int16_t>(*injected);
    return entry == nullptr ? 0 : entry->productId;
}

// --- device handles ---

VKSIM_EXPORT fido_dev_t* fido_dev_new(void) {
    auto& s = state();
    Lock lock(s.mutex);
    if (s.enter("fido_dev_new", nullptr, {})) return nullptr;
    auto* dev = new fido_dev();
    // Registration in s.devs is what every later call checks. A pointer outside the set is
    // refused, or is ignored by fido_dev_free.
    s.devs.insert(dev);
    s.noteLive("dev", 1);
    return dev;
}

VKSIM_EXPORT void fido_dev_free(fido_dev_t** devp) {
    if (devp == nullptr || *devp == nullptr) return;
    auto& s = state();
    Lock lock(s.mutex);
    fido_dev* dev = *devp;
    // The free is logged before ownership is checked, so refused frees still appear in the log.
    s.enter("fido_dev_free", logPath(s, dev), {});
    if (s.devs.count(dev) == 0) return;  // unknown or already freed: never touch it
    // A handle freed while open leaks its device: it stays counted in vksim_open_devices.
    s.devs.erase(dev);
    delete dev;
    *devp = nullptr;
    s.noteLive("dev", -1);
    // Wakes every thread waiting on s.changed so that it re-checks its condition now that the
    // handle is gone.
    s.changed.notify_all();
}

VKSIM_EXPORT int fido_dev_open(fido_dev_t* dev, const char* path) {
    auto& s = state();
    Lock lock(s.mutex);
    // A null path is logged as "<null>", and the pointer is then rejected as an invalid argument.
    std::string requested = path == nullptr ? "<null>" : path;
    if (auto injected = s.enter("fido_dev_open", &requested, {})) return *injected;
    if (dev == nullptr || s.devs.count(dev) == 0 || path == nullptr) return FIDO_ERR_INVALID_ARGUMENT;
    // A handle must be closed before it can be opened again.
    if (dev->open) return FIDO_ERR_INVALID_ARGUMENT;
    KeyPtr key = s.findPresent(path);
    if (!key) return FIDO_ERR_INTERNAL;  // libfido2: the node cannot be opened
    // Only other handles that reachable accepts hold the key exclusively. A handle it rejects does
    // not block the new open.
    for (const fido_dev* other : s.devs) {
        // The device node is locked exclusively by the handle that opened it; libfido2 gives up
        // retrying the lock with FIDO_ERR_INTERNAL (after about 21 s; here at once).
        if (other != dev && reachable(other) && other->key == key) return FIDO_ERR_INTERNAL;
    }
    dev->open = true;
    // countedOpen is tracked apart from open so that close decrements s.openDevices at most once
    // per open.
    dev->countedOpen = true;
    dev->key = key;
    dev->epoch = key->epoch;
    dev->path = key->path;
    // These flags are fixed from the key here. Apart from pinSet, which fido_dev_set_pin updates,
    // later changes to the key do not show in the capability queries until the handle is reopened.
    dev->fido2 = key->isFido2;
    dev->winHello = key->isWinHello;
    // PIN, credman and uv are reported only for FIDO2 keys, so a U2F-only key reports false even
    // if its record says otherwise.
    dev->pinSupported = key->isFido2 && key->supportsPin;
    dev->pinSet = dev->pinSupported && key->hasPin();
    dev->credman = key->isFido2 && key->supportsCredman;
    dev->uv = key->isFido2 && key->hasUvOption;
    dev->opPending = false;
    dev->cancelRequested = false;
    dev->touchActive = false;
    ++s.openDevices;
    return FIDO_OK;
}

VKSIM_EXPORT int fido_dev_close(fido_dev_t* dev) {
    auto& s = state();
    Lock lock(s.mutex);
    // An injected status is returned before validity is checked, leaving the handle open.
    if (auto injected = s.enter("fido_dev_close", logPath(s, dev), {})) return *injected;
    if (dev == nullptr || s.devs.count(dev) == 0 || !dev->open) return FIDO_ERR_INVALID_ARGUMENT;
    dev->open = false;
    dev->touchActive = false;
    dev->cancelRequested = false;
    // Releases this handle's reference to the key.
    dev->key.reset();
    if (dev->countedOpen) {
        dev->countedOpen = false;
        --s.openDevices;
    }
    s.changed.notify_all();
    return FIDO_OK;
}

VKSIM_EXPORT int fido_dev_cancel(fido_dev_t* dev) {
    auto& s = state();
    Lock lock(s.mutex);
    if (auto injected = s.enter("fido_dev_cancel", logPath(s, dev), {})) return *injected;
    if (dev == nullptr || s.devs.count(dev) == 0 || !dev->open || !dev->fido2)
        return FIDO_ERR_INVALID_ARGUMENT;
    // An open handle whose key cannot be reached gets FIDO_ERR_TX rather than an invalid-argument
    // status.
    if (!reachable(dev)) return FIDO_ERR_TX;
    // With nothing pending, the cancel still returns FIDO_OK but records nothing, so it cannot
    // abort a command started later.
    if (dev->opPending || dev->touchActive) {
        dev->cancelRequested = true;
        s.changed.notify_all();
    }
    return FIDO_OK;
}

VKSIM_EXPORT int fido_dev_set_timeout(fido_dev_t* dev, int ms) {
    auto& s = state();
    Lock lock(s.mutex);
    if (auto injected = s.enter("fido_dev_set_timeout", logPath(s, dev), msFact(ms))) return *injected;
    // -1, libfido2's wait-forever value, and every non-negative value are stored. Anything below
    // -1 is refused.
    if (dev == nullptr || s.devs.count(dev) == 0 || ms < -1) return FIDO_ERR_INVALID_ARGUMENT;
    dev->timeoutMs = ms;
    return FIDO_OK;
}

// --- capabilities (read when the handle was opened) ---

#define VKSIM_FLAG_QUERY(name, member)                                                  \
    VKSIM_EXPORT bool name(const fido_dev_t* dev) {                                     \
        auto& s = state();                                                              \
        Lock lock(s.mutex);                                                             \
        if (auto injected = s.enter(#name, logPath(s, dev), {})) return *injected != 0; \
        const fido_dev* handle = known(s, dev);                                         \
        return handle != nullptr && handle->open && handle->member;                     \
    }

// Each expansion defines a query that is true only for a registered, open handle whose flag
// recorded at open is set. A nonzero injected status turns into true.
VKSIM_FLAG_QUERY(fido_dev_is_fido2, fido2)
VKSIM_FLAG_QUERY(fido_dev_is_winhello, winHello)
VKSIM_FLAG_QUERY(fido_dev_supports_credman, credman)
VKSIM_FLAG_QUERY(fido_dev_supports_pin, pinSupported)
VKSIM_FLAG_QUERY(fido_dev_has_pin, pinSet)
VKSIM_FLAG_QUERY(fido_dev_supports_uv, uv)

// --- authenticator information ---

VKSIM_EXPORT fido_cbor_info_t* fido_cbor_info_new(void) {
    auto& s = state();
    Lock lock(s.mutex);
    if (s.enter("fido_cbor_info_new", nullptr, {})) return nullptr;
    // Counted before allocation. fido_cbor_info_free undoes the count with its -1.
    s.noteLive("cbor_info", 1);
    return new fido_cbor_info();
}

VKSIM_EXPORT void fido_cbor_info_free(fido_cbor_info_t** info) {
    if (info == nullptr || *info == nullptr) return;
    auto& s = state();
    Lock lock(s.mutex);
    s.enter("fido_cbor_info_free", nullptr, {});
    delete *info;
    *info = nullptr;
    s.noteLive("cbor_info", -1);
}

VKSIM_EXPORT int fido_dev_get_cbor_info(fido_dev_t* dev, fido_cbor_info_t* info) {
    auto& s = state();
    Lock lock(s.mutex);
    if (auto status = enterDevice(s, "fido_dev_get_cbor_info", dev)) return *status;
    if (info == nullptr) return FIDO_ERR_INVALID_ARGUMENT;
    // Reaching this line means enterDevice returned no status, and the handle is taken to hold its
    // key.
    const Key& key = *dev->key;
    if (!key.isFido2) return FIDO_ERR_RX;  // a U2F-only key does not speak CTAP2

    *info = fido_cbor_info();
    info->versions = {"U2F_V2", "FIDO_2_0"};
    if (key.fido21) info->versions.push_back("FIDO_2_1");
    std::vector<std::pair<std::string, bool>> options = {{"rk", true}, {"up", true}, {"plat", false}};
    if (key.supportsPin) options.emplace_back("clientPin", key.hasPin());
    // The option name depends on whether the key speaks FIDO 2.1.
    if (key.supportsCredman) options.emplace_back(key.fido21 ? "credMgmt" : "credentialMgmtPreview", true);
    if (key.hasUvOption) options.emplace_back("uv", key.uvOptionValue);
    if (key.bioEnroll) options.emplace_back("bioEnroll", true);
    // pinUvAuthToken is advertised only by 2.1 keys that also support a PIN.
    if (key.fido21 && key.supportsPin) options.emplace_back("pinUvAuthToken", true);
    for (const auto& [name, value] : options) info->optionNames.push_back(name);
    info->optionCount = options.size();
    info->optionValues = std::make_unique<bool[]>(options.size());
    for (size_t i = 0; i < options.size(); ++i) info->optionValues[i] = options[i].second;
    // The pointer arrays are built only after the string vectors are complete, because adding
    // strings afterwards could reallocate them and leave these pointers dangling. The pointers
    // stay valid while the info lives and is not refilled.
    for (auto& text : info->versions) info->versionPtrs.push_back(text.data());
    for (auto& text : info->optionNames) info->optionNamePtrs.push_back(text.data());
    // A non-positive maxPinLength is reported as 0.
    info->maxPinLength = static_cast<uint64_t>(key.maxPinLength > 0 ? key.maxPinLength : 0);
    // Only 2.1 keys report a minimum PIN length. Others report 0.
    info->minPinLength = key.fido21 ? static_cast<uint64_t>(key.minPinLength) : 0;
    // For example, capacity 25 with 3 credentials gives 22, and 30 credentials gives 0 after
    // clamping. A key that does not report the value gives -1.
    int64_t remaining = key.rkCapacity - static_cast<int64_t>(key.credentials.size());
    info->rkRemaining = key.reportRkRemaining ? std::max<int64_t>(0, remaining) : -1;
    info->uvModality = key.uvModality;
    return FIDO_OK;
}

// A null info yields the type's zero value. An injected status is cast to the getter's return
// type.
#define VKSIM_INFO_GETTER(type, name, expression)                                             \
    VKSIM_EXPORT type name(const fido_cbor_info_t* info) {                                    \
        auto& s = state();                                                                    \
        Lock lock(s.mutex);                                                                   \
        if (auto injected = s.enter(#name, nullptr, {})) return static_cast<type>(*injected); \
        if (info == nullptr) return type{};                                                   \
        return expression;                                                                    \
    }

#ifndef VKSIM_LIBFIDO2_112
// The maxpinlen getter is left out when VKSIM_LIBFIDO2_112 is defined.
VKSIM_INFO_GETTER(uint64_t, fido_cbor_info_maxpinlen, info->maxPinLength)
#endif
VKSIM_INFO_GETTER(uint64_t, fido_cbor_info_minpinlen, info->minPinLength)
VKSIM_INFO_GETTER(int64_t, fido_cbor_info_rk_remaining, info->rkRemaining)
VKSIM_INFO_GETTER(uint64_t, fido_cbor_info_uv_modality, info->uvModality)
VKSIM_INFO_GETTER(size_t, fido_cbor_info_versions_len, info->versionPtrs.size())
VKSIM_INFO_GETTER(size_t, fido_cbor_info_options_len, info->optionCount)

VKSIM_EXPORT char** fido_cbor_info_versions_ptr(const fido_cbor_info_t* info) {
    auto& s = state();
    Lock lock(s.mutex);
    if (s.enter("fido_cbor_info_versions_ptr", nullptr, {})) return nullptr;
    if (info == nullptr || info->versionPtrs.empty()) return nullptr;
    // The const_cast only matches libfido2's char** signature. The strings are the info's own
    // storage, which callers must not modify.
    return const_cast<char**>(info->versionPtrs.data());
}

VKSIM_EXPORT char** fido_cbor_info_options_name_ptr(const fido_cbor_info_t* info) {
    auto& s = state();
    Lock lock(s.mutex);
    if (s.enter("fido_cbor_info_options_name_ptr", nullptr, {})) return nullptr;
    if (info == nullptr || info->optionNamePtrs.empty()) return nullptr;
    return const_cast<char**>(info->optionNamePtrs.data());
}

VKSIM_EXPORT const bool* fido_cbor_info_options_value_ptr(const fido_cbor_info_t* info) {
    auto& s = state();
    Lock lock(s.mutex);
    if (s.enter("fido_cbor_info_options_value_ptr", nullptr, {})) return nullptr;
    // With no options, the call gives nullptr rather than a pointer to an empty array.
    if (info == nullptr || info->optionCount == 0) return nullptr;
    return info->optionValues.get();
}

// --- PIN ---

VKSIM_EXPORT int fido_dev_set_pin(fido_dev_t* dev, const char* pin, const char* oldpin) {
    auto& s = state();
    Lock lock(s.mutex);
    if (auto status =
            enterDevice(s, "fido_dev_set_pin", dev, pinFact("new", pin) + " " + pinFact("old", oldpin))) {
        return *status;
    }
    if (pin == nullptr) return FIDO_ERR_INVALID_ARGUMENT;  // libfido2 would strlen() it
    Key& key = *dev->key;
    if (!key.isFido2) return FIDO_ERR_INTERNAL;  // libfido2 finds no key agreement to use
    if (!key.supportsPin) return FIDO_ERR_INVALID_COMMAND;
    if (!fitsPinPadding(pin)) return FIDO_ERR_PIN_POLICY_VIOLATION;  // refused before it is sent
    if (oldpin == nullptr) {
        // Setting a first PIN on a key that already has one is refused: NOT_ALLOWED on 2.1 keys,
        // PIN_AUTH_INVALID on older ones.
        if (key.hasPin()) return key.fido21 ? FIDO_ERR_NOT_ALLOWED : FIDO_ERR_PIN_AUTH_INVALID;
        if (!meetsPinPolicy(key, pin)) return FIDO_ERR_PIN_POLICY_VIOLATION;
        key.pin = std::string(pin);
        // A first PIN starts with the full retry count and no recorded mismatches.
        key.retries = kMaxRetries;
        key.consecutiveMismatches = 0;
        // This lets fido_dev_has_pin on this handle report the new PIN without reopening.
        dev->pinSet = true;
        return FIDO_OK;
    }
    if (!key.hasPin()) return FIDO_ERR_PIN_NOT_SET;
    // Whatever status verifyPin returns for the old PIN is passed on, and the new PIN is not
    // stored.
    if (int status = verifyPin(key, oldpin); status != FIDO_OK) return status;
    if (!meetsPinPolicy(key, pin)) return FIDO_ERR_PIN_POLICY_VIOLATION;
    // A change, unlike a first set, leaves retries and mismatch counts as verifyPin left them.
    key.pin = std::string(pin);
    return FIDO_OK;
}

VKSIM_EXPORT int fido_dev_get_retry_count(fido_dev_t* dev, int* retries) {
    auto& s = state();
    Lock lock(s.mutex);
    // Zeroed first so that every failure reports 0 retries.
    if (retries != nullptr) *retries = 0;
    if (auto status = enterDevice(s, "fido_dev_get_retry_count", dev)) return *status;
    if (retries == nullptr) return FIDO_ERR_INVALID_ARGUMENT;
    const Key& key = *dev->key;
    if (!key.isFido2) return FIDO_ERR_RX;
    if (!key.supportsPin) return FIDO_ERR_INVALID_COMMAND;
    *retries = key.retries;
    return FIDO_OK;
}

// --- touch ---

VKSIM_EXPORT int fido_dev_get_touch_begin(fido_dev_t* dev) {
    auto& s = state();
    Lock lock(s.mutex);
    if (auto status = enterDevice(s, "fido_dev_get_touch_begin", dev)) return *status;
    // Any earlier touch request or cancel on the handle is dropped before the new one starts.
    startCommand(dev);
    dev->touchActive = true;
    // waitForPress measures presses for this request from this moment.
    dev->touchStarted = Clock::now();
    // Counts the request on the key, shared by all handles that use it.
    ++dev->key->touchRequests;
    s.changed.notify_all();
    return FIDO_OK;
}

VKSIM_EXPORT int fido_dev_get_touch_status(fido_dev_t* dev, int* touched, int ms) {
    auto& s = state();
    Lock lock(s.mutex);
    if (touched != nullptr) *touched = 0;
    if (auto injected = s.enter("fido_dev_get_touch_status", logPath(s, dev), msFact(ms))) return *injected;
    if (dev == nullptr || s.devs.count(dev) == 0 || touched == nullptr) return FIDO_ERR_INVALID_ARGUMENT;
    // A failed read (closed handle, key gone) is ignored by libfido2 here: not touched.
    if (!reachable(dev)) return FIDO_OK;
    // A zero or negative ms gives a deadline of now, so the call does not wait. For example, ms=-1
    // returns at once.
    auto deadline = Clock::now() + std::chrono::milliseconds(ms > 0 ? ms : 0);
    if (!dev->touchActive) {
        // Nothing to read: the poll just waits out its time.
        while (reachable(dev) && Clock::now() < deadline) s.changed.wait_until(lock, deadline);
        return FIDO_OK;
    }
    PressWait end = waitForPress(s, lock, dev, dev->touchStarted, deadline);
    switch (end) {
        case PressWait::Pressed:
            dev->touchActive = false;
            *touched = 1;
            return FIDO_OK;
        case PressWait::Cancelled:
            dev->touchActive = false;
            return FIDO_ERR_KEEPALIVE_CANCEL;
        case PressWait::KeyTimeout:
            dev->touchActive = false;
            // Returns the key's configured timeout status, or the generic one if the handle no
            // longer holds its key.
            return dev->key ? dev->key->upTimeoutStatus : FIDO_ERR_USER_ACTION_TIMEOUT;
        case PressWait::Unplugged:
        // Unplugged and host timeouts leave touchActive set and report not touched with FIDO_OK,
        // so a later poll continues the same request.
        case PressWait::HostTimeout:
            break;
    }
    return FIDO_OK;
}

// --- reset ---

VKSIM_EXPORT int fido_dev_reset(fido_dev_t* dev) {
    auto& s = state();
    Lock lock(s.mutex);
    if (auto status = enterDevice(s, "fido_dev_reset", dev)) return *status;
    // A reset abandons any touch request on the handle.
    startCommand(dev);
    KeyPtr key = dev->key;
    if (!key->isFido2) return FIDO_ERR_RX;
    auto now = Clock::now();
    // A reset is allowed only within resetWindowMs of power-up and only while the window is not
    // marked expired. For example, with a 10000 ms window, a key powered up 12 s ago gives
    // NOT_ALLOWED.
    if (key->resetWindowExpired || now - key->poweredUp > std::chrono::milliseconds(key->resetWindowMs)) {
        return FIDO_ERR_NOT_ALLOWED;
    }
    // Marking the operation pending lets fido_dev_cancel record a cancel while the wait below
    // runs.
    dev->opPending = true;
    ++key->touchRequests;
    // Press time is measured from this call. The wait ends at the deadline hostDeadline derives
    // for this handle.
    PressWait end = waitForPress(s, lock, dev, now, hostDeadline(dev));
    dev->opPending = false;
    // statusOf maps every outcome other than a press to a status, and the key keeps its PIN and
    // credentials.
    if (end != PressWait::Pressed) return statusOf(end, *key);
    // A confirmed reset clears the PIN, restores the full retry count, lifts the block, and
    // removes all credentials. credentialsChanged runs after the clear, and the sign counter
    // restarts at 0.
    key->pin.reset();
    key->retries = kMaxRetries;
    key->consecutiveMismatches = 0;
    key->authBlocked = false;
    key->credentials.clear();
    key->credentialsChanged();
    key->signCount = 0;
    return FIDO_OK;
}
