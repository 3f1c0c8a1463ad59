/*
 * Starts the programs the bench compares as separate processes through posix_spawnp. Each child
 * gets this process's environment with the fixed overrides given to the constructor, plus any
 * per-call ones. startupOnce times a probe from spawn to the line it prints after its first paint
 * and takes its resident memory from the same line. idleCpuPercent samples a running program's CPU
 * ticks from /proc across a window and then stops it, runQuietly runs a command to completion, and
 * median turns the collected samples into one number.
 */
#include "ProcessMeasures.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <thread>

extern char** environ;

namespace {

long long monotonicNanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec;
}

// Pointers into the strings themselves, ending with the null entry that argv and envp need; texts
// must outlive the result.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (std::string& text : texts) out.push_back(text.data());
    out.push_back(nullptr);
    return out;
}

// Starts arguments[0] (looked up in PATH) with the given environment; standard output goes to
// stdoutFd (or /dev/null when -1), standard error to /dev/null. Returns the process id or -1.
pid_t spawn(std::vector<std::string> arguments, std::vector<std::string> environment, int stdoutFd) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stdoutFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, stdoutFd, STDOUT_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv = pointers(arguments);
    std::vector<char*> envp = pointers(environment);
    pid_t pid = -1;
    // Arguments and environment are held by value, so the pointers into them stay valid until this
    // call returns.
    const int error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return error == 0 ? pid : -1;
}

// Waits for pid, retrying when a signal interrupts the wait; false on any other error.
bool waitExited(pid_t pid, int* status) {
    while (waitpid(pid, status, 0) < 0)
        if (errno != EINTR) return false;
    return true;
}

// utime + stime of a process in clock ticks, from /proc/<pid>/stat.
std::optional<long long> cpuTicks(pid_t pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    FILE* file = std::fopen(path, "r");
    if (file == nullptr) return std::nullopt;
    char buffer[4096];
    // At most 4095 bytes are read, leaving room for the terminating null.
    const size_t length = std::fread(buffer, 1, sizeof buffer - 1, file);
    std::fclose(file);
    buffer[length] = '\0';
    // The command name may hold spaces and parentheses: fields count from the last ')'.
    const char* rest = std::strrchr(buffer, ')');
    if (rest == nullptr) return std::nullopt;
    char state = 0;
    unsigned long long utime = 0, stime = 0;
    // Fields 3 (state) to 15 (stime); 4 to 13 are skipped.
    if (std::sscanf(rest + 1, " %c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &state, &utime,
                    &stime) != 3)
        return std::nullopt;
    // A zombie or dead process no longer runs, so its ticks are not taken as a sample.
    if (state == 'Z' || state == 'X') return std::nullopt;
    return static_cast<long long>(utime + stime);
}

}  // namespace

ProcessMeasures::ProcessMeasures(std::map<std::string, std::string> environment)
    : environment_(std::move(environment)) {}

// Inherited variables are kept unless overridden, fixed overrides come next, and per-call ones win
// over both. With XDG_CONFIG_HOME fixed and VEYRAKEY_SIMULATOR_DEMO=1 passed, the child gets both
// plus every other variable this process has.
std::vector<std::string> ProcessMeasures::environmentWith(
    const std::map<std::string, std::string>& extra) const {
    std::map<std::string, std::string> merged = environment_;
    for (const auto& [name, value] : extra) merged[name] = value;
    std::vector<std::string> out;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const std::string name = text.substr(0, text.find('='));
        if (merged.count(name) == 0) out.push_back(text);
    }
    for (const auto& [name, value] : merged) out.push_back(name + "=" + value);
    return out;
}

std::optional<ProcessMeasures::StartupSample> ProcessMeasures::startupOnce(const std::string& program) const {
    int fds[2];
    // The read end closes in the child on exec; the write end is copied onto the child's standard
    // output by dup2, which clears close-on-exec on the copy.
    if (pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
    const long long started = monotonicNanoseconds();
    const pid_t pid = spawn({program}, environmentWith({}), fds[1]);
    // The parent's copy of the write end must be closed, or read would never see end of file while
    // this process still holds it.
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        return std::nullopt;
    }
    std::string output;
    char buffer[256];
    for (;;) {
        pollfd wait{fds[0], POLLIN, 0};
        // With no output for 30 s the child is killed, and the loop ends.
        if (poll(&wait, 1, 30'000) <= 0) {  // a probe that never paints
            kill(pid, SIGKILL);
            break;
        }
        const ssize_t got = read(fds[0], buffer, sizeof buffer);
        // End of file (the child closed its output or exited) or an error ends the reading.
        if (got <= 0) break;
        output.append(buffer, static_cast<size_t>(got));
    }
    close(fds[0]);
    int status = 0;
    waitExited(pid, &status);

    long long painted = 0;
    long residentKb = 0;
    // The probe must print "painted_ns <n> rss_kb <n>", with its paint time on the same monotonic
    // clock read before spawning, since the start-up time is the difference. Any other output
    // leaves the sample missing.
    if (std::sscanf(output.c_str(), "painted_ns %lld rss_kb %ld", &painted, &residentKb) != 2)
        return std::nullopt;
    return StartupSample{static_cast<double>(painted - started) / 1e6,
                         static_cast<double>(residentKb) / 1024.0};
}

std::optional<double> ProcessMeasures::idleCpuPercent(
    const std::string& program, int warmUpSeconds, int seconds,
    const std::map<std::string, std::string>& extraEnvironment) const {
    // Standard output and error both go to /dev/null.
    const pid_t pid = spawn({program}, environmentWith(extraEnvironment), -1);
    if (pid < 0) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::seconds(warmUpSeconds));
    const auto before = cpuTicks(pid);
    const auto startedAt = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const auto after = cpuTicks(pid);
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - startedAt).count();
    // Asked to stop with SIGTERM and waited for, whether or not the sampling worked.
    kill(pid, SIGTERM);
    int status = 0;
    waitExited(pid, &status);
    if (!before || !after) return std::nullopt;
    const double ticksPerSecond = static_cast<double>(sysconf(_SC_CLK_TCK));
    // Ticks over the window as a share of one core: 30 ticks at 100 ticks per second over 60 s
    // give 0.5 %.
    return 100.0 * static_cast<double>(*after - *before) / ticksPerSecond / elapsed;
}

// Passes this process's whole environment unchanged; true only on a normal exit with status 0.
bool ProcessMeasures::runQuietly(const std::vector<std::string>& arguments) {
    const pid_t pid = spawn(
        arguments,
        [] {
            std::vector<std::string> out;
            for (char** entry = environ; *entry != nullptr; ++entry) out.emplace_back(*entry);
            return out;
        }(),
        -1);
    if (pid < 0) return false;
    int status = 0;
    return waitExited(pid, &status) && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Sorts a copy; an even count averages the two middle values, so {4, 1, 3, 2} gives 2.5. An empty
// list gives 0.
double ProcessMeasures::median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}
