#include "App/VeyraKeyManagerApp.h"
#include "Localization/LocalizationManager.h"
#include "Services/CoreBridge.h"
#include "Theme/ThemeManager.h"

#include <QApplication>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// The program's own name (a mutable array: it stands in argv); the package also installs a
// command named as the package, a link to the program.
char programName[] = "VeyraKeyManagerMac";

// The help after its usage line, which names the command typed.
constexpr const char* kHelpText =
    "Manage FIDO2 security keys: their PIN, their passkeys and a guided factory reset.\n"
    "\n"
    "Options:\n"
    "  -h, --help     Show this help and exit.\n"
    "  --version      Show the version and exit.\n"
    "\n"
    "The standard options of Qt applications (such as -platform or -style) are accepted too.\n";

// The command as it was typed: the last part of argv[0], or the program's name when it has none.
const char* typedCommand(int argc, char** argv) {
    if (argc < 1 || argv[0] == nullptr) return programName;
    const char* slash = std::strrchr(argv[0], '/');
    const char* name = slash != nullptr ? slash + 1 : argv[0];
    return *name != '\0' ? name : programName;
}

// The program's own options, answered before the application (and any window) exists.
// Returns true when one of them was given and answered.
bool answeredOwnOption(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::printf("Usage: %s [options]\n", typedCommand(argc, argv));
            std::fputs(kHelpText, stdout);
            return true;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("%s %s\n", programName, VEYRAKEY_APP_VERSION);
            return true;
        }
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (answeredOwnOption(argc, argv)) return 0;
    // On X11 Qt names the instance of every window's class after argv[0]: given the program's
    // own name, the windows carry one class whichever command started the program, and the
    // desktop groups them with the desktop entry.
    std::vector<char*> arguments(argv, argv + argc + 1);
    if (argc > 0) arguments[0] = programName;
    QApplication app(argc, arguments.data());
    // Closes the hand-over of bridge results before the application object is destroyed:
    // calls still running on their threads then drop their results instead.
    CoreBridge::ResultDeliveryScope resultDelivery;
    QApplication::setApplicationName(QStringLiteral(VEYRAKEY_APP_NAME));
    QApplication::setOrganizationName(QStringLiteral("VeyraKey"));
    QApplication::setApplicationVersion(QStringLiteral(VEYRAKEY_APP_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral(VEYRAKEY_APP_ID));

    VeyraKeyManagerApp application(LocalizationManager::shared(), ThemeManager::shared());
    application.showMainWindow();
    return app.exec();
}
