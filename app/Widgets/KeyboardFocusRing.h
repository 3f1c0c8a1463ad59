#pragma once

#include <QObject>
#include <QPointer>

class QWidget;

// A ring around a control of one window that has the keyboard focus but shows no sign of it: a
// scrollable page or a list (they take the focus for their keys, to scroll or move in them), and a
// default button of a page or a sheet (drawn as a focused button is, whether it has the focus or
// not). Shown when the focus came by the keyboard (Tab), not by a click.
class KeyboardFocusRing : public QObject {
    Q_OBJECT
public:
    // Follows the focus in `window` for as long as the window lives.
    static void install(QWidget* window);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit KeyboardFocusRing(QWidget* window);
    void showOn(QWidget* control);
    void hide();

    QPointer<QWidget> window_;
    QPointer<QWidget> control_;
    QPointer<QWidget> ring_;
};
