#include "ViewModels/PinManagementViewModel.h"

#include "Localization/LocalizationManager.h"
#include "Services/ICoreBridge.h"
#include "ViewModels/DefaultBridge.h"
#include "ViewModels/DeviceListViewModel.h"
#include "ViewModels/PinText.h"
#include "ViewModels/PropertyAssign.h"

#include <QTextBoundaryFinder>

#include <utility>

PinManagementViewModel::PinManagementViewModel(ICoreBridge* bridge, QObject* parent)
    : QObject(parent), bridge_(bridgeOrDefault(bridge)) {}

PinManagementViewModel::~PinManagementViewModel() {
    // No announcements from a dying object: the fields are only wiped.
    wipePinText(currentPin_);
    wipePinText(newPin_);
    wipePinText(confirmPin_);
}

// --- properties ---------------------------------------------------------------------

void PinManagementViewModel::setCurrentPin(const QString& pin) {
    assignProperty(this, currentPin_, pin, &PinManagementViewModel::currentPinChanged);
    Q_EMIT formChanged();
}

void PinManagementViewModel::setNewPin(const QString& pin) {
    assignProperty(this, newPin_, pin, &PinManagementViewModel::newPinChanged);
    Q_EMIT formChanged();
}

void PinManagementViewModel::setConfirmPin(const QString& pin) {
    assignProperty(this, confirmPin_, pin, &PinManagementViewModel::confirmPinChanged);
    Q_EMIT formChanged();
}

void PinManagementViewModel::setShowSuccessAlert(bool shown) {
    assignProperty(this, showSuccessAlert_, shown, &PinManagementViewModel::showSuccessAlertChanged);
}

void PinManagementViewModel::setBusy(bool busy) {
    assignProperty(this, isBusy_, busy, &PinManagementViewModel::isBusyChanged);
    Q_EMIT formChanged();
}

void PinManagementViewModel::setRetries(const std::optional<qint64>& retries) {
    assignProperty(this, retries_, retries, &PinManagementViewModel::retriesChanged);
    updatePinLock();
}

void PinManagementViewModel::setRetriesUnreadable(const std::optional<QString>& reason) {
    assignProperty(this, retriesUnreadable_, reason, &PinManagementViewModel::retriesUnreadableChanged);
}

void PinManagementViewModel::setRetryReads(int reads) {
    const bool wasReading = isReadingRetries();
    retryReads_ = reads;
    if (isReadingRetries() != wasReading) Q_EMIT isReadingRetriesChanged();
}

void PinManagementViewModel::pauseEntry(const QString& path) {
    pausedPaths_.insert(path);
    updatePinLock();
}

void PinManagementViewModel::forgetDepartedPauses() {
    // A key that left the list was unplugged: plugged in again it takes PINs again (and, where
    // the system names attachments, comes under a new path anyway).
    if (!deviceList_ || pausedPaths_.isEmpty()) return;
    pausedPaths_.intersect(DeviceRow::pathsOf(deviceList_->devices()));
    updatePinLock();
}

void PinManagementViewModel::updatePinLock() {
    PinLock lock = PinLock::none;
    if (device_ && device_->hasPin) {
        if (retries_ == std::optional<qint64>(0))
            lock = PinLock::blocked;
        else if (pausedPaths_.contains(device_->path))
            lock = PinLock::blockedUntilReplug;
    }
    if (lock == pinLock_) return;
    pinLock_ = lock;
    Q_EMIT pinLockChanged();
    Q_EMIT formChanged();
}

void PinManagementViewModel::setStatusMessage(const std::optional<QString>& message) {
    assignProperty(this, statusMessage_, message, &PinManagementViewModel::statusMessageChanged);
}

void PinManagementViewModel::setIsError(bool isError) {
    assignProperty(this, isError_, isError, &PinManagementViewModel::isErrorChanged);
}

void PinManagementViewModel::emptyFields() {
    wipePinText(currentPin_);
    wipePinText(newPin_);
    wipePinText(confirmPin_);
    Q_EMIT currentPinChanged();
    Q_EMIT newPinChanged();
    Q_EMIT confirmPinChanged();
    Q_EMIT formChanged();
}

// --- validation ---------------------------------------------------------------------

int PinManagementViewModel::pinLength(const QString& pin) {
    if (pin.isEmpty()) return 0;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, pin);
    int count = 0;
    while (finder.toNextBoundary() != -1) ++count;
    return count;
}

std::optional<QString> PinManagementViewModel::validationMessage() const {
    if (!device_ || newPin_.isEmpty()) return std::nullopt;
    if (pinLength(newPin_) < device_->minPinLength)
        return LocalizationManager::shared()
            .localized(QStringLiteral("Pin.TooShort"))
            .arg(device_->minPinLength);
    if (!confirmPin_.isEmpty() && confirmPin_ != newPin_)
        return LocalizationManager::shared().localized(QStringLiteral("Pin.Mismatch"));
    return std::nullopt;
}

bool PinManagementViewModel::canSubmit() const {
    if (!device_ || !device_->supportsPin || isBusy_ || pinLock_ != PinLock::none) return false;
    const int length = pinLength(newPin_);
    if (length < device_->minPinLength || length > device_->maxPinLength) return false;
    if (newPin_ != confirmPin_) return false;
    if (device_->hasPin && currentPin_.isEmpty()) return false;
    return true;
}

// --- operations ---------------------------------------------------------------------

void PinManagementViewModel::configure(DeviceListViewModel* deviceList) {
    if (deviceList_ == deviceList) return;
    disconnect(listConnection_);
    deviceList_ = deviceList;
    if (deviceList_)
        listConnection_ = connect(deviceList_, &DeviceListViewModel::devicesChanged, this,
                                  &PinManagementViewModel::forgetDepartedPauses);
}

