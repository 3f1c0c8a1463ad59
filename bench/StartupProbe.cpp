// Start-up probe linked into both start-up programs (the application's own entry point and the
// bare window). When the application object is created it installs an event filter on it; once
// the first paint event of a window has been handled, the program writes the monotonic time and
// its resident memory on standard output and ends at once. The bench driver subtracts the time
// at which it started the process.
#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QTimer>

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

int veyrakeyProbedMain(int argc, char** argv);

namespace {

long residentKilobytes() {
    FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr) return -1;
    char line[256];
    long kilobytes = -1;
    while (std::fgets(line, sizeof line, status) != nullptr) {
        if (std::strncmp(line, "VmRSS:", 6) == 0) {
            kilobytes = std::strtol(line + 6, nullptr, 10);
            break;
        }
    }
    std::fclose(status);
    return kilobytes;
}

void reportAndExit() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const long long nanoseconds = static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec;
    std::printf("painted_ns %lld rss_kb %ld\n", nanoseconds, residentKilobytes());
    std::fflush(stdout);
    // No teardown: only the way up to the first paint is measured.
    _exit(0);
}

class FirstPaintFilter : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!seen_ && event->type() == QEvent::Paint) {
            seen_ = true;
            // Runs once the current paint pass (every widget of the window and the flush of
            // its backing store) has finished.
            QTimer::singleShot(0, [] { reportAndExit(); });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    bool seen_ = false;
};

void installFirstPaintFilter() {
    QCoreApplication::instance()->installEventFilter(new FirstPaintFilter);
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(installFirstPaintFilter)

int main(int argc, char** argv) {
    return veyrakeyProbedMain(argc, argv);
}
