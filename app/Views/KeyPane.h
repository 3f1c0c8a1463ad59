#pragma once

#include "Views/SymbolIcon.h"
#include "Widgets/ViewStyle.h"

class QPushButton;
class QString;
class QVBoxLayout;
class QWidget;
class SymbolView;
class ToneLabel;

// The face of a pane about one key, centred in the detail column (the touch gate, the key being
// checked): a symbol, the key's name, a row with a busy indicator and its text, a message and a
// button, one under the other. A pane inserts its own labels into the layout where it needs them.
struct KeyPane {
    QVBoxLayout* layout;
    SymbolView* symbol;
    ToneLabel* name;
    QWidget* busyRow;
    ToneLabel* busyText;
    ToneLabel* message;
    QPushButton* button;

    // Lays the parts out in owner, which has no layout yet. The message is selectable, in
    // messageTone, named messageName; the button is named "retryButton".
    static KeyPane build(QWidget* owner, Symbol symbol, ViewStyle::Tone symbolTone,
                         ViewStyle::Tone messageTone, const QString& messageName);
};
