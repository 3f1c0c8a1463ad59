#include "App/MainWindow.h"
#include "App/VeyraKeyManagerApp.h"
#include "ManualScheduler.h"
#include "Resources/AppResources.h"
#include "ViewModels/DeviceListViewModel.h"
#include "ViewTestSupport.h"
#include "Views/ContentView.h"
#include "Views/DetailView.h"
#include "Views/PinManagementView.h"
#include "Views/SegmentedControl.h"
#include "Views/SidebarView.h"
#include "Views/StatusBarView.h"
#include "Views/TouchGateView.h"
#include "Widgets/ToneLabel.h"

#include <QAction>
#include <QApplication>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

using Language = LocalizationManager::Language;
using Theme = ThemeManager::Theme;

class MainWindowTest : public ::testing::Test {
protected:
    LocalizationManager& l10n() { return env.localization(); }

    ViewTestEnvironment env{Language::zhHant, Theme::dark};
    FakeCoreBridge bridge;
    ManualScheduler scheduler;
};

TEST_F(MainWindowTest, LanguageToggleRedrawsEveryTextAtOnce) {
    MainWindow window(l10n(), env.theme(), &bridge, &scheduler);
    window.show();
    drainPostedEvents();
    EXPECT_EQ(window.languageButton()->text(), QStringLiteral("zh-TW"));
    const QString chineseMenu = window.menuBar()->actions().first()->text();

    window.languageButton()->click();
    drainPostedEvents();
    EXPECT_EQ(l10n().current(), Language::en);
    EXPECT_EQ(window.languageButton()->text(), QStringLiteral("EN"));
    EXPECT_EQ(window.windowTitle(), l10n().localized(QStringLiteral("App.Title")));
    EXPECT_NE(window.menuBar()->actions().first()->text(), chineseMenu);
    EXPECT_EQ(window.languageButton()->toolTip(), l10n().localized(QStringLiteral("Language.Toggle")));
    EXPECT_EQ(window.themeButton()->toolTip(), l10n().localized(QStringLiteral("Theme.Toggle")));
    EXPECT_EQ(window.aboutButton()->toolTip(), l10n().localized(QStringLiteral("About.MenuItem")));
    EXPECT_EQ(window.aboutAction()->text(), l10n().localized(QStringLiteral("Menu.About")));
    EXPECT_EQ(window.menuBar()->actions().first()->text(), l10n().localized(QStringLiteral("Menu.File")));
    EXPECT_EQ(window.content()->statusBar()->statusText(),
              l10n().localized(QStringLiteral("Status.Scanning")));
}

// Alt and a letter open a menu and pick its items: one mnemonic per title and item, none
// taken twice on the bar or within a menu, in both languages.
TEST_F(MainWindowTest, MenusAndTheirItemsHaveMnemonics) {
    MainWindow window(l10n(), env.theme(), &bridge, &scheduler);
    for (const Language language : {Language::zhHant, Language::en}) {
        SCOPED_TRACE(LocalizationManager::rawValue(language).toStdString());
        if (l10n().current() != language) l10n().toggle();
        const auto mnemonicsOf = [](const QList<QAction*>& actions) {
            QStringList keys;
            for (QAction* action : actions) {
                if (action->isSeparator()) continue;
                const QString key = QKeySequence::mnemonic(action->text()).toString();
                EXPECT_FALSE(key.isEmpty()) << "no mnemonic in " << action->text().toStdString();
                EXPECT_FALSE(keys.contains(key)) << key.toStdString() << " twice";
                keys.append(key);
            }
        };
        mnemonicsOf(window.menuBar()->actions());
        for (QAction* title : window.menuBar()->actions()) mnemonicsOf(title->menu()->actions());
    }
}

TEST_F(MainWindowTest, ThemeButtonShowsTheOtherTheme) {
    MainWindow window(l10n(), env.theme(), &bridge, &scheduler);
    EXPECT_TRUE(window.themeButtonShowsSun()) << "dark theme shows the sun";
    window.themeButton()->click();
    EXPECT_EQ(env.theme().current(), Theme::light);
    EXPECT_FALSE(window.themeButtonShowsSun());
}

