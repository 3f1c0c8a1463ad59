/*
 * An application-wide event filter lets Return or Enter click the focused push button of one
 * window when that button is enabled and visible, and takes the key there.
 */
#include "Widgets/ReturnPressesButton.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPushButton>

void ReturnPressesButton::install(QWidget* window) {
    qApp->installEventFilter(new ReturnPressesButton(window));
}

ReturnPressesButton::ReturnPressesButton(QWidget* window) : QObject(window), window_(window) {}

bool ReturnPressesButton::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) return false;
    // Any modifier other than the keypad flag, as in Shift+Return, leaves the key alone.
    if (key->modifiers() & ~Qt::KeypadModifier) return false;
    auto* button = qobject_cast<QPushButton*>(watched);
    if (!button || button->window() != window_ || !button->isEnabled() || !button->isVisible()) return false;
    // A held key presses once, as Space does.
    if (!key->isAutoRepeat()) button->click();
    return true;
}
