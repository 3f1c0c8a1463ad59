#pragma once

#include <QObject>
#include <QPointer>

class QAbstractScrollArea;
class QWidget;

// A ring around a scrollable page or a list of one window while it has the keyboard focus: it
// takes the focus (its keys scroll it, or move in it) but draws no sign of it. Shown when the
// focus came by the keyboard (Tab), not by a click.
class KeyboardFocusRing : public QObject {
    Q_OBJECT
public:
    // Follows the focus in `window` for as long as the window lives.
    static void install(QWidget* window);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit KeyboardFocusRing(QWidget* window);
    void showOn(QAbstractScrollArea* page);
    void hide();

    QPointer<QWidget> window_;
    QPointer<QAbstractScrollArea> page_;
    QPointer<QWidget> ring_;
};
