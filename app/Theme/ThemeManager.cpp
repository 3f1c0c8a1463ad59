/*
 * Keeps the application's light or dark theme, turns it into a full Qt palette plus extra colours,
 * and applies it. The constructor reads the stored choice from QSettings, or else calls the
 * detector once. toggle() flips the theme, emits themeChanged and saves it. applyToApplication()
 * applies the palette now and then follows themeChanged, so later toggles repaint every window.
 * The palette and colour getters are static and depend only on their argument, so callers may ask
 * for either theme whatever the current one is.
 */
#include "Theme/ThemeManager.h"

#include <QApplication>
#include <QColor>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QSettings>
#include <QStyle>

QString ThemeManager::rawValue(Theme theme) {
    return theme == Theme::dark ? QStringLiteral("dark") : QStringLiteral("light");
}

ThemeManager& ThemeManager::shared() {
    static ThemeManager* const instance = new ThemeManager(std::make_unique<QSettings>());
    return *instance;
}

ThemeManager::ThemeManager(std::unique_ptr<QSettings> settings, SystemThemeDetector detector, QObject* parent)
    : QObject(parent), settings_(std::move(settings)) {
    const QVariant stored = settings_->value(QLatin1String(settingsKey));
    // A stored value of any type other than a string counts as absent, so it ends up at detection
    // just like an unknown string.
    const QString text = stored.typeId() == QMetaType::QString ? stored.toString() : QString();
    if (text == rawValue(Theme::light)) {
        current_ = Theme::light;
    } else if (text == rawValue(Theme::dark)) {
        current_ = Theme::dark;
    } else {
        // Nothing stored (or a value we never write): follow the desktop, asked once.
        current_ = detector ? detector() : Theme::light;
    }
}

ThemeManager::~ThemeManager() = default;

void ThemeManager::toggle() {
    current_ = current_ == Theme::light ? Theme::dark : Theme::light;
    // Observers hear of the change before it is stored; sync() writes the value out now instead of
    // whenever QSettings would on its own.
    Q_EMIT themeChanged(current_);
    settings_->setValue(QLatin1String(settingsKey), rawValue(current_));
    settings_->sync();
}

QPalette ThemeManager::palette(Theme theme) {
    struct RoleColours {
        QPalette::ColorRole role;
        QRgb light;
        QRgb dark;
    };
    // setColor without a group sets the colour in every group (active, inactive and disabled), so
    // this table fills all three.
    static constexpr RoleColours active[] = {
        {QPalette::Window, 0xf5f5f7, 0x2b2b2e},
        {QPalette::WindowText, 0x1d1d1f, 0xe8e8ea},
        {QPalette::Base, 0xffffff, 0x1e1e20},
        {QPalette::AlternateBase, 0xf0f0f3, 0x262629},
        {QPalette::ToolTipBase, 0xffffff, 0x3a3a3e},
        {QPalette::ToolTipText, 0x1d1d1f, 0xe8e8ea},
        {QPalette::PlaceholderText, 0x6e6e73, 0x8e8e93},
        {QPalette::Text, 0x1d1d1f, 0xe8e8ea},
        {QPalette::Button, 0xfbfbfd, 0x3a3a3e},
        {QPalette::ButtonText, 0x1d1d1f, 0xe8e8ea},
        {QPalette::BrightText, 0xd70015, 0xff6b6b},
        {QPalette::Light, 0xffffff, 0x4a4a4f},
        {QPalette::Midlight, 0xe5e5ea, 0x3f3f44},
        {QPalette::Mid, 0xc7c7cc, 0x333337},
        {QPalette::Dark, 0xa0a0a5, 0x18181a},
        {QPalette::Shadow, 0x606066, 0x0a0a0b},
        {QPalette::Highlight, 0x0a64d8, 0x2a6ad0},
        {QPalette::HighlightedText, 0xffffff, 0xffffff},
        {QPalette::Link, 0x0a64d8, 0x5aa9ff},
        {QPalette::LinkVisited, 0x6e3fc8, 0xb38cff},
    };
    static constexpr RoleColours disabled[] = {
        {QPalette::WindowText, 0xa1a1a6, 0x7a7a80},
        {QPalette::Text, 0xa1a1a6, 0x7a7a80},
        {QPalette::ButtonText, 0xa1a1a6, 0x7a7a80},
        {QPalette::Highlight, 0xc7c7cc, 0x4a4a4f},
    };
    const bool dark = theme == Theme::dark;
    // Roles not listed in either table keep QPalette's default colours.
    QPalette p;
    for (const RoleColours& entry : active)
        p.setColor(entry.role, QColor::fromRgb(dark ? entry.dark : entry.light));
    // These override only the disabled group, so they must come after the loop over the active
    // table, which would otherwise overwrite them.
    for (const RoleColours& entry : disabled)
        p.setColor(QPalette::Disabled, entry.role, QColor::fromRgb(dark ? entry.dark : entry.light));
    return p;
}

