// Linked with the application's own entry point (app/App/main.cpp, its main renamed). Once the
// main window is up, it plugs in two simulated keys, queues four touch checks on a key that is
// never touched and a retry query behind them, and chooses File > Quit. It prints "quitting"
// just before; the test measures how long the process takes to end after that line.
#include <dlfcn.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <cstdlib>

#include "Services/CoreBridge.h"
#include "SimulatorControl.h"
#include "VeyraKeyManagerCore.h"

int veyrakeyProbedMain(int argc, char** argv);

namespace {

constexpr const char* kTouchPath = "/dev/hidraw-quit-touch";
constexpr const char* kOtherPath = "/dev/hidraw-quit-other";

template <class Function>
Function Control(void* library, const char* name) {
    void* symbol = dlsym(library, name);
    if (symbol == nullptr) {
        std::fprintf(stderr, "simulator control %s missing\n", name);
        std::_Exit(3);
    }
    return reinterpret_cast<Function>(symbol);
}

void TriggerQuit() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* quit = widget->findChild<QAction*>(QStringLiteral("quitAction"))) {
            std::puts("quitting");
            std::fflush(stdout);
            quit->trigger();
            return;
        }
    }
    std::fprintf(stderr, "no quit action\n");
    std::_Exit(4);
}

void QueueCallsThenQuit() {
    // The application's private library folder holds the simulator: the same file the core loads.
    const QByteArray library =
        QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../lib/veyrakey-manager/") +
                        QString::fromUtf8(VEYRAKEY_FIDO2_LIBRARY_FILE_NAME))
            .toUtf8();
    void* simulator = dlopen(library.constData(), RTLD_NOW);
    if (simulator == nullptr) {
        std::fprintf(stderr, "cannot load %s\n", library.constData());
        std::_Exit(2);
    }
    const auto configInit = Control<decltype(&vksim_key_config_init)>(simulator, "vksim_key_config_init");
    const auto addKey = Control<decltype(&vksim_add_key)>(simulator, "vksim_add_key");
    const auto waitForTouchRequest =
        Control<decltype(&vksim_wait_for_touch_request)>(simulator, "vksim_wait_for_touch_request");
    for (const char* path : {kTouchPath, kOtherPath}) {
        vksim_key_config config;
        configInit(&config, path);
        if (addKey(&config) != 0) std::_Exit(3);
    }

    CoreBridge& bridge = CoreBridge::shared();
    QObject* context = QCoreApplication::instance();
    for (int i = 0; i < 4; ++i)
        bridge.verifyTouch(QString::fromLatin1(kTouchPath), 60000, context,
                           [](std::optional<BridgeResult>) {});
    if (waitForTouchRequest(kTouchPath, 10000) != 1) std::_Exit(5);
    bridge.getRetryCount(QString::fromLatin1(kOtherPath), context, [](std::optional<BridgeResult>) {});
    QTimer::singleShot(300, [] { TriggerQuit(); });
}

void ScheduleProbe() {
    QTimer::singleShot(0, [] { QueueCallsThenQuit(); });
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(ScheduleProbe)

int main(int argc, char** argv) {
    return veyrakeyProbedMain(argc, argv);
}
