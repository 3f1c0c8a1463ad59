// The simulated authenticator against the real road: each scenario sets up the same key state
// once in the simulator (the fake libfido2.so.1, driven through its vksim_ control functions)
// and once as a virtual key under Debian's libfido2, runs the same exported calls on both and
// compares the answers record by record.
//
// The core loads one libfido2 per process, so every road runs in a child process of its own:
// this program starts itself with "--child <road> <scenario>", the child initialises the core
// with its road's libfido2 folder and writes one line per call, and the test compares the two.
// Only what differs by nature is normalised: the device path (the real road's is a hidraw node
// with an attachment suffix "@BUS:VID:PID.INST", the simulator's a name of its own), and the USB
// port path and serial number of device rows (the simulator's keys have no USB device).
#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "SimulatorControl.h"
#include "VeyraKeyManagerCore.h"
#include "VirtualKeyTestSupport.h"
#include "fido.h"

extern char** environ;

namespace {

using namespace VeyraKeyManager::VirtualKeys;
using Bytes = std::vector<std::uint8_t>;

// --- key setup: one description, one implementation per road ---

struct CredentialSetup {
    std::string rpId;
    std::optional<std::string> rpName;
    Bytes userId;
    std::optional<std::string> userName;
    std::optional<std::string> displayName;
    Bytes credentialId;
};

struct KeySetup {
    KeyProfile profile = KeyProfile::Ctap21;
    std::string pin;  // empty: no PIN
    int retries = 8;
    std::vector<CredentialSetup> credentials;
    int residentCapacity = 25;
    std::optional<int> autoTouchMs;  // every wait for a touch is touched this long after it starts
    std::string manufacturer = "Corvalith";
    std::string product = "VeyraKey Virtual";
    std::uint16_t vendorId = 0x3A7D;
    std::uint16_t productId = 0x0201;
    bool heldElsewhere = false;       // another holder has the device open
    bool goneBeforeTheCalls = false;  // pulled out after the manifest that gives its path
};

constexpr const char* kPin = "fake-pin-1234";
constexpr const char* kOtherPin = "fake-pin-5678";
constexpr const char* kWrongPin = "fake-wrong-00";

// The Kestu marker credential: its relying party and a 32-byte user id.
const CredentialSetup kKestuMarker{
    "kestu-marker.corvalith.com",       "Kestu", Bytes(32, 0x4B), "kestu", std::nullopt,
    Bytes{0x4B, 0x45, 0x53, 0x54, 0x55}};

std::vector<CredentialSetup> ThreeCredentials() {
    return {
        {"example.com", "Example", {1, 2, 3}, "alice", "Alice", {0xA1, 0x1C, 0xE0, 0x01}},
        {"example.com", "Example", {4}, "bob", std::nullopt, {0xB0, 0xB0, 0x02}},
        {"other.org", std::nullopt, {5}, std::nullopt, "Carol", {0xCA, 0x20, 0x11, 0x03}},
    };
}

// One road: sets the key up, and holds it while the scenario runs.
class Road {
public:
    virtual ~Road() = default;
    virtual const char* Fido2Dir() const = 0;
    // Plugs the key described; false when that failed.
    virtual bool Plug(const KeySetup& setup) = 0;
    virtual void Unplug() = 0;
    // Pulls the key out as soon as a call waits for its touch (at most 20 s from now).
    virtual void UnplugWhenItWaitsForATouch() = 0;
};

// The road of the running child, for the steps that pull its key out.
Road* g_road = nullptr;

// The simulator's key: a name no device node has, so that the machine's own hidraw devices stay
// out of the simulator's road.
constexpr const char* kSimulatedKeyPath = "sim://road-comparison-key";

// The simulator, reached through the library the core loads from its folder.
class FakeRoad : public Road {
public:
    const char* Fido2Dir() const override { return VEYRAKEY_SIM_DIR; }

