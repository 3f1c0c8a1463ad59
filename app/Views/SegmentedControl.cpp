/*
 * Draws a row of equal-width segments by hand: a rounded track, a raised knob behind the current
 * segment, and separators between the others. The state is titles_ and current_. Each segment's
 * width is the widest title plus padding, and segmentRect places segment i at i widths from the
 * inset. Mouse press-and-release and the arrow, Home and End keys go through choose, which emits
 * activated only when the index changes. setCurrentIndex changes the index without emitting
 * anything. The accessible name follows the current title.
 */
#include "Views/SegmentedControl.h"

#include "Widgets/ViewStyle.h"

#include <QEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QStyleOptionFocusRect>

namespace {
// kHeight is the height of a segment; kPadding is the space on each side of the widest title;
// kInset is the gap between the track and the segments.
constexpr int kHeight = 28;
constexpr int kPadding = 18;
constexpr int kInset = 2;
}  // namespace

SegmentedControl::SegmentedControl(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAttribute(Qt::WA_Hover);
}

// The current index is clamped to the new list. With a current index of 3 and two new titles it
// becomes 1; an empty list gives -1; a previous -1 with titles present becomes 0.
void SegmentedControl::setSegments(const QStringList& titles) {
    titles_ = titles;
    if (current_ >= count()) current_ = count() - 1;
    if (current_ < 0 && count() > 0) current_ = 0;
    setAccessibleDescription(titles_.join(QStringLiteral(", ")));
    updateAccessibleName();
    updateGeometry();
    update();
}

// Out-of-range or unchanged indexes are ignored, and nothing is emitted in any case.
void SegmentedControl::setCurrentIndex(int index) {
    if (index < 0 || index >= count() || index == current_) return;
    current_ = index;
    updateAccessibleName();
    update();
}

void SegmentedControl::updateAccessibleName() {
    // Assistive tools read the chosen segment; the description lists them all.
    setAccessibleName(current_ >= 0 && current_ < count() ? titles_.at(current_) : QString());
}

// The width is never below 40 plus the padding. For example, titles 30 px and 70 px wide give 70 +
// 36 = 106 for every segment.
int SegmentedControl::segmentWidth() const {
    const QFontMetrics fm(font());
    int widest = 40;
    for (const QString& t : titles_) widest = qMax(widest, fm.horizontalAdvance(t));
    return widest + 2 * kPadding;
}

QSize SegmentedControl::sizeHint() const {
    // Three segments of 106 give 3 × 106 + 4 = 322 by 32. An empty list still reserves one
    // segment's width.
    return QSize(qMax(1, count()) * segmentWidth() + 2 * kInset, kHeight + 2 * kInset);
}

QRect SegmentedControl::segmentRect(int index) const {
    const int w = segmentWidth();
    return QRect(kInset + index * w, kInset, w, kHeight);
}

void SegmentedControl::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool dark = ViewStyle::isDark(nullptr);
    const QPalette pal = palette();
    const bool enabled = isEnabled();

    QColor track = pal.color(QPalette::WindowText);
    track.setAlphaF(dark ? 0.10 : 0.07);
    QPainterPath outer;
    outer.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    p.fillPath(outer, track);
    p.setPen(QPen(ViewStyle::cardBorder(nullptr), 1));
    p.drawPath(outer);

    for (int i = 0; i < count(); ++i) {
        const QRect r = segmentRect(i);
        if (i == current_) {
            QPainterPath knob;
            knob.addRoundedRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5), 6.5, 6.5);
            QColor fill = dark ? pal.color(QPalette::Window).lighter(190) : QColor(Qt::white);
            if (!enabled) fill.setAlphaF(0.6);
            p.fillPath(knob, fill);
            QColor edge = pal.color(QPalette::WindowText);
            edge.setAlphaF(dark ? 0.18 : 0.16);
            p.setPen(QPen(edge, 1));
            p.drawPath(knob);
        } else if (i > 0 && i - 1 != current_) {
            QColor sep = ViewStyle::separator(nullptr);
            p.setPen(QPen(sep, 1));
            p.drawLine(QPointF(r.left(), r.top() + 7), QPointF(r.left(), r.bottom() - 6));
        }
        // A locked picker stays readable: its titles in the faint text tones that still
        // read well (the chosen one on its faded knob a step stronger), not the faded
        // disabled colour.
        QColor text =
            enabled ? pal.color(QPalette::WindowText)
                    : ViewStyle::color(i == current_ ? ViewStyle::Tone::Secondary : ViewStyle::Tone::Tertiary,
                                       nullptr);
        // Unselected titles are drawn at 80% opacity while enabled, so the chosen one stands out.
        if (enabled && i != current_) text.setAlphaF(0.8);
        p.setPen(text);
        QFont f = font();
        if (i == current_) f.setWeight(QFont::DemiBold);
        p.setFont(f);
        p.drawText(r, Qt::AlignCenter, titles_.at(i));
    }

    // The ring is drawn only while something is chosen, around the whole control.
    if (hasFocus() && current_ >= 0) {
        QColor ring = ViewStyle::color(ViewStyle::Tone::Accent, nullptr);
        ring.setAlphaF(0.6);
        p.setPen(QPen(ring, 2));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 8, 8);
    }
}

void SegmentedControl::mousePressEvent(QMouseEvent* event) {
    // The press only remembers which segment was hit; nothing is chosen until release.
    pressed_ = -1;
    for (int i = 0; i < count(); ++i)
        if (segmentRect(i).contains(event->position().toPoint())) pressed_ = i;
}

void SegmentedControl::mouseReleaseEvent(QMouseEvent* event) {
    const int target = pressed_;
    pressed_ = -1;
    // Releasing outside the pressed segment cancels the press, so dragging off a segment chooses
    // nothing.
    if (target >= 0 && segmentRect(target).contains(event->position().toPoint())) choose(target);
}

// At either end the same index is chosen again, which emits nothing. With no segments, Right and
// End ask for -1, which choose ignores.
void SegmentedControl::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Left:
            choose(qMax(0, current_ - 1));
            break;
        case Qt::Key_Right:
            choose(qMin(count() - 1, current_ + 1));
            break;
        case Qt::Key_Home:
            choose(0);
            break;
        case Qt::Key_End:
            choose(count() - 1);
            break;
        default:
            QWidget::keyPressEvent(event);
    }
}

void SegmentedControl::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Segment widths come from font metrics, so a font change alters the size hint.
    if (event->type() == QEvent::FontChange) updateGeometry();
}

void SegmentedControl::choose(int index) {
    // A disabled control ignores every choice, from the mouse and from the keyboard.
    if (index < 0 || index >= count() || !isEnabled()) return;
    const bool changed = index != current_;
    current_ = index;
    updateAccessibleName();
    update();
    if (changed) Q_EMIT activated(index);
}
