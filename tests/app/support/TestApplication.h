// The application that widget, view-model and whole-window tests run in: a QApplication on
// the main thread, headless unless told otherwise, with settings and standard folders of the
// test process's own.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

inline int runTestsInApplication(int argc, char** argv) {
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
