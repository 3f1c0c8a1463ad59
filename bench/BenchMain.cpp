// Runs every benchmark of the application side by side with its baseline and prints one table
// of ratios and goals. Usage (scripts/bench builds and runs it):
//   veyrakey-bench [--quick] [--runs N] [--idle-seconds N] [--benchmark_...]
// --quick: fewer runs, a 10 s idle window and a 32 MiB file to hash, for trying the bench out.
#include "InProcessBenchmarks.h"
#include "ProcessMeasures.h"
#include "ResultTable.h"

#include <QApplication>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// Defaults of a full run; --quick lowers all four, and hashBytes is rounded up to whole MiB when
// the file is written.
struct Options {
    int runs = 15;
    int idleSeconds = 60;
    long long hashBytes = 256LL * 1024 * 1024;
    int repetitions = 5;
};

// Reads the arguments left to right, so "--runs 3 --quick" ends with 5 runs while "--quick --runs
// 3" keeps 3. Unknown arguments, including the --benchmark_ ones handed on later, are skipped, and
// a --runs or --idle-seconds with no value after it is ignored.
Options parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--quick") {
            options.runs = 5;
            options.idleSeconds = 10;
            options.hashBytes = 32LL * 1024 * 1024;
            options.repetitions = 3;
        } else if (argument == "--runs" && i + 1 < argc) {
            // A value that is not a number reads as 0 through atoi and is raised to 1, as is any
            // negative one.
            options.runs = std::max(1, std::atoi(argv[++i]));
        } else if (argument == "--idle-seconds" && i + 1 < argc) {
            options.idleSeconds = std::max(1, std::atoi(argv[++i]));
        }
    }
    return options;
}

// Fills the file with 1 MiB blocks from a fixed-seed generator, so every run hashes the same
// bytes; a size that is not a whole number of MiB is rounded up to the next block. False when
// opening, any write or closing fails.
bool writeRandomFile(const std::string& path, long long bytes) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    std::mt19937_64 random(20261216);
    std::vector<std::uint64_t> block(1 << 17);  // 1 MiB
    bool ok = true;
    for (long long written = 0; ok && written < bytes; written += 1 << 20) {
        for (auto& word : block) word = random();
        // A short write stops the loop and makes the result false.
        ok = std::fwrite(block.data(), 1, 1 << 20, file) == (1u << 20);
    }
    return std::fclose(file) == 0 && ok;
}

// The offscreen platform warns about every window it cannot size by hints; the rest passes.
void quietMessages(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (message.contains(QLatin1String("propagateSizeHints"))) return;
    std::fprintf(stderr, "%s\n", qFormatLogMessage(type, context, message).toLocal8Bit().constData());
}

// Two decimals below 10 ms and one from 10 up: 3.456 gives "3.46 ms", 123.44 gives "123.4 ms".
std::string milliseconds(double value) {
    return ResultTable::fixed(value, value < 10 ? 2 : 1) + " ms";
}

// One row comparing the application with its baseline, met when the ratio is at most the goal: a
// 300 ms start-up against 250 ms gives 1.20 x and meets a goal of 1.5. A baseline of 0, as from an
// empty median, gives ratio 0 and the row is not met.
void addRatio(ResultTable& table, const std::string& measure, double application, double baseline,
              const std::string& applicationText, const std::string& baselineText, double goal) {
    const double ratio = baseline > 0 ? application / baseline : 0;
    // The goal shows one decimal below 2 and none from 2 up: 1.5 gives "at most 1.5 x", 12 gives
    // "at most 12 x".
    table.add({measure, applicationText, baselineText, ratio, ResultTable::fixed(ratio, 2) + " x",
               "at most " + ResultTable::fixed(goal, goal < 2 ? 1 : 0) + " x",
               baseline > 0 && ratio <= goal});
}

