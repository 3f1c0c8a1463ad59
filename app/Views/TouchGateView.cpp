/*
 * Builds the touch gate from a shared key pane and adds a prompt just before its error text. It
 * keeps the pane in step with the view model: isVerifyingChanged and lastErrorChanged both call
 * sync, which sets the symbol, busy row, prompt, error text and retry button from the view model's
 * state. Verification starts through startVerification, which clears the last error first.
 * showEvent calls it on a show that is not spontaneous, and setDevice calls it when the path
 * changes while onScreen_ is set; onScreen_ tracks whether the gate is on screen.
 */
#include "Views/TouchGateView.h"

#include "Localization/LocalizationManager.h"
#include "ViewModels/DeviceUnlockViewModel.h"
#include "Views/KeyPane.h"
#include "Views/SymbolView.h"
#include "Views/ViewText.h"
#include "Widgets/ToneLabel.h"

#include <QPushButton>
#include <QShowEvent>

TouchGateView::TouchGateView(DeviceUnlockViewModel& viewModel, LocalizationManager& localization,
                             QWidget* parent)
    : QWidget(parent), viewModel_(viewModel), localization_(localization) {
    setObjectName(QStringLiteral("touchGate"));
    pane_ = KeyPane::build(this, Symbol::HandTap, ViewStyle::Tone::Accent, ViewStyle::Tone::Red,
                           QStringLiteral("error"));
    // The request to touch the key, between the busy row and the error.
    prompt_ = new ToneLabel(ViewStyle::TextStyle::Body, ViewStyle::Tone::Secondary, this);
    prompt_->setObjectName(QStringLiteral("prompt"));
    prompt_->setAlignment(Qt::AlignHCenter);
    prompt_->setWordWrap(true);
    pane_.layout->insertWidget(pane_.layout->indexOf(pane_.message), prompt_);

    connect(pane_.button, &QPushButton::clicked, this, [this] {
        // Before any device is set, a click does nothing.
        if (device_) viewModel_.verifyTouch(*device_);
    });
    connect(&viewModel_, &DeviceUnlockViewModel::isVerifyingChanged, this, &TouchGateView::sync);
    connect(&viewModel_, &DeviceUnlockViewModel::lastErrorChanged, this, &TouchGateView::sync);
    connect(&localization_, &LocalizationManager::languageChanged, this, &TouchGateView::retranslate);
    // Run once here so the texts and visibility are right before any signal arrives.
    retranslate();
    sync();
}

void TouchGateView::setDevice(const DeviceRow& device) {
    // A first device counts as a change; the same path again only renames the pane and does not
    // restart verification.
    const bool pathChanged = !device_ || device_->path != device.path;
    device_ = device;
    pane_.name->setText(ViewText::deviceName(device));
    if (pathChanged && onScreen_) startVerification();
}

void TouchGateView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Only the first show after a hide that was not spontaneous starts verification; shows sent by
    // the window system leave it alone.
    if (event->spontaneous() || onScreen_) return;
    onScreen_ = true;
    startVerification();
}

void TouchGateView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // A hide by the window system, such as minimising, keeps onScreen_ set, so showing the window
    // again does not restart.
    if (event->spontaneous()) return;
    onScreen_ = false;
}

void TouchGateView::startVerification() {
    if (!device_) return;
    viewModel_.setLastError(std::nullopt);
    viewModel_.verifyTouch(*device_);
}

void TouchGateView::sync() {
    const bool verifying = viewModel_.isVerifying();
    // Half opacity dims the symbol while the key waits.
    pane_.symbol->setSymbolOpacity(verifying ? 0.5 : 1.0);
    pane_.busyRow->setVisible(verifying);
    prompt_->setVisible(!verifying);
    const auto& error = viewModel_.lastError();
    // Try again goes while the key waits for the touch: the focus stays on the gate (not
    // on the toolbar, where Space would switch the language) and comes back to the button
    // after another failure. Once unlocked, the tabs take it over from the gate.
    if (!error && pane_.button->hasFocus()) setFocus(Qt::OtherFocusReason);
    // Read after the step above, so focus just moved off the button to the gate counts as on the
    // gate.
    const bool focusOnGate = hasFocus();
    pane_.message->setVisible(error.has_value());
    pane_.button->setVisible(error.has_value());
    if (error && focusOnGate) pane_.button->setFocus(Qt::OtherFocusReason);
    pane_.message->setText(error.value_or(QString()));
}

void TouchGateView::retranslate() {
    pane_.busyText->setText(localization_.localized(QStringLiteral("Touch.Verifying")));
    prompt_->setText(localization_.localized(QStringLiteral("Touch.Prompt")));
    pane_.button->setText(localization_.localized(QStringLiteral("Touch.Retry")));
}
