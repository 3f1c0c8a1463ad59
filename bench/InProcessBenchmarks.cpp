/*
 * Builds two keys on the simulator, one with 100 credentials over 20 relying parties and one with
 * 1,000 over 200. It then registers six Google Benchmark cases over those keys and over a file to
 * hash, and collects each case's median in milliseconds by name. The list cases call the core's
 * exported C function directly and check every answer. The render cases drive a
 * CredentialsViewModel and CredentialsView through a CoreBridge and time from the full list's
 * signal to the grabbed paint, and the hash cases compare UpdateChecker::sha256Hex with a
 * sha256sum process. A custom reporter replaces the console output and fills the Outcome with
 * failures and medians.
 */
#include "InProcessBenchmarks.h"

#include "ProcessMeasures.h"

#include "Localization/LocalizationManager.h"
#include "Models/DeviceRow.h"
#include "Services/CoreBridge.h"
#include "Updates/UpdateChecker.h"
#include "ViewModels/CredentialsViewModel.h"
#include "Views/CredentialsView.h"

#include "SimulatorControl.h"
#include "VeyraKeyManagerCore.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QPixmap>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// A fake PIN of the benchmark keys; never printed.
constexpr char kPin[] = "97531864";

// One simulated key and what the benchmarks check against. credentials is the count every list and
// render must reach, rpIdsJoined holds the relying-party ids one per line as passed to the core's
// list call, and device describes the key to the view model.
struct BenchKey {
    std::string path;
    int credentials = 0;
    int relyingParties = 0;
    std::string rpIdsJoined;
    DeviceRow device;
};

// Zero-padded to three digits: index 7 gives "rp-007.example.com", so the 200 ids of the large key
// are distinct.
std::string rpId(int index) {
    char text[64];
    std::snprintf(text, sizeof text, "rp-%03d.example.com", index);
    return text;
}

// A key holding `credentials` resident credentials spread evenly over `relyingParties`.
BenchKey addKey(const char* path, int credentials, int relyingParties) {
    vksim_key_config config;
    vksim_key_config_init(&config, path);
    config.pin = kPin;
    // Room for 100 resident credentials beyond those added here.
    config.rk_capacity = credentials + 100;
    config.auto_touch_ms = 0;
    // A failed step is only printed; the benchmarks on this key then stop with their own errors
    // when the counts do not match.
    if (vksim_add_key(&config) != 0) std::fprintf(stderr, "could not add the key %s\n", path);

    BenchKey key;
    key.path = path;
    key.credentials = credentials;
    key.relyingParties = relyingParties;
    for (int rp = 0; rp < relyingParties; ++rp) {
        if (rp > 0) key.rpIdsJoined += '\n';
        key.rpIdsJoined += rpId(rp);
    }
    // Credential i goes to relying party i % relyingParties, so the large key puts 5 on each of
    // its 200.
    for (int i = 0; i < credentials; ++i) {
        const int rp = i % relyingParties;
        const std::string id = rpId(rp);
        const std::string rpName = "Relying Party " + std::to_string(rp);
        const std::string userName = "user" + std::to_string(i) + "@example.com";
        const std::string displayName = "User Number " + std::to_string(i);
        unsigned char credentialId[32];
        unsigned char userId[16];
        // Bytes 0 to 3 are the four bytes of i, each plus its position, so every credential's id
        // is distinct: i = 300 starts 0x2C, 0x02. The later bytes repeat the pattern with larger
        // offsets.
        for (size_t b = 0; b < sizeof credentialId; ++b)
            credentialId[b] = static_cast<unsigned char>((i >> (8 * (b % 4))) + b);
        // The same scheme on i * 7 gives each user a distinct id.
        for (size_t b = 0; b < sizeof userId; ++b)
            userId[b] = static_cast<unsigned char>((i * 7 >> (8 * (b % 4))) + b);
        vksim_credential credential{id.c_str(), rpName.c_str(), credentialId,     sizeof credentialId,
                                    userId,     sizeof userId,  userName.c_str(), displayName.c_str()};
        if (vksim_add_credential(path, &credential) != 0)
            std::fprintf(stderr, "could not add credential %d\n", i);
    }

    // Filled in by hand, so the view model gets a FIDO2 key with credential management and a PIN
    // set without reading the device.
    key.device.path = QString::fromStdString(key.path);
    key.device.displayName = QStringLiteral("Benchmark Key");
    key.device.productName = QStringLiteral("Benchmark Key");
    key.device.isFido2 = true;
    key.device.supportsCredman = true;
    key.device.supportsPin = true;
    key.device.hasPin = true;
    key.device.minPinLength = 4;
    key.device.maxPinLength = 63;
    return key;
}