    bool Plug(const KeySetup& setup) override {
        handle_ = dlopen(VEYRAKEY_SIM_DIR "/" VEYRAKEY_FIDO2_LIBRARY_FILE_NAME, RTLD_NOW | RTLD_LOCAL);
        if (handle_ == nullptr) return false;
        auto configInit = Symbol<decltype(&vksim_key_config_init)>("vksim_key_config_init");
        auto addKey = Symbol<decltype(&vksim_add_key)>("vksim_add_key");
        auto setRetries = Symbol<decltype(&vksim_set_retries)>("vksim_set_retries");
        auto addCredential = Symbol<decltype(&vksim_add_credential)>("vksim_add_credential");
        if (!configInit || !addKey || !setRetries || !addCredential) return false;

        const char* path = kSimulatedKeyPath;
        vksim_key_config config;
        configInit(&config, path);
        const bool fido2 = setup.profile != KeyProfile::U2fOnly;
        const bool ctap21 =
            fido2 && setup.profile != KeyProfile::Ctap20 && setup.profile != KeyProfile::Ctap20WithoutPin;
        config.product = setup.product.c_str();
        config.manufacturer = setup.manufacturer.c_str();
        config.vendor_id = setup.vendorId;
        config.product_id = setup.productId;
        config.is_fido2 = fido2;
        config.fido_2_1 = ctap21;
        config.supports_pin = fido2 && setup.profile != KeyProfile::Ctap20WithoutPin;
        config.supports_credman = ctap21;
        config.has_uv_option = setup.profile == KeyProfile::BuiltInUv;
        config.uv_option_value = config.has_uv_option;
        config.pin = setup.pin.c_str();
        config.rk_capacity = setup.residentCapacity;
        config.report_rk_remaining = ctap21;
        config.auto_touch_ms = setup.autoTouchMs.value_or(-1);
        if (addKey(&config) != 0) return false;
        if (setRetries(path, setup.retries) != 0) return false;

        std::vector<CredentialSetup> credentials = setup.credentials;
        if (setup.profile == KeyProfile::Kestu) credentials.insert(credentials.begin(), kKestuMarker);
        for (const CredentialSetup& c : credentials) {
            vksim_credential credential{};
            credential.rp_id = c.rpId.c_str();
            credential.rp_name = c.rpName ? c.rpName->c_str() : nullptr;
            credential.cred_id = c.credentialId.data();
            credential.cred_id_len = c.credentialId.size();
            credential.user_id = c.userId.data();
            credential.user_id_len = c.userId.size();
            credential.user_name = c.userName ? c.userName->c_str() : nullptr;
            credential.display_name = c.displayName ? c.displayName->c_str() : nullptr;
            if (addCredential(path, &credential) != 0) return false;
        }
        if (setup.heldElsewhere) {
            // Another handle holds the device node.
            auto devNew = Symbol<decltype(&fido_dev_new)>("fido_dev_new");
            auto devOpen = Symbol<decltype(&fido_dev_open)>("fido_dev_open");
            if (!devNew || !devOpen) return false;
            holder_ = devNew();
            if (holder_ == nullptr || devOpen(holder_, path) != FIDO_OK) return false;
        }
        return true;
    }

    void Unplug() override {
        if (auto unplug = Symbol<decltype(&vksim_unplug)>("vksim_unplug")) unplug(kSimulatedKeyPath);
    }

    void UnplugWhenItWaitsForATouch() override {
        if (auto wait = Symbol<decltype(&vksim_wait_for_touch_request)>("vksim_wait_for_touch_request"))
            wait(kSimulatedKeyPath, 20000);
        Unplug();
    }

private:
    template <typename F>
    F Symbol(const char* name) {
        return reinterpret_cast<F>(dlsym(handle_, name));
    }

    void* handle_ = nullptr;
    fido_dev_t* holder_ = nullptr;
};

// A virtual key on an emulated hidraw node under Debian's libfido2.
class RealRoad : public Road {
public:
    ~RealRoad() override {
        if (holderFd_ >= 0) close(holderFd_);
    }
    const char* Fido2Dir() const override { return VEYRAKEY_REAL_FIDO2_DIR; }

    bool Plug(const KeySetup& setup) override {
        key_ = std::make_shared<VirtualKey>(KeyOptions{.profile = setup.profile,
                                                       .manufacturer = setup.manufacturer,
                                                       .product = setup.product,
                                                       .vendorId = setup.vendorId,
                                                       .productId = setup.productId,
                                                       .residentCapacity = setup.residentCapacity});
        if (!setup.pin.empty()) key_->SetPin(setup.pin);
        key_->SetPinRetries(setup.retries);
        for (const CredentialSetup& c : setup.credentials) {
            key_->AddCredential({.rpId = c.rpId,
                                 .rpName = c.rpName,
                                 .userId = c.userId,
                                 .userName = c.userName,
                                 .displayName = c.displayName,
                                 .credentialId = c.credentialId});
        }
        if (setup.autoTouchMs) key_->SetAutoTouch(std::chrono::milliseconds(*setup.autoTouchMs));
        const Attachment at = bed_.Plug(key_);
        if (setup.heldElsewhere) {
            // Holds the node's lock as another program using the key would.
            holderFd_ = open(at.devNode.c_str(), O_RDWR);
            if (holderFd_ < 0 || flock(holderFd_, LOCK_EX | LOCK_NB) != 0) return false;
        }
        return true;
    }

