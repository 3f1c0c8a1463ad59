#include "App/VeyraKeyManagerApp.h"
#include "Localization/LocalizationManager.h"
#include "Services/CoreBridge.h"
#include "Theme/ThemeManager.h"

#include <QApplication>

#include <cstdio>
#include <cstring>

namespace {

constexpr const char* kHelpText =
    "Usage: VeyraKeyManagerMac [options]\n"
    "Manage FIDO2 security keys: their PIN, their passkeys and a guided factory reset.\n"
    "\n"
    "Options:\n"
    "  -h, --help     Show this help and exit.\n"
    "  --version      Show the version and exit.\n"
    "\n"
    "The standard options of Qt applications (such as -platform or -style) are accepted too.\n";

// The program's own options, answered before the application (and any window) exists.
// Returns true when one of them was given and answered.
bool answeredOwnOption(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kHelpText, stdout);
            return true;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::fputs("VeyraKeyManagerMac " VEYRAKEY_APP_VERSION "\n", stdout);
            return true;
        }
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (answeredOwnOption(argc, argv)) return 0;
    QApplication app(argc, argv);
    // Closes the hand-over of bridge results before the application object is destroyed:
    // calls still running on their threads then drop their results instead.
    CoreBridge::ResultDeliveryScope resultDelivery;
    QApplication::setApplicationName(QStringLiteral("VeyraKeyManager"));
    QApplication::setOrganizationName(QStringLiteral("VeyraKey"));
    QApplication::setApplicationVersion(QStringLiteral(VEYRAKEY_APP_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral(VEYRAKEY_APP_ID));

    VeyraKeyManagerApp application(LocalizationManager::shared(), ThemeManager::shared());
    application.showMainWindow();
    return app.exec();
}