// Counts every occurrence, stepping one character past each match: "aaa" holds "aa" twice.
size_t countOf(const char* text, const char* needle) {
    size_t count = 0;
    for (const char* at = std::strstr(text, needle); at != nullptr; at = std::strstr(at + 1, needle)) ++count;
    return count;
}

// The list call through the exported C function, as the bridge makes it.
void listCredentials(benchmark::State& state, const BenchKey* key) {
    for (auto _ : state) {
        char pin[sizeof kPin];
        // The core call takes a writable PIN buffer, so each iteration hands it a fresh copy.
        std::memcpy(pin, kPin, sizeof kPin);
        char* answer = veyrakey_core_get_all_credentials(key->path.c_str(), key->rpIdsJoined.c_str(), pin);
        // Checking and freeing the answer are kept out of the timed part.
        state.PauseTiming();
        // Passes only on an answer that starts with {"Ok":true and names as many credential ids as
        // the key holds; a shortened list would otherwise time as a faster one.
        const bool complete = answer != nullptr && std::strncmp(answer, "{\"Ok\":true", 10) == 0 &&
                              countOf(answer, "\"CredentialIdHex\"") == static_cast<size_t>(key->credentials);
        veyrakey_core_free_string(answer);
        state.ResumeTiming();
        if (!complete) {
            // Ends the case; the reporter records it as failed and stores no median for it.
            state.SkipWithError("the list call did not answer every credential");
            break;
        }
    }
}

