/*
 * Declares a fixed-size spinner: 16 pixels on a side for Small and 28 for Regular, with the
 * minimum size equal to that size.
 */
#pragma once

#include <QWidget>

class QTimer;

// An indeterminate spinner. It animates only while it is visible.
class BusyIndicator : public QWidget {
    Q_OBJECT
public:
    enum class Size { Small, Regular };
    explicit BusyIndicator(Size size = Size::Regular, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    // Side length in pixels, set once from the Size given to the constructor.
    int side_;
    int step_ = 0;
    QTimer* timer_;
};
