#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

// The small set of symbols the windows use. Each is drawn by us at any size in a
// given colour; action symbols prefer the desktop's icon theme when it has them.
enum class Symbol {
    KeyFill,
    KeySlash,
    SidebarLeft,
    HandTap,
    Eye,
    EyeSlash,
    SunMax,
    Moon,
    InfoCircle,
    ArrowClockwise,
    CheckmarkCircleFill,
    XmarkCircle,
    XmarkCircleFill,
    ExclamationTriangleFill,
    ArrowDownToLine,
    ArrowUpToLine,
};

namespace SymbolIcon {

// Our own drawing of the symbol in colour (invalid colour: the palette's text colour
// at the moment of painting).
QIcon drawn(Symbol symbol, const QColor& color = QColor());

// The desktop theme's icon for the symbol when there is one, else our drawing.
QIcon themed(Symbol symbol, const QColor& color = QColor());

// A crisp pixmap for labels: size in device-independent pixels, at the given ratio.
QPixmap pixmap(Symbol symbol, int size, const QColor& color, qreal devicePixelRatio = 1.0);

// The freedesktop icon name used for the symbol, or an empty text when it has none.
QString themeName(Symbol symbol);

}  // namespace SymbolIcon