// Pumps the event loop in slices of at most 10 ms until the condition holds or the deadline
// passes. The condition is tested before the deadline, so one that is already true passes even
// with a 1 ms limit.
bool waitFor(const std::function<bool()>& condition, int milliseconds) {
    QDeadlineTimer deadline(milliseconds);
    while (!condition()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// From the moment the view model announces the full list to the screen painted with every row:
// the rows built, laid out, shown and painted. The core call before it is not timed.
void renderCredentials(benchmark::State& state, const BenchKey* key, ICoreBridge* bridge) {
    for (auto _ : state) {
        // A fresh view model and view each iteration, so each one measures building every row from
        // nothing.
        auto viewModel = std::make_unique<CredentialsViewModel>(bridge);
        QElapsedTimer clock;
        // The clock starts at the first announcement that carries the whole list; announcements
        // with fewer credentials do not start it.
        QObject::connect(viewModel.get(), &CredentialsViewModel::credentialsChanged, viewModel.get(), [&] {
            if (!clock.isValid() && viewModel->credentials().size() == key->credentials) clock.start();
        });
        auto view = std::make_unique<CredentialsView>(*viewModel, LocalizationManager::shared());
        view->resize(900, 640);
        view->show();
        // The device and PIN are given before loadOverview; loaded turns true when its callback
        // runs.
        viewModel->load(key->device);
        viewModel->setPin(QString::fromLatin1(kPin));
        bool loaded = false;
        viewModel->loadOverview([&] { loaded = true; });
        // Up to 60 s for the load to finish, then 1 ms for the full-list signal, which by then
        // should already have come. After that the view must hold one row per credential.
        const bool shown = waitFor([&] { return loaded; }, 60'000) &&
                           waitFor([&] { return clock.isValid(); }, 1) &&
                           view->credentialRows().size() == key->credentials;
        if (!shown) {
            state.SkipWithError("the credentials screen did not show every credential");
            break;
        }
        // Posted events are delivered and the queue drained before the grab, so the timed span
        // covers the work they trigger.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        // grab paints the whole widget into a pixmap, which forces the paint even offscreen; its
        // cache key is used so the result is not optimised away.
        const QPixmap painted = view->grab();
        benchmark::DoNotOptimize(painted.cacheKey());
        // Manual time runs from the full-list signal until after the grab, in seconds.
        state.SetIterationTime(static_cast<double>(clock.nsecsElapsed()) / 1e9);
        // The view goes before the view model it was built over.
        view.reset();
        viewModel.reset();
        // Runs pending deleteLater calls, so objects from this iteration do not carry into the
        // next.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// Hashes the file with the application's own function; no digest ends the case as failed.
void hashWithUpdateChecker(benchmark::State& state, const std::string* file) {
    const QString path = QString::fromStdString(*file);
    for (auto _ : state) {
        const std::optional<QString> digest = UpdateChecker::sha256Hex(path);
        if (!digest) {
            state.SkipWithError("the update checker could not hash the file");
            break;
        }
        benchmark::DoNotOptimize(digest->constData());
    }
}

// Times a whole sha256sum process, its start-up included, with the output discarded; sha256sum is
// looked up in PATH.
void hashWithTool(benchmark::State& state, const std::string* file) {
    for (auto _ : state) {
        if (!ProcessMeasures::runQuietly({"sha256sum", *file})) {
            state.SkipWithError("sha256sum failed");
            break;
        }
    }
}

// The message of a run that stopped with an error, or null. Google Benchmark 1.8 replaced the
// run's error_occurred and error_message with skipped and skip_message; both are read here.
template <typename Run>
const std::string* failureOf(const Run& run) {
    // Chosen at compile time: whichever pair of fields this Google Benchmark version has is read.
    if constexpr (requires { run.error_occurred; }) {
        return run.error_occurred ? &run.error_message : nullptr;
    } else {
        // Any skip state other than the value-initialized one counts as a failure.
        return run.skipped != decltype(run.skipped){} ? &run.skip_message : nullptr;
    }
}

// Keeps the median of each benchmark's repetitions; prints nothing.
class MedianCollector : public benchmark::BenchmarkReporter {
public:
    explicit MedianCollector(InProcessBenchmarks::Outcome& outcome) : outcome_(outcome) {}
    // Returning true lets the run go on, with no context printed.
    bool ReportContext(const Context&) override { return true; }
    // With ReportAggregatesOnly, only aggregate rows reach here, and of those only the median is
    // kept. It is already in milliseconds, since every case is registered with that unit. A failed
    // case lands in failed and never gets a median, which BenchMain then shows as a failed row.
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            const std::string name = run.run_name.function_name;
            if (const std::string* failure = failureOf(run)) {
                outcome_.failed.insert(name);
                std::fprintf(stderr, "  %s: %s\n", name.c_str(), failure->c_str());
                continue;
            }
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                outcome_.medianMilliseconds[name] = run.GetAdjustedRealTime();
                std::fprintf(stderr, "  %-28s median %10.3f ms\n", name.c_str(), run.GetAdjustedRealTime());
            }
        }
    }

private:
    InProcessBenchmarks::Outcome& outcome_;
};

}  // namespace

// The keys and bridge are statics, built on the first call only, because the registered benchmarks
// keep pointers to them for as long as they run; a second call reuses the same keys.
InProcessBenchmarks::Outcome InProcessBenchmarks::run(const Settings& settings, int argc, char** argv) {
    static BenchKey small = addKey("sim://bench-100", 100, 20);
    static BenchKey large = addKey("sim://bench-1000", 1000, 200);
    // A static copy of the path, because the hash benchmarks keep a pointer to it.
    static const std::string hashFile = settings.hashFile;
    static CoreBridge bridge(QStringLiteral(VEYRAKEY_SIM_DIR));
    // Called on every call; a failure is only printed, and the list cases then fail their own
    // checks.
    if (veyrakey_core_initialize(VEYRAKEY_SIM_DIR) != 0)
        std::fprintf(stderr, "the core could not load the simulator\n");

    const int repetitions = settings.repetitions;
    // Every case reports milliseconds, runs the given number of repetitions and reports only
    // aggregates, so the collector sees medians rather than single repetitions.
    auto common = [repetitions](benchmark::internal::Benchmark* benchmark) {
        benchmark->Unit(benchmark::kMillisecond)->Repetitions(repetitions)->ReportAggregatesOnly(true);
    };
    // The list calls repeat for at least 1 s in each repetition.
    common(benchmark::RegisterBenchmark(kListSmall, listCredentials, &small)->MinTime(1.0));
    common(benchmark::RegisterBenchmark(kListLarge, listCredentials, &large)->MinTime(1.0));
    // Fixed iteration counts, 3 for the small key and 1 for the large, since each iteration builds
    // the whole screen; the time is the one each iteration sets itself.
    common(benchmark::RegisterBenchmark(kRenderSmall, renderCredentials, &small, &bridge)
               ->UseManualTime()
               ->Iterations(3));
    common(benchmark::RegisterBenchmark(kRenderLarge, renderCredentials, &large, &bridge)
               ->UseManualTime()
               ->Iterations(1));
    // One real-time pass over the file per repetition.
    common(benchmark::RegisterBenchmark(kHashApp, hashWithUpdateChecker, &hashFile)
               ->UseRealTime()
               ->Iterations(1));
    common(benchmark::RegisterBenchmark(kHashTool, hashWithTool, &hashFile)->UseRealTime()->Iterations(1));

    // Google Benchmark sees only the program name and the --benchmark_ arguments, so options such
    // as --quick never reach its parser.
    std::vector<char*> arguments{argv[0]};
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--benchmark_", 12) == 0) arguments.push_back(argv[i]);
    int count = static_cast<int>(arguments.size());
    benchmark::Initialize(&count, arguments.data());

    Outcome outcome;
    MedianCollector collector(outcome);
    // Runs every registered case with the collector as its only reporter.
    benchmark::RunSpecifiedBenchmarks(&collector);
    benchmark::Shutdown();
    return outcome;
}
