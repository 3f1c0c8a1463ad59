#include "App/AboutWindow.h"
#include "FakeUpdateChecker.h"
#include "Localization/LocalizationManager.h"
#include "ManualScheduler.h"
#include "Theme/ThemeManager.h"
#include "Updates/UpdateViewModel.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QProcess>
#include <QSettings>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

class AboutWindowTest : public ::testing::Test {
protected:
    // Members are built in declaration order, so settingsDir exists before its path names the
    // settings file, and checker and scheduler exist before updates takes their addresses.
    AboutWindowTest()
        : localization(std::make_unique<QSettings>(settingsDir.filePath("s.ini"), QSettings::IniFormat)),
          updates(&checker, &scheduler, [](const QString&) {}) {}

    // A missing label records a failure but returns an empty text, so the calling assertion still
    // runs and reports the mismatch.
    QString labelText(AboutWindow& window, const char* name) {
        auto* label = window.findChild<QLabel*>(QLatin1String(name));
        EXPECT_NE(label, nullptr) << name;
        return label ? label->text() : QString();
    }
    // Collects every label named licenseText in the order findChildren returns them, which the
    // card checks treat as display order.
    QStringList cardTexts(AboutWindow& window) {
        QStringList texts;
        for (QLabel* label : window.findChildren<QLabel*>(QStringLiteral("licenseText")))
            texts.append(label->text());
        return texts;
    }

    QTemporaryDir settingsDir;
    LocalizationManager localization;
    FakeUpdateChecker checker;
    ManualScheduler scheduler;
    UpdateViewModel updates;
};

