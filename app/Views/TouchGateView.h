#pragma once

#include "Models/DeviceRow.h"
#include "Views/KeyPane.h"

#include <QWidget>

#include <optional>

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

    QPushButton* retryButton() const { return pane_.button; }
    SymbolView* symbol() const { return pane_.symbol; }
    ToneLabel* errorLabel() const { return pane_.message; }
    ToneLabel* promptLabel() const { return prompt_; }
    QWidget* verifyingRow() const { return pane_.busyRow; }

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

    KeyPane pane_;
    ToneLabel* prompt_;
};
