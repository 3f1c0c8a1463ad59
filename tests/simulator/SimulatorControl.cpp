// The vksim_ control functions that tests use to drive the simulated authenticator.
#include "SimulatorControl.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "SimulatorState.h"

using namespace vksim;

namespace {

// A NULL path yields no key, so every caller built on this reports -1 (or 0 for yes/no queries)
// instead of searching.
KeyPtr presentKey(State& s, const char* path) {
    return path == nullptr ? nullptr : s.findPresent(path);
}

// Unlike presentKey, this also finds unplugged keys, so settings and PIN or credential state can
// be read and changed while a key is out.
KeyPtr anyKey(State& s, const char* path) {
    return path == nullptr ? nullptr : s.findAny(path);
}

// Only present keys count, so a new key may take the path of an unplugged one. Replugging that
// unplugged key at its old path then fails, because the path is taken.
bool pathTaken(const State& s, const std::string& path) {
    return s.findPresent(path) != nullptr;
}

// Whether the path names a hidraw device node ("/dev/hidraw" and a digit, with or without an
// attachment suffix). The core reads such a node's identity from sysfs and probes its lock, so a
// simulated key under that name would meet the machine's own device of that name.
bool namesHidrawNode(const std::string& path) {
    // For example, "/dev/hidraw0" and "/dev/hidraw12" match, while "/dev/hidraw" (no character
    // after the prefix) and "/dev/hidrawX" do not.
    constexpr std::string_view prefix = "/dev/hidraw";
    return path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0 &&
           path[prefix.size()] >= '0' && path[prefix.size()] <= '9';
}

// Copies an optional text into a fixed buffer, always NUL-terminated and truncated to size - 1
// bytes (a 300-byte text in a 256-byte field keeps 255 bytes). The target is left empty when there
// is no text, and *has tells the two cases apart.
void copyText(char* target, size_t size, const OptText& text, int* has) {
    if (has != nullptr) *has = text ? 1 : 0;
    target[0] = 0;
    if (!text) return;
    size_t n = std::min(size - 1, text->size());
    std::memcpy(target, text->data(), n);
    target[n] = 0;
}

// Shared by add and replug: the reset window restarts from now, and the three-wrong-PINs block and
// its mismatch count are lifted, while the PIN retries stay as they were.
void powerUp(Key& key) {
    key.present = true;
    key.poweredUp = Clock::now();
    key.resetWindowExpired = false;
    key.authBlocked = false;
    key.consecutiveMismatches = 0;
}

// Runs fn on the key at path (present or unplugged); -1 when there is none.
template <typename Fn>
int withKey(const char* path, Fn fn) {
    // Takes the state lock for the whole of fn, so each control call is atomic with respect to the
    // simulated libfido2 calls.
    auto& s = state();
    Lock lock(s.mutex);
    KeyPtr key = anyKey(s, path);
    if (!key) return -1;
    int result = fn(*key);
    // Wakes waiters such as vksim_wait_for_touch_request so they re-check the state after any
    // change.
    s.changed.notify_all();
    return result;
}

}  // namespace

