// A program that waits for a touch on one key through libfido2, as the application's touch
// check does, and then watches keys as another program opening them sees them, for the launcher's
// check (CheckLauncherSays.cmake).
//
//   virtualkey-touch-wait-probe DEVICE MARKER [WATCHED...]
//
// Starts once the file MARKER.go exists (the typing side's sign that the keys are set up for it;
// it gives up after 20 s), opens DEVICE, starts a wait for a touch, and once the key is waiting
// creates the file MARKER; prints "probe: touched" when the touch comes. Then, until SIGTERM
// (exit 0) or 60 s, it opens each WATCHED node every 100 ms (the U2F fallback off, as the
// application has it) and prints a line whenever what it finds there changes -- "probe:
// /dev/hidraw0 answers", "... answers, U2F only", "... does not answer (FIDO_ERR_RX)", "... is not
// there" -- appending the same line to the file MARKER.watch, which the typing side waits on.
#include <fido.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

void Leave(int) {
    _exit(0);
}

// What another program finds on the node now.
std::string Look(const char* node) {
    if (access(node, F_OK) != 0) return "is not there";
    fido_dev_t* dev = fido_dev_new();
    if (dev == nullptr) return "cannot be looked at";
    fido_dev_set_timeout(dev, 500);  // a key that hangs is given up on
    const int status = fido_dev_open(dev, node);
    std::string seen;
    if (status == FIDO_OK) {
        seen = fido_dev_is_fido2(dev) ? "answers" : "answers, U2F only";
        fido_dev_close(dev);
    } else {
        seen = std::string("does not answer (") + fido_strerr(status) + ")";
    }
    fido_dev_free(&dev);
    return seen;
}

void Watch(int count, char** nodes, const std::string& log, Clock::time_point until) {
    std::map<std::string, std::string> seen;
    while (Clock::now() < until) {
        for (int i = 0; i < count; ++i) {
            const std::string now = Look(nodes[i]);
            if (seen[nodes[i]] == now) continue;
            seen[nodes[i]] = now;
            const std::string line = std::string("probe: ") + nodes[i] + " " + now + "\n";
            std::fputs(line.c_str(), stdout);
            std::fflush(stdout);
            if (FILE* file = std::fopen(log.c_str(), "a")) {
                std::fputs(line.c_str(), file);
                std::fclose(file);
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s DEVICE MARKER [WATCHED...]\n", argv[0]);
        return 2;
    }
    signal(SIGTERM, Leave);
    const std::string go = std::string(argv[2]) + ".go";
    for (const auto giveUp = Clock::now() + std::chrono::seconds(20); access(go.c_str(), F_OK) != 0;) {
        if (Clock::now() >= giveUp) {
            std::fprintf(stderr, "probe: %s did not appear within 20 s\n", go.c_str());
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const auto until = Clock::now() + std::chrono::seconds(60);
    fido_init(FIDO_DISABLE_U2F_FALLBACK);
    fido_dev_t* dev = fido_dev_new();
    if (dev == nullptr || fido_dev_open(dev, argv[1]) != FIDO_OK) {
        std::fprintf(stderr, "probe: cannot open %s\n", argv[1]);
        return 1;
    }
    int touched = 0;
    int status = fido_dev_get_touch_begin(dev);
    // A first look that finds the key waiting (it answers only once touched).
    if (status == FIDO_OK) status = fido_dev_get_touch_status(dev, &touched, 300);
    if (status != FIDO_OK) {
        std::fprintf(stderr, "probe: no wait for a touch: %s\n", fido_strerr(status));
        return 1;
    }
    if (FILE* marker = std::fopen(argv[2], "w")) std::fclose(marker);
    while (!touched && Clock::now() < until) {
        status = fido_dev_get_touch_status(dev, &touched, 200);
        if (status != FIDO_OK) break;
    }
    if (touched) std::printf("probe: touched\n");
    std::fflush(stdout);
    fido_dev_close(dev);
    fido_dev_free(&dev);
    Watch(argc - 3, argv + 3, std::string(argv[2]) + ".watch", until);
    return touched ? 0 : 1;
}