ThemeManager::StatusColours ThemeManager::statusColours(Theme theme) {
    // Fields in order: red, green, orange.
    if (theme == Theme::dark)
        return {QColor(0xff, 0x80, 0x78), QColor(0x3c, 0xd0, 0x5f), QColor(0xff, 0xa5, 0x2e)};
    return {QColor(0xd1, 0x24, 0x1b), QColor(0x18, 0x7a, 0x35), QColor(0xa0, 0x4d, 0x00)};
}

ThemeManager::DestructiveButtonColours ThemeManager::destructiveButtonColours(Theme theme) {
    if (theme == Theme::dark) return {QColor(0xff, 0xa3, 0x9c), QColor(0x30, 0x30, 0x33)};
    // In the light theme the title uses the ordinary status red, and the face uses the same button
    // colour as every other button.
    return {statusColours(theme).red, palette(theme).color(QPalette::Button)};
}

void ThemeManager::applyToApplication() {
    auto apply = [](Theme theme) {
        // Sets the style only when it isn't already Fusion (compared case-insensitively), so later
        // calls change just the palette.
        if (QApplication::style()->name().compare(QLatin1String("fusion"), Qt::CaseInsensitive) != 0)
            QApplication::setStyle(QStringLiteral("Fusion"));
        QApplication::setPalette(palette(theme));
    };
    apply(current_);
    // applying_ guards the connection: a second call re-applies the current palette but adds no
    // second handler, so each theme change is applied once.
    if (!applying_) {
        applying_ = true;
        connect(this, &ThemeManager::themeChanged, this, apply);
    }
}

ThemeManager::Theme ThemeManager::detectSystemTheme() {
    // xdg-desktop-portal: 1 = prefers dark, 2 = prefers light, 0 = no preference.
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.portal.Desktop"),
                                                           QStringLiteral("/org/freedesktop/portal/desktop"),
                                                           QStringLiteral("org.freedesktop.portal.Settings"),
                                                           QStringLiteral("Read"));
        call << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme");
        // Blocks the calling thread for at most one second while waiting for the portal.
        const QDBusMessage reply = bus.call(call, QDBus::Block, 1000);
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
            QVariant value = reply.arguments().constFirst();
            // The answer arrives as a variant, itself wrapped in a variant.
            while (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>())
                value = value.value<QDBusVariant>().variant();
            bool isNumber = false;
            // A value that is not a number, or 0 for no preference, falls through to the palette
            // check below.
            const uint scheme = value.toUInt(&isNumber);
            if (isNumber && scheme == 1) return Theme::dark;
            if (isNumber && scheme == 2) return Theme::light;
        }
    }
    // No portal answer: the platform's own window colour before we set any palette.
    const QColor window = QGuiApplication::palette().color(QPalette::Window);
    // Lightness runs from 0 to 255, so a window colour below the middle means a dark desktop:
    // lightness 40 gives dark, 240 gives light. This reads the application palette, which is still
    // the platform's own only while applyToApplication has not run.
    return window.lightness() < 128 ? Theme::dark : Theme::light;
}