extern "C" {

void vksim_key_config_init(vksim_key_config* config, const char* path) {
    if (config == nullptr) return;
    // Zeroing first leaves every flag not set below off (WinHello, uv option, bioEnroll, hidraw
    // naming) and sets up_timeout_ms to 0, which means no key-side time-out.
    std::memset(config, 0, sizeof(*config));
    config->path = path;
    config->product = "Simulated Key";
    config->manufacturer = "Simulator";
    config->vendor_id = 0x1209;
    config->product_id = 0x0001;
    config->is_fido2 = 1;
    config->fido_2_1 = 1;
    config->supports_pin = 1;
    config->supports_credman = 1;
    config->min_pin_length = 4;
    config->max_pin_length = 63;
    config->retries = VKSIM_MAX_PIN_RETRIES;
    config->rk_capacity = 25;
    config->report_rk_remaining = 1;
    config->reset_window_ms = 10000;
    config->empty_rp_list_status = FIDO_ERR_NO_CREDENTIALS;
    config->up_timeout_status = FIDO_ERR_USER_ACTION_TIMEOUT;
    config->auto_touch_ms = -1;
}

void vksim_reset_all(void) {
    auto& s = state();
    Lock lock(s.mutex);
    // Marks each key absent and bumps its epoch before the list is dropped. Handles that still
    // hold the shared pointer then see the key as unplugged rather than reaching a freed object.
    for (auto& key : s.keys) {
        key->present = false;
        ++key->epoch;
    }
    s.keys.clear();
    s.failures.clear();
    s.log.clear();
    s.counts.clear();
    s.countsOn.clear();
    // Counts as the test having configured keys, so demo keys are not added on top of the test's
    // own.
    s.demoChecked = true;  // tests configure their own keys
    s.changed.notify_all();
}

int vksim_add_key(const vksim_key_config* config) {
    // All validation happens before the lock is taken; a rejected configuration leaves the state
    // untouched.
    if (config == nullptr || config->path == nullptr || config->path[0] == 0) return -1;
    if (config->vendor_id < 0 || config->vendor_id > 0xFFFF || config->product_id < 0 ||
        config->product_id > 0xFFFF) {
        return -1;
    }
    if (config->retries < 0 || config->retries > VKSIM_MAX_PIN_RETRIES || config->min_pin_length < 0)
        return -1;
    auto& s = state();
    Lock lock(s.mutex);
    // Set even when the key is refused below, because any attempt to add a key means the test
    // manages its own keys.
    s.demoChecked = true;
    if ((namesHidrawNode(config->path) && config->node_in_fake_sysfs == 0) || pathTaken(s, config->path))
        return -1;
    auto key = std::make_shared<Key>();
    key->path = config->path;
    key->product = textOrNone(config->product);
    key->manufacturer = textOrNone(config->manufacturer);
    key->vendorId = config->vendor_id;
    key->productId = config->product_id;
    key->isFido2 = config->is_fido2 != 0;
    key->isWinHello = config->is_winhello != 0;
    key->fido21 = config->fido_2_1 != 0;
    key->supportsPin = config->supports_pin != 0;
    key->supportsCredman = config->supports_credman != 0;
    key->hasUvOption = config->has_uv_option != 0;
    key->uvOptionValue = config->uv_option_value != 0;
    key->bioEnroll = config->bio_enroll != 0;
    key->nodeInFakeSysfs = config->node_in_fake_sysfs != 0;
    key->uvModality = config->uv_modality;
    // An empty PIN string is treated like NULL: the key starts without a PIN.
    if (config->pin != nullptr && config->pin[0] != 0) key->pin = std::string(config->pin);
    key->minPinLength = config->min_pin_length;
    key->maxPinLength = config->max_pin_length;
    key->retries = config->retries;
    key->rkCapacity = config->rk_capacity;
    key->reportRkRemaining = config->report_rk_remaining != 0;
    key->silentAssertStatus = config->silent_assert_status;
    key->emptyRpListStatus = config->empty_rp_list_status;
    key->resetWindowMs = config->reset_window_ms;
    key->upTimeoutMs = config->up_timeout_ms;
    // A status of 0 falls back to 0x2F, so a zeroed field never makes a time-out look like
    // success.
    key->upTimeoutStatus =
        config->up_timeout_status != 0 ? config->up_timeout_status : FIDO_ERR_USER_ACTION_TIMEOUT;
    key->autoTouchMs = config->auto_touch_ms;
    powerUp(*key);
    // Appending keeps keys in the order they were added, which is the order they are listed in.
    s.keys.push_back(std::move(key));
    s.changed.notify_all();
    return 0;
}

int vksim_unplug(const char* path) {
    auto& s = state();
    Lock lock(s.mutex);
    KeyPtr key = presentKey(s, path);
    if (!key) return -1;
    key->present = false;
    // Bumping the epoch invalidates every handle opened before the unplug: a handle opened at
    // epoch 3 no longer matches once the key is at 4. Dropping latched and scheduled presses means
    // that a press made before the unplug does not satisfy a wait after the replug.
    ++key->epoch;
    key->latchedPresses = 0;
    key->scheduledPresses.clear();
    s.changed.notify_all();
    return 0;
}

int vksim_replug(const char* path, const char* new_path) {
    auto& s = state();
    Lock lock(s.mutex);
    if (path == nullptr) return -1;
    KeyPtr key;
    // The search runs over the whole list, so if several unplugged keys share the path, the last
    // one added is replugged.
    for (const auto& candidate : s.keys) {
        if (!candidate->present && candidate->path == path) key = candidate;
    }
    if (!key) return -1;
    // The target path gets the same checks as in vksim_add_key. Because only present keys are
    // compared, the key's own old path counts as free.
    std::string target = new_path != nullptr ? new_path : path;
    if (target.empty() || (namesHidrawNode(target) && !key->nodeInFakeSysfs) || pathTaken(s, target))
        return -1;
    key->path = target;
    powerUp(*key);
    s.changed.notify_all();
    return 0;
}

int vksim_is_present(const char* path) {
    auto& s = state();
    Lock lock(s.mutex);
    // Unplugged keys stay in the list (so they can be replugged) but do not count as present here
    // or in vksim_key_count.
    return presentKey(s, path) ? 1 : 0;
}

int vksim_key_count(void) {
    auto& s = state();
    Lock lock(s.mutex);
    return static_cast<int>(
        std::count_if(s.keys.begin(), s.keys.end(), [](const KeyPtr& k) { return k->present; }));
}

int vksim_set_strings(const char* path, const char* product, const char* manufacturer) {
    return withKey(path, [&](Key& key) {
        key.product = textOrNone(product);
        key.manufacturer = textOrNone(manufacturer);
        return 0;
    });
}

int vksim_set_silent_assert_status(const char* path, int status) {
    return withKey(path, [&](Key& key) {
        key.silentAssertStatus = status;
        return 0;
    });
}

int vksim_expire_reset_window(const char* path) {
    return withKey(path, [&](Key& key) {
        key.resetWindowExpired = true;
        return 0;
    });
}

int vksim_set_up_timeout(const char* path, int ms, int status) {
    return withKey(path, [&](Key& key) {
        key.upTimeoutMs = ms;
        key.upTimeoutStatus = status != 0 ? status : FIDO_ERR_USER_ACTION_TIMEOUT;
        return 0;
    });
}

int vksim_touch(const char* path) {
    auto& s = state();
    Lock lock(s.mutex);
    KeyPtr key = presentKey(s, path);
    if (!key) return -1;
    // The press is only counted; the next wait for user presence on this key consumes one.
    ++key->latchedPresses;
    s.changed.notify_all();
    return 0;
}

int vksim_touch_after_ms(const char* path, int ms) {
    auto& s = state();
    Lock lock(s.mutex);
    KeyPtr key = presentKey(s, path);
    if (!key) return -1;
    // A negative or zero delay is clamped, so the press is due at once rather than in the past.
    key->scheduledPresses.push_back(Clock::now() + std::chrono::milliseconds(ms > 0 ? ms : 0));
    s.changed.notify_all();
    return 0;
}

int vksim_auto_touch(const char* path, int ms) {
    return withKey(path, [&](Key& key) {
        // Every negative value is stored as -1, the "off" value that vksim_key_config_init also
        // uses.
        key.autoTouchMs = ms < 0 ? -1 : ms;
        return 0;
    });
}

namespace {
// A key is waiting either through its own waiting counter or through an open handle with an active
// touch request. Only handles whose epoch matches the key's current epoch count, so handles from
// before an unplug never make a replugged key look busy.
bool waitingForTouch(const State& s, const KeyPtr& key) {
    if (!key->present) return false;
    if (key->waiting > 0) return true;
    return std::any_of(s.devs.begin(), s.devs.end(), [&](const fido_dev* dev) {
        return dev->open && dev->touchActive && dev->key == key && dev->epoch == key->epoch;
    });
}
}  // namespace

int vksim_is_waiting_for_touch(const char* path) {
    auto& s = state();
    Lock lock(s.mutex);
    KeyPtr key = presentKey(s, path);
    return key && waitingForTouch(s, key) ? 1 : 0;
}

int vksim_wait_for_touch_request(const char* path, int timeout_ms) {
    // A NULL path is treated as "never pending" and returns at once, without waiting.
    if (path == nullptr) return 0;
    auto& s = state();
    Lock lock(s.mutex);
    // A non-positive timeout puts the deadline at now, so the state is checked once and the call
    // returns.
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms > 0 ? timeout_ms : 0);
    for (;;) {
        // The key is looked up again on every wake-up, because it may have been unplugged,
        // replugged or replaced at this path in the meantime.
        KeyPtr key = s.findPresent(path);
        if (key && waitingForTouch(s, key)) return 1;
        if (Clock::now() >= deadline) return 0;
        // The wait releases the lock, so the simulated calls can progress. Every state change
        // calls notify_all, and the loop re-checks after each wake-up.
        s.changed.wait_until(lock, deadline);
    }
}

