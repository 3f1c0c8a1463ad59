// Starts a program (the application) over demo virtual keys, for `scripts/run --simulator`.
//
//   umockdev-wrapper virtualkey-launcher PROGRAM [ARGS...]   keys + PROGRAM as a child process
//   umockdev-wrapper virtualkey-launcher --check             exits 0 when keys can be emulated here
//
// The child inherits the umockdev environment (LD_PRELOAD, UMOCKDEV_DIR), so the libfido2 it
// loads finds the keys. Key 1 ("VeyraKey Demo") has a PIN (VEYRAKEY_SIMULATOR_DEMO_PIN, default
// the demo's own) and a few credentials; key 2 ("Demo Security Key") is fresh; key 3 ("Demo U2F
// Key") speaks only U2F, so it has no PIN and no passkeys to manage, and is unplugged until
// `plug 3`. Each touches itself 1.5 s after a wait for presence starts; commands typed on this
// terminal press, unplug and replug them, and make them serve another program or hang (`help`).
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "HidrawTestbed.h"

extern char** environ;

namespace {

using namespace VeyraKeyManager::VirtualKeys;
using namespace std::chrono_literals;

constexpr auto kAutoTouch = 1500ms;
constexpr int kKeyCount = 3;
// The demo key's own PIN, a fake one that this launcher sets; never a user's.
constexpr const char* kDefaultDemoPin = "246810";
pid_t childPid = -1;
// Held while a typed command runs; the keys go only once none runs.
std::mutex commandMutex;
bool stopping = false;

void Forward(int signal) {
    if (childPid > 0) kill(childPid, signal);
}

std::vector<std::uint8_t> Id(std::uint8_t seed, std::size_t length) {
    std::vector<std::uint8_t> id(length);
    for (std::size_t i = 0; i < length; ++i) id[i] = static_cast<std::uint8_t>(seed * 31 + i * 7);
    return id;
}

// The PIN the demo key gets: VEYRAKEY_SIMULATOR_DEMO_PIN when it has 6 characters or more, else
// the demo's default.
const char* DemoPinFromEnvironment() {
    const char* pin = std::getenv("VEYRAKEY_SIMULATOR_DEMO_PIN");
    return pin != nullptr && std::strlen(pin) >= 6 ? pin : nullptr;
}

// A demo key: it touches itself 1.5 s into every wait for a touch.
std::shared_ptr<VirtualKey> DemoKey(KeyOptions options) {
    auto key = std::make_shared<VirtualKey>(std::move(options));
    key->SetAutoTouch(kAutoTouch);
    return key;
}

std::shared_ptr<VirtualKey> DemoKeyWithPin() {
    auto key = DemoKey({.manufacturer = "Corvalith",
                        .product = "VeyraKey Demo",
                        .vendorId = 0x3A7D,
                        .productId = 0x0201,
                        .serial = "VK-DEMO-1",
                        .minPinLength = 6});
    // The demo's PIN is a setting of the demo, never a built-in secret of the product.
    const char* pin = DemoPinFromEnvironment();
    key->SetPin(pin != nullptr ? pin : kDefaultDemoPin);
    key->AddCredential({.rpId = "example.com",
                        .rpName = "Example",
                        .userId = Id(1, 16),
                        .userName = "alice@example.com",
                        .displayName = "Alice Example"});
    key->AddCredential({.rpId = "login.example.org",
                        .rpName = "Example Login",
                        .userId = Id(2, 16),
                        .userName = "alice",
                        .displayName = "Alice"});
    key->AddCredential({.rpId = "login.example.org",
                        .rpName = "Example Login",
                        .userId = Id(3, 16),
                        .userName = "alice.work"});
    return key;
}

// Fresh, and a key of the older kind that speaks only U2F (no CTAP2): without PIN support and
// passkey management.
std::vector<std::shared_ptr<VirtualKey>> OtherDemoKeys() {
    return {DemoKey({.manufacturer = "Example Devices",
                     .product = "Demo Security Key",
                     .vendorId = 0x9A11,
                     .productId = 0x8001,
                     .serial = "VK-DEMO-2"}),
            DemoKey({.profile = KeyProfile::U2fOnly,
                     .manufacturer = "Example Devices",
                     .product = "Demo U2F Key",
                     .vendorId = 0x9A11,
                     .productId = 0x8002,
                     .serial = "VK-DEMO-3"})};
}

// What the launcher knows of each key beyond the key itself: the states typed on the terminal.
struct KeyState {
    std::shared_ptr<VirtualKey> key;
    bool busy = false;  // serving another program's request
    bool hung = false;  // answering nothing
};

void PrintHelp() {
    std::cout << "commands: touch N | auto N on|off | busy N on|off | hang N on|off | plug N | unplug N | "
                 "replug N | status | help | quit   (N = 1, 2 or 3)\n"
                 "  busy N on|off: key N serves another program's request (as a browser does) and answers "
                 "every other program \"busy\", or no longer\n"
                 "  hang N on|off: key N answers nothing, or answers again; both stay through unplug and "
                 "replug\n"
                 "  key 3 speaks only U2F (no PIN support, no passkeys to manage); it is unplugged until "
                 "\"plug 3\"\n"
              << std::flush;
}

void PrintStatus(HidrawTestbed& bed, const std::vector<KeyState>& keys) {
    for (int node = 0; node < kKeyCount; ++node) {
        const auto at = bed.AttachmentAt(node);
        const auto key = bed.KeyAt(node);
        std::cout << "key " << node + 1 << ": ";
        if (!at || !key) {
            std::cout << "unplugged\n";
            continue;
        }
        const KeyCounters c = key->Counters();
        const auto getInfo = c.ctapCommands.find(CtapCommand::GetInfo);
        const bool u2fOnly = key->Options().profile == KeyProfile::U2fOnly;
        std::cout << at->devNode << " " << at->hidName << " \"" << key->Options().product << "\""
                  << (u2fOnly         ? ", U2F only, no PIN support"
                      : key->HasPin() ? ", PIN set"
                                      : ", no PIN");
        if (!u2fOnly)
            std::cout << ", " << key->Credentials().size() << " credentials, opened "
                      << (getInfo == c.ctapCommands.end() ? 0 : getInfo->second) << " times";
        std::cout << ", " << c.presenceRequests << " touch requests"
                  << (keys[node].busy ? ", serving another program" : "")
                  << (keys[node].hung ? ", hanging" : "") << "\n";
    }
    std::cout << std::flush;
}

// Says that a typed line was not understood and why, then the usage.
void NotUnderstood(const std::string& line, const std::string& why) {
    std::cout << "not understood: \"" << line << "\" (" << why << ")\n";
    PrintHelp();
}

// The first `count` words, with one space between two.
std::string Joined(const std::vector<std::string>& words, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count && i < words.size(); ++i) text += (i == 0 ? "" : " ") + words[i];
    return text;
}