TEST_F(MainWindowTest, WindowKeepsItsMinimumAndTheSidebarItsBounds) {
    MainWindow window(l10n(), env.theme(), &bridge, &scheduler);
    window.show();
    window.resize(400, 300);
    drainPostedEvents();
    // The test's screen is 800 x 800: the minimum height fits and holds; the minimum width
    // gives way to the screen's, the frame included.
    EXPECT_GE(window.content()->height(), MainWindow::kMinimumHeight);
    EXPECT_EQ(window.frameGeometry().width(), window.screen()->availableGeometry().width());
    SidebarView* sidebar = window.content()->sidebar();
    for (int wanted : {100, 260, 600}) {
        window.content()->splitter()->setSizes({wanted, 2000 - wanted});
        drainPostedEvents();
        EXPECT_GE(sidebar->width(), ContentView::kSidebarMinWidth) << wanted;
        EXPECT_LE(sidebar->width(), ContentView::kSidebarMaxWidth) << wanted;
    }
}

// The window opens no larger than the screen's free area with its frame (a 1920 x 1080 display
// at scale 1.5 has 1280 x 720 points, less the desktop's panel), yet never below its minimum.
TEST_F(MainWindowTest, FirstSizeFitsTheScreenWithItsFrame) {
    const QMargins titleBar(1, 37, 1, 1);
    const QMargins thin(2, 2, 2, 2);
    const QSize minimum(902, 600);
    const struct {
        QSize available;
        QMargins frame;
        QSize expected;
    } cases[] = {
        {{2560, 1400}, titleBar, MainWindow::kPreferredSize},  // room to spare
        {{1280, 720}, thin, {1120, 716}},                      // scale 1.5, no panel
        {{1280, 690}, titleBar, {1120, 652}},                  // scale 1.5 with a panel and a title bar
        {{1000, 900}, titleBar, {998, 720}},                   // down to the free width
        {{800, 600}, titleBar, minimum},                       // never below the minimum
    };
    for (const auto& c : cases)
        EXPECT_EQ(MainWindow::firstSize(c.available, c.frame, minimum), c.expected)
            << c.available.width() << "x" << c.available.height();
}

// The content's minimum of 900 x 640 holds wherever the window fits with it, its frame, its menu
// bar and its toolbar; on a smaller free area it gives way to what fits.
TEST_F(MainWindowTest, MinimumGivesWayOnlyWhereTheScreenIsSmaller) {
    const QMargins titleBar(1, 37, 1, 1);
    const QMargins thin(2, 2, 2, 2);
    const QSize chrome(2, 60);
    const struct {
        QSize available;
        QMargins frame;
        QSize expected;
    } cases[] = {
        {{2560, 1400}, titleBar, {900, 640}},
        {{1280, 800}, titleBar, {900, 640}},  // 1280 x 800 at scale 1.5: it fits
        {{1280, 720}, titleBar, {900, 622}},  // 1080p at scale 1.5 without a panel
        {{1280, 690}, thin, {900, 626}},      // ... with a panel
        {{800, 800}, thin, {794, 640}},       // narrow
        {{10, 10}, titleBar, {6, 0}},         // never negative
    };
    for (const auto& c : cases)
        EXPECT_EQ(MainWindow::contentMinimum(c.available, c.frame, chrome), c.expected)
            << c.available.width() << "x" << c.available.height();

    // The window itself, on the test's screen.
    MainWindow window(l10n(), env.theme(), &bridge, &scheduler);
    const QRect free = window.screen()->availableGeometry();
    EXPECT_EQ(window.size(),
              MainWindow::firstSize(free.size(), MainWindow::kFrameBeforeShown, window.minimumSizeHint()));
    window.show();
    drainPostedEvents();
    EXPECT_TRUE(free.contains(window.frameGeometry()));
    EXPECT_GE(window.content()->height(), MainWindow::kMinimumHeight);
}

