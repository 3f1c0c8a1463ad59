#pragma once

#include <QList>
#include <QObject>
#include <QPointer>

#include <functional>

class QKeyEvent;
class QPushButton;
class QWidget;

// What Return and Enter do in one window, decided in this one place (a held key acts once):
//  - in a field of a form (its line edit, or anything else inside the field): submit the form
//    when it can be submitted (its button is shown and enabled), else move the focus to the
//    form's next empty field after this one (from the first again after the last); nothing else;
//  - on a focused push button or tool button: press it, as Space does;
//  - anywhere else within the shown page, once no control has used the key: press the page's
//    default action (a shown but disabled one takes the key and does nothing). A text field
//    outside a form keeps it; outside the page (the key list, the tab picker) it does nothing.
// Other windows (dialogs, alerts) keep their own Return.
class ReturnKeyHandler : public QObject {
    Q_OBJECT
public:
    using DefaultAction = std::function<QPushButton*()>;
    // The shown page, which holds its default action.
    using Page = std::function<QWidget*()>;

    // Handles the keys of the window that `scope` is in (the window when a key arrives, so that a
    // scope put into a window later follows it), for as long as `scope` lives. `defaultAction`
    // gives the shown page's default action, or none; `page` the page that holds it (none given:
    // `scope`), from within which Return presses it.
    static void install(QWidget* scope, DefaultAction defaultAction, Page page = {});
    // Declares a form: its fields in order (each a line edit or a widget holding one) and the
    // button that submits it. Kept for as long as the button lives.
    static void addForm(const QList<QWidget*>& fields, QPushButton* submit);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    ReturnKeyHandler(QWidget* scope, DefaultAction defaultAction, Page page);
    // True when the key was taken.
    bool handle(QWidget* receiver, QKeyEvent* key);

    QPointer<QWidget> scope_;
    DefaultAction defaultAction_;
    Page page_;
};
