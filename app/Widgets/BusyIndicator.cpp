/*
 * Spinner of twelve spokes that a timer advances every 80 ms while the widget is shown; each paint
 * fades every spoke by how many steps it lies behind the current one.
 */
#include "Widgets/BusyIndicator.h"

#include "Widgets/ViewStyle.h"

#include <QPainter>
#include <QTimer>
#include <QtMath>

namespace {
constexpr int kSpokes = 12;
}

BusyIndicator::BusyIndicator(Size size, QWidget* parent)
    : QWidget(parent), side_(size == Size::Small ? 16 : 28), timer_(new QTimer(this)) {
    setFixedSize(side_, side_);
    setAccessibleName(QStringLiteral("busy"));
    timer_->setInterval(80);
    connect(timer_, &QTimer::timeout, this, [this] {
        step_ = (step_ + 1) % kSpokes;
        update();
    });
}

QSize BusyIndicator::sizeHint() const {
    return QSize(side_, side_);
}

void BusyIndicator::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(width() / 2.0, height() / 2.0);
    const qreal outer = side_ / 2.0 - 0.5;
    const qreal inner = outer * 0.48;
    QColor base = palette().color(QPalette::WindowText);
    for (int i = 0; i < kSpokes; ++i) {
        // Steps behind the lead spoke, 0 to 11. With step_ 2, spoke 2 has age 0 (alpha 0.85) and
        // spoke 3 has age 11 (alpha about 0.21).
        const int age = (step_ - i + kSpokes) % kSpokes;
        QColor c = base;
        c.setAlphaF(0.15 + 0.7 * (1.0 - age / qreal(kSpokes)));
        QPen pen(c, qMax(1.5, side_ / 11.0));
        pen.setCapStyle(Qt::RoundCap);
        p.setPen(pen);
        // Spoke 0 points straight up; each next spoke lies 30 degrees further clockwise on screen.
        const qreal a = i * 2 * M_PI / kSpokes - M_PI / 2;
        p.drawLine(QPointF(inner * qCos(a), inner * qSin(a)), QPointF(outer * qCos(a), outer * qSin(a)));
    }
}

void BusyIndicator::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    timer_->start();
}

void BusyIndicator::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    timer_->stop();
}