void PinManagementViewModel::retarget(const std::optional<DeviceRow>& device) {
    ++target_;
    device_ = device;
    emptyFields();
    status_.clear();
    setIsError(false);
    setRetries(std::nullopt);
    unreadable_.clear();
    setRetryReads(0);
    Q_EMIT entriesRestarted();
}

void PinManagementViewModel::forgetDevice() {
    retarget(std::nullopt);
}

void PinManagementViewModel::load(const DeviceRow& device) {
    retarget(device);
    // The query starts on the next turn of the event loop and is not awaited.
    QMetaObject::invokeMethod(
        this, [this] { refreshRetryCount(); }, Qt::QueuedConnection);
}

void PinManagementViewModel::refreshRetryCount(Completion done) {
    queryRetryCount([this, done = std::move(done)]() mutable { postCompletion(this, std::move(done)); });
}

void PinManagementViewModel::queryRetryCount(std::function<void()> then) {
    // Attempts left count down wrong entries of a PIN that is set: a key without one is not
    // asked (after a first PIN is set, the refreshed list re-targets the form, which asks).
    if (!device_ || !device_->hasPin || !device_->supportsPin) {
        then();
        return;
    }
    const quint64 target = target_;
    if (deviceList_) deviceList_->suspendPolling();
    setRetryReads(retryReads_ + 1);
    bridge_->getRetryCount(device_->path, this,
                           [this, target, then = std::move(then)](std::optional<BridgeResult> result) {
                               if (deviceList_) deviceList_->resumePolling();
                               // The count of a key that is no longer shown is not this form's.
                               if (target == target_) {
                                   setRetryReads(retryReads_ - 1);
                                   takeRetryCount(result);
                               }
                               then();
                           });
}

void PinManagementViewModel::takeRetryCount(const std::optional<BridgeResult>& result) {
    if (result && result->ok) {
        unreadable_.clear();
        setRetries(result->retries);
        return;
    }
    // A PIN the key refuses is said as such; any other failure leaves the count as it was (a
    // blocked PIN stays blocked) and says why it could not be read.
    if (result && (result->errorCode == QLatin1String("PinBlocked") ||
                   result->errorCode == QLatin1String("PinAuthBlocked"))) {
        unreadable_.clear();
        takePinAnswer(result->errorCode);
        return;
    }
    unreadable_.set([result] { return localizedMessageOrUnknown(result); });
}

void PinManagementViewModel::readRetriesAgain() {
    if (isReadingRetries()) return;
    refreshRetryCount();
}

void PinManagementViewModel::takePinAnswer(const QString& errorCode) {
    if (errorCode == QLatin1String("PinBlocked"))
        setRetries(0);
    else if (errorCode == QLatin1String("PinAuthBlocked") && device_)
        pauseEntry(device_->path);
}

void PinManagementViewModel::notePinAnswer(const QString& path, const QString& errorCode) {
    if (device_ && device_->path == path)
        takePinAnswer(errorCode);
    else if (errorCode == QLatin1String("PinAuthBlocked"))
        pauseEntry(path);
}

void PinManagementViewModel::noteRetries(const QString& path, qint64 retries) {
    if (device_ && device_->path == path) setRetries(retries);
}

void PinManagementViewModel::submit(std::function<void()> onSuccess, Completion done) {
    if (!device_ || isBusy_) {
        postCompletion(this, std::move(done));
        return;
    }
    setBusy(true);
    status_.clear();
    setIsError(false);
    Q_EMIT entriesRestarted();

    const quint64 target = target_;
    auto answered = [this, target, onSuccess = std::move(onSuccess),
                     done = std::move(done)](std::optional<BridgeResult> result) mutable {
        if (deviceList_) deviceList_->resumePolling();
        if (target != target_) {
            // The form was re-targeted to another key while the call ran: its fields,
            // message, alert and retries belong to that key now. Only the busy flag is
            // ours; the device list is refreshed so the old key's PIN state is current.
            setBusy(false);
            if (result && result->ok && deviceList_) deviceList_->refresh();
            postCompletion(this, std::move(done));
            return;
        }
        // A wrong current PIN keeps the form: the current PIN is typed again, the new one
        // stays. Any other answer empties it.
        const bool wrongCurrentPin = result && result->errorCode == QLatin1String("PinInvalid");
        if (!wrongCurrentPin) emptyFields();
        Q_EMIT entriesRestarted();
        setBusy(false);
        if (result && result->ok) {
            setIsError(false);
            setShowSuccessAlert(true);
            queryRetryCount(
                [this, target, onSuccess = std::move(onSuccess), done = std::move(done)]() mutable {
                    if (target == target_) {
                        if (onSuccess) onSuccess();
                    } else if (deviceList_) {
                        deviceList_->refresh();  // re-targeted meanwhile: the action is the old form's
                    }
                    postCompletion(this, std::move(done));
                });
            return;
        }
        status_.set([result] { return localizedMessageOrUnknown(result); });
        setIsError(true);
        // The attempts left show the wrong try with the error; the key itself is asked only
        // after its cool-down and confirms them.
        if (wrongCurrentPin && retries_ && *retries_ > 0)
            setRetries(*retries_ - 1);
        else if (result)
            takePinAnswer(result->errorCode);
        queryRetryCount([this, done = std::move(done)]() mutable { postCompletion(this, std::move(done)); });
    };

    if (deviceList_) deviceList_->suspendPolling();
    if (device_->hasPin)
        bridge_->changePin(device_->path, currentPin_, newPin_, this, std::move(answered));
    else
        bridge_->setPin(device_->path, newPin_, this, std::move(answered));
}
