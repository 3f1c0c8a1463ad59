#include "Widgets/KeyboardFocusRing.h"

#include "Widgets/ViewStyle.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QFocusEvent>
#include <QPainter>
#include <QScrollArea>

namespace {

// The ring itself: drawn over the page's edge, never in the way of a click.
class Ring : public QWidget {
public:
    explicit Ring(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("keyboardFocusRing"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(ViewStyle::color(ViewStyle::Tone::Accent, this), 2));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(rect()).adjusted(2, 2, -2, -2), 8, 8);
    }
};

}  // namespace

void KeyboardFocusRing::install(QWidget* window) {
    qApp->installEventFilter(new KeyboardFocusRing(window));
}

KeyboardFocusRing::KeyboardFocusRing(QWidget* window) : QObject(window), window_(window) {}

bool KeyboardFocusRing::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::FocusIn: {
            // A scrolling page or a list (its rows show the selection, not the focus); a text
            // field shows its cursor.
            QAbstractScrollArea* page = qobject_cast<QScrollArea*>(watched);
            if (!page) page = qobject_cast<QAbstractItemView*>(watched);
            if (!page || page->window() != window_) break;
            const bool byKeyboard = static_cast<QFocusEvent*>(event)->reason() != Qt::MouseFocusReason &&
                                    window_->testAttribute(Qt::WA_KeyboardFocusChange);
            if (byKeyboard)
                showOn(page);
            else
                hide();
            break;
        }
        case QEvent::FocusOut:
            if (watched == page_) hide();
            break;
        case QEvent::Resize:
            if (watched == page_ && ring_) ring_->setGeometry(page_->rect());
            break;
        default:
            break;
    }
    return false;
}

void KeyboardFocusRing::showOn(QAbstractScrollArea* page) {
    page_ = page;
    if (!ring_) ring_ = new Ring(page);
    if (ring_->parentWidget() != page) ring_->setParent(page);
    ring_->setGeometry(page->rect());
    ring_->raise();
    ring_->show();
}

void KeyboardFocusRing::hide() {
    page_ = nullptr;
    if (ring_) ring_->hide();
}
