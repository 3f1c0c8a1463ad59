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
// pressed only when enabled). False for other keys, for a focus in a text field or
// anywhere in a PIN field (its eye button too), or without a shown button.
bool handleReturn(QKeyEvent* event, const QWidget* focus, QPushButton* button);

}  // namespace DefaultAction
