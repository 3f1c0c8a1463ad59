/*
 * Draws a fixed set of symbols as vector paths on a 24-unit grid and wraps them in a QIconEngine,
 * so QIcon can render them at any size and device pixel ratio. drawSymbol sends each Symbol to its
 * drawing code. The engine paints into a transparent pixmap, scaled from the grid to the shorter
 * side and centred, and dims the colour in disabled mode. themed() prefers a freedesktop theme
 * icon for the four symbols that have a name, and otherwise falls back to drawn(); pixmap()
 * renders drawn() at a given size and ratio.
 */
#include "Views/SymbolIcon.h"

#include <QApplication>
#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QtMath>

#include <functional>

namespace {

// All symbols are drawn on a 24 x 24 grid and scaled to the requested rectangle.
constexpr qreal kGrid = 24.0;

// Round caps and joins keep stroke ends soft at small sizes; every stroked symbol uses this pen.
QPen strokePen(const QColor& color, qreal width) {
    QPen pen(color, width);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    return pen;
}

void drawKey(QPainter& p, const QColor& color, bool filled) {
    QPainterPath bow;
    // In grid units: a bow circle of radius 5 at (7.5, 12), a hole inside it, and a blade running
    // right with two teeth below it.
    bow.addEllipse(QPointF(7.5, 12), 5, 5);
    QPainterPath hole;
    hole.addEllipse(QPointF(6.2, 12), 1.6, 1.6);
    QPainterPath blade;
    blade.addRoundedRect(QRectF(11.5, 10.6, 10.5, 2.8), 1.0, 1.0);
    blade.addRect(QRectF(17.2, 13, 1.9, 3.6));
    blade.addRect(QRectF(20.1, 13, 1.9, 2.6));
    if (filled) {
        // Filled: bow and blade are merged and the hole is subtracted, so the hole stays
        // transparent.
        QPainterPath shape = bow.united(blade).subtracted(hole);
        p.fillPath(shape, color);
    } else {
        p.setPen(strokePen(color, 1.6));
        p.setBrush(Qt::NoBrush);
        // Outline: the simplified union stops the bow-blade overlap from being stroked as inner
        // lines; the hole is stroked on its own.
        p.drawPath(bow.united(blade).simplified());
        p.drawPath(hole);
    }
}

// Filled draws a disc of radius 10. The outline uses radius 9.2 so its 1.7-wide stroke stays on
// the grid: 9.2 + 0.85 = 10.05.
void drawCircleWithMark(QPainter& p, const QColor& color, bool filled,
                        const std::function<void(QPainter&, const QColor&)>& mark) {
    if (filled) {
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawEllipse(QPointF(12, 12), 10, 10);
        // On a filled disc the mark is always white, whatever the symbol's colour.
        mark(p, Qt::white);
    } else {
        p.setPen(strokePen(color, 1.7));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QPointF(12, 12), 9.2, 9.2);
        mark(p, color);
    }
}

void drawCheck(QPainter& p, const QColor& color) {
    p.setPen(strokePen(color, 2.3));
    p.setBrush(Qt::NoBrush);
    QPainterPath path;
    path.moveTo(7.2, 12.4);
    path.lineTo(10.6, 15.8);
    path.lineTo(16.8, 8.6);
    p.drawPath(path);
}

// The cross spans 8.6 to 15.4 on both axes; the outline variant passes width 1.8 and the filled
// one 2.3.
void drawCross(QPainter& p, const QColor& color, qreal width) {
    p.setPen(strokePen(color, width));
    p.drawLine(QPointF(8.6, 8.6), QPointF(15.4, 15.4));
    p.drawLine(QPointF(15.4, 8.6), QPointF(8.6, 15.4));
}

