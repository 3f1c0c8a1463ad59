#pragma once

#include <QList>
#include <QObject>
#include <QPointer>

#include <functional>

class QKeyEvent;
class QPushButton;
class QWidget;

// What Return and Enter do in one window, decided in this one place (a held key acts once):
//  - on a focused push button: press it, as Space does;
//  - in a field of a form (its line edit, or anything else inside the field): submit the form
//    when it can be submitted (its button is shown and enabled), else move the focus to the
//    form's next empty field after this one (from the first again after the last); nothing else;
//  - anywhere else, once no control has used the key: press the shown page's default action (a
//    shown but disabled one takes the key and does nothing). A text field outside a form keeps it.
// Other windows (dialogs, alerts) keep their own Return.
class ReturnKeyHandler : public QObject {
    Q_OBJECT
public:
    using DefaultAction = std::function<QPushButton*()>;

    // Handles the keys of the window that `scope` is in (the window when a key arrives, so that a
    // scope put into a window later follows it), for as long as `scope` lives. `defaultAction`
    // gives the shown page's default action, or none.
    static void install(QWidget* scope, DefaultAction defaultAction);
    // Declares a form: its fields in order (each a line edit or a widget holding one) and the
    // button that submits it. Kept for as long as the button lives.
    static void addForm(const QList<QWidget*>& fields, QPushButton* submit);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    ReturnKeyHandler(QWidget* scope, DefaultAction defaultAction);
    // True when the key was taken.
    bool handle(QWidget* receiver, QKeyEvent* key);

    QPointer<QWidget> scope_;
    DefaultAction defaultAction_;
};