// The key pages are built when first shown; Tab still runs sidebar, touch gate, tab
// picker and page, then the toolbar, as when they were built with the window.
TEST_F(MainWindowTest, PagesBuiltLaterKeepTheirPlaceInTheTabOrder) {
    MainWindow window(l10n(), env.theme(), &bridge, &scheduler);
    window.show();
    drainPostedEvents();
    DetailView* detail = window.content()->detail();
    EXPECT_EQ(detail->findChild<QWidget*>(QStringLiteral("tabs")), nullptr) << "not built at start";
    const DeviceRow own = sample::ownKey();
    bridge.completeOldest(FakeCoreBridge::Op::enumerateDevices, QList<DeviceRow>{own});
    drainPostedEvents();
    window.content()->deviceList().setSelectedDeviceID(own.path);
    drainPostedEvents();
    ASSERT_EQ(detail->content(), DetailView::Content::touchGate);
    bridge.completeLatest(FakeCoreBridge::Op::verifyTouch,
                          std::optional<BridgeResult>(FakeCoreBridge::okResult()));
    drainPostedEvents();
    ASSERT_EQ(detail->content(), DetailView::Content::tabs);

    QList<QWidget*> stops;
    for (QWidget* w = window.nextInFocusChain(); w != &window; w = w->nextInFocusChain())
        if ((w->focusPolicy() & Qt::TabFocus) == Qt::TabFocus) stops.append(w);
    const auto at = [&](QWidget* w) { return stops.indexOf(w); };
    QWidget* gateButton = detail->touchGate()->findChild<QPushButton*>(QStringLiteral("retryButton"));
    ASSERT_NE(gateButton, nullptr);
    ASSERT_GE(at(window.content()->sidebar()->list()), 0);
    EXPECT_LT(at(window.content()->sidebar()->list()), at(gateButton));
    EXPECT_LT(at(gateButton), at(detail->tabPicker()));
    EXPECT_LT(at(detail->tabPicker()), at(detail->pinView()->submitButton()));
    EXPECT_LT(at(detail->pinView()->submitButton()), at(window.languageButton()));
}

TEST_F(MainWindowTest, FileMenuOpensNoSecondWindow) {
    MainWindow window(l10n(), env.theme(), &bridge, &scheduler);
    QMenu* file = window.menuBar()->actions().first()->menu();
    ASSERT_NE(file, nullptr);
    for (QAction* action : file->actions())
        EXPECT_NE(action->shortcut(), QKeySequence(QKeySequence::New)) << action->text().toStdString();
    EXPECT_EQ(file->actions().size(), 1);
}

TEST_F(MainWindowTest, AboutButtonAndMenuItemOpenOneAboutWindow) {
    VeyraKeyManagerApp app(l10n(), env.theme(), &bridge, &scheduler);
    int created = 0;
    app.setAboutFactory([&created] {
        ++created;
        auto* about = new QWidget(nullptr, Qt::Window);
        about->resize(460, 300);
        return about;
    });
    app.showMainWindow();
    EXPECT_EQ(app.aboutWindow(), nullptr) << "not opened at launch";
    // Every window, the about window's header among them, shows the product image.
    ASSERT_TRUE(AppResources::productImage().has_value());
    EXPECT_FALSE(QApplication::windowIcon().isNull());
    EXPECT_EQ(QApplication::windowIcon().pixmap(64).toImage(),
              QIcon(*AppResources::productImage()).pixmap(64).toImage());
    app.mainWindow()->aboutButton()->click();
    ASSERT_NE(app.aboutWindow(), nullptr);
    EXPECT_TRUE(app.aboutWindow()->isVisible());
    app.mainWindow()->aboutAction()->trigger();
    EXPECT_EQ(created, 1);
    app.aboutWindow()->close();
    app.mainWindow()->aboutAction()->trigger();
    EXPECT_EQ(created, 1) << "a closed window is shown again, not made anew";
    EXPECT_TRUE(app.aboutWindow()->isVisible());
}

}  // namespace

namespace {

TEST_F(MainWindowTest, ThemeSwitchRecoloursTextsAtOnce) {
    env.theme().applyToApplication();
    MainWindow window(l10n(), env.theme(), &bridge, &scheduler);
    window.show();
    drainPostedEvents();
    auto* title = window.content()->sidebar()->findChild<ToneLabel*>(QStringLiteral("sidebarTitle"));
    ASSERT_NE(title, nullptr);
    const QColor darkText = title->palette().color(QPalette::WindowText);
    window.themeButton()->click();
    drainPostedEvents();
    const QColor lightText = title->palette().color(QPalette::WindowText);
    EXPECT_NE(lightText, darkText);
    EXPECT_EQ(lightText, ViewStyle::color(ViewStyle::Tone::Secondary, nullptr));
    EXPECT_LT(lightText.lightnessF(), 0.5) << "dark text on the light theme";
}

}  // namespace
