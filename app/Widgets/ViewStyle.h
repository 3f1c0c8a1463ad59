#pragma once

#include <QColor>
#include <QFont>

class QImage;
class QPixmap;
class QWidget;

// Fonts and colours shared by the windows. Colours follow the palette in force, so
// they are read again whenever the theme changes (a widget's changeEvent).
namespace ViewStyle {

enum class TextStyle { Body, Title3, Headline, Callout, Caption, LargeNumber };
enum class Tone { Primary, Secondary, Tertiary, Red, Green, Orange, Accent };

QFont font(TextStyle style, const QFont& base = QFont());
// The same font with digits of equal width (a monospaced family), so counting numbers
// keep their place.
QFont monospacedDigits(const QFont& font);
// The same font, semibold.
QFont demiBold(const QFont& font);
QColor color(Tone tone, const QWidget* widget = nullptr);
// True when the palette in force is a dark one.
bool isDark(const QWidget* widget = nullptr);
// How far two opaque colours stand apart, from 1 (the same) to 21 (black and white): the
// ratio of their relative luminances, each plus 0.05.
double contrast(const QColor& a, const QColor& b);
// A translucent colour as it looks painted over an opaque one.
QColor over(const QColor& top, const QColor& bottom);
// The most frequent colour of an image's opaque pixels: the colour the image is seen as.
QColor mainColour(const QImage& image);
// An image (already scaled to `side` at `ratio`) as shown on a background of this colour: as it
// is where its main colour stands out at 3:1 or more; otherwise (the product image's dark body
// on a dark window or on a selection) a little smaller, on a light rounded backing that follows
// its outline (a piece of the light theme's window).
QPixmap standingOut(const QPixmap& image, int side, qreal ratio, const QColor& background);

// Form-card colours.
QColor cardBackground(const QWidget* widget = nullptr);
QColor cardBorder(const QWidget* widget = nullptr);
QColor separator(const QWidget* widget = nullptr);
// The sidebar column and the status bar under the detail column.
QColor sidebarBackground(const QWidget* widget = nullptr);
QColor statusBarBackground(const QWidget* widget = nullptr);
// Secondary text on a selected (highlighted) row.
QColor selectedSecondary(const QWidget* widget = nullptr);

constexpr int kFormMaxWidth = 920;

}  // namespace ViewStyle
