#pragma once

class QFont;
class QMessageBox;
class QString;

// A message box sizes itself to its texts and leaves its title little room, while a window
// manager draws the title centred in a bar that also holds the window's buttons, often in a
// larger, bold face: a short message under a longer title came out with the title cut.
namespace AlertTitle {

// The width a title bar needs to show this title whole: the title in a bold face a tenth larger
// than the given one, with three 32-point buttons on either side.
int barWidth(const QString& title, const QFont& font);

// Keeps the box at least that wide for its title, now and whenever its title changes.
void keepWhole(QMessageBox* box);

}  // namespace AlertTitle