// Why a line that starts with a known command is not understood, or nothing when it is: every
// command but status, help and quit takes a key number, auto, busy and hang take on or off after
// it, and nothing goes after those.
std::optional<std::string> WhyNot(const std::vector<std::string>& words) {
    const std::string& command = words[0];
    std::size_t takes = 1;
    if (command != "status" && command != "help" && command != "quit" && command != "q") {
        if (words.size() < 2 || (words[1] != "1" && words[1] != "2" && words[1] != "3"))
            return "keys are 1, 2 and 3";
        takes = 2;
        if (command == "auto" || command == "busy" || command == "hang") {
            if (words.size() < 3 || (words[2] != "on" && words[2] != "off")) return "on or off";
            takes = 3;
        }
    }
    if (words.size() > takes) return "nothing goes after \"" + Joined(words, takes) + "\"";
    return std::nullopt;
}

// Plugs a key in; one that is in already stays as it is (replug pulls it out first).
void PlugKey(HidrawTestbed& bed, const std::shared_ptr<VirtualKey>& key, int n, bool replug) {
    const int node = n - 1;
    if (bed.AttachmentAt(node)) {
        if (!replug) {
            std::cout << "key " << n << " is already plugged in (replug " << n
                      << " pulls it out and plugs it back in)\n";
            return;
        }
        bed.Unplug(node);
    }
    const Attachment at = bed.Plug(key, node);
    std::cout << "key " << n << " plugged in at " << at.reportedPath() << " (a new attachment)\n";
}

// A press on a key, and what it did: a key that waits for a touch takes it at once (the
// application's touch check passes, a reset goes on); otherwise the key keeps it for its next
// wait.
void TouchKey(VirtualKey& key, int n) {
    const bool waiting = key.IsWaitingForTouch();
    key.Touch();
    if (waiting && key.WaitUntilNotWaitingForTouch(1000ms)) {
        std::cout << "key " << n << " touched: it was waiting for a touch and answered at once\n";
    } else {
        std::cout << "key " << n
                  << " touched: it waits for no touch now; the press is kept for its next wait\n";
    }
}