// A row for a measure that produced no numbers; it never counts as met.
void addFailed(ResultTable& table, const std::string& measure, const std::string& goal) {
    table.add({measure, "failed", "-", 0, "-", goal, false});
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = parse(argc, argv);
    QTemporaryDir scratch;
    // Only when no platform was chosen: an explicit QT_QPA_PLATFORM is left as it is and passed on
    // unchanged.
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) {
        // A 1920 x 1080 screen (the offscreen platform's own is 800 x 800): the main window opens
        // at its full first size, as large as the bare window it is measured against.
        const QString screens = scratch.filePath(QStringLiteral("screens.json"));
        FILE* file = std::fopen(screens.toLocal8Bit().constData(), "w");
        if (file != nullptr) {
            std::fputs(R"({"screens": [{"name": "bench", "x": 0, "y": 0, "width": 1920, "height": 1080,)"
                       R"( "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})",
                       file);
            std::fclose(file);
        }
        // Set before ProcessMeasures reads it below and before the QApplication is built, which
        // picks its platform from this variable.
        setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + screens.toStdString()).c_str(), 1);
    }

    // The programs started here keep their settings apart from the user's.
    ProcessMeasures processes(
        {{"QT_QPA_PLATFORM", std::getenv("QT_QPA_PLATFORM")},
         {"XDG_CONFIG_HOME", (scratch.path() + QStringLiteral("/config")).toStdString()}});
    // The same directory for this process too, set before the QApplication exists, so the
    // in-process benchmarks also read and write their settings there.
    setenv("XDG_CONFIG_HOME", (scratch.path() + QStringLiteral("/config")).toStdString().c_str(), 1);

    ResultTable table;
    // Directory of the probe programs, fixed when the bench is built.
    const std::string binDir = VEYRAKEY_BENCH_BIN_DIR;

    // --- start-up and memory: separate processes, alternating, the first of each discarded ---
    std::fprintf(stderr, "start-up to first paint: %d runs each\n", options.runs);
    std::vector<double> appMs, bareMs, appMiB, bareMiB;
    bool startupFailed = false;
    // Runs one more time than asked, because run 0 of each program is thrown away. The application
    // and the bare window start in turn within each run so both series see the same machine
    // conditions. Any failed start ends the loop and both rows are reported failed.
    for (int run = 0; run <= options.runs && !startupFailed; ++run) {
        const auto app = processes.startupOnce(binDir + "/veyrakey-startup-app");
        const auto bare = processes.startupOnce(binDir + "/veyrakey-startup-bare");
        if (!app || !bare) {
            startupFailed = true;
            break;
        }
        if (run == 0) continue;
        appMs.push_back(app->milliseconds);
        bareMs.push_back(bare->milliseconds);
        appMiB.push_back(app->residentMiB);
        bareMiB.push_back(bare->residentMiB);
    }
    // The medians come only from the kept runs, options.runs of each.
    const std::string runsText = " (median of " + std::to_string(options.runs) + " runs)";
    if (startupFailed) {
        addFailed(table, "start-up to the first painted main window", "at most 1.5 x");
        addFailed(table, "resident memory after the first paint", "at most 1.5 x");
    } else {
        // With an odd count the median is the middle run: of 15 start-ups, the 8th fastest.
        const double app = ProcessMeasures::median(appMs), bare = ProcessMeasures::median(bareMs);
        addRatio(table, "start-up to the first painted main window, vs a bare Qt window" + runsText, app,
                 bare, milliseconds(app), milliseconds(bare), 1.5);
        const double appMemory = ProcessMeasures::median(appMiB),
                     bareMemory = ProcessMeasures::median(bareMiB);
        addRatio(table, "resident memory (VmRSS) after the first paint, vs a bare Qt window", appMemory,
                 bareMemory, ResultTable::fixed(appMemory, 1) + " MiB",
                 ResultTable::fixed(bareMemory, 1) + " MiB", 1.5);
    }

    // --- in-process: credential list and rendering, installer verification ---
    qInstallMessageHandler(quietMessages);
    // The message handler is installed before this, so warnings raised while the offscreen
    // platform starts are filtered too.
    QApplication application(argc, argv);
    const std::string hashFile = (scratch.path() + QStringLiteral("/installer.bin")).toStdString();
    std::fprintf(stderr, "writing a %lld MiB file to hash\n", options.hashBytes >> 20);
    // A failed write is only reported and the run goes on.
    if (!writeRandomFile(hashFile, options.hashBytes))
        std::fprintf(stderr, "could not write %s\n", hashFile.c_str());
    std::fprintf(stderr, "in-process benchmarks (Google Benchmark, %d repetitions)\n", options.repetitions);
    const InProcessBenchmarks::Outcome outcome =
        InProcessBenchmarks::run({hashFile, options.repetitions}, argc, argv);
    // Deleted at once to free the disk space before the idle measurement; the scratch directory
    // would remove it only at exit.
    std::remove(hashFile.c_str());

    // Builds a row from two named medians. If either benchmark failed or did not run, its name is
    // missing from the map and the row is failed, with the same goal text addRatio would print.
    auto ratioRow = [&](const std::string& measure, const char* applicationName, const char* baselineName,
                        double goal) {
        const auto measured = outcome.medianMilliseconds.find(applicationName);
        const auto baseline = outcome.medianMilliseconds.find(baselineName);
        if (measured == outcome.medianMilliseconds.end() || baseline == outcome.medianMilliseconds.end()) {
            addFailed(table, measure, "at most " + ResultTable::fixed(goal, goal < 2 ? 1 : 0) + " x");
            return;
        }
        addRatio(table, measure, measured->second, baseline->second, milliseconds(measured->second),
                 milliseconds(baseline->second), goal);
    };
    ratioRow("installer verification: SHA-256 of " + std::to_string(options.hashBytes >> 20) +
                 " MiB by the update checker, vs sha256sum",
             InProcessBenchmarks::kHashApp, InProcessBenchmarks::kHashTool, 1.2);
    // A goal of 12 x for ten times the credentials allows a little more than linear growth.
    ratioRow("credential list call through the core: 1,000 credentials / 200 relying parties, vs 100 / 20",
             InProcessBenchmarks::kListLarge, InProcessBenchmarks::kListSmall, 12);
    ratioRow("credentials screen filled and painted offscreen: 1,000 rows, vs 100",
             InProcessBenchmarks::kRenderLarge, InProcessBenchmarks::kRenderSmall, 12);

    // --- idle CPU of the real program against the demo keys of the simulator ---
    std::fprintf(stderr, "idle CPU of the application with the simulated demo keys: %d s\n",
                 options.idleSeconds);
    // Five seconds of warm-up come before the sampling window, so the program's start-up work is
    // not counted as idle.
    const auto idle = processes.idleCpuPercent(VEYRAKEY_STAGED_APP, 5, options.idleSeconds,
                                               {{"VEYRAKEY_SIMULATOR_DEMO", "1"}});
    const std::string idleMeasure = "idle CPU with device polling over " +
                                    std::to_string(options.idleSeconds) + " s (simulated demo keys)";
    if (!idle) {
        addFailed(table, idleMeasure, "under 0.5 % of one core");
    } else {
        // No baseline here: the percentage itself fills the ratio column and is met only below
        // 0.5.
        table.add({idleMeasure, ResultTable::fixed(*idle, 3) + " % of one core", "-", *idle,
                   ResultTable::fixed(*idle, 3) + " %", "under 0.5 % of one core", *idle < 0.5});
    }

    std::printf("\n%s", table.markdown().c_str());
    std::fflush(stdout);
    // The exit status is 0 only when the table reports every goal met, so a calling script can
    // fail on a missed goal.
    return table.allMet() ? 0 : 1;
}
