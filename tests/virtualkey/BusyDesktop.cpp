// Runs a program on an emulated desktop whose hidraw devices another program holds, as a browser
// holds the security key it talks to:
//
//   umockdev-wrapper virtualkey-busy-desktop PROGRAM [ARGS...]
//
// Plugs virtual keys in at /dev/hidraw0 to /dev/hidraw<kNodes - 1> (each with its sysfs tree,
// as a real machine shows them), holds every node's lock as libfido2 does while it has a device
// open, and starts PROGRAM as a child in that emulation (it inherits LD_PRELOAD and UMOCKDEV_DIR).
// Exits with PROGRAM's exit code. Tests over simulated keys must pass here: a simulated key
// named like one of this machine's device nodes would meet that node's identity and lock.
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <vector>

#include "HidrawTestbed.h"

extern char** environ;

namespace {

using namespace VeyraKeyManager::VirtualKeys;

constexpr int kNodes = 48;

int RunChild(char** argv) {
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ) != 0) {
        std::perror("cannot start the program");
        return 1;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    std::fprintf(stderr, "the program ended by signal %d\n", WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: umockdev-wrapper %s PROGRAM [ARGS...]\n", argv[0]);
        return 2;
    }
    HidrawTestbed::ExitUnlessPreloaded();
    try {
        HidrawTestbed bed;
        std::vector<std::shared_ptr<VirtualKey>> keys;
        std::vector<int> held;
        for (int node = 0; node < kNodes; ++node) {
            keys.push_back(std::make_shared<VirtualKey>(KeyOptions{.product = "Desktop Key"}));
            const Attachment at = bed.Plug(keys.back(), node);
            const int fd = open(at.devNode.c_str(), O_RDWR | O_CLOEXEC);
            if (fd < 0 || flock(fd, LOCK_EX | LOCK_NB) != 0) {
                std::fprintf(stderr, "cannot hold %s\n", at.devNode.c_str());
                return 1;
            }
            held.push_back(fd);
        }
        const int code = RunChild(argv + 1);
        for (int fd : held) close(fd);
        return code;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "the desktop cannot be emulated here: %s\n", e.what());
        return 1;
    }
}