    void Unplug() override { bed_.Unplug(0); }

    void UnplugWhenItWaitsForATouch() override {
        key_->WaitForTouchRequest(std::chrono::seconds(20));
        Unplug();
    }

private:
    HidrawTestbed bed_;
    std::shared_ptr<VirtualKey> key_;
    int holderFd_ = -1;
};

// --- scenarios: a key setup and a sequence of exported calls ---

// The record an answer is read into for the comparison.
enum class Answer { Bridge, Overview, Credentials, Devices };

struct Step {
    std::string label;
    std::function<std::string(const std::string& path)> call;
    Answer answer = Answer::Bridge;
};

struct Scenario {
    std::string name;
    KeySetup setup;
    std::vector<Step> steps;
};

std::string WithPin(const char* pin, const std::function<char*(char*)>& call) {
    if (pin == nullptr) return TakeAnswer(call(nullptr));
    PinBuffer buffer(pin);
    return TakeAnswer(call(buffer.get()));
}

Step Manifest() {
    return {"manifest", [](const std::string&) { return TakeAnswer(veyrakey_core_enumerate_manifest()); },
            Answer::Devices};
}
Step Devices() {
    return {"devices", [](const std::string&) { return TakeAnswer(veyrakey_core_enumerate_devices()); },
            Answer::Devices};
}
Step Retries() {
    return {"retries",
            [](const std::string& path) { return TakeAnswer(veyrakey_core_get_retry_count(path.c_str())); }};
}
Step SetPin(std::string label, std::string pin) {
    return {"set-pin " + label, [pin](const std::string& path) {
                return WithPin(pin.c_str(), [&](char* p) { return veyrakey_core_set_pin(path.c_str(), p); });
            }};
}
Step ChangePin(std::string label, std::string current, std::string next) {
    return {
        "change-pin " + label, [current, next](const std::string& path) {
            PinBuffer currentBuffer(current), nextBuffer(next);
            return TakeAnswer(veyrakey_core_change_pin(path.c_str(), currentBuffer.get(), nextBuffer.get()));
        }};
}
Step Overview(std::string label, const char* pin) {
    return {"overview " + label,
            [pin](const std::string& path) {
                return WithPin(
                    pin, [&](char* p) { return veyrakey_core_get_credential_overview(path.c_str(), p); });
            },
            Answer::Overview};
}
Step Credentials(std::string rpId, const char* pin) {
    return {"credentials " + rpId,
            [rpId, pin](const std::string& path) {
                return WithPin(pin, [&](char* p) {
                    return veyrakey_core_get_credentials(path.c_str(), rpId.c_str(), p);
                });
            },
            Answer::Credentials};
}
Step AllCredentials(std::string rpIds, const char* pin) {
    return {"all-credentials",
            [rpIds, pin](const std::string& path) {
                return WithPin(pin, [&](char* p) {
                    return veyrakey_core_get_all_credentials(path.c_str(), rpIds.c_str(), p);
                });
            },
            Answer::Credentials};
}
Step Rename(const CredentialSetup& c, std::string newName) {
    return {"rename " + Hex(c.credentialId), [c, newName](const std::string& path) {
                return WithPin(kPin, [&](char* p) {
                    return veyrakey_core_rename_credential(
                        path.c_str(), Hex(c.credentialId).c_str(), Hex(c.userId).c_str(),
                        c.userName ? c.userName->c_str() : nullptr, newName.c_str(), p);
                });
            }};
}
Step Delete(const CredentialSetup& c) {
    return {"delete " + Hex(c.credentialId), [c](const std::string& path) {
                return WithPin(kPin, [&](char* p) {
                    return veyrakey_core_delete_credential(path.c_str(), Hex(c.credentialId).c_str(), p);
                });
            }};
}
Step VerifyTouch(int timeoutMs) {
    return {"verify-touch " + std::to_string(timeoutMs), [timeoutMs](const std::string& path) {
                return TakeAnswer(veyrakey_core_verify_touch(path.c_str(), timeoutMs));
            }};
}
// A call during which the key is pulled out, once it waits for a touch.
Step PulledOutDuring(Step step) {
    return {step.label + " pulled out", [call = step.call](const std::string& path) {
                std::thread pullOut([] { g_road->UnplugWhenItWaitsForATouch(); });
                std::string answer = call(path);
                pullOut.join();
                return answer;
            }};
}
Step Reset() {
    return {"reset", [](const std::string& path) {
                return TakeAnswer(veyrakey_core_reset_double_touch(path.c_str()));
            }};
}

std::vector<Scenario> Scenarios() {
    const std::vector<CredentialSetup> three = ThreeCredentials();
    const std::string pin64(64, '7'), pin255(255, '7'), pin256(256, '7');
    std::vector<Scenario> all;
    all.push_back(
        {"FreshCtap21Key", {}, {Manifest(), Devices(), Retries(), Overview("without PIN", nullptr)}});
    all.push_back({"Ctap21KeyWithPin", {.pin = kPin}, {Manifest(), Devices(), Retries()}});
    // A FIDO2 key without PIN support refuses the PIN commands as unknown.
    all.push_back({"Ctap20KeyWithoutPinSupport",
                   {.profile = KeyProfile::Ctap20WithoutPin},
                   {Manifest(), Devices(), Retries(), SetPin("first", kPin), Retries(),
                    Overview("without PIN", nullptr)}});
    all.push_back({"Ctap20Key",
                   {.profile = KeyProfile::Ctap20, .pin = kPin},
                   {Manifest(), Devices(), Retries(), Overview("with PIN", kPin)}});
    all.push_back({"U2fOnlyKey",
                   {.profile = KeyProfile::U2fOnly},
                   {Manifest(), Devices(), Retries(), Overview("without PIN", nullptr), SetPin("first", kPin),
                    VerifyTouch(700), Reset()}});
    all.push_back({"SetFirstPin",
                   {},
                   {SetPin("too short", "123"), SetPin("first", kPin), Retries(), Devices(),
                    SetPin("again", kOtherPin)}});
    all.push_back({"ChangePin",
                   {.pin = kPin},
                   {ChangePin("to a short one", kPin, "12"), ChangePin("right", kPin, kOtherPin), Retries(),
                    ChangePin("with the old PIN", kPin, kOtherPin), Retries()}});
    all.push_back(
        {"WrongPinsCountDownThenBlockAuth",
         {.pin = kPin},
         {ChangePin("wrong 1", kWrongPin, kOtherPin), Retries(), ChangePin("wrong 2", kWrongPin, kOtherPin),
          Retries(), ChangePin("wrong 3", kWrongPin, kOtherPin), Retries(),
          ChangePin("right after three wrong", kPin, kOtherPin)}});
    all.push_back({"PinBlockedAtZero",
                   {.pin = kPin, .retries = 0},
                   {Retries(), ChangePin("right", kPin, kOtherPin), Overview("with PIN", kPin)}});
    all.push_back({"LongFirstPins",
                   {},
                   {SetPin("of 64 bytes", pin64), SetPin("of 255 bytes", pin255),
                    SetPin("of 256 bytes", pin256), Devices()}});
    all.push_back({"LongNewPinWithAWrongCurrentPin",
                   {.pin = kPin},
                   {ChangePin("wrong current, 64-byte new", kWrongPin, pin64), Retries(),
                    ChangePin("right current, 64-byte new", kPin, pin64), Retries()}});
    all.push_back({"OverviewOfAnEmptyKey",
                   {.pin = kPin},
                   {Overview("with PIN", kPin), Credentials("example.com", kPin),
                    AllCredentials("example.com\nother.org", kPin)}});
    all.push_back(
        {"OverviewAndListsOfAFullKey",
         {.pin = kPin, .credentials = three, .residentCapacity = 10},
         {Overview("with PIN", kPin), Credentials("example.com", kPin), Credentials("other.org", kPin),
          Credentials("nobody.net", kPin), AllCredentials("other.org\nexample.com", kPin),
          AllCredentials("example.com\nnobody.net", kPin), Overview("without PIN", nullptr),
          Overview("with a wrong PIN", kWrongPin), Retries()}});
    all.push_back(
        {"RenameAndDelete",
         {.pin = kPin, .credentials = three, .residentCapacity = 10},
         {Rename(three[0], "Alice at work"), Rename(three[1], "Bob"), Credentials("example.com", kPin),
          Delete(three[1]), Overview("after one delete", kPin), Delete(three[1]), Delete(three[2]),
          Overview("after two deletes", kPin), Delete(three[0]), Overview("after all deletes", kPin)}});
    all.push_back({"TouchGiven", {.autoTouchMs = 300}, {VerifyTouch(10000)}});
    all.push_back({"TouchTimesOut", {.pin = kPin}, {VerifyTouch(700), Retries()}});
    all.push_back({"KestuKeyRefused",
                   {.profile = KeyProfile::Kestu, .pin = kPin},
                   {Manifest(), Devices(), VerifyTouch(700), Retries(), Overview("with PIN", kPin)}});
    all.push_back({"ResetWithinTheWindow",
                   {.pin = kPin, .credentials = three, .autoTouchMs = 200},
                   {Reset(), Retries(), Devices(), Overview("without PIN", nullptr)}});
    all.push_back({"BuiltInUvWithoutPin",
                   {.profile = KeyProfile::BuiltInUv, .credentials = three, .autoTouchMs = 200},
                   {Devices(), Overview("without PIN", nullptr), Credentials("example.com", nullptr)}});
    // Calls on a held key are answered on the real road by the core's own lock check of the
    // hidraw node, before libfido2 is asked; the simulator's keys have no node to lock, so only
    // the listings compare (VirtualKeyRealRoadFaultsTest covers the calls).
    all.push_back({"KeyHeldElsewhere", {.heldElsewhere = true}, {Manifest(), Devices()}});
    // A key pulled out while the touch wait waits for it: libfido2 reads the key that left as "not
    // touched yet"; the answer is a lost key, not a touch that did not come.
    all.push_back({"KeyPulledOutDuringATouchWait",
                   {.pin = kPin},
                   {PulledOutDuring(VerifyTouch(10000)), Retries(), Manifest()}});
    all.push_back({"KeyPulledOutDuringAReset", {.pin = kPin}, {PulledOutDuring(Reset()), Retries()}});
    // A key pulled out after the listing that named it: libfido2 cannot open its node.
    all.push_back({"KeyGoneBeforeTheCalls",
                   {.pin = kPin, .credentials = three, .goneBeforeTheCalls = true},
                   {Retries(), ChangePin("gone", kPin, kOtherPin), Overview("gone", kPin), Delete(three[0]),
                    VerifyTouch(700), Reset(), Manifest()}});
    return all;
}

const Scenario* FindScenario(const std::vector<Scenario>& all, const std::string& name) {
    for (const Scenario& s : all)
        if (s.name == name) return &s;
    return nullptr;
}

// --- the child: one road, one scenario ---

int RunRoad(const std::string& roadName, const std::string& scenarioName) {
    const std::vector<Scenario> all = Scenarios();
    const Scenario* scenario = FindScenario(all, scenarioName);
    if (scenario == nullptr) return 3;
    std::unique_ptr<Road> road;
    if (roadName == "fake") road = std::make_unique<FakeRoad>();
    if (roadName == "real") road = std::make_unique<RealRoad>();
    if (!road) return 3;
    if (!road->Plug(scenario->setup)) {
        std::fprintf(stderr, "road %s: the key setup failed\n", roadName.c_str());
        return 4;
    }
    if (veyrakey_core_initialize(road->Fido2Dir()) != 0) return 5;
    const DeviceRows manifest = TakeRecord<DeviceRows>(veyrakey_core_enumerate_manifest());
    if (manifest.empty()) return 6;
    if (scenario->setup.goneBeforeTheCalls) road->Unplug();
    g_road = road.get();
    for (const Step& step : scenario->steps) {
        const std::string answer = step.call(manifest.front().Path);
        std::printf("%s\t%s\n", step.label.c_str(), answer.c_str());
        std::fflush(stdout);
    }
    // Unplugs the key (and removes its emulation); the core may still wait on a busy key in
    // the background, so the child ends without waiting for it.
    road.reset();
    std::fflush(nullptr);
    _exit(0);
}

// --- the parent: both roads, compared ---

struct RoadRun {
    pid_t pid = -1;
    int out = -1;
    std::string text;
    int status = -1;
};

RoadRun StartRoad(const std::string& road, const std::string& scenario) {
    RoadRun run;
    int fds[2];
    if (pipe(fds) != 0) return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    std::string self = "/proc/self/exe";
    std::vector<std::string> args{"RoadComparisonTest", "--child", road, scenario};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&run.pid, self.c_str(), &actions, nullptr, argv.data(), environ) != 0) run.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    run.out = fds[0];
    return run;
}