// Returns an empty text when pkg-config is missing, fails or runs past ten seconds, which makes
// the caller skip that comparison.
QString pkgConfigVersion(const char* module) {
    QProcess p;
    p.start("pkg-config", {"--modversion", module});
    if (!p.waitForFinished(10'000) || p.exitCode() != 0) return {};
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

TEST_F(AboutWindowTest, LicenceListNamesTheShippedComponentsWithTheirBuildVersions) {
    const QList<AboutWindow::LicenseEntry> entries = AboutWindow::licenses();
    ASSERT_EQ(entries.size(), 4);
    EXPECT_EQ(entries[0].name, "libfido2");
    EXPECT_EQ(entries[1].name, "libcbor");
    EXPECT_EQ(entries[2].name, "OpenSSL");
    EXPECT_EQ(entries[3].name, "Qt");
    EXPECT_EQ(entries[0].license, "BSD 2-Clause License");
    EXPECT_EQ(entries[1].license, "MIT License");
    EXPECT_EQ(entries[2].license, "Apache License 2.0");
    EXPECT_EQ(entries[3].license, "GNU LGPL v3");
    // The versions are the ones this build was made with, not a fixed list.
    const char* modules[] = {"libfido2", "libcbor", "openssl"};
    // Only the three C libraries are asked of pkg-config. Qt's version is checked against
    // qVersion(), the version of the Qt library loaded at run time.
    for (int i = 0; i < 3; ++i) {
        const QString expected = pkgConfigVersion(modules[i]);
        if (!expected.isEmpty()) {
            EXPECT_EQ(entries[i].version, expected) << modules[i];
        }
    }
    EXPECT_EQ(entries[3].version, QString::fromLatin1(qVersion()));
    for (const auto& entry : entries) {
        EXPECT_FALSE(entry.version.isEmpty());
        EXPECT_NE(entry.version, "unknown");
        EXPECT_FALSE(entry.copyright.isEmpty());
    }
}

TEST_F(AboutWindowTest, CopyrightLineIsTheConfiguredOneEvenWhenEmpty) {
    // An explicitly empty configured line stays empty; only the absence of a configured line
    // (nullopt) yields a default text.
    EXPECT_EQ(AboutWindow::copyrightLine(QString()), QString());
    EXPECT_EQ(AboutWindow::copyrightLine(QStringLiteral("© Someone")), "© Someone");
    EXPECT_FALSE(AboutWindow::copyrightLine(std::nullopt).isEmpty());
}

TEST_F(AboutWindowTest, EscapeAndCtrlWCloseTheWindow) {
    // Each key combination gets a fresh window, since the key press hides the one before.
    for (const QKeyCombination keys : {QKeyCombination(Qt::Key_Escape), Qt::CTRL | Qt::Key_W}) {
        SCOPED_TRACE(QKeySequence(keys).toString().toStdString());
        AboutWindow window(localization, updates);
        window.show();
        window.activateWindow();
        // The key click reaches the window only once it is active, so a window that never
        // activates fails here rather than at the visibility check.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        ASSERT_TRUE(window.isVisible());
        QTest::keyClick(&window, keys.key(), keys.keyboardModifiers());
        EXPECT_FALSE(window.isVisible());
    }
}

TEST_F(AboutWindowTest, ShowsHeaderVersionAndCardsInOrder) {
    AboutWindow window(localization, updates);
    window.show();
    EXPECT_EQ(window.width(), AboutWindow::kWidth);
    EXPECT_EQ(labelText(window, "aboutVersion"), "v1.1.8");
    EXPECT_EQ(labelText(window, "aboutCopyright"), AboutWindow::copyrightLine());
    const QStringList texts = cardTexts(window);
    ASSERT_EQ(texts.size(), 16);
    const QList<AboutWindow::LicenseEntry> entries = AboutWindow::licenses();
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(texts[i * 4], entries[i].name);
        EXPECT_EQ(texts[i * 4 + 1], "v" + entries[i].version);
        EXPECT_EQ(texts[i * 4 + 2], entries[i].copyright);
        EXPECT_EQ(texts[i * 4 + 3], entries[i].license);
    }
    // The update control sits in the header, showing the shared state.
    EXPECT_NE(window.findChild<QWidget*>("updateCheckButton"), nullptr);
}

// The window stays 460 wide whatever its texts: long ones wrap inside it. The header
// shows the application's icon; the licence heading sits right under the divider.
TEST_F(AboutWindowTest, KeepsItsWidthWrapsLongTextsAndShowsTheApplicationIcon) {
    // A single-colour pixmap lets the centre pixel of the scaled icon be checked exactly.
    QPixmap mark(64, 64);
    mark.fill(QColor(0x12, 0x9a, 0x4c));
    const QIcon saved = QApplication::windowIcon();
    QApplication::setWindowIcon(QIcon(mark));
    for (int language = 0; language < 2; ++language) {
        SCOPED_TRACE(LocalizationManager::rawValue(localization.current()).toStdString());
        AboutWindow window(localization, updates);
        auto* subtitle = window.findChild<QLabel*>("aboutSubtitle");
        ASSERT_NE(subtitle, nullptr);
        // Twelve spaces, each replaced by a 23-character phrase, give a 276-character subtitle,
        // far wider than the window.
        subtitle->setText(QString(12, u' ').replace(u' ', QStringLiteral("a rather long subtitle ")));
        window.show();
        // Several event passes let the layout requests from the new subtitle reach the window
        // before anything is measured.
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
        EXPECT_EQ(window.width(), AboutWindow::kWidth);
        // The subtitle's right edge, in window coordinates, stays at least 24 pixels inside the
        // fixed width.
        EXPECT_LE(subtitle->mapTo(&window, QPoint(subtitle->width(), 0)).x(), AboutWindow::kWidth - 24);
        EXPECT_GT(subtitle->height(), 2 * subtitle->fontMetrics().height()) << "wrapped onto several lines";

        auto* icon = window.findChild<QLabel*>("aboutIcon");
        ASSERT_NE(icon, nullptr);
        EXPECT_EQ(icon->size(), QSize(40, 40));
        const QImage shown = icon->pixmap().toImage();
        ASSERT_FALSE(shown.isNull());
        EXPECT_EQ(shown.pixelColor(shown.width() / 2, shown.height() / 2), QColor(0x12, 0x9a, 0x4c));

        auto* heading = window.findChild<QLabel*>("aboutLicenses");
        ASSERT_NE(heading, nullptr);
        EXPECT_EQ(heading->contentsMargins().top(), 0);
        // Switches language so the second pass checks the other one.
        localization.toggle();
    }
    // Restores the application icon so later tests see the one they started with.
    QApplication::setWindowIcon(saved);
}

TEST_F(AboutWindowTest, LanguageSwitchRetitlesButKeepsComponentData) {
    AboutWindow window(localization, updates);
    auto texts = [&] {
        return QStringList{window.windowTitle(), labelText(window, "aboutTitle"),
                           labelText(window, "aboutSubtitle"), labelText(window, "aboutTagline"),
                           labelText(window, "aboutLicenses")};
    };
    auto expected = [&] {
        return QStringList{localization.localized("About.WindowTitle"), localization.localized("App.Title"),
                           localization.localized("App.Subtitle"), localization.localized("About.Tagline"),
                           localization.localized("About.Licenses")};
    };
    EXPECT_EQ(texts(), expected());
    const QStringList cardsBefore = cardTexts(window);
    const QStringList english = texts();
    localization.toggle();
    EXPECT_EQ(texts(), expected());
    // The switch must change the visible titles, while the licence cards stay identical.
    EXPECT_NE(texts(), english);
    EXPECT_EQ(cardTexts(window), cardsBefore);
}

TEST_F(AboutWindowTest, ReopenedWindowShowsTheLastUpdateState) {
    {
        // This window is destroyed at the end of the block while updates lives on in the fixture.
        // The second window must therefore take the downloaded state from the view model, not from
        // a widget.
        AboutWindow first(localization, updates);
        updates.check();
        checker.finishCheck({UpdateInfo{*AppVersion::parse("1.2.0"), QUrl("https://h.test/a"),
                                        QString(64, u'a'), "a", std::nullopt},
                             std::nullopt});
        updates.download();
        checker.finishDownload({"/tmp/Downloads/a", std::nullopt});
    }
    AboutWindow again(localization, updates);
    again.show();
    auto* link = again.findChild<QWidget*>("updateShowFileButton");
    ASSERT_NE(link, nullptr);
    // In the downloaded state, the show-file control is visible and the check button is hidden.
    EXPECT_TRUE(link->isVisible());
    EXPECT_FALSE(again.findChild<QWidget*>("updateCheckButton")->isVisible());
}

// Whatever the update control shows, the application's name stays whole on one line, in
// both languages, and the control's texts are not cut short.
TEST_F(AboutWindowTest, NameStaysOnOneLineInEveryUpdateState) {
    const UpdateInfo offer{*AppVersion::parse("1.2.0"), QUrl("https://h.test/a"), QString(64, u'a'), "a",
                           std::nullopt};
    for (int language = 0; language < 2; ++language) {
        SCOPED_TRACE(LocalizationManager::rawValue(localization.current()).toStdString());
        // A fresh checker and view model per language make each pass start idle; the scheduler is
        // shared.
        FakeUpdateChecker stateChecker;
        UpdateViewModel state(&stateChecker, &scheduler, [](const QString&) {});
        AboutWindow window(localization, state);
        window.show();
        auto expectWholeName = [&](const char* step) {
            SCOPED_TRACE(step);
            for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
            auto* title = window.findChild<QLabel*>("aboutTitle");
            ASSERT_NE(title, nullptr);
            const QFontMetrics metrics(title->font());
            // A height under two line spacings means the title was laid out on one line.
            EXPECT_LT(title->height(), 2 * metrics.lineSpacing()) << "one line";
            EXPECT_GE(title->width(), metrics.horizontalAdvance(title->text())) << "not cut short";
            EXPECT_EQ(window.width(), AboutWindow::kWidth);
            for (QLabel* text : window.findChildren<QLabel*>(QStringLiteral("updateStatusLabel"))) {
                if (!text->isVisible()) continue;
                EXPECT_GE(text->width(), text->sizeHint().width());
                EXPECT_LE(text->mapTo(&window, QPoint(text->width(), 0)).x(), AboutWindow::kWidth);
            }
        };
        expectWholeName("idle");
        state.check();
        expectWholeName("checking");
        stateChecker.finishCheck({offer, std::nullopt});
        expectWholeName("available");
        state.download();
        // pendingProgress is called with 0.42 to report progress while the download stays
        // unfinished until finishDownload.
        stateChecker.pendingProgress(0.42);
        expectWholeName("downloading");
        stateChecker.finishDownload({"/tmp/Downloads/a", std::nullopt});
        expectWholeName("downloaded");
        localization.toggle();
    }
}

// Renders the window to PNG in both languages and both themes. Writes into
// $VEYRAKEY_SCREENSHOT_DIR when set (the screenshot script uses this), else into a
// temporary folder, and checks that something was drawn.
TEST_F(AboutWindowTest, RendersToPng) {
    QTemporaryDir scratch;
    // Renders go to the screenshot folder when VEYRAKEY_SCREENSHOT_DIR is set, otherwise into
    // scratch, which is deleted with the test.
    const QString outDir = qEnvironmentVariableIsSet("VEYRAKEY_SCREENSHOT_DIR")
                               ? qEnvironmentVariable("VEYRAKEY_SCREENSHOT_DIR")
                               : scratch.path();
    ASSERT_TRUE(QDir().mkpath(outDir));
    // The Fusion style and the theme palettes keep the renders independent of the platform's
    // style.
    QApplication::setStyle(QStyleFactory::create("Fusion"));
    for (auto theme : {ThemeManager::Theme::light, ThemeManager::Theme::dark}) {
        QApplication::setPalette(ThemeManager::palette(theme));
        for (int language = 0; language < 2; ++language) {
            AboutWindow window(localization, updates);
            window.show();
            QCoreApplication::processEvents();
            const QImage image = window.grab().toImage();
            ASSERT_FALSE(image.isNull());
            // grab() works in device pixels, so the expected width scales with the device pixel
            // ratio.
            EXPECT_EQ(image.width(), AboutWindow::kWidth * image.devicePixelRatio());
            // Files are named about-<language>-<theme>.png from the raw values of the current
            // language and theme.
            const QString name = QStringLiteral("about-%1-%2.png")
                                     .arg(LocalizationManager::rawValue(localization.current()),
                                          ThemeManager::rawValue(theme));
            EXPECT_TRUE(image.save(QDir(outDir).filePath(name))) << name.toStdString();
            // Two toggles per theme bring the language back to where that theme's pass started.
            localization.toggle();
        }
    }

    // The header with an offered release, then while it downloads.
    QApplication::setPalette(ThemeManager::palette(ThemeManager::Theme::light));
    AboutWindow window(localization, updates);
    window.show();
    auto save = [&](const char* name) {
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();  // layout requests travel up
        const QImage image = window.grab().toImage();
        EXPECT_TRUE(image.save(QDir(outDir).filePath(QLatin1String(name))));
    };
    updates.check();
    // check() must have left a pending request on the fake checker before finishCheck can complete
    // it.
    ASSERT_TRUE(checker.pendingCheck);
    checker.finishCheck({UpdateInfo{*AppVersion::parse("1.2.0"), QUrl("https://h.test/a"), QString(64, u'a'),
                                    "a", std::nullopt},
                         std::nullopt});
    save("about-en-light-available.png");
    // The header makes room for the offer instead of cutting it short.
    auto* offerText = window.findChild<QLabel*>("updateStatusLabel");
    ASSERT_NE(offerText, nullptr);
    EXPECT_GE(offerText->width(), offerText->sizeHint().width());
    EXPECT_EQ(window.width(), AboutWindow::kWidth) << "the header wraps its texts instead of widening";
    updates.download();
    // Likewise, download() must have set the progress callback that the next line calls.
    ASSERT_TRUE(checker.pendingProgress);
    checker.pendingProgress(0.42);
    save("about-en-light-downloading.png");
}

}  // namespace
