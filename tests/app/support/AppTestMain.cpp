#include <gtest/gtest.h>
#include <QApplication>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

// Widget and view-model tests need a QApplication on the main thread; they run
// headless (QT_QPA_PLATFORM=offscreen is set by CTest).
int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Keep settings and standard folders away from the user's own.
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(QStringLiteral("VeyraKeyManagerTests"));
    QCoreApplication::setApplicationName(QStringLiteral("VeyraKeyManagerTests"));
    // Settings written through the shared managers (language, theme) stay in this process:
    // tests running side by side, or one after another, never see each other's choices.
    QTemporaryDir settingsHome;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsHome.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsHome.path());
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
