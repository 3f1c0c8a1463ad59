#include "Widgets/KeyboardFocusRing.h"

#include "Widgets/ViewStyle.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QFocusEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>

namespace {

// The ring itself: drawn over the control's edge (a page's, or a button's, following its rounding),
// never in the way of a click.
class Ring : public QWidget {
public:
    explicit Ring(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("keyboardFocusRing"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
    }
    void setShape(qreal inset, qreal radius) {
        inset_ = inset;
        radius_ = radius;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(ViewStyle::color(ViewStyle::Tone::Accent, this), 2));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(rect()).adjusted(inset_, inset_, -inset_, -inset_), radius_, radius_);
    }

private:
    qreal inset_ = 2;
    qreal radius_ = 8;
};

// A control that takes the focus without showing it.
bool showsNoFocus(QObject* watched) {
    if (qobject_cast<QScrollArea*>(watched) || qobject_cast<QAbstractItemView*>(watched)) return true;
    const auto* button = qobject_cast<QPushButton*>(watched);
    return button && button->isDefault();
}

}  // namespace

void KeyboardFocusRing::install(QWidget* window) {
    qApp->installEventFilter(new KeyboardFocusRing(window));
}

KeyboardFocusRing::KeyboardFocusRing(QWidget* window) : QObject(window), window_(window) {}

bool KeyboardFocusRing::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::FocusIn: {
            // A scrolling page, a list (its rows show the selection, not the focus) or a default
            // button; a text field shows its cursor, other controls their own focus.
            if (!showsNoFocus(watched)) break;
            auto* control = static_cast<QWidget*>(watched);
            if (control->window() != window_) break;
            const bool byKeyboard = static_cast<QFocusEvent*>(event)->reason() != Qt::MouseFocusReason &&
                                    window_->testAttribute(Qt::WA_KeyboardFocusChange);
            if (byKeyboard)
                showOn(control);
            else
                hide();
            break;
        }
        case QEvent::FocusOut:
            if (watched == control_) hide();
            break;
        case QEvent::Resize:
            if (watched == control_ && ring_) ring_->setGeometry(control_->rect());
            break;
        default:
            break;
    }
    return false;
}

void KeyboardFocusRing::showOn(QWidget* control) {
    control_ = control;
    if (!ring_) ring_ = new Ring(control);
    if (ring_->parentWidget() != control) ring_->setParent(control);
    // A button's ring lies on its frame.
    const bool button = qobject_cast<QPushButton*>(control) != nullptr;
    static_cast<Ring*>(ring_.data())->setShape(button ? 1.5 : 2, button ? 4 : 8);
    ring_->setGeometry(control->rect());
    ring_->raise();
    ring_->show();
}

void KeyboardFocusRing::hide() {
    control_ = nullptr;
    if (ring_) ring_->hide();
}
