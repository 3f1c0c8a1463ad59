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
    Q_EMIT themeChanged(current_);
    settings_->setValue(QLatin1String(settingsKey), rawValue(current_));
    settings_->sync();
}

QPalette ThemeManager::palette(Theme theme) {
    QPalette p;
    if (theme == Theme::dark) {
        const QColor window(0x2b, 0x2b, 0x2e);
        const QColor base(0x1e, 0x1e, 0x20);
        const QColor text(0xe8, 0xe8, 0xea);
        const QColor disabledText(0x7a, 0x7a, 0x80);
        const QColor highlight(0x2a, 0x6a, 0xd0);
        p.setColor(QPalette::Window, window);
        p.setColor(QPalette::WindowText, text);
        p.setColor(QPalette::Base, base);
        p.setColor(QPalette::AlternateBase, QColor(0x26, 0x26, 0x29));
        p.setColor(QPalette::ToolTipBase, QColor(0x3a, 0x3a, 0x3e));
        p.setColor(QPalette::ToolTipText, text);
        p.setColor(QPalette::PlaceholderText, QColor(0x8e, 0x8e, 0x93));
        p.setColor(QPalette::Text, text);
        p.setColor(QPalette::Button, QColor(0x3a, 0x3a, 0x3e));
        p.setColor(QPalette::ButtonText, text);
        p.setColor(QPalette::BrightText, QColor(0xff, 0x6b, 0x6b));
        p.setColor(QPalette::Light, QColor(0x4a, 0x4a, 0x4f));
        p.setColor(QPalette::Midlight, QColor(0x3f, 0x3f, 0x44));
        p.setColor(QPalette::Mid, QColor(0x33, 0x33, 0x37));
        p.setColor(QPalette::Dark, QColor(0x18, 0x18, 0x1a));
        p.setColor(QPalette::Shadow, QColor(0x0a, 0x0a, 0x0b));
        p.setColor(QPalette::Highlight, highlight);
        p.setColor(QPalette::HighlightedText, QColor(0xff, 0xff, 0xff));
        p.setColor(QPalette::Link, QColor(0x5a, 0xa9, 0xff));
        p.setColor(QPalette::LinkVisited, QColor(0xb3, 0x8c, 0xff));
        for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
            p.setColor(QPalette::Disabled, role, disabledText);
        p.setColor(QPalette::Disabled, QPalette::Highlight, QColor(0x4a, 0x4a, 0x4f));
    } else {
        const QColor window(0xf5, 0xf5, 0xf7);
        const QColor text(0x1d, 0x1d, 0x1f);
        const QColor disabledText(0xa1, 0xa1, 0xa6);
        const QColor highlight(0x0a, 0x64, 0xd8);
        p.setColor(QPalette::Window, window);
        p.setColor(QPalette::WindowText, text);
        p.setColor(QPalette::Base, QColor(0xff, 0xff, 0xff));
        p.setColor(QPalette::AlternateBase, QColor(0xf0, 0xf0, 0xf3));
        p.setColor(QPalette::ToolTipBase, QColor(0xff, 0xff, 0xff));
        p.setColor(QPalette::ToolTipText, text);
        p.setColor(QPalette::PlaceholderText, QColor(0x8e, 0x8e, 0x93));
        p.setColor(QPalette::Text, text);
        p.setColor(QPalette::Button, QColor(0xfb, 0xfb, 0xfd));
        p.setColor(QPalette::ButtonText, text);
        p.setColor(QPalette::BrightText, QColor(0xd7, 0x00, 0x15));
        p.setColor(QPalette::Light, QColor(0xff, 0xff, 0xff));
        p.setColor(QPalette::Midlight, QColor(0xe5, 0xe5, 0xea));
        p.setColor(QPalette::Mid, QColor(0xc7, 0xc7, 0xcc));
        p.setColor(QPalette::Dark, QColor(0xa0, 0xa0, 0xa5));
        p.setColor(QPalette::Shadow, QColor(0x60, 0x60, 0x66));
        p.setColor(QPalette::Highlight, highlight);
        p.setColor(QPalette::HighlightedText, QColor(0xff, 0xff, 0xff));
        p.setColor(QPalette::Link, QColor(0x0a, 0x64, 0xd8));
        p.setColor(QPalette::LinkVisited, QColor(0x6e, 0x3f, 0xc8));
        for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
            p.setColor(QPalette::Disabled, role, disabledText);
        p.setColor(QPalette::Disabled, QPalette::Highlight, QColor(0xc7, 0xc7, 0xcc));
    }
    return p;
}

void ThemeManager::applyToApplication() {
    auto apply = [](Theme theme) {
        if (QApplication::style()->name().compare(QLatin1String("fusion"), Qt::CaseInsensitive) != 0)
            QApplication::setStyle(QStringLiteral("Fusion"));
        QApplication::setPalette(palette(theme));
    };
    apply(current_);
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
        const QDBusMessage reply = bus.call(call, QDBus::Block, 1000);
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
            QVariant value = reply.arguments().constFirst();
            // The answer arrives as a variant, itself wrapped in a variant.
            while (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>())
                value = value.value<QDBusVariant>().variant();
            bool isNumber = false;
            const uint scheme = value.toUInt(&isNumber);
            if (isNumber && scheme == 1) return Theme::dark;
            if (isNumber && scheme == 2) return Theme::light;
        }
    }
    // No portal answer: the platform's own window colour before we set any palette.
    const QColor window = QGuiApplication::palette().color(QPalette::Window);
    return window.lightness() < 128 ? Theme::dark : Theme::light;
}