void drawEye(QPainter& p, const QColor& color, bool slashed) {
    QPainterPath lid;
    // Two quadratic curves meet at (2, 12) and (22, 12), with control points above and below,
    // forming the eye shape.
    lid.moveTo(2, 12);
    lid.quadTo(12, 1.5, 22, 12);
    lid.quadTo(12, 22.5, 2, 12);
    lid.closeSubpath();
    p.setPen(strokePen(color, 1.7));
    p.setBrush(Qt::NoBrush);
    p.drawPath(lid);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawEllipse(QPointF(12, 12), 3.4, 3.4);
    if (slashed) {
        // A gap around the slash keeps it readable on the eye.
        p.setCompositionMode(QPainter::CompositionMode_Clear);
        p.setPen(strokePen(Qt::black, 4.2));
        p.drawLine(QPointF(4, 3), QPointF(20, 21));
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        p.setPen(strokePen(color, 1.8));
        p.drawLine(QPointF(4, 3), QPointF(20, 21));
    }
}

void drawArrowToLine(QPainter& p, const QColor& color, bool down) {
    p.setPen(strokePen(color, 2.0));
    p.setBrush(Qt::NoBrush);
    // Down: the line sits at y 20.5, and the shaft runs from 3.5 to the tip at 16.5. Up mirrors
    // this, with the line at 3.5 and the tip at 7.5.
    const qreal lineY = down ? 20.5 : 3.5;
    const qreal tipY = down ? 16.5 : 7.5;
    const qreal tailY = down ? 3.5 : 20.5;
    p.drawLine(QPointF(5, lineY), QPointF(19, lineY));
    p.drawLine(QPointF(12, tailY), QPointF(12, tipY));
    // The wings sit 5 units from the tip on the tail side, so the head points toward the line: for
    // down, the wings are at y 11.5 above the tip at 16.5.
    const qreal wing = down ? -5 : 5;
    QPainterPath head;
    head.moveTo(6.8, tipY + wing);
    head.lineTo(12, tipY);
    head.lineTo(17.2, tipY + wing);
    p.drawPath(head);
}

