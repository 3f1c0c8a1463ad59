#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

// Measures taken from the outside of separate processes: start-up to the first painted window,
// resident memory at that moment, CPU time of a running program.
class ProcessMeasures {
public:
    struct StartupSample {
        double milliseconds = 0;  // from starting the process to its first finished paint
        double residentMiB = 0;   // VmRSS at that moment
    };

    // Extra environment for every program started (added to this process's own).
    explicit ProcessMeasures(std::map<std::string, std::string> environment);

    // Starts a start-up probe program once and reads its report; nothing when it failed.
    std::optional<StartupSample> startupOnce(const std::string& program) const;

    // Starts program, lets it settle for warmUpSeconds, then returns the CPU time (user and
    // system, all threads) it used over the next seconds as a percentage of one core; nothing
    // when the program could not be started or ended early. The program is stopped afterwards.
    std::optional<double> idleCpuPercent(const std::string& program, int warmUpSeconds, int seconds,
                                         const std::map<std::string, std::string>& extraEnvironment) const;

    // Runs a program with its output discarded and waits for it; true when it exited with 0.
    static bool runQuietly(const std::vector<std::string>& arguments);

    static double median(std::vector<double> values);

private:
    std::vector<std::string> environmentWith(const std::map<std::string, std::string>& extra) const;

    std::map<std::string, std::string> environment_;
};
