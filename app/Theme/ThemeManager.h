#pragma once

#include <QObject>
#include <QPalette>
#include <QString>

#include <functional>
#include <memory>

class QSettings;

// The colour theme, light or dark, stored under "VeyraKeyManager.Theme". Without a
// stored value the theme follows the system appearance as detected once at
// creation; afterwards it changes only by toggle(). Main thread only.
class ThemeManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(Theme current READ current NOTIFY themeChanged)

public:
    enum class Theme { light, dark };
    Q_ENUM(Theme)

    using SystemThemeDetector = std::function<Theme()>;

    // "light" or "dark".
    static QString rawValue(Theme theme);

    // The application's instance, on the application's QSettings.
    static ThemeManager& shared();

    // Reads the stored theme from `settings`; when none (or an unknown value) is
    // stored, asks `detector` once.
    explicit ThemeManager(std::unique_ptr<QSettings> settings,
                          SystemThemeDetector detector = &ThemeManager::detectSystemTheme,
                          QObject* parent = nullptr);
    ~ThemeManager() override;

    Theme current() const { return current_; }

    // Switches light <-> dark, tells observers and stores the choice.
    void toggle();

    // Fusion style with our palette for `theme`.
    static QPalette palette(Theme theme);

    // The colours of status texts and symbols (errors, success, warnings), which the
    // palette has no role for. Like the palette's text colours, each reads at 4.5:1 or
    // more on the window, the cards and the buttons of its theme.
    struct StatusColours {
        QColor red;
        QColor green;
        QColor orange;
    };
    static StatusColours statusColours(Theme theme);
    // A button that destroys data: the colour of its title and the button colour its face is
    // drawn from. The style paints a face lighter than its button colour, the more so the
    // darker the palette: on the dark one the face is a shade darker than other buttons' and
    // the red a shade lighter than the status red, so that the title reads at 4.5:1.
    struct DestructiveButtonColours {
        QColor text;
        QColor face;
    };
    static DestructiveButtonColours destructiveButtonColours(Theme theme);

    // Puts the application in Fusion style with the current palette, now and after
    // every change of the theme, so every window follows at once.
    void applyToApplication();

    // The desktop's colour scheme: xdg-desktop-portal's "color-scheme" over D-Bus,
    // else the lightness of the platform's own window colour.
    static Theme detectSystemTheme();

    static constexpr const char* settingsKey = "VeyraKeyManager.Theme";

Q_SIGNALS:
    void themeChanged(ThemeManager::Theme theme);

private:
    std::unique_ptr<QSettings> settings_;
    Theme current_ = Theme::light;
    bool applying_ = false;
};
