#pragma once

#include "Models/BridgeResult.h"
#include "Models/DeviceRow.h"
#include "ViewModels/Completion.h"
#include "ViewModels/ShownMessage.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QtGlobal>

#include <functional>
#include <optional>

class DeviceListViewModel;
class ICoreBridge;

// The PIN tab of the shown key: sets a first PIN or changes the existing one (following
// the key's hasPin flag), validates the new PIN against the key's length limits while
// the user types (lengths in user-perceived characters), and shows the retries left.
// The three PIN fields are emptied after every submission, except after a wrong current
// PIN, which is typed again.
class PinManagementViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString currentPin READ currentPin WRITE setCurrentPin NOTIFY currentPinChanged)
    Q_PROPERTY(QString newPin READ newPin WRITE setNewPin NOTIFY newPinChanged)
    Q_PROPERTY(QString confirmPin READ confirmPin WRITE setConfirmPin NOTIFY confirmPinChanged)
    Q_PROPERTY(bool isBusy READ isBusy NOTIFY isBusyChanged)
    Q_PROPERTY(std::optional<qint64> retries READ retries NOTIFY retriesChanged)
    Q_PROPERTY(
        std::optional<QString> retriesUnreadable READ retriesUnreadable NOTIFY retriesUnreadableChanged)
    Q_PROPERTY(bool isReadingRetries READ isReadingRetries NOTIFY isReadingRetriesChanged)
    Q_PROPERTY(std::optional<QString> statusMessage READ statusMessage NOTIFY statusMessageChanged)
    Q_PROPERTY(bool isError READ isError NOTIFY isErrorChanged)
    Q_PROPERTY(
        bool showSuccessAlert READ showSuccessAlert WRITE setShowSuccessAlert NOTIFY showSuccessAlertChanged)
    // Derived from the fields, the key and isBusy; formChanged() announces a possible change.
    Q_PROPERTY(std::optional<QString> validationMessage READ validationMessage NOTIFY formChanged)
    Q_PROPERTY(bool canSubmit READ canSubmit NOTIFY formChanged)
    Q_PROPERTY(PinLock pinLock READ pinLock NOTIFY pinLockChanged)

public:
    // Whether the key takes a PIN at all now. A blocked PIN (no attempts left) comes back only
    // with a factory reset; PIN entry blocked after several wrong PINs in a row, only after the
    // key was unplugged and plugged in again (it then comes under a new path). The key does not
    // say the latter when asked for its attempts left: it is kept here for the attachment (the
    // path) that answered so, until that attachment leaves the device list.
    enum class PinLock { none, blocked, blockedUntilReplug };
    Q_ENUM(PinLock)

    explicit PinManagementViewModel(ICoreBridge* bridge = nullptr, QObject* parent = nullptr);
    ~PinManagementViewModel() override;

    const QString& currentPin() const { return currentPin_; }
    void setCurrentPin(const QString& pin);
    const QString& newPin() const { return newPin_; }
    void setNewPin(const QString& pin);
    const QString& confirmPin() const { return confirmPin_; }
    void setConfirmPin(const QString& pin);
    bool isBusy() const { return isBusy_; }
    const std::optional<qint64>& retries() const { return retries_; }
    // Why the attempts left could not be read the last time the key was asked (the failure's
    // words, in the interface's language); none once read, and for a key not asked.
    const std::optional<QString>& retriesUnreadable() const { return retriesUnreadable_; }
    // The shown key is being asked for its attempts left.
    bool isReadingRetries() const { return retryReads_ > 0; }
    const std::optional<QString>& statusMessage() const { return statusMessage_; }
    bool isError() const { return isError_; }
    bool showSuccessAlert() const { return showSuccessAlert_; }
    PinLock pinLock() const { return pinLock_; }
    // The screen sets it back to false when the alert is dismissed.
    void setShowSuccessAlert(bool shown);

    const std::optional<DeviceRow>& device() const { return device_; }

    // The hint under the fields: too short (with the key's minimum), or a mismatching
    // confirmation; none otherwise (also for a PIN longer than the maximum).
    std::optional<QString> validationMessage() const;
    bool canSubmit() const;
    // Length of a PIN as the user sees it (grapheme clusters).
    static int pinLength(const QString& pin);

    // Holds the window's device list weakly (for polling suspension, and to forget the pauses
    // of keys that left it).
    void configure(DeviceListViewModel* deviceList);
    // Re-targets the form to a key: empties it and starts a retry-count query.
    void load(const DeviceRow& device);
    // The key is gone: forgets it and wipes what was typed; answers still in flight for it
    // are not applied.
    void forgetDevice();
    // Asks the key for its PIN retries (not a key without a PIN); only a successful answer
    // for the key still shown changes retries.
    void refreshRetryCount(Completion done = {});
    // Asks again for attempts left that could not be read (not while the key is being asked).
    void readRetriesAgain();
    // Sets or changes the PIN. After a success the alert shows, the retries are re-read
    // and onSuccess runs; the fields are emptied unless the current PIN was wrong.
    void submit(std::function<void()> onSuccess = {}, Completion done = {});
    // What another page (the passkeys page) heard from the key at `path` about its PIN: a
    // blocked PIN or PIN entry blocked until replugged, and the attempts left. Taken for the key
    // shown here (a pause of PIN entry for any listed key); the key is not asked again.
    void notePinAnswer(const QString& path, const QString& errorCode);
    void noteRetries(const QString& path, qint64 retries);

