// A program that waits for a touch on one key through libfido2, as the application's touch
// check does, for the launcher's check (CheckLauncherSays.cmake).
//
//   virtualkey-touch-wait-probe DEVICE MARKER
//
// Opens DEVICE, starts a wait for a touch, and once the key is waiting creates the file MARKER;
// prints "probe: touched" when the touch comes, then stays until SIGTERM (exit 0) or 30 s.
#include <fido.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

namespace {

void Leave(int) {
    _exit(0);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s DEVICE MARKER\n", argv[0]);
        return 2;
    }
    signal(SIGTERM, Leave);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    fido_init(0);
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
    while (!touched && std::chrono::steady_clock::now() < until) {
        status = fido_dev_get_touch_status(dev, &touched, 200);
        if (status != FIDO_OK) break;
    }
    if (touched) std::printf("probe: touched\n");
    std::fflush(stdout);
    fido_dev_close(dev);
    fido_dev_free(&dev);
    while (std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return touched ? 0 : 1;
}
