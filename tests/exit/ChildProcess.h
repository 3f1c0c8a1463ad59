// Starts a program, waits for a line it prints and measures how long it takes to end after it.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace VeyraKeyManager::Tests {

struct ExitTiming {
    bool sawLine = false;
    std::optional<std::chrono::milliseconds> afterLine;  // unset: still running at the limit
    int status = -1;                                     // waitpid status
    std::string output;
};

// Runs program, reads its standard output until `line` appears, then waits up to `limit` for
// it to end (killing it afterwards). The time counts from reading the line.
inline ExitTiming RunAndTimeExitAfterLine(const std::string& program, const std::string& line,
                                          std::chrono::milliseconds limit) {
    using Clock = std::chrono::steady_clock;
    ExitTiming timing;
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return timing;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    std::vector<char*> argv{const_cast<char*>(program.c_str()), nullptr};
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (spawned != 0) {
        ::close(pipeFds[0]);
        return timing;
    }

    const auto startDeadline = Clock::now() + std::chrono::seconds(60);
    std::optional<Clock::time_point> lineSeen;
    bool open = true;
    while (!lineSeen && open && Clock::now() < startDeadline) {
        pollfd fd{pipeFds[0], POLLIN, 0};
        if (::poll(&fd, 1, 100) <= 0) continue;
        char buffer[512];
        const ssize_t got = ::read(pipeFds[0], buffer, sizeof buffer);
        if (got <= 0) {
            open = false;
            break;
        }
        timing.output.append(buffer, static_cast<size_t>(got));
        if (timing.output.find(line + "\n") != std::string::npos) lineSeen = Clock::now();
    }
    ::close(pipeFds[0]);
    timing.sawLine = lineSeen.has_value();
    const auto from = lineSeen.value_or(Clock::now());

    const auto waitDeadline = from + limit;
    for (;;) {
        int status = 0;
        const pid_t ended = ::waitpid(pid, &status, WNOHANG);
        if (ended == pid) {
            timing.status = status;
            timing.afterLine = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - from);
            return timing;
        }
        if (Clock::now() >= waitDeadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &timing.status, 0);
    return timing;
}

}  // namespace VeyraKeyManager::Tests
