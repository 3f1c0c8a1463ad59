/*
 * Tests a theme manager that starts from the stored theme, or else asks an injected desktop
 * detector. It toggles between light and dark, stores each choice, and applies a palette and style
 * to the application. Each test gets a fresh INI file in a temporary folder through settings().
 * The detector from system() counts its calls, so a test can tell whether the stored value or a
 * desktop lookup decided. Free-standing tests check the fallback detection from the application
 * palette and the contrast between palette roles.
 */
#include "Theme/ThemeManager.h"

#include <QApplication>
#include <QGuiApplication>
#include <QSettings>
#include <QSignalSpy>
#include <QStyle>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

using Theme = ThemeManager::Theme;

class ThemeManagerTest : public ::testing::Test {
protected:
    // A new QSettings on the same file on each call, so the manager can own one while the test
    // reads and writes through others.
    std::unique_ptr<QSettings> settings() const {
        return std::make_unique<QSettings>(dir_.filePath(QStringLiteral("settings.ini")),
                                           QSettings::IniFormat);
    }
    QVariant stored() const { return settings()->value(QLatin1String(ThemeManager::settingsKey)); }
    // An invalid QVariant stands for nothing stored, so the key is removed instead of written.
    void store(const QVariant& value) const {
        if (value.isValid())
            settings()->setValue(QLatin1String(ThemeManager::settingsKey), value);
        else
            settings()->remove(QLatin1String(ThemeManager::settingsKey));
    }
    // A desktop in the given appearance that counts how often it is asked.
    ThemeManager::SystemThemeDetector system(Theme theme) {
        // Captures this, so every call raises detections_; the fixture must outlive any manager
        // holding this detector.
        return [this, theme] {
            ++detections_;
            return theme;
        };
    }

    QTemporaryDir dir_;
    int detections_ = 0;
};

TEST_F(ThemeManagerTest, StoredThemeWinsElseTheSystemIsAskedOnce) {
    struct Case {
        QVariant stored;
        Theme system;
        Theme expected;
        int detections;
    };
    // Only the exact lower-case words light and dark count as stored. Missing, "Dark", "DARK" and
    // "system" all fall back to a single desktop lookup.
    for (const Case& c :
         {Case{QStringLiteral("light"), Theme::dark, Theme::light, 0},
          Case{QStringLiteral("dark"), Theme::light, Theme::dark, 0},
          Case{QVariant(), Theme::dark, Theme::dark, 1}, Case{QVariant(), Theme::light, Theme::light, 1},
          Case{QStringLiteral("Dark"), Theme::light, Theme::light, 1},
          Case{QStringLiteral("DARK"), Theme::light, Theme::light, 1},
          Case{QStringLiteral("system"), Theme::dark, Theme::dark, 1}}) {
        store(c.stored);
        detections_ = 0;
        ThemeManager manager(settings(), system(c.system));
        EXPECT_EQ(manager.current(), c.expected) << c.stored.toString().toStdString();
        EXPECT_EQ(detections_, c.detections) << c.stored.toString().toStdString();
        // stored() of a removed key is an invalid QVariant, which equals the invalid c.stored, so
        // the check also covers cases with nothing stored.
        EXPECT_EQ(stored(), c.stored) << "creation never writes";
    }
}

TEST_F(ThemeManagerTest, ToggleOnADarkDesktopStoresLightAndIsRestored) {
    {
        ThemeManager manager(settings(), system(Theme::dark));
        QSignalSpy spy(&manager, &ThemeManager::themeChanged);
        // The desktop is dark, so the first toggle goes to light, emits once and writes "light".
        manager.toggle();
        EXPECT_EQ(manager.current(), Theme::light);
        ASSERT_EQ(spy.count(), 1);
        EXPECT_EQ(spy.at(0).at(0).value<Theme>(), Theme::light);
        EXPECT_EQ(stored().toString(), QStringLiteral("light"));
    }
    // Reset so the count shows that the second manager read "light" from the file without asking
    // the desktop.
    detections_ = 0;
    ThemeManager restored(settings(), system(Theme::dark));
    EXPECT_EQ(restored.current(), Theme::light);
    EXPECT_EQ(detections_, 0);
    restored.toggle();
    // A toggle from the restored light theme stores dark.
    EXPECT_EQ(stored().toString(), QStringLiteral("dark"));
}

TEST_F(ThemeManagerTest, ApplicationFollowsEveryToggle) {
    store(QStringLiteral("light"));
    ThemeManager manager(settings(), system(Theme::light));
    manager.applyToApplication();
    // The style name is lower-cased before comparing, so its case does not matter.
    EXPECT_EQ(QApplication::style()->name().toLower(), QStringLiteral("fusion"));
    EXPECT_EQ(QApplication::palette().color(QPalette::Window),
              ThemeManager::palette(Theme::light).color(QPalette::Window));

    manager.toggle();
    EXPECT_EQ(QApplication::palette().color(QPalette::Window),
              ThemeManager::palette(Theme::dark).color(QPalette::Window));
    EXPECT_EQ(QApplication::palette().color(QPalette::Text),
              ThemeManager::palette(Theme::dark).color(QPalette::Text));
}

// WCAG contrast ratio of two colours.
double contrast(const QColor& a, const QColor& b) {
    auto luminance = [](const QColor& c) {
        // Turns a 0 to 1 sRGB channel into linear light: a straight division below the threshold,
        // the 2.4 power curve above it.
        auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double la = luminance(a), lb = luminance(b);
    // Adding 0.05 to both keeps the ratio finite for black. Black on black gives 1, and white on
    // black gives 1.05 / 0.05 = 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

TEST(SystemTheme, WithoutThePortalThePlatformWindowColourDecides) {
    // No session bus: the desktop portal cannot be asked.
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    // With no display either, the test expects the colour of the application palette's Window role
    // to decide.
    qunsetenv("DISPLAY");
    const QPalette original = QGuiApplication::palette();
    QGuiApplication::setPalette(ThemeManager::palette(Theme::dark));
    EXPECT_EQ(ThemeManager::detectSystemTheme(), Theme::dark);
    QGuiApplication::setPalette(ThemeManager::palette(Theme::light));
    EXPECT_EQ(ThemeManager::detectSystemTheme(), Theme::light);
    // Restores the palette so later tests in the process see the original.
    QGuiApplication::setPalette(original);
}

TEST(ThemePalettes, TextStandsOutFromItsBackground) {
    for (Theme theme : {Theme::light, Theme::dark}) {
        const QPalette p = ThemeManager::palette(theme);
        for (auto [fg, bg] :
             {std::pair{QPalette::WindowText, QPalette::Window}, std::pair{QPalette::Text, QPalette::Base},
              std::pair{QPalette::ButtonText, QPalette::Button},
              std::pair{QPalette::HighlightedText, QPalette::Highlight}}) {
            // 4.5 is the lowest contrast each pair of text and background colours may have, in
            // both themes.
            EXPECT_GE(contrast(p.color(fg), p.color(bg)), 4.5)
                << ThemeManager::rawValue(theme).toStdString() << " role " << fg;
        }
    }
    // Lightness runs 0 to 255, so 128 splits dark windows from light ones.
    EXPECT_LT(ThemeManager::palette(Theme::dark).color(QPalette::Window).lightness(), 128);
    EXPECT_GT(ThemeManager::palette(Theme::light).color(QPalette::Window).lightness(), 128);
}

}  // namespace
