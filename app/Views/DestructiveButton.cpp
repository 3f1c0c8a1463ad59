/*
 * Paints the button in the theme's destructive colours, over a copy of the application palette.
 * The colours are applied again when the appearance watcher reports a palette change or the button
 * gets a palette change event.
 */
#include "Views/DestructiveButton.h"

#include "Theme/ThemeManager.h"
#include "Widgets/AppearanceWatcher.h"
#include "Widgets/ViewStyle.h"

#include <QApplication>
#include <QEvent>

DestructiveButton::DestructiveButton(QWidget* parent) : QPushButton(parent) {
    // Neither auto-default nor default, so Return in a dialog never presses it.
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
    // setPalette sends a PaletteChange event to this button, and changeEvent skips it while this
    // flag is set, so repainting does not recurse.
    applying_ = true;
    QPalette pal = QApplication::palette();
    const auto colours = ThemeManager::destructiveButtonColours(
        ViewStyle::isDark(nullptr) ? ThemeManager::Theme::dark : ThemeManager::Theme::light);
    // The Disabled group keeps the application palette's colours.
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        pal.setColor(group, QPalette::ButtonText, colours.text);
        pal.setColor(group, QPalette::Button, colours.face);
    }
    setPalette(pal);
    applying_ = false;
}