void drawSymbol(QPainter& p, Symbol symbol, const QColor& color) {
    // Antialiasing is needed for smooth curves after the grid is scaled down.
    p.setRenderHint(QPainter::Antialiasing, true);
    switch (symbol) {
        case Symbol::KeyFill:
            drawKey(p, color, true);
            break;
        case Symbol::KeySlash: {
            drawKey(p, color, false);
            // The same gap trick as the eye: a 4.0 band is cleared and a 1.7 stroke drawn over it,
            // leaving 1.15 units each side.
            p.setCompositionMode(QPainter::CompositionMode_Clear);
            p.setPen(strokePen(Qt::black, 4.0));
            p.drawLine(QPointF(3, 3), QPointF(21, 21));
            p.setCompositionMode(QPainter::CompositionMode_SourceOver);
            p.setPen(strokePen(color, 1.7));
            p.drawLine(QPointF(3, 3), QPointF(21, 21));
            break;
        }
        case Symbol::SidebarLeft: {
            p.setPen(strokePen(color, 1.6));
            p.setBrush(Qt::NoBrush);
            // A window outline with a divider at x = 9 and three short lines in the narrow left
            // pane.
            p.drawRoundedRect(QRectF(2.5, 4.5, 19, 15), 3, 3);
            p.drawLine(QPointF(9, 4.5), QPointF(9, 19.5));
            p.setPen(strokePen(color, 1.3));
            for (qreal y : {8.5, 11.0, 13.5}) p.drawLine(QPointF(4.8, y), QPointF(6.8, y));
            break;
        }
        case Symbol::HandTap: {
            // A raised index finger with touch ripples above its tip.
            QPainterPath finger;
            finger.addRoundedRect(QRectF(9.6, 7.5, 3.8, 10), 1.9, 1.9);
            QPainterPath palm;
            palm.addRoundedRect(QRectF(7.0, 13.2, 11.5, 9.3), 3.4, 3.4);
            QPainterPath thumb;
            thumb.addRoundedRect(QRectF(4.4, 14.2, 5.6, 3.2), 1.6, 1.6);
            p.fillPath(finger.united(palm).united(thumb), color);
            p.setPen(strokePen(color, 1.4));
            p.setBrush(Qt::NoBrush);
            // Arc angles are in sixteenths of a degree: 30 to 150 degrees, and 40 to 140 degrees
            // on the larger ripple.
            p.drawArc(QRectF(7.0, 2.8, 9.0, 9.0), 30 * 16, 120 * 16);
            p.drawArc(QRectF(4.3, 0.4, 14.4, 14.4), 40 * 16, 100 * 16);
            break;
        }
        case Symbol::Eye:
            drawEye(p, color, false);
            break;
        case Symbol::EyeSlash:
            drawEye(p, color, true);
            break;
        case Symbol::SunMax: {
            p.setPen(Qt::NoPen);
            p.setBrush(color);
            p.drawEllipse(QPointF(12, 12), 4.4, 4.4);
            p.setPen(strokePen(color, 1.9));
            for (int i = 0; i < 8; ++i) {
                // Eight rays, one every 45 degrees (pi / 4), each from radius 7.2 out to 9.8
                // around the centre disc.
                const qreal a = i * M_PI / 4.0;
                p.drawLine(QPointF(12 + 7.2 * qCos(a), 12 + 7.2 * qSin(a)),
                           QPointF(12 + 9.8 * qCos(a), 12 + 9.8 * qSin(a)));
            }
            break;
        }
        case Symbol::Moon: {
            QPainterPath disc;
            disc.addEllipse(QPointF(12, 12), 8.5, 8.5);
            QPainterPath bite;
            bite.addEllipse(QPointF(16.5, 8.0), 7.2, 7.2);
            // The crescent is the disc minus an offset circle toward the upper right. It is only
            // stroked, never filled.
            QPainterPath crescent = disc.subtracted(bite);
            p.setPen(strokePen(color, 1.7));
            p.setBrush(Qt::NoBrush);
            p.drawPath(crescent);
            break;
        }
        case Symbol::InfoCircle:
            drawCircleWithMark(p, color, false, [](QPainter& q, const QColor& c) {
                q.setPen(Qt::NoPen);
                q.setBrush(c);
                // The info mark is a dot above a rounded bar.
                q.drawEllipse(QPointF(12, 7.7), 1.35, 1.35);
                q.drawRoundedRect(QRectF(11.0, 10.4, 2.0, 7.2), 1.0, 1.0);
            });
            break;
        case Symbol::ArrowClockwise: {
            // Most of a circle, open at the upper right, with the head at the top
            // pointing into the gap (clockwise).
            p.setPen(strokePen(color, 2.0));
            p.setBrush(Qt::NoBrush);
            const QRectF box(4, 4, 16, 16);
            // Qt's positive span runs counter-clockwise. Starting at 80 degrees and going 290
            // degrees ends at 10 degrees, leaving the 70-degree gap in the upper right.
            p.drawArc(box, 80 * 16, 290 * 16);
            const qreal a = qDegreesToRadians(80.0);
            // y is subtracted because screen y grows downward: cos 80 degrees times 8 is about
            // 1.39 and sin 80 degrees times 8 is about 7.88, so the start is near (13.39, 4.12).
            const QPointF start(12 + 8 * qCos(a), 12 - 8 * qSin(a));
            QPainterPath head;
            // The tip is 3.6 units right of the arc's start and the base is 1.6 to its left, so
            // the head points right at the top: the clockwise direction.
            head.moveTo(start + QPointF(3.6, 0));
            head.lineTo(start + QPointF(-1.6, -3.6));
            head.lineTo(start + QPointF(-1.6, 3.6));
            head.closeSubpath();
            p.setPen(Qt::NoPen);
            p.setBrush(color);
            p.drawPath(head);
            break;
        }
        case Symbol::CheckmarkCircleFill:
            drawCircleWithMark(p, color, true, drawCheck);
            break;
        case Symbol::XmarkCircle:
            drawCircleWithMark(p, color, false, [](QPainter& q, const QColor& c) { drawCross(q, c, 1.8); });
            break;
        case Symbol::XmarkCircleFill:
            drawCircleWithMark(p, color, true, [](QPainter& q, const QColor& c) { drawCross(q, c, 2.3); });
            break;
        case Symbol::ExclamationTriangleFill: {
            // Filling and also stroking with width 2 gives the triangle rounded corners, and the
            // white mark is drawn on top.
            QPainterPath tri;
            tri.moveTo(12, 2.5);
            tri.lineTo(22.5, 20.8);
            tri.lineTo(1.5, 20.8);
            tri.closeSubpath();
            p.setPen(strokePen(color, 2.0));
            p.setBrush(color);
            p.drawPath(tri);
            p.setPen(Qt::NoPen);
            p.setBrush(Qt::white);
            p.drawRoundedRect(QRectF(10.9, 8.2, 2.2, 7.2), 1.1, 1.1);
            p.drawEllipse(QPointF(12, 17.9), 1.35, 1.35);
            break;
        }
        case Symbol::ArrowDownToLine:
            drawArrowToLine(p, color, true);
            break;
        case Symbol::ArrowUpToLine:
            drawArrowToLine(p, color, false);
            break;
    }
}

