#include <QApplication>
#include <QStandardPaths>
#include <gtest/gtest.h>

// Widget and view-model tests need a QApplication on the main thread; they run
// headless (QT_QPA_PLATFORM=offscreen is set by CTest).
int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Keep settings and standard folders away from the user's own.
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(QStringLiteral("VeyraKeyManagerTests"));
    QCoreApplication::setApplicationName(QStringLiteral("VeyraKeyManagerTests"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
