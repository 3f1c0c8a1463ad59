#pragma once

#include "Models/BridgeResult.h"
#include "Models/CredentialRow.h"
#include "Models/DeviceRow.h"
#include "Models/RelyingParty.h"
#include "ViewModels/Completion.h"
#include "ViewModels/PinManagementViewModel.h"
#include "ViewModels/ShownMessage.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtGlobal>

#include <memory>
#include <optional>

class DeviceListViewModel;
class ICoreBridge;
class SecurePin;

// The credentials tab of the shown key: opens the credential overview with the PIN
// the user typed, lists the resident credentials of one relying party or of all of
// them, renames and deletes. The PIN that opened the overview is kept in a SecurePin
// for the follow-up calls; the list of all credentials is cached for the key and PIN
// it was loaded with.
class CredentialsViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString pin READ pin WRITE setPin NOTIFY pinChanged)
    Q_PROPERTY(bool isBusy READ isBusy NOTIFY isBusyChanged)
    Q_PROPERTY(bool isLoadingRks READ isLoadingRks NOTIFY isLoadingRksChanged)
    Q_PROPERTY(std::optional<QString> statusMessage READ statusMessage NOTIFY statusMessageChanged)
    Q_PROPERTY(bool isError READ isError NOTIFY isErrorChanged)
    Q_PROPERTY(std::optional<qint64> existingCount READ existingCount NOTIFY existingCountChanged)
    Q_PROPERTY(std::optional<qint64> remainingSlots READ remainingSlots NOTIFY remainingSlotsChanged)
    Q_PROPERTY(QList<RelyingParty> relyingParties READ relyingParties NOTIFY relyingPartiesChanged)
    Q_PROPERTY(std::optional<QString> selectedRpId READ selectedRpId NOTIFY selectedRpIdChanged)
    Q_PROPERTY(QList<CredentialRow> credentials READ credentials NOTIFY credentialsChanged)
    Q_PROPERTY(bool hasLoadedOverview READ hasLoadedOverview NOTIFY hasLoadedOverviewChanged)

public:
    // The picker entry that stands for every relying party of the key.
    static inline const QString kAllRelyingParties = QStringLiteral("__all__");
    // Shown when the bridge gives no answer that could be read.
    static constexpr const char* kUnknownErrorText = ::kUnknownErrorText;

    explicit CredentialsViewModel(ICoreBridge* bridge = nullptr, QObject* parent = nullptr);
    ~CredentialsViewModel() override;

    const QString& pin() const { return pin_; }
    void setPin(const QString& pin);
    bool isBusy() const { return isBusy_; }
    bool isLoadingRks() const { return isLoadingRks_; }
    const std::optional<QString>& statusMessage() const { return statusMessage_; }
    bool isError() const { return isError_; }
    const std::optional<qint64>& existingCount() const { return existingCount_; }
    const std::optional<qint64>& remainingSlots() const { return remainingSlots_; }
    const QList<RelyingParty>& relyingParties() const { return relyingParties_; }
    const std::optional<QString>& selectedRpId() const { return selectedRpId_; }
    const QList<CredentialRow>& credentials() const { return credentials_; }
    bool hasLoadedOverview() const { return hasLoadedOverview_; }

    const std::optional<DeviceRow>& device() const { return device_; }
    // Number of list requests and re-targets; only the latest request's list is shown.
    qint64 rpLoadGeneration() const { return rpLoadGeneration_; }
    // Whether a list of all credentials is cached (for diagnostics and tests).
    bool hasCredentialCache() const { return allCredentialsCache_.has_value(); }

    // Holds the window's device list weakly (for polling suspension).
    void configure(DeviceListViewModel* deviceList);
    // The PIN page's view model of the same pane, held weakly: it knows the shown key's PIN
    // attempts and whether the PIN is blocked (this page does not ask the key again), and
    // hears what this page learns of them from the key.
    void setPinState(PinManagementViewModel* pinState);
    // The shown key's PIN as the PIN page knows it (none / not known for another key).
    PinManagementViewModel::PinLock pinLock() const;
    std::optional<qint64> pinRetries() const;
    // Why the PIN page could not read the shown key's attempts left, and whether it reads them
    // again now (see PinManagementViewModel); readPinRetriesAgain() asks it to.
    std::optional<QString> pinRetriesUnreadable() const;
    bool isReadingPinRetries() const;
    void readPinRetriesAgain();
    // The key can list its passkeys: it has credential management and a way to verify its
    // user (a PIN, or its own verification).
    bool supportsPasskeyManagement() const;
    static bool supportsPasskeyManagement(const DeviceRow& device);
    // Re-targets to a key and forgets everything about the previous one (the kept PIN
    // is wiped). Answers still in flight for the previous key are not applied.
    void load(const DeviceRow& device);
    // The key is gone: forgets it as load() forgets a previous key (the typed and the kept
    // PIN are wiped).
    void forgetDevice();
    // Opens the overview with pin() (sent only when the key has a PIN), then lists all
    // credentials.
    void loadOverview(Completion done = {});
    // Shows the credentials of one relying party, or of all with kAllRelyingParties;
    // served from the cache unless forceRefresh.
    void selectRp(const QString& rpId, bool forceRefresh = false, Completion done = {});
    void rename(const CredentialRow& credential, const QString& newDisplayName, Completion done = {});
    void deleteCredential(const CredentialRow& credential, Completion done = {});

