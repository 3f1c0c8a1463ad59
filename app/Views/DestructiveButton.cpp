#include "Views/DestructiveButton.h"

#include "Widgets/AppearanceWatcher.h"
#include "Widgets/ViewStyle.h"

#include <QApplication>
#include <QEvent>

DestructiveButton::DestructiveButton(QWidget* parent) : QPushButton(parent) {
    setAutoDefault(false);
    setDefault(false);
    setProperty("destructive", true);
    applyColour();
    connect(&AppearanceWatcher::instance(), &AppearanceWatcher::paletteChanged, this,
            &DestructiveButton::applyColour);
}

void DestructiveButton::changeEvent(QEvent* event) {
    QPushButton::changeEvent(event);
    if (!applying_ &&
        (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange))
        applyColour();
}

void DestructiveButton::applyColour() {
    applying_ = true;
    QPalette pal = QApplication::palette();
    const QColor red = ViewStyle::color(ViewStyle::Tone::Red, nullptr);
    pal.setColor(QPalette::Active, QPalette::ButtonText, red);
    pal.setColor(QPalette::Inactive, QPalette::ButtonText, red);
    setPalette(pal);
    applying_ = false;
}
