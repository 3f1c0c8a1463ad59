#include <QApplication>
#include <gtest/gtest.h>

// Widget and view-model tests need a QApplication on the main thread; they run
// headless (QT_QPA_PLATFORM=offscreen is set by CTest).
int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
