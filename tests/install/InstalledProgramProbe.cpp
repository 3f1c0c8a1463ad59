// Preloaded into the installed program (LD_PRELOAD) by InstalledProgram.cmake. Once the program
// has loaded libfido2 and shows its main window, it prints where the dynamic loader found the
// core and libfido2 and the version text of the status bar, and on X11 the class of the main
// window as the X server holds it (WM_CLASS: instance and class), then ends the process:
//   probe core <path>
//   probe fido2 <path>
//   probe version <text>
//   probe window class "<instance>" "<class>"    (X11 only)
// Exit status 0, or 3 when the program did not get that far within 30 seconds.
#include <QApplication>
#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QTimer>
#include <QWidget>

#if VEYRAKEY_PROBE_X11
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>

#include <cstdlib>
#endif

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

// The status bar's version text once the main window shows it, or null.
QLabel* shownVersionLabel() {
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (auto* label = window->findChild<QLabel*>(QStringLiteral("versionText"))) {
            if (label->isVisible()) return label;
        }
    }
    return nullptr;
}

QString statusBarVersion() {
    const QLabel* label = shownVersionLabel();
    return label != nullptr ? label->text() : QString();
}

// The WM_CLASS property of the main window on the X server, as xprop shows it; empty when the
// program is not on X11 or the window has none.
QByteArray windowClass() {
#if VEYRAKEY_PROBE_X11
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    const QLabel* label = shownVersionLabel();
    if (x11 == nullptr || label == nullptr) return {};
    xcb_connection_t* connection = x11->connection();
    const auto cookie = xcb_get_property(connection, 0, static_cast<xcb_window_t>(label->window()->winId()),
                                         XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 1024);
    xcb_get_property_reply_t* reply = xcb_get_property_reply(connection, cookie, nullptr);
    if (reply == nullptr) return {};
    const QByteArray value(static_cast<const char*>(xcb_get_property_value(reply)),
                           xcb_get_property_value_length(reply));
    std::free(reply);
    const QList<QByteArray> parts = value.split('\0');
    if (parts.size() < 2) return {};
    return '"' + parts[0] + "\" \"" + parts[1] + '"';
#else
    return {};
#endif
}

bool onX11() {
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

void startProbe() {
    auto* timer = new QTimer(QCoreApplication::instance());
    QElapsedTimer clock;
    clock.start();
    QObject::connect(timer, &QTimer::timeout, [clock] {
        LoadedLibraries loaded;
        dl_iterate_phdr(collect, &loaded);
        const QString version = statusBarVersion();
        const QByteArray wmClass = onX11() ? windowClass() : QByteArray();
        const bool complete =
            !loaded.fido2.isEmpty() && !version.isEmpty() && (!onX11() || !wmClass.isEmpty());
        if (!complete && clock.elapsed() < 30000) return;
        std::printf("probe core %s\nprobe fido2 %s\nprobe version %s\n", loaded.core.constData(),
                    loaded.fido2.constData(), version.toUtf8().constData());
        if (onX11()) std::printf("probe window class %s\n", wmClass.constData());
        std::fflush(stdout);
        // Leave at once: bridge workers may still be inside libfido2.
        ::_exit(complete ? 0 : 3);
    });
    timer->start(20);
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(startProbe)
