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
    const KeyPane pane = KeyPane::build(this, Symbol::HandTap, ViewStyle::Tone::Accent, ViewStyle::Tone::Red,
                                        QStringLiteral("error"));
    symbol_ = pane.symbol;
    name_ = pane.name;
    verifying_ = pane.busyRow;
    verifyingText_ = pane.busyText;
    error_ = pane.message;
    retry_ = pane.button;
    // The request to touch the key, between the busy row and the error.
    prompt_ = new ToneLabel(ViewStyle::TextStyle::Body, ViewStyle::Tone::Secondary, this);
    prompt_->setObjectName(QStringLiteral("prompt"));
    prompt_->setAlignment(Qt::AlignHCenter);
    prompt_->setWordWrap(true);
    pane.layout->insertWidget(pane.layout->indexOf(error_), prompt_);

    connect(retry_, &QPushButton::clicked, this, [this] {
        if (device_) viewModel_.verifyTouch(*device_);
    });
    connect(&viewModel_, &DeviceUnlockViewModel::isVerifyingChanged, this, &TouchGateView::sync);
    connect(&viewModel_, &DeviceUnlockViewModel::lastErrorChanged, this, &TouchGateView::sync);
    connect(&localization_, &LocalizationManager::languageChanged, this, &TouchGateView::retranslate);
    retranslate();
    sync();
}

void TouchGateView::setDevice(const DeviceRow& device) {
    const bool pathChanged = !device_ || device_->path != device.path;
    device_ = device;
    name_->setText(ViewText::deviceName(device));
    if (pathChanged && onScreen_) startVerification();
}

void TouchGateView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (event->spontaneous() || onScreen_) return;
    onScreen_ = true;
    startVerification();
}

void TouchGateView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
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
    symbol_->setSymbolOpacity(verifying ? 0.5 : 1.0);
    verifying_->setVisible(verifying);
    prompt_->setVisible(!verifying);
    const auto& error = viewModel_.lastError();
    // Try again goes while the key waits for the touch: the focus stays on the gate (not
    // on the toolbar, where Space would switch the language) and comes back to the button
    // after another failure. Once unlocked, the tabs take it over from the gate.
    if (!error && retry_->hasFocus()) setFocus(Qt::OtherFocusReason);
    const bool focusOnGate = hasFocus();
    error_->setVisible(error.has_value());
    retry_->setVisible(error.has_value());
    if (error && focusOnGate) retry_->setFocus(Qt::OtherFocusReason);
    error_->setText(error.value_or(QString()));
}

void TouchGateView::retranslate() {
    verifyingText_->setText(localization_.localized(QStringLiteral("Touch.Verifying")));
    prompt_->setText(localization_.localized(QStringLiteral("Touch.Prompt")));
    retry_->setText(localization_.localized(QStringLiteral("Touch.Retry")));
}
