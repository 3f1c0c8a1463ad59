#include "Widgets/ReturnKeyHandler.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVariant>

#include <utility>

namespace {

// The dynamic property by which a field names its form.
constexpr const char* kFormProperty = "veyrakeyReturnForm";

// The fields and the button of one form; a child of the button.
class ReturnForm : public QObject {
public:
    ReturnForm(const QList<QWidget*>& fields, QPushButton* submit) : QObject(submit), submit_(submit) {
        for (QWidget* field : fields) {
            fields_.append(field);
            field->setProperty(kFormProperty, QVariant::fromValue(static_cast<QObject*>(this)));
        }
    }

    // Return in `field`: submits, or moves on to the next empty field, or does nothing.
    void returnIn(QWidget* field) const {
        if (submit_ && submit_->isVisible() && submit_->isEnabled()) {
            submit_->click();
            return;
        }
        const qsizetype count = fields_.size();
        const qsizetype at = fields_.indexOf(field);
        for (qsizetype step = 1; step < count; ++step) {
            QWidget* next = fields_.at((at + step) % count);
            QLineEdit* edit = lineEditOf(next);
            if (next && next->isVisible() && edit && edit->text().isEmpty()) {
                edit->setFocus(Qt::TabFocusReason);
                return;
            }
        }
    }

    // The field that holds `widget` (itself or an ancestor), and its form.
    static std::pair<QWidget*, const ReturnForm*> fieldOf(QWidget* widget) {
        for (QWidget* w = widget; w && !w->isWindow(); w = w->parentWidget())
            if (auto* form = dynamic_cast<const ReturnForm*>(w->property(kFormProperty).value<QObject*>()))
                return {w, form};
        return {nullptr, nullptr};
    }

private:
    static QLineEdit* lineEditOf(QWidget* field) {
        if (!field) return nullptr;
        if (auto* edit = qobject_cast<QLineEdit*>(field)) return edit;
        return field->findChild<QLineEdit*>();
    }

    QList<QPointer<QWidget>> fields_;
    QPointer<QPushButton> submit_;
};

bool isReturn(const QKeyEvent* key) {
    return (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
           !(key->modifiers() & ~Qt::KeypadModifier);
}

}  // namespace

void ReturnKeyHandler::install(QWidget* scope, DefaultAction defaultAction, Page page) {
    qApp->installEventFilter(new ReturnKeyHandler(scope, std::move(defaultAction), std::move(page)));
}

void ReturnKeyHandler::addForm(const QList<QWidget*>& fields, QPushButton* submit) {
    new ReturnForm(fields, submit);
}

ReturnKeyHandler::ReturnKeyHandler(QWidget* scope, DefaultAction defaultAction, Page page)
    : QObject(scope), scope_(scope), defaultAction_(std::move(defaultAction)), page_(std::move(page)) {}

bool ReturnKeyHandler::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress || !scope_) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if (!isReturn(key)) return false;
    auto* receiver = qobject_cast<QWidget*>(watched);
    if (!receiver || receiver->window() != scope_->window()) return false;
    return handle(receiver, key);
}

bool ReturnKeyHandler::handle(QWidget* receiver, QKeyEvent* key) {
    // The key reaches the focused control first, then each parent that did not use it, up to the
    // window. A field's own buttons (a PIN field's eye) are part of the field.
    if (const auto [field, form] = ReturnForm::fieldOf(receiver); form) {
        if (!key->isAutoRepeat()) form->returnIn(field);
        return true;
    }
    if (qobject_cast<QPushButton*>(receiver) || qobject_cast<QToolButton*>(receiver)) {
        auto* button = static_cast<QAbstractButton*>(receiver);
        if (!button->isEnabled() || !button->isVisible()) return false;
        if (!key->isAutoRepeat()) button->click();
        return true;
    }
    if (!receiver->isWindow()) return false;
    // Arrived at the window unused.
    const QWidget* focus = QApplication::focusWidget();
    if (qobject_cast<const QLineEdit*>(focus)) return false;
    QPushButton* button = defaultAction_ ? defaultAction_() : nullptr;
    if (!button || !button->isVisible()) return false;
    // Only from within the page: the key list, the tab picker and the toolbar are not part of it.
    const QWidget* page = page_ ? page_() : scope_.data();
    if (!page || !focus || (focus != page && !page->isAncestorOf(focus))) return false;
    if (button->isEnabled() && !key->isAutoRepeat()) button->click();
    return true;
}
