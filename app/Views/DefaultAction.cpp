#include "Views/DefaultAction.h"

#include "Views/RevealablePinField.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>

namespace DefaultAction {

bool handleReturn(QKeyEvent* event, const QWidget* focus, QPushButton* button) {
    if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter) return false;
    if (event->modifiers() & ~(Qt::KeypadModifier)) return false;
    // A text field, or anything inside a PIN field (its eye button), keeps Return to
    // the field's own rules.
    if (qobject_cast<const QLineEdit*>(focus)) return false;
    for (const QWidget* w = focus; w; w = w->parentWidget())
        if (qobject_cast<const RevealablePinField*>(w)) return false;
    if (!button || !button->isVisible()) return false;
    if (button->isEnabled()) button->click();
    event->accept();
    return true;
}

}  // namespace DefaultAction
