// Preloaded into the installed program (LD_PRELOAD) by InstalledProgram.cmake. Once the program
// has loaded libfido2 and shows its main window, it prints where the dynamic loader found the
// core and libfido2 and the version text of the status bar, then ends the process:
//   probe core <path>
//   probe fido2 <path>
//   probe version <text>
// Exit status 0, or 3 when the program did not get that far within 30 seconds.
#include <QApplication>
#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QTimer>
#include <QWidget>

#include <link.h>
#include <unistd.h>

#include <cstdio>

namespace {

struct LoadedLibraries {
    QByteArray core;
    QByteArray fido2;
};

int collect(dl_phdr_info* info, size_t, void* data) {
    auto* loaded = static_cast<LoadedLibraries*>(data);
    const QByteArray path(info->dlpi_name);
    const QString name = QFileInfo(QString::fromLocal8Bit(path)).fileName();
    if (name == QLatin1String("libVeyraKeyManagerCore.so")) loaded->core = path;
    if (name == QLatin1String("libfido2.so.1")) loaded->fido2 = path;
    return 0;
}

QString statusBarVersion() {
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (auto* label = window->findChild<QLabel*>(QStringLiteral("versionText"))) {
            if (label->isVisible()) return label->text();
        }
    }
    return {};
}

void startProbe() {
    auto* timer = new QTimer(QCoreApplication::instance());
    QElapsedTimer clock;
    clock.start();
    QObject::connect(timer, &QTimer::timeout, [clock] {
        LoadedLibraries loaded;
        dl_iterate_phdr(collect, &loaded);
        const QString version = statusBarVersion();
        const bool complete = !loaded.fido2.isEmpty() && !version.isEmpty();
        if (!complete && clock.elapsed() < 30000) return;
        std::printf("probe core %s\nprobe fido2 %s\nprobe version %s\n", loaded.core.constData(),
                    loaded.fido2.constData(), version.toUtf8().constData());
        std::fflush(stdout);
        // Leave at once: bridge workers may still be inside libfido2.
        ::_exit(complete ? 0 : 3);
    });
    timer->start(20);
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(startProbe)
