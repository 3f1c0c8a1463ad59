#pragma once

#include "Models/CredentialRow.h"
#include "Models/DeviceRow.h"

#include <QList>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <optional>

class BusyIndicator;
class CredentialsViewModel;
class FormPage;
class FormSection;
class LocalizationManager;
class PinStateNotice;
class QComboBox;
#include <QMessageBox>
class QPushButton;
class QStackedWidget;
#include "Views/RenameSheet.h"
class RevealablePinField;
class ToneLabel;

// The credentials tab: a PIN gate until the key's credential overview is open, then the
// counts, a relying-party picker and the credentials with rename and delete. Renaming
// happens in a sheet, deleting after a confirmation.
class CredentialsView : public QWidget {
    Q_OBJECT
public:
    // The widest a line naming the passkey or its site gets in the delete confirmation: the
    // confirmation widens to show shorter lines whole, longer ones are shortened to it.
    static constexpr int kAlertLineWidth = 400;
    // What a long user name and a long site keep of themselves side by side on a row's second
    // line.
    static constexpr int kKeptNameWidth = 96;

    CredentialsView(CredentialsViewModel& viewModel, LocalizationManager& localization,
                    QWidget* parent = nullptr);
    ~CredentialsView() override;

    void setDevice(const DeviceRow& device);

    // Presentation state.
    const std::optional<CredentialRow>& renamingCredential() const { return renamingCredential_; }
    const std::optional<CredentialRow>& deletingCredential() const { return deletingCredential_; }
    void beginRename(const CredentialRow& credential);
    void beginDelete(const CredentialRow& credential);

    bool isShowingPinGate() const;
    RevealablePinField* pinField() const { return pinField_; }
    ToneLabel* noPinLabel() const { return noPin_; }
    // Shown instead of the PIN gate's entry for a key that cannot list its passkeys.
    ToneLabel* unsupportedLabel() const { return unsupported_; }
    // A blocked PIN, PIN entry blocked until replugged, or one attempt left, said in words.
    PinStateNotice* pinStateNotice() const { return notice_; }
    QPushButton* loadButton() const { return load_; }
    // Offered instead of the load button for a key without a PIN: the PIN page sets one.
    QPushButton* pinPageButton() const { return pinPage_; }
    // The page's default action, which Return presses outside the PIN field: load (or set a
    // PIN) on the PIN gate, none on the loaded content.
    QPushButton* defaultActionButton() const;
    ToneLabel* gateStatusLabel() const { return gateStatus_; }
    ToneLabel* contentStatusLabel() const { return contentStatus_; }
    QComboBox* rpPicker() const { return picker_; }
    ToneLabel* existingLabel() const { return existing_; }
    ToneLabel* remainingLabel() const { return remaining_; }
    BusyIndicator* countsSpinner() const { return countsSpinner_; }
    RenameSheet* renameSheet() const { return sheet_; }
    QMessageBox* deleteAlert() const { return deleteAlert_; }
    // The rows shown: one widget per credential (object name "credentialRow").
    QList<QWidget*> credentialRows() const;
    bool isShowingCredentialsSection() const;

Q_SIGNALS:
    // The user asked for the PIN page (a key without a PIN).
    void pinPageRequested();
    // The PIN is blocked and the user asked for the reset page.
    void resetPageRequested();

private:
    void buildPinGate();
    void buildContent();
    void sync();
    void syncCredentials();
    void loadOverview();
    void selectRefusedPin();
    void restoreFocus(const QString& credentialIdHex, const QString& buttonName, int row);
    void syncPicker();
    void syncSheet();
    void retranslate();
    void closeRename();
    void closeDelete();
    void retranslateDeleteAlert();
    void retranslateSheet();
    // The lines with which the confirmations name a passkey (its name, its user name when
    // another one) and its site (the relying party as the picker shows it).
    QStringList subjectLines(const CredentialRow& credential) const;
    QWidget* makeCredentialRow(const CredentialRow& credential, bool showRpId);
    QString text(const char* key) const;

    CredentialsViewModel& viewModel_;
    LocalizationManager& localization_;
    std::optional<DeviceRow> device_;

    std::optional<CredentialRow> renamingCredential_;
    std::optional<CredentialRow> deletingCredential_;

    QStackedWidget* faces_;
    // PIN gate
    FormPage* gate_;
    ToneLabel* gateTitle_;
    RevealablePinField* pinField_;
    ToneLabel* noPin_;
    ToneLabel* unsupported_;
    PinStateNotice* notice_;
    FormSection* gateAction_;
    QPushButton* load_;
    QPushButton* pinPage_;
    BusyIndicator* gateSpinner_;
    ToneLabel* gateStatus_;
    // Loaded content
    FormPage* content_;
    ToneLabel* existing_;
    ToneLabel* remaining_;
    BusyIndicator* countsSpinner_;
    QComboBox* picker_;
    ToneLabel* noRelyingParties_;
    FormSection* credentialsSection_;
    ToneLabel* noCredentials_;
    QWidget* rowsHost_;
    FormSection* statusSection_;
    ToneLabel* contentStatus_;

    QPointer<RenameSheet> sheet_;
    QPointer<QMessageBox> deleteAlert_;
    bool syncingPicker_ = false;
};