Q_SIGNALS:
    void pinChanged();
    void isBusyChanged();
    void isLoadingRksChanged();
    void statusMessageChanged();
    void isErrorChanged();
    void existingCountChanged();
    void remainingSlotsChanged();
    void relyingPartiesChanged();
    void selectedRpIdChanged();
    void credentialsChanged();
    void hasLoadedOverviewChanged();
    // pinLock(), pinRetries(), pinRetriesUnreadable() or isReadingPinRetries() may have changed.
    void pinStateChanged();
    // The PIN entry starts over: the page was re-targeted, or the PIN was sent or answered.
    // A revealed PIN is masked again.
    void entriesRestarted();

private:
    using Then = std::function<void()>;
    using BridgeAnswer = std::function<void(std::optional<BridgeResult>)>;

    void doSelectRp(const QString& rpId, bool forceRefresh, Then then);
    // One rename or delete: refused while busy or loading; `call` starts the bridge call
    // with the answer handler; after a success for the key still shown, `reload` runs
    // and calls `finish` at its end.
    void editCredential(const std::function<void(BridgeAnswer)>& call,
                        std::function<void(quint64 target, Then finish)> reload, Completion done);
    void retarget(const std::optional<DeviceRow>& device);
    void ensureCacheSession();
    void appendRetryCountIfPinFailure(const std::optional<QString>& errorCode, const QString& path,
                                      quint64 target, Then then);
    void refreshOverviewCounts(Then then);
    std::optional<QString> loadedPinText() const;
    void suspend();
    void resume();

    void setBusy(bool busy);
    void setLoadingRks(bool loading);
    void setStatusMessage(const std::optional<QString>& message);
    void setIsError(bool isError);
    void setExistingCount(const std::optional<qint64>& count);
    void setRemainingSlots(const std::optional<qint64>& slots);
    void setRelyingParties(const QList<RelyingParty>& parties);
    void setSelectedRpId(const std::optional<QString>& rpId);
    void setCredentials(const QList<CredentialRow>& credentials);
    void setHasLoadedOverview(bool loaded);

    ICoreBridge* bridge_;
    QPointer<DeviceListViewModel> deviceList_;
    QPointer<PinManagementViewModel> pinState_;
    std::optional<DeviceRow> device_;
    quint64 target_ = 0;  // counts re-targets; answers for an earlier key are not applied

    QString pin_;
    bool isBusy_ = false;
    bool isLoadingRks_ = false;
    std::optional<QString> statusMessage_;
    bool isError_ = false;
    std::optional<qint64> existingCount_;
    std::optional<qint64> remainingSlots_;
    QList<RelyingParty> relyingParties_;
    std::optional<QString> selectedRpId_;
    QList<CredentialRow> credentials_;
    bool hasLoadedOverview_ = false;

    std::shared_ptr<SecurePin> loadedPin_;
    std::optional<QList<CredentialRow>> allCredentialsCache_;
    std::optional<QString> cacheSessionDevicePath_;
    std::shared_ptr<SecurePin> cacheSessionPin_;
    qint64 rpLoadGeneration_ = 0;
    // statusMessage, worded again when the language changes.
    ShownMessage status_{this, [this](const std::optional<QString>& text) { setStatusMessage(text); }};
};
