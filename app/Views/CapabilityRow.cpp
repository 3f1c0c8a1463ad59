/*
 * Lays out a title and a wrapping description in a column beside a status symbol. setContent fills
 * both texts and switches the symbol, its tone and its accessible name between the enabled and
 * disabled states.
 */
#include "Views/CapabilityRow.h"

#include "Views/SymbolView.h"
#include "Widgets/ToneLabel.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

CapabilityRow::CapabilityRow(QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 2, 0, 2);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    title_ = new ToneLabel(ViewStyle::TextStyle::Body, ViewStyle::Tone::Primary, this);
    description_ = new ToneLabel(ViewStyle::TextStyle::Callout, ViewStyle::Tone::Secondary, this);
    description_->setWordWrap(true);
    texts->addWidget(title_);
    texts->addWidget(description_);
    // Stretch 1 gives the texts all spare width, so the mark keeps its 20-point size at the right
    // edge.
    layout->addLayout(texts, 1);
    mark_ = new SymbolView(Symbol::XmarkCircle, 20, ViewStyle::Tone::Secondary, this);
    layout->addWidget(mark_, 0, Qt::AlignVCenter);
}

void CapabilityRow::setContent(const QString& title, const QString& description, bool isEnabled) {
    title_->setText(title);
    description_->setText(description);
    enabled_ = isEnabled;
    mark_->setSymbol(isEnabled ? Symbol::CheckmarkCircleFill : Symbol::XmarkCircle);
    mark_->setTone(isEnabled ? ViewStyle::Tone::Green : ViewStyle::Tone::Secondary);
    // The state is otherwise shown only by symbol and colour; the accessible name gives assistive
    // tools a yes or no.
    mark_->setAccessibleName(isEnabled ? QStringLiteral("yes") : QStringLiteral("no"));
}

QString CapabilityRow::title() const {
    return title_->text();
}
QString CapabilityRow::description() const {
    return description_->text();
}