int vksim_touch_request_count(const char* path) {
    return withKey(path, [&](Key& key) { return key.touchRequests; });
}

int vksim_set_pin(const char* path, const char* pin) {
    return withKey(path, [&](Key& key) {
        if (pin == nullptr || pin[0] == 0) {
            key.pin.reset();
        } else {
            key.pin = std::string(pin);
        }
        return 0;
    });
}

int vksim_check_pin(const char* path, const char* pin) {
    // Gives -1 for an unknown path (through withKey), 0 when the key has no PIN or pin is NULL,
    // and 1 only on an exact string match.
    return withKey(path, [&](Key& key) { return (key.pin && pin != nullptr && *key.pin == pin) ? 1 : 0; });
}

int vksim_has_pin(const char* path) {
    return withKey(path, [&](Key& key) { return key.hasPin() ? 1 : 0; });
}

int vksim_get_retries(const char* path) {
    return withKey(path, [&](Key& key) { return key.retries; });
}

int vksim_set_retries(const char* path, int retries) {
    // The range is checked before the lock, so an out-of-range value returns -1 even for an
    // unknown path.
    if (retries < 0 || retries > VKSIM_MAX_PIN_RETRIES) return -1;
    return withKey(path, [&](Key& key) {
        key.retries = retries;
        return 0;
    });
}

