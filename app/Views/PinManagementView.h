#pragma once

#include "Models/DeviceRow.h"

#include <QPointer>
#include <QWidget>

#include <optional>

class BusyIndicator;
class LocalizationManager;
class PinManagementViewModel;
class PinStateNotice;
#include <QMessageBox>
class QPushButton;
class RevealablePinField;
class ToneLabel;

// The PIN tab: sets a first PIN or changes the existing one, shows the retries left
// and confirms a success with an alert. Everything shown comes from the view model.
class PinManagementView : public QWidget {
    Q_OBJECT
public:
    PinManagementView(PinManagementViewModel& viewModel, LocalizationManager& localization,
                      QWidget* parent = nullptr);

    void setDevice(const DeviceRow& device);
    // Puts the keyboard focus where typing starts: the first PIN field of the form (the
    // page itself for a key without PIN support).
    void focusForm();

    RevealablePinField* currentField() const { return current_; }
    RevealablePinField* newField() const { return new_; }
    RevealablePinField* confirmField() const { return confirm_; }
    QPushButton* submitButton() const { return submit_; }
    // The page's default action, which Return presses outside the form's fields: submit (none
    // without a form).
    QPushButton* defaultActionButton() const;
    ToneLabel* titleLabel() const { return title_; }
    ToneLabel* retriesLabel() const { return retries_; }
    ToneLabel* validationLabel() const { return validation_; }
    ToneLabel* statusLabel() const { return status_; }
    // Shown instead of the form for a key that does not support a PIN.
    ToneLabel* unsupportedLabel() const { return unsupported_; }
    BusyIndicator* spinner() const { return spinner_; }
    // A blocked PIN, PIN entry blocked until replugged, or one attempt left, said in words.
    PinStateNotice* pinStateNotice() const { return notice_; }
    QMessageBox* successAlert() const { return alert_; }

Q_SIGNALS:
    // A PIN was set or changed: the key's state changed.
    void deviceStateChanged();
    // The PIN is blocked and the user asked for the reset page.
    void resetPageRequested();

private:
    // The first field, or the kept current PIN, selected.
    void focusEntry();
    void submit();
    void sync();
    void syncAlert();
    void retranslate();

    PinManagementViewModel& viewModel_;
    LocalizationManager& localization_;
    std::optional<DeviceRow> device_;

    QWidget* page_;
    QWidget* entrySection_;
    QWidget* actionSection_;
    PinStateNotice* notice_;
    ToneLabel* title_;
    ToneLabel* retries_;
    ToneLabel* unsupported_ = nullptr;
    RevealablePinField* current_;
    RevealablePinField* new_;
    RevealablePinField* confirm_;
    ToneLabel* validation_;
    QPushButton* submit_;
    BusyIndicator* spinner_;
    ToneLabel* status_;
    QPointer<QMessageBox> alert_;
};
