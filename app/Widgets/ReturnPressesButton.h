#pragma once

#include <QObject>
#include <QPointer>

class QWidget;

// Return and Enter press the focused push button of one window, as Space does. (Outside a
// dialog a push button leaves Return to its page.) Text fields and other controls keep Return.
class ReturnPressesButton : public QObject {
    Q_OBJECT
public:
    // Watches the keys of `window`'s buttons for as long as the window lives.
    static void install(QWidget* window);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit ReturnPressesButton(QWidget* window);

    QPointer<QWidget> window_;
};