int vksim_pin_auth_blocked(const char* path) {
    return withKey(path, [&](Key& key) { return key.authBlocked ? 1 : 0; });
}

int vksim_set_min_pin_length(const char* path, int length) {
    if (length < 0) return -1;
    return withKey(path, [&](Key& key) {
        key.minPinLength = length;
        return 0;
    });
}

int vksim_add_credential(const char* path, const vksim_credential* credential) {
    // A user id may be omitted only with length 0. A credential id is always required and may not
    // be empty.
    if (credential == nullptr || credential->rp_id == nullptr || credential->cred_id == nullptr ||
        credential->cred_id_len == 0 || (credential->user_id == nullptr && credential->user_id_len != 0)) {
        return -1;
    }
    return withKey(path, [&](Key& key) {
        Credential c;
        c.rpId = credential->rp_id;
        c.rpName = textOrNone(credential->rp_name);
        c.credId.assign(credential->cred_id, credential->cred_id + credential->cred_id_len);
        if (credential->user_id != nullptr) {
            c.userId.assign(credential->user_id, credential->user_id + credential->user_id_len);
        }
        c.userName = textOrNone(credential->user_name);
        c.displayName = textOrNone(credential->display_name);
        // One pass both rejects a duplicate credential id and copies the stored relying-party
        // name. If rp "a" was added with name "A" and is later added with name "B", the new entry
        // keeps "A".
        for (const auto& existing : key.credentials) {
            if (existing.credId == c.credId) return -1;
            if (existing.rpId == c.rpId) c.rpName = existing.rpName;
        }
        key.credentials.push_back(std::move(c));
        key.credentialsChanged();
        return 0;
    });
}

int vksim_credential_count(const char* path) {
    return withKey(path, [&](Key& key) { return static_cast<int>(key.credentials.size()); });
}