Q_SIGNALS:
    void currentPinChanged();
    void newPinChanged();
    void confirmPinChanged();
    void isBusyChanged();
    void retriesChanged();
    void retriesUnreadableChanged();
    void isReadingRetriesChanged();
    void statusMessageChanged();
    void isErrorChanged();
    void showSuccessAlertChanged();
    void formChanged();
    void pinLockChanged();
    // The PIN entries start over: the form was re-targeted, or a submission was sent or
    // answered. A field the user revealed is masked again.
    void entriesRestarted();

private:
    void setBusy(bool busy);
    void setRetries(const std::optional<qint64>& retries);
    void setRetriesUnreadable(const std::optional<QString>& reason);
    void setRetryReads(int reads);
    void setStatus(const std::optional<QString>& message, bool isError);
    void setStatusMessage(const std::optional<QString>& message);
    void setIsError(bool isError);
    void emptyFields();
    void retarget(const std::optional<DeviceRow>& device);
    void queryRetryCount(std::function<void()> then);
    void takePinAnswer(const QString& errorCode);
    void takeRetryCount(const std::optional<BridgeResult>& result);
    void pauseEntry(const QString& path);
    void forgetDepartedPauses();
    void updatePinLock();

    ICoreBridge* bridge_;
    QPointer<DeviceListViewModel> deviceList_;
    QMetaObject::Connection listConnection_;
    std::optional<DeviceRow> device_;
    quint64 target_ = 0;  // counts re-targets; answers for an earlier key are not applied

    QString currentPin_;
    QString newPin_;
    QString confirmPin_;
    bool isBusy_ = false;
    std::optional<qint64> retries_;
    std::optional<QString> retriesUnreadable_;
    int retryReads_ = 0;  // queries of the shown key's attempts left in flight
    std::optional<QString> statusMessage_;
    bool isError_ = false;
    bool showSuccessAlert_ = false;
    // Attachments whose PIN entry is paused until replugged (three wrong PINs in a row).
    QSet<QString> pausedPaths_;
    PinLock pinLock_ = PinLock::none;
    // statusMessage, worded again when the language changes.
    ShownMessage status_{this, [this](const std::optional<QString>& text) { setStatusMessage(text); }};
    // retriesUnreadable, worded again when the language changes.
    ShownMessage unreadable_{this,
                             [this](const std::optional<QString>& text) { setRetriesUnreadable(text); }};
};
