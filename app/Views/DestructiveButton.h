#pragma once

#include <QPushButton>

// A push button for an action that destroys data: red text in the theme in force, and
// never a default button.
class DestructiveButton : public QPushButton {
    Q_OBJECT
public:
    explicit DestructiveButton(QWidget* parent = nullptr);

protected:
    void changeEvent(QEvent* event) override;

private:
    void applyColour();
    bool applying_ = false;
};