class SymbolIconEngine final : public QIconEngine {
public:
    // The colour may be invalid; it is then resolved against the palette on each render.
    SymbolIconEngine(Symbol symbol, QColor color) : symbol_(symbol), color_(std::move(color)) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
        // Some symbols cut a gap into their own strokes; that erasing must happen on a
        // transparent layer of their own, never on the pixels of the widget behind.
        const qreal scale = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        painter->drawPixmap(rect, scaledPixmap(rect.size(), mode, state, scale));
    }

    // The plain pixmap request always renders at ratio 1.
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return scaledPixmap(size, mode, state, 1.0);
    }

    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State, qreal scale) override {
        // Allocated in physical pixels: 16 by 16 at ratio 2.0 gives 32 by 32. The pixmap's ratio
        // keeps the painting coordinates at 16.
        QPixmap pm(size * scale);
        pm.setDevicePixelRatio(scale);
        pm.fill(Qt::transparent);
        // An empty size gives a null pixmap, which is returned before any painting.
        if (pm.isNull()) return pm;
        QColor color = color_.isValid() ? color_ : QApplication::palette().color(QPalette::WindowText);
        // Disabled mode scales alpha by 0.35, so an opaque colour ends at 0.35.
        if (mode == QIcon::Disabled) color.setAlphaF(color.alphaF() * 0.35);
        QPainter painter(&pm);
        // Square symbols are centred in non-square sizes. For 24 by 16, side is 16, the offset is
        // 4 in x, and the scale is 16 / 24, about 0.667.
        const qreal side = qMin(size.width(), size.height());
        painter.translate((size.width() - side) / 2.0, (size.height() - side) / 2.0);
        painter.scale(side / kGrid, side / kGrid);
        drawSymbol(painter, symbol_, color);
        return pm;
    }

    // A clone keeps the symbol and the colour, invalid or not, so it resolves its colour the same
    // way.
    QIconEngine* clone() const override { return new SymbolIconEngine(symbol_, color_); }
    QString key() const override { return QStringLiteral("VeyraKeySymbol"); }

private:
    Symbol symbol_;
    QColor color_;
};

}  // namespace

namespace SymbolIcon {

// QIcon takes ownership of the engine passed to it.
QIcon drawn(Symbol symbol, const QColor& color) {
    return QIcon(new SymbolIconEngine(symbol, color));
}

QString themeName(Symbol symbol) {
    switch (symbol) {
        case Symbol::ArrowClockwise:
            return QStringLiteral("view-refresh");
        case Symbol::InfoCircle:
            return QStringLiteral("help-about");
        case Symbol::SunMax:
            return QStringLiteral("weather-clear");
        case Symbol::Moon:
            return QStringLiteral("weather-clear-night");
        default:
            return {};
    }
}

QIcon themed(Symbol symbol, const QColor& color) {
    const QString name = themeName(symbol);
    // Symbols without a theme name skip the lookup. A theme icon ignores the colour argument.
    if (!name.isEmpty() && QIcon::hasThemeIcon(name)) return QIcon::fromTheme(name);
    return drawn(symbol, color);
}

QPixmap pixmap(Symbol symbol, int size, const QColor& color, qreal devicePixelRatio) {
    // The icon's pixmap is requested at the size in device-independent pixels together with the
    // given ratio.
    return drawn(symbol, color).pixmap(QSize(size, size), devicePixelRatio);
}

}  // namespace SymbolIcon
