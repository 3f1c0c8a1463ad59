#pragma once

#include "Models/DeviceRow.h"

#include <QWidget>

#include <optional>

class BusyIndicator;
class DeviceUnlockViewModel;
class LocalizationManager;
class QPushButton;
class SymbolView;
class ToneLabel;

// Shown for a selected key that is not yet unlocked: asks for a touch of the key and
// starts the touch verification by itself when it comes on screen and whenever the
// shown key's path changes; a failure shows its text with a retry button.
class TouchGateView : public QWidget {
    Q_OBJECT
public:
    TouchGateView(DeviceUnlockViewModel& viewModel, LocalizationManager& localization,
                  QWidget* parent = nullptr);

    void setDevice(const DeviceRow& device);
    const std::optional<DeviceRow>& device() const { return device_; }

    QPushButton* retryButton() const { return retry_; }
    SymbolView* symbol() const { return symbol_; }
    ToneLabel* errorLabel() const { return error_; }
    ToneLabel* promptLabel() const { return prompt_; }
    QWidget* verifyingRow() const { return verifying_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void startVerification();
    void sync();
    void retranslate();

    DeviceUnlockViewModel& viewModel_;
    LocalizationManager& localization_;
    std::optional<DeviceRow> device_;
    bool onScreen_ = false;

    SymbolView* symbol_;
    ToneLabel* name_;
    QWidget* verifying_;
    ToneLabel* verifyingText_;
    ToneLabel* prompt_;
    ToneLabel* error_;
    QPushButton* retry_;
};
