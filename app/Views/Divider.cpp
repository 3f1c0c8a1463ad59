/*
 * Draws a fixed one-pixel-high strip that stretches across its layout's width and fills it with
 * the theme's separator colour.
 */
#include "Views/Divider.h"

#include "Widgets/ViewStyle.h"

#include <QPainter>

Divider::Divider(QWidget* parent) : QWidget(parent) {
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void Divider::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), ViewStyle::separator(nullptr));
}
