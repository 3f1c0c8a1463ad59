#pragma once

#include <QStringList>
#include <QWidget>

// A segmented picker: a row of joined segments of which exactly one is selected.
// Mouse and keyboard (Left, Right, Home, End) change the selection.
class SegmentedControl : public QWidget {
    Q_OBJECT
public:
    explicit SegmentedControl(QWidget* parent = nullptr);

    void setSegments(const QStringList& titles);
    QStringList segments() const { return titles_; }
    int count() const { return static_cast<int>(titles_.size()); }

    int currentIndex() const { return current_; }
    // Selects a segment without emitting activated().
    void setCurrentIndex(int index);

    QRect segmentRect(int index) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

Q_SIGNALS:
    // The user chose a segment.
    void activated(int index);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    int segmentWidth() const;
    void updateAccessibleName();
    void choose(int index);

    QStringList titles_;
    int current_ = 0;
    int pressed_ = -1;
};
