/*
 * Draws a rounded card behind a vertical layout of rows. Callers add rows through addWidget,
 * addLayout or rows(), and the fixed vertical policy keeps the card as tall as its rows.
 */
#include "Views/FormSection.h"

#include "Widgets/ViewStyle.h"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

FormSection::FormSection(QWidget* parent) : QWidget(parent) {
    rows_ = new QVBoxLayout(this);
    rows_->setContentsMargins(16, 12, 16, 12);
    rows_->setSpacing(10);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void FormSection::addWidget(QWidget* widget, int stretch, Qt::Alignment alignment) {
    rows_->addWidget(widget, stretch, alignment);
}

void FormSection::addLayout(QLayout* layout) {
    rows_->addLayout(layout);
}

void FormSection::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset centres the one-pixel border on whole pixels, so the antialiased stroke
    // stays sharp and inside the widget.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(box, 9, 9);
    painter.fillPath(path, ViewStyle::cardBackground(nullptr));
    painter.setPen(QPen(ViewStyle::cardBorder(nullptr), 1));
    painter.drawPath(path);
}