void Finish(RoadRun& run) {
    char buffer[4096];
    ssize_t n;
    while ((n = read(run.out, buffer, sizeof buffer)) > 0)
        run.text.append(buffer, static_cast<std::size_t>(n));
    close(run.out);
    if (run.pid > 0) waitpid(run.pid, &run.status, 0);
}

std::vector<std::pair<std::string, std::string>> Lines(const std::string& text) {
    static const std::regex devicePath(
        R"(/dev/hidraw[0-9]+(@[0-9A-Fa-f]{4}:[0-9A-Fa-f]{4}:[0-9A-Fa-f]{4}\.[0-9A-Fa-f]+)?|sim://road-comparison-key)");
    // The writer escapes every quotation mark inside a text (\u0022).
    static const std::regex usbDevice(R"re("(PortPath|SerialNumber)":"[^"]*")re");
    std::vector<std::pair<std::string, std::string>> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        const std::size_t tab = line.find('\t');
        if (tab == std::string::npos) continue;
        const std::string answer = std::regex_replace(line.substr(tab + 1), devicePath, "<path>");
        lines.emplace_back(line.substr(0, tab), std::regex_replace(answer, usbDevice, "\"$1\":\"\""));
    }
    return lines;
}

// Both answers of a step read as the record they are (device paths already normalised).
template <class Record>
void ExpectSameRecord(const std::string& fake, const std::string& real, const std::string& step) {
    EXPECT_EQ(ReadAnswer<Record>(fake), ReadAnswer<Record>(real))
        << step << " (left: simulator, right: real road)";
}

