// Fixture for native-layer tests over the simulated authenticator: loads it, starts every test
// with no keys, no injected failures and no cool-down, and checks afterwards that every libfido2
// object was freed, every device closed and the session gate released.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "SimulatorControl.h"
#include "native/CooldownClock.h"
#include "native/NativeLibraryLoader.h"
#include "native/SecurePin.h"
#include "native/SessionGate.h"

namespace VeyraKeyManager::Tests {

// Base for native tests over the simulator. Each test starts from an empty simulator and default
// cool-downs, and leaks of libfido2 objects, open devices or the gate are reported when it ends.
class NativeSimulatorTest : public testing::Test {
protected:
    // Runs once per suite. Initialize returns 0 again when the library is already loaded, so
    // several suites can share one process.
    static void SetUpTestSuite() {
        ASSERT_EQ(Native::NativeLibraryLoader::Initialize(VEYRAKEY_SIM_DIR, false), 0);
    }

    // Cool-downs are reset to their defaults here. A subclass that wants other durations must set
    // them after calling this SetUp.
    void SetUp() override {
        vksim_reset_all();
        vksim_clear_failures();
        vksim_clear_call_log();
        Native::CooldownClock::SetDurationsForTesting(Native::CooldownClock::DefaultFailureCooldownMs,
                                                      Native::CooldownClock::DefaultTouchCooldownMs);
        Native::CooldownClock::ClearForTesting();
    }

    // The leak checks run before vksim_reset_all, which would otherwise clear the evidence.
    void TearDown() override {
        EXPECT_EQ(vksim_live_objects(), 0) << "every libfido2 object is freed";
        EXPECT_EQ(vksim_open_devices(), 0) << "every device is closed";
        EXPECT_FALSE(Native::SessionGate::Shared().IsHeld()) << "the session gate is released";
        vksim_reset_all();
    }

public:
    // Adds a key at path with the simulator's defaults, changed by customise.
    static void AddKey(const std::string& path,
                       const std::function<void(vksim_key_config&)>& customise = {}) {
        // customise may be empty, which keeps the simulator's defaults. A failed add ends only
        // this helper and records a fatal failure, but the calling test continues.
        vksim_key_config config;
        vksim_key_config_init(&config, path.c_str());
        if (customise) customise(config);
        ASSERT_EQ(vksim_add_key(&config), 0) << path;
    }

    // The pointers passed refer to the caller's strings and vectors and are used only during this
    // call. An empty userId is passed as a null pointer with length 0, and rpName, userName and
    // displayName may be null.
    static void AddCredential(const std::string& path, const std::string& rpId, const char* rpName,
                              const std::vector<uint8_t>& credId, const std::vector<uint8_t>& userId,
                              const char* userName, const char* displayName) {
        vksim_credential credential{};
        credential.rp_id = rpId.c_str();
        credential.rp_name = rpName;
        credential.cred_id = credId.data();
        credential.cred_id_len = credId.size();
        credential.user_id = userId.empty() ? nullptr : userId.data();
        credential.user_id_len = userId.size();
        credential.user_name = userName;
        credential.display_name = displayName;
        ASSERT_EQ(vksim_add_credential(path.c_str(), &credential), 0);
    }

    // Builds a SecurePin from the UTF-8 bytes of text. The caller's std::string still holds the
    // same text.
    static Native::Security::SecurePin Pin(const std::string& text) {
        return Native::Security::SecurePin::FromUtf8Bytes(
            std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    }

    // The first call, with no buffer, gives the length. The buffer is one byte longer than that
    // for the final byte written, which resize then drops. Splitting on '\n' skips empty lines, so
    // "a\n\nb" gives {"a", "b"}.
    static std::vector<std::string> CallLog() {
        std::string buffer(vksim_call_log(nullptr, 0) + 1, '\0');
        vksim_call_log(buffer.data(), buffer.size());
        buffer.resize(buffer.size() - 1);
        std::vector<std::string> lines;
        size_t start = 0;
        while (start < buffer.size()) {
            size_t end = buffer.find('\n', start);
            if (end == std::string::npos) end = buffer.size();
            if (end > start) lines.push_back(buffer.substr(start, end - start));
            start = end + 1;
        }
        return lines;
    }

    // Matches a line that is the name alone or the name followed by a space, so a longer function
    // name that begins with this one is not counted.
    static std::vector<std::string> CallsOf(const std::string& function) {
        std::vector<std::string> matching;
        for (const std::string& line : CallLog())
            if (line.rfind(function + " ", 0) == 0 || line == function) matching.push_back(line);
        return matching;
    }

    // Polls a condition every few milliseconds, up to a generous limit.
    static bool Eventually(const std::function<bool()>& condition,
                           std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) {
        // Checks every 5 ms until the limit. One last check after the deadline counts a condition
        // that turned true just as time ran out.
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (condition()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return condition();
    }
};

}  // namespace VeyraKeyManager::Tests
