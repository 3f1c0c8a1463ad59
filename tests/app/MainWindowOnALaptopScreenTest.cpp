// The main window on a 1080p laptop at scale 1.5: 1920 x 1080 pixels are 1280 x 720 points, and
// a desktop panel of 30 points leaves 1280 x 690 free (the offscreen screen of this program is
// that free area: tests/app/support/LaptopScreen.json). There the minimum height does not fit
// with the menu, the toolbar and the frame: it gives way, and the whole window with its frame
// fits the free area.
#include "App/MainWindow.h"
#include "LaptopScreen.h"
#include "ManualScheduler.h"
#include "ViewTestSupport.h"
#include "Views/ContentView.h"
#include "Views/StatusBarView.h"

#include <QDir>
#include <QScreen>

#include <gtest/gtest.h>

#include <string>
#include <tuple>

namespace {

const bool laptopScreen = useLaptopScreen();

using Language = LocalizationManager::Language;

using Theme = ThemeManager::Theme;

class MainWindowOnALaptopScreen : public ::testing::TestWithParam<std::tuple<Language, Theme>> {
protected:
    void SetUp() override {
        env.theme().applyToApplication();
        ASSERT_TRUE(laptopScreen);
        ASSERT_EQ(QGuiApplication::primaryScreen()->availableGeometry().size(), QSize(1280, 690))
            << "the program's own screen (LaptopScreen.json) is not in use";
    }
    ViewTestEnvironment env{std::get<0>(GetParam()), std::get<1>(GetParam())};
    FakeCoreBridge bridge;
    ManualScheduler scheduler;
};

TEST_P(MainWindowOnALaptopScreen, TheWholeWindowWithItsFrameFitsTheFreeArea) {
    MainWindow window(env.localization(), env.theme(), &bridge, &scheduler);
    window.show();
    drainPostedEvents();
    const QRect free = window.screen()->availableGeometry();
    EXPECT_TRUE(free.contains(window.frameGeometry()))
        << "frame " << window.frameGeometry().width() << "x" << window.frameGeometry().height() << "+"
        << window.frameGeometry().x() << "+" << window.frameGeometry().y();
    EXPECT_GT(window.frameGeometry().height(), window.height()) << "the platform draws a frame";
    StatusBarView* bar = window.content()->statusBar();
    ASSERT_TRUE(bar->isVisible());
    EXPECT_TRUE(free.contains(QRect(bar->mapToGlobal(QPoint(0, 0)), bar->size())))
        << "the status bar is in view";
    // The width keeps its minimum (it fits); the height takes what there is.
    EXPECT_EQ(window.content()->minimumWidth(), MainWindow::kMinimumWidth);
    EXPECT_LT(window.content()->minimumHeight(), MainWindow::kMinimumHeight);
    EXPECT_GE(window.width(), MainWindow::kMinimumWidth);

    // scripts/screenshots keeps the picture, at the screen's 1.5 device pixels per point.
    const QString folder = qEnvironmentVariable("VEYRAKEY_SCREENSHOT_DIR");
    if (!folder.isEmpty()) {
        EXPECT_TRUE(window.grab().save(
            QDir(folder).filePath(QStringLiteral("laptop-150-%1-%2.png")
                                      .arg(LocalizationManager::rawValue(std::get<0>(GetParam())),
                                           ThemeManager::rawValue(std::get<1>(GetParam()))))));
    }
}

TEST_P(MainWindowOnALaptopScreen, TheSmallestWindowStillFits) {
    MainWindow window(env.localization(), env.theme(), &bridge, &scheduler);
    window.show();
    drainPostedEvents();
    window.resize(400, 300);
    drainPostedEvents();
    const QRect free = window.screen()->availableGeometry();
    EXPECT_GE(window.content()->width(), MainWindow::kMinimumWidth);
    EXPECT_LE(window.frameGeometry().height(), free.height());
    EXPECT_GE(window.frameGeometry().height(), free.height() - 2) << "as tall as the free area allows";
}

INSTANTIATE_TEST_SUITE_P(LanguagesAndThemes, MainWindowOnALaptopScreen,
                         ::testing::Combine(::testing::Values(Language::en, Language::zhHant),
                                            ::testing::Values(Theme::light, Theme::dark)),
                         [](const auto& testCase) {
                             return std::string(std::get<0>(testCase.param) == Language::en ? "en"
                                                                                            : "zhHant") +
                                    (std::get<1>(testCase.param) == Theme::light ? "Light" : "Dark");
                         });

}  // namespace