void ExpectSameAnswer(Answer kind, const std::string& fake, const std::string& real,
                      const std::string& step) {
    switch (kind) {
        case Answer::Bridge:
            return ExpectSameRecord<BridgeResult>(fake, real, step);
        case Answer::Overview:
            return ExpectSameRecord<CredentialOverviewResult>(fake, real, step);
        case Answer::Credentials:
            return ExpectSameRecord<CredentialsResult>(fake, real, step);
        case Answer::Devices:
            return ExpectSameRecord<DeviceRows>(fake, real, step);
    }
}

class RoadComparisonTest : public ::testing::TestWithParam<std::string> {};

TEST_P(RoadComparisonTest, TheSimulatorAnswersAsTheRealRoad) {
    RoadRun fake = StartRoad("fake", GetParam());
    RoadRun real = StartRoad("real", GetParam());
    ASSERT_GT(fake.pid, 0);
    ASSERT_GT(real.pid, 0);
    Finish(fake);
    Finish(real);
    ASSERT_TRUE(WIFEXITED(fake.status) && WEXITSTATUS(fake.status) == 0) << "fake road ended " << fake.status;
    ASSERT_TRUE(WIFEXITED(real.status) && WEXITSTATUS(real.status) == 0) << "real road ended " << real.status;

    const auto fakeLines = Lines(fake.text), realLines = Lines(real.text);
    const std::vector<Scenario> all = Scenarios();
    const Scenario* scenario = FindScenario(all, GetParam());
    ASSERT_NE(scenario, nullptr);
    ASSERT_EQ(realLines.size(), scenario->steps.size()) << real.text;
    ASSERT_EQ(fakeLines.size(), scenario->steps.size()) << fake.text;
    for (std::size_t i = 0; i < realLines.size(); ++i) {
        ExpectSameAnswer(scenario->steps[i].answer, fakeLines[i].second, realLines[i].second,
                         "step " + std::to_string(i + 1) + ": " + realLines[i].first);
    }
}

std::vector<std::string> ScenarioNames() {
    std::vector<std::string> names;
    for (const Scenario& s : Scenarios()) names.push_back(s.name);
    return names;
}

INSTANTIATE_TEST_SUITE_P(Scenarios, RoadComparisonTest, ::testing::ValuesIn(ScenarioNames()),
                         [](const auto& p) { return p.param; });

}  // namespace

extern "C" int veyrakey_virtualkey_child_main(int argc, char** argv) {
    if (argc != 4) return 2;
    return RunRoad(argv[2], argv[3]);
}
