#pragma once

#include <map>
#include <set>
#include <string>

// The benchmarks that run inside this process with Google Benchmark: the credential list call
// through the core and the credentials screen's rendering for a small and a large key (both on
// the simulated authenticator), and hashing a large installer with the update checker against
// sha256sum. Needs a QApplication.
class InProcessBenchmarks {
public:
    struct Settings {
        std::string hashFile;  // an existing file to hash (256 MiB in the full run)
        int repetitions = 5;
    };

    struct Outcome {
        std::map<std::string, double> medianMilliseconds;  // by benchmark name
        std::set<std::string> failed;                      // benchmarks that reported an error
    };

    // Benchmark names.
    static constexpr const char* kListSmall = "CoreListCredentials/100";
    static constexpr const char* kListLarge = "CoreListCredentials/1000";
    static constexpr const char* kRenderSmall = "RenderCredentials/100";
    static constexpr const char* kRenderLarge = "RenderCredentials/1000";
    static constexpr const char* kHashApp = "Sha256/UpdateChecker";
    static constexpr const char* kHashTool = "Sha256/sha256sum";

    // Puts the two keys on the simulator, registers every benchmark and runs them.
    // Arguments starting with --benchmark_ are passed on to Google Benchmark.
    static Outcome run(const Settings& settings, int argc, char** argv);
};
