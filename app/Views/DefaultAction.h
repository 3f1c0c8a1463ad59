#pragma once

class QKeyEvent;
class QPushButton;
class QWidget;

// The default action of a page: the button that Return presses when the key reaches
// the page, the detail pane or the window without a control having used it. A text
// field keeps Return to itself (the PIN fields decide what their Return does).
namespace DefaultAction {

// Presses `button` for a Return or Enter key that arrived unused while `focus` had
// the keyboard focus. True when the key is consumed: the button is shown (it is then
// pressed only when enabled). False for other keys, a text field in focus, or no
// button.
// Inside a PIN field (its text or its eye button) Return follows the field's rules.
bool handleReturn(QKeyEvent* event, const QWidget* focus, QPushButton* button);

}  // namespace DefaultAction
