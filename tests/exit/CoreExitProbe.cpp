// A program that uses the core as an application does when the user quits during long calls:
// several touch checks on a key that is never touched wait behind one another (and a retry
// query behind them), then main returns. Prints "returning" just before it does.
#include <chrono>
#include <cstdio>
#include <thread>

#include "SimulatorControl.h"
#include "VeyraKeyManagerCore.h"

namespace {

constexpr const char* kTouchPath = "/dev/hidraw-exit-touch";
constexpr const char* kOtherPath = "/dev/hidraw-exit-other";

void Detach(char* (*call)(const char*, int), const char* path, int timeoutMs) {
    std::thread([call, path, timeoutMs] { veyrakey_core_free_string(call(path, timeoutMs)); }).detach();
}

}  // namespace

int main() {
    vksim_reset_all();
    if (veyrakey_core_initialize(VEYRAKEY_SIM_DIR) != 0) return 2;
    for (const char* path : {kTouchPath, kOtherPath}) {
        vksim_key_config config;
        vksim_key_config_init(&config, path);
        if (vksim_add_key(&config) != 0) return 3;
    }

    for (int i = 0; i < 4; ++i) Detach(&veyrakey_core_verify_touch, kTouchPath, 60000);
    if (vksim_wait_for_touch_request(kTouchPath, 10000) != 1) return 4;
    std::thread([] { veyrakey_core_free_string(veyrakey_core_get_retry_count(kOtherPath)); }).detach();

    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::puts("returning");
    std::fflush(stdout);
    return 0;
}
