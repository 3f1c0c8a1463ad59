#include "App/VeyraKeyManagerApp.h"
#include "Localization/LocalizationManager.h"
#include "Services/CoreBridge.h"
#include "Theme/ThemeManager.h"

#include <QApplication>

int main(int argc, char** argv) {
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
