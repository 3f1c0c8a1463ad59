/*
 * Keeps a message box's button row at least as wide as barWidth computes for the box's title,
 * which keeps the box that wide too. keepWhole adds at most one TitleWatcher per box, found again
 * by its object name, and fits the box at once. The watcher fits it again whenever the title or
 * the font changes.
 */
#include "Views/AlertTitle.h"

#include <QDialogButtonBox>
#include <QEvent>
#include <QFontMetrics>
#include <QLayout>
#include <QMessageBox>

namespace {

constexpr int kTitleBarButtons = 3;
constexpr int kTitleBarButtonWidth = 32;

// Widens the box's button row (which spans the whole box) to the title bar's width.
void fit(QMessageBox* box) {
    auto* buttons = box->findChild<QDialogButtonBox*>();
    if (!buttons || !box->layout()) return;
    const QMargins margins = box->layout()->contentsMargins();
    const int wanted =
        AlertTitle::barWidth(box->windowTitle(), box->font()) - margins.left() - margins.right();
    // Returning here when the width is unchanged avoids re-setting the text, and so resizing the
    // box, on every title or font event.
    if (buttons->minimumWidth() == wanted) return;
    buttons->setMinimumWidth(wanted);
    // The box takes its size when its text is set.
    if (box->isVisible()) box->setText(box->text());
}

class TitleWatcher : public QObject {
public:
    static constexpr const char* kName = "alertTitleWatcher";
    explicit TitleWatcher(QMessageBox* box) : QObject(box), box_(box) {
        setObjectName(QLatin1String(kName));
        box->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == box_ &&
            (event->type() == QEvent::WindowTitleChange || event->type() == QEvent::FontChange))
            fit(box_);
        // Returning false lets the box still handle the event itself.
        return false;
    }

private:
    QMessageBox* box_;
};

}  // namespace

namespace AlertTitle {

int barWidth(const QString& title, const QFont& font) {
    QFont bold = font;
    bold.setPointSizeF(font.pointSizeF() * 1.1);
    bold.setBold(true);
    // Example: a title 200 pixels wide in the enlarged bold font needs 200 + 2 * 3 * 32 = 392
    // pixels.
    return QFontMetrics(bold).horizontalAdvance(title) + 2 * kTitleBarButtons * kTitleBarButtonWidth;
}

void keepWhole(QMessageBox* box) {
    if (!box->findChild<QObject*>(QLatin1String(TitleWatcher::kName), Qt::FindDirectChildrenOnly))
        new TitleWatcher(box);
    fit(box);
}

}  // namespace AlertTitle
