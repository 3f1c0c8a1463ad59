/*
 * Fills an owner widget with a centred vertical stack and returns pointers to its parts in one
 * struct. Every part is parented to the owner or to its busy row. The caller then drives the
 * texts, tones and visibility itself.
 */
#include "Views/KeyPane.h"

#include "Views/SymbolView.h"
#include "Widgets/BusyIndicator.h"
#include "Widgets/ToneLabel.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

KeyPane KeyPane::build(QWidget* owner, Symbol symbol, ViewStyle::Tone symbolTone, ViewStyle::Tone messageTone,
                       const QString& messageName) {
    // Value-initialised, so every pointer starts null until it is set below.
    KeyPane pane{};
    pane.layout = new QVBoxLayout(owner);
    pane.layout->setSpacing(16);
    pane.layout->setContentsMargins(24, 24, 24, 24);
    // Equal stretches above the symbol and below the button keep the whole stack vertically
    // centred in the owner.
    pane.layout->addStretch(1);

    pane.symbol = new SymbolView(symbol, 36, symbolTone, owner);
    pane.layout->addWidget(pane.symbol, 0, Qt::AlignHCenter);

    pane.name = new ToneLabel(ViewStyle::TextStyle::Title3, ViewStyle::Tone::Primary, owner);
    pane.name->setObjectName(QStringLiteral("deviceName"));
    pane.name->setAlignment(Qt::AlignHCenter);
    pane.name->setWordWrap(true);
    pane.layout->addWidget(pane.name);

    pane.busyRow = new QWidget(owner);
    auto* busyLayout = new QHBoxLayout(pane.busyRow);
    busyLayout->setContentsMargins(0, 0, 0, 0);
    busyLayout->setSpacing(8);
    // Stretches on both sides centre the indicator and its text as one group.
    busyLayout->addStretch(1);
    busyLayout->addWidget(new BusyIndicator(BusyIndicator::Size::Small, pane.busyRow));
    pane.busyText = new ToneLabel(ViewStyle::TextStyle::Body, ViewStyle::Tone::Primary, pane.busyRow);
    busyLayout->addWidget(pane.busyText);
    busyLayout->addStretch(1);
    pane.layout->addWidget(pane.busyRow);

    pane.message = new ToneLabel(ViewStyle::TextStyle::Callout, messageTone, owner);
    pane.message->setObjectName(messageName);
    pane.message->setAlignment(Qt::AlignHCenter);
    pane.message->setWordWrap(true);
    // The side margins keep the wrapped message narrower than the name above it.
    pane.message->setContentsMargins(24, 0, 24, 0);
    pane.message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    pane.layout->addWidget(pane.message);

    pane.button = new QPushButton(owner);
    pane.button->setObjectName(QStringLiteral("retryButton"));
    pane.layout->addWidget(pane.button, 0, Qt::AlignHCenter);
    pane.layout->addStretch(1);
    return pane;
}
