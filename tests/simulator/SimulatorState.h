// In-memory model of the simulated authenticators and of the libfido2 objects handed out.
// One State per process (shared by both builds of the library), guarded by one mutex; blocking
// calls wait on its condition variable, which every change that could end a wait notifies.
#pragma once

#include <fido.h>
#include <fido/credman.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace vksim {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<unsigned char>;
using Lock = std::unique_lock<std::mutex>;
using OptText = std::optional<std::string>;

constexpr int kMaxRetries = 8;
constexpr size_t kLogCapacity = 65536;

OptText textOrNone(const char* text);
const char* ptrOrNull(const OptText& text);

struct Credential {
    std::string rpId;
    OptText rpName;
    Bytes credId;
    Bytes userId;
    OptText userName;
    OptText displayName;
};

struct Key {
    std::string path;
    OptText product;
    OptText manufacturer;
    int vendorId = 0;
    int productId = 0;
    bool isFido2 = true;
    bool isWinHello = false;
    bool fido21 = true;
    bool supportsPin = true;
    bool supportsCredman = true;
    bool hasUvOption = false;
    bool uvOptionValue = false;
    bool bioEnroll = false;
    bool nodeInFakeSysfs = false;  // may be named like a hidraw node (vksim_key_config)
    uint64_t uvModality = 0;
    int minPinLength = 4;
    int maxPinLength = 63;
    int rkCapacity = 25;
    bool reportRkRemaining = true;
    int silentAssertStatus = 0;
    int emptyRpListStatus = FIDO_ERR_NO_CREDENTIALS;
    int resetWindowMs = 10000;
    int upTimeoutMs = 0;
    int upTimeoutStatus = FIDO_ERR_USER_ACTION_TIMEOUT;
    int autoTouchMs = -1;

    // The authenticator's own state.
    std::optional<std::string> pin;
    int retries = kMaxRetries;
    int consecutiveMismatches = 0;
    bool authBlocked = false;
    std::vector<Credential> credentials;
    uint32_t signCount = 0;
    // Positions in `credentials` by relying party, rebuilt on first use after a change
    // (every change that adds, removes or reorders credentials calls credentialsChanged()).
    void credentialsChanged() { ++credentialsVersion; }
    const std::vector<size_t>& credentialsOf(const std::string& rpId) {
        if (rpIndexVersion != credentialsVersion) {
            rpIndex.clear();
            for (size_t i = 0; i < credentials.size(); ++i) rpIndex[credentials[i].rpId].push_back(i);
            rpIndexVersion = credentialsVersion;
        }
        static const std::vector<size_t> none;
        auto it = rpIndex.find(rpId);
        return it == rpIndex.end() ? none : it->second;
    }

    // Power and presence.
    bool present = true;
    uint64_t epoch = 0;  // bumped on every unplug, so handles opened before stay dead
    Clock::time_point poweredUp;
    bool resetWindowExpired = false;

    // User presence.
    int latchedPresses = 0;
    std::vector<Clock::time_point> scheduledPresses;
    int waiting = 0;  // blocking calls waiting for a press right now
    int touchRequests = 0;

    bool hasPin() const { return pin.has_value(); }

private:
    uint64_t credentialsVersion = 0;
    uint64_t rpIndexVersion = UINT64_MAX;
    std::map<std::string, std::vector<size_t>> rpIndex;

public:
    void materializePresses(Clock::time_point now);
    std::optional<Clock::time_point> nextScheduledPress() const;
};

using KeyPtr = std::shared_ptr<Key>;

struct FailureRule {
    std::string function;
    OptText path;
    int status = 0;
    int remaining = 1;  // < 0: for ever
};

struct State {
    std::mutex mutex;
    std::condition_variable changed;

    std::vector<KeyPtr> keys;  // present and unplugged keys, in the order added
    std::set<const fido_dev*> devs;
    std::map<const fido_dev_info*, size_t> devInfoLists;
    std::map<std::string, int> live;
    int openDevices = 0;

    std::deque<std::string> log;
    std::map<std::string, int> counts;
    std::map<std::pair<std::string, std::string>, int> countsOn;
    std::vector<FailureRule> failures;
    bool demoChecked = false;

    KeyPtr findPresent(const std::string& path) const;
    KeyPtr findAny(const std::string& path) const;  // present first, then unplugged

    // Logs a call and answers an injected failure for it, if one is due.
    std::optional<int> enter(const char* function, const std::string* path, const std::string& detail);
    void noteLive(const char* kind, int delta);
};

// The process-wide state; the second copy of the library loaded into a process uses the first one's.
State& state();

// Installs the demo keys when the environment asks for them and nothing else is configured.
void installDemoKeysIfWanted(State& s);

}  // namespace vksim

// Definitions of libfido2's opaque types.
struct fido_dev {
    bool open = false;
    bool countedOpen = false;
    vksim::KeyPtr key;
    uint64_t epoch = 0;
    std::string path;
    int timeoutMs = -1;
    // Capabilities, read when the device was opened.
    bool fido2 = false;
    bool winHello = false;
    bool credman = false;
    bool pinSupported = false;
    bool pinSet = false;
    bool uv = false;
    // Pending user-presence work of this handle.
    bool opPending = false;  // a blocking call is waiting for a press
    bool cancelRequested = false;
    bool touchActive = false;  // touch request begun and not finished
    vksim::Clock::time_point touchStarted;
};

struct fido_dev_info {
    std::string path;
    vksim::OptText manufacturer;
    vksim::OptText product;
    int16_t vendor = 0;
    int16_t productId = 0;
};

struct fido_cbor_info {
    std::vector<std::string> versions;
    std::vector<char*> versionPtrs;
    std::vector<std::string> optionNames;
    std::vector<char*> optionNamePtrs;
    std::unique_ptr<bool[]> optionValues;
    size_t optionCount = 0;
    uint64_t maxPinLength = 0;
    uint64_t minPinLength = 0;
    int64_t rkRemaining = -1;
    uint64_t uvModality = 0;
};

struct fido_credman_metadata {
    uint64_t existing = 0;
    uint64_t remaining = 0;
};

struct fido_credman_rp {
    std::vector<std::pair<std::string, vksim::OptText>> entries;
};

struct fido_cred {
    vksim::Bytes id;
    vksim::Bytes userId;
    bool userSet = false;
    vksim::OptText userName;
    vksim::OptText displayName;
    vksim::OptText rpId;
    vksim::OptText rpName;
};

struct fido_credman_rk {
    std::vector<std::unique_ptr<fido_cred>> entries;
};

struct fido_assert {
    struct Statement {
        vksim::Bytes id;
        vksim::Bytes userId;
        vksim::Bytes sig;
        vksim::Bytes authData;
    };
    vksim::OptText rpId;
    vksim::Bytes clientDataHash;
    fido_opt_t up = FIDO_OPT_OMIT;
    std::vector<vksim::Bytes> allowList;
    std::vector<Statement> statements;
};