// Another program's request on the key (busy) or a key that answers nothing (hang), on or off;
// says what the key does now. Both stay through unplugging and plugging in.
void SetBusyOrHung(KeyState& state, int n, bool busy, bool on) {
    if (busy) {
        state.busy = on;
        state.key->SetServingAnotherProgram(on);
        std::cout << "key " << n
                  << (on ? " serves another program: it answers every other program \"busy\""
                         : " serves no other program now");
    } else {
        state.hung = on;
        state.key->SetResponsive(!on);
        std::cout << "key " << n << (on ? " hangs: it answers nothing" : " answers again");
    }
    if (!on && (state.busy || state.hung))
        std::cout << " (it still " << (state.busy ? "serves another program" : "hangs") << ")";
    std::cout << "\n";
}

// Reads commands until quit or end of input; returns true when asked to quit.
bool Commands(HidrawTestbed& bed, std::vector<KeyState>& keys) {
    std::string line;
    while (std::getline(std::cin, line)) {
        std::lock_guard lock(commandMutex);
        if (stopping) return false;
        std::istringstream typed(line);
        std::vector<std::string> words;
        for (std::string word; typed >> word;) words.push_back(word);
        if (words.empty()) continue;
        const std::string& command = words[0];
        const bool known = command == "touch" || command == "auto" || command == "busy" ||
                           command == "hang" || command == "plug" || command == "unplug" ||
                           command == "replug" || command == "status" || command == "help" ||
                           command == "quit" || command == "q";
        if (!known) {
            NotUnderstood(line, "there is no command \"" + command + "\"");
            continue;
        }
        if (const auto why = WhyNot(words)) {
            NotUnderstood(line, *why);
            continue;
        }
        if (command == "quit" || command == "q") {
            std::cout << "quitting: the program is closed and the keys are unplugged\n" << std::flush;
            return true;
        }
        if (command == "status") {
            PrintStatus(bed, keys);
            continue;
        }
        if (command == "help") {
            PrintHelp();
            continue;
        }
        const int n = std::stoi(words[1]);
        const int node = n - 1;
        if (command == "touch") {
            TouchKey(*keys[node].key, n);
        } else if (command == "auto") {
            keys[node].key->SetAutoTouch(words[2] == "off" ? std::nullopt : std::optional(kAutoTouch));
            std::cout << "key " << n << ": automatic touch " << words[2] << "\n";
        } else if (command == "busy" || command == "hang") {
            SetBusyOrHung(keys[node], n, command == "busy", words[2] == "on");
        } else if (command == "unplug") {
            const bool wasPlugged = bed.AttachmentAt(node).has_value();
            bed.Unplug(node);
            std::cout << "key " << n << (wasPlugged ? " unplugged" : " was not plugged in") << "\n";
        } else {
            PlugKey(bed, keys[node].key, n, command == "replug");
        }
        std::cout << std::flush;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: umockdev-wrapper %s PROGRAM [ARGS...] | --check\n", argv[0]);
        return 2;
    }
    if (!HidrawTestbed::PreloadActive()) {
        std::fprintf(stderr, "virtual keys need the umockdev preload: start this under umockdev-wrapper\n");
        return HidrawTestbed::SkipExitCode;
    }
    try {
        HidrawTestbed bed;
        const auto others = OtherDemoKeys();
        std::vector<KeyState> keys{{DemoKeyWithPin()}, {others[0]}, {others[1]}};
        bed.Plug(keys[0].key, 0);
        bed.Plug(keys[1].key, 1);
        if (std::strcmp(argv[1], "--check") == 0) return 0;

        // A PIN given in the environment is the caller's own choice and is not echoed.
        std::cout << "Virtual keys: /dev/hidraw0 \"VeyraKey Demo\" (demo PIN "
                  << (DemoPinFromEnvironment() != nullptr ? std::string("from VEYRAKEY_SIMULATOR_DEMO_PIN")
                                                          : std::string(kDefaultDemoPin))
                  << ", 3 credentials), /dev/hidraw1 \"Demo Security Key\" (fresh, no PIN); key 3 \"Demo U2F "
                     "Key\" (U2F only, no PIN support) is unplugged until \"plug 3\"; touches are automatic "
                     "after 1.5 s.\n";
        PrintHelp();
        if (posix_spawn(&childPid, argv[1], nullptr, nullptr, argv + 1, environ) != 0) {
            std::perror("cannot start the program");
            return 1;
        }
        signal(SIGINT, Forward);
        signal(SIGTERM, Forward);
        std::thread input([&] {
            if (Commands(bed, keys)) Forward(SIGTERM);
        });
        input.detach();
        int status = 0;
        while (waitpid(childPid, &status, 0) < 0 && errno == EINTR) {
        }
        // The input thread stays blocked on the terminal; it touches nothing once stopping is set.
        std::lock_guard lock(commandMutex);
        stopping = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "virtual keys cannot be emulated here: %s\n", e.what());
        return 1;
    }
}
