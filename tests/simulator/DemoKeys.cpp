// Demo keys for running the application against the simulator (scripts/run --simulator).
#include <cstdlib>
#include <cstring>

#include "SimulatorState.h"

namespace vksim {

namespace {

// Used as each demo key's autoTouchMs, so waitForPress counts a demo key as pressed 1500 ms after
// a wait starts, without anyone pressing it.
constexpr int kDemoTouchMs = 1500;

// The ids come only from idSeed, so each demo credential gets different bytes that repeat from run
// to run. Seed 2 gives credId 62, 69, 76, … and userId 2, 3, …, 17. Larger values wrap modulo 256
// through the cast.
Credential demoCredential(const char* rpId, const char* rpName, unsigned char idSeed, const char* userName,
                          const char* displayName) {
    Credential c;
    c.rpId = rpId;
    c.rpName = textOrNone(rpName);
    for (int i = 0; i < 32; ++i) c.credId.push_back(static_cast<unsigned char>(idSeed * 31 + i * 7));
    for (int i = 0; i < 16; ++i) c.userId.push_back(static_cast<unsigned char>(idSeed + i));
    c.userName = textOrNone(userName);
    c.displayName = textOrNone(displayName);
    return c;
}

KeyPtr demoKey(const char* path, const char* product, const char* manufacturer, int vendorId, int productId) {
    auto key = std::make_shared<Key>();
    key->path = path;
    key->product = textOrNone(product);
    key->manufacturer = textOrNone(manufacturer);
    key->vendorId = vendorId;
    key->productId = productId;
    key->autoTouchMs = kDemoTouchMs;
    key->poweredUp = Clock::now();
    return key;
}

}  // namespace

// The work happens at most once per State, because demoChecked is set before the environment is
// read. It needs VEYRAKEY_SIMULATOR_DEMO to be exactly "1" and no keys yet, so keys that a test
// has already added are left alone. The caller must hold s.mutex.
void installDemoKeysIfWanted(State& s) {
    if (s.demoChecked) return;
    s.demoChecked = true;
    const char* demo = std::getenv("VEYRAKEY_SIMULATOR_DEMO");
    if (demo == nullptr || std::strcmp(demo, "1") != 0 || !s.keys.empty()) return;

    KeyPtr first = demoKey("sim://demo-key-1", "VeyraKey Demo", "Corvalith", 0x3A7D, 0x0201);
    first->credentials.push_back(
        demoCredential("example.com", "Example", 1, "alice@example.com", "Alice Example"));
    first->credentials.push_back(demoCredential("login.example.org", "Example Login", 2, "alice", "Alice"));
    first->credentials.push_back(
        demoCredential("login.example.org", "Example Login", 3, "alice.work", nullptr));

    // The second key's PIN is a setting of the demo, never a built-in secret of the product.
    const char* pin = std::getenv("VEYRAKEY_SIMULATOR_DEMO_PIN");
    KeyPtr second = demoKey("sim://demo-key-2", "Demo Security Key", "Example Devices", 0x9A11, 0x8001);
    // A PIN from the environment shorter than four bytes is replaced by the built-in demo value.
    second->pin = std::string(pin != nullptr && std::strlen(pin) >= 4 ? pin : "246810");
    second->minPinLength = 6;
    second->hasUvOption = true;
    second->uvOptionValue = false;
    second->credentials.push_back(
        demoCredential("accounts.example.net", "Example Accounts", 4, "bob@example.net", "Bob Builder"));
    second->credentials.push_back(demoCredential("accounts.example.net", "Example Accounts", 5,
                                                 "bob.admin@example.net", "Bob (admin)"));
    second->credentials.push_back(demoCredential("shop.example.com", nullptr, 6, "bob", "Bob"));

    // Both credential lists are complete before credentialsChanged runs and before either key
    // appears in s.keys.
    first->credentialsChanged();
    second->credentialsChanged();
    s.keys.push_back(first);
    s.keys.push_back(second);
}

namespace {
// Runs when the simulator library is loaded, before main. It takes the state mutex itself because
// installDemoKeysIfWanted expects the caller to hold it.
__attribute__((constructor)) void installDemoKeysAtLoad() {
    State& s = state();
    Lock lock(s.mutex);
    installDemoKeysIfWanted(s);
}
}  // namespace

}  // namespace vksim