int vksim_get_credential(const char* path, const unsigned char* cred_id, size_t cred_id_len,
                         vksim_credential_view* view) {
    // Here an empty id returns 0 (not found) before the path is looked up, so even an unknown path
    // gives 0 in this case rather than -1.
    if (cred_id == nullptr || cred_id_len == 0) return 0;
    Bytes id(cred_id, cred_id + cred_id_len);
    return withKey(path, [&](Key& key) {
        for (const auto& c : key.credentials) {
            if (c.credId != id) continue;
            // A NULL view turns the call into a plain existence check.
            if (view != nullptr) {
                copyText(view->rp_id, sizeof(view->rp_id), c.rpId, nullptr);
                copyText(view->user_name, sizeof(view->user_name), c.userName, &view->has_user_name);
                copyText(view->display_name, sizeof(view->display_name), c.displayName,
                         &view->has_display_name);
                // The user id is cut to the 128-byte field; user_id_len tells the caller how many
                // bytes were copied.
                view->user_id_len = std::min(c.userId.size(), sizeof(view->user_id));
                std::memcpy(view->user_id, c.userId.data(), view->user_id_len);
            }
            return 1;
        }
        return 0;
    });
}

int vksim_fail_calls(const char* function, const char* path, int status, int count) {
    // A negative count is accepted and means every call fails until the failures are cleared.
    if (function == nullptr || count == 0) return -1;
    auto& s = state();
    Lock lock(s.mutex);
    // A NULL path is stored as no text, so the rule applies on any key.
    s.failures.push_back(FailureRule{function, textOrNone(path), status, count});
    return 0;
}

int vksim_fail_next(const char* function, int status) {
    return vksim_fail_calls(function, nullptr, status, 1);
}

void vksim_clear_failures(void) {
    auto& s = state();
    Lock lock(s.mutex);
    s.failures.clear();
}

int vksim_call_count(const char* function) {
    if (function == nullptr) return 0;
    auto& s = state();
    Lock lock(s.mutex);
    auto it = s.counts.find(function);
    return it == s.counts.end() ? 0 : it->second;
}

int vksim_call_count_on(const char* path, const char* function) {
    if (function == nullptr || path == nullptr) return 0;
    auto& s = state();
    Lock lock(s.mutex);
    auto it = s.countsOn.find({path, function});
    return it == s.countsOn.end() ? 0 : it->second;
}

size_t vksim_call_log(char* buffer, size_t len) {
    auto& s = state();
    Lock lock(s.mutex);
    std::string text;
    for (const auto& line : s.log) {
        text += line;
        text += '\n';
    }
    if (buffer != nullptr && len > 0) {
        // The copy is truncated, but the full length is returned. A caller can pass NULL to learn
        // the size and then use a buffer one byte larger. For example, the log "a\nb\n" with len 3
        // writes "a\n" and a NUL and returns 4.
        size_t n = std::min(len - 1, text.size());
        std::memcpy(buffer, text.data(), n);
        buffer[n] = 0;
    }
    return text.size();
}

void vksim_clear_call_log(void) {
    auto& s = state();
    Lock lock(s.mutex);
    s.log.clear();
    // The counters are cleared together with the log, so vksim_call_count and vksim_call_count_on
    // restart from zero.
    s.counts.clear();
    s.countsOn.clear();
}

int vksim_live_objects(void) {
    auto& s = state();
    Lock lock(s.mutex);
    int total = 0;
    for (const auto& [kind, count] : s.live) total += count;
    return total;
}

int vksim_live_objects_of(const char* kind) {
    static const char* const kKinds[] = {"dev",        "dev_info",   "cbor_info", "credman_metadata",
                                         "credman_rp", "credman_rk", "cred",      "assert"};
    // Only the eight known kinds are accepted. A known kind that has never been created gives 0,
    // and any other name gives -1.
    if (kind == nullptr || std::none_of(std::begin(kKinds), std::end(kKinds),
                                        [&](const char* k) { return std::strcmp(k, kind) == 0; })) {
        return -1;
    }
    auto& s = state();
    Lock lock(s.mutex);
    auto it = s.live.find(kind);
    return it == s.live.end() ? 0 : it->second;
}

int vksim_open_devices(void) {
    auto& s = state();
    Lock lock(s.mutex);
    return s.openDevices;
}

}  // extern "C"
