#include "Views/DefaultAction.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>

namespace DefaultAction {

bool handleReturn(QKeyEvent* event, const QWidget* focus, QPushButton* button) {
    if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter) return false;
    if (event->modifiers() & ~(Qt::KeypadModifier)) return false;
    if (qobject_cast<const QLineEdit*>(focus)) return false;
    if (!button || !button->isVisible()) return false;
    if (button->isEnabled()) button->click();
    event->accept();
    return true;
}

}  // namespace DefaultAction
