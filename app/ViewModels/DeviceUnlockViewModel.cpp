/*
 * Runs the touch verification behind the main window's unlock gate. verifyTouch raises the device
 * list's touch-wait count around the bridge call, then marks the path unlocked, records a Kestu
 * refusal and refreshes the list, or sets a localized error. Each call bumps generation_, and only
 * the latest one may change the error, the unlocked paths or isVerifying; older answers just post
 * their completion. configure ties the unlocked set to the device list, so it shrinks to the keys
 * still connected.
 */
#include "ViewModels/DeviceUnlockViewModel.h"

#include "Localization/LocalizationManager.h"
#include "Services/ICoreBridge.h"
#include "ViewModels/DefaultBridge.h"
#include "ViewModels/DeviceListViewModel.h"
#include "ViewModels/PropertyAssign.h"

#include <utility>

namespace {

// The words of a failed verification. The table's time-out text for the core's kind names the
// reset's limit; the gate names its own wait instead.
QString failureText(const BridgeResult& answer) {
    // Only the gate's own time-out is worded again; every other failure keeps the core's message.
    if (answer.errorCode != QLatin1String("ActionTimeout")) return answer.localizedDisplayMessage();
    const QString format = LocalizationManager::shared().localized(QStringLiteral("Touch.TimedOut"));
    // touchTimeoutMs is 30000, so the text names 30 seconds, followed by the answer's detail
    // suffix.
    return format.arg(DeviceUnlockViewModel::touchTimeoutMs / 1000) + answer.detailSuffix();
}

}  // namespace

DeviceUnlockViewModel::DeviceUnlockViewModel(ICoreBridge* bridge, QObject* parent)
    : QObject(parent), bridge_(bridgeOrDefault(bridge)) {}

DeviceUnlockViewModel::~DeviceUnlockViewModel() {
    QObject::disconnect(devicesConnection_);
}

void DeviceUnlockViewModel::setUnlockedPaths(const QSet<QString>& paths) {
    unlockedPaths_ = paths;
    Q_EMIT unlockedPathsChanged();
}

void DeviceUnlockViewModel::insertUnlockedPath(const QString& path) {
    QSet<QString> paths = unlockedPaths_;
    paths.insert(path);
    setUnlockedPaths(paths);
}

void DeviceUnlockViewModel::setLastError(const std::optional<QString>& error) {
    if (error)
        error_.setFixed(*error);
    else
        error_.clear();
}

void DeviceUnlockViewModel::showLastError(const std::optional<QString>& error) {
    assignProperty(this, lastError_, error, &DeviceUnlockViewModel::lastErrorChanged);
}

void DeviceUnlockViewModel::setVerifying(bool verifying) {
    assignProperty(this, isVerifying_, verifying, &DeviceUnlockViewModel::isVerifyingChanged);
}

void DeviceUnlockViewModel::configure(DeviceListViewModel* deviceList) {
    // The old list's connection is dropped first, so only the list given last prunes the paths.
    QObject::disconnect(devicesConnection_);
    devicesConnection_ = {};
    deviceList_ = deviceList;
    if (!deviceList) return;
    devicesConnection_ = connect(deviceList, &DeviceListViewModel::devicesChanged, this, [this] {
        if (deviceList_) pruneUnlockedPaths(deviceList_->devices());
    });
    pruneUnlockedPaths(deviceList->devices());
}

void DeviceUnlockViewModel::pruneUnlockedPaths(const QList<DeviceRow>& stillConnected) {
    // An empty set is left alone, so no change is announced.
    if (unlockedPaths_.isEmpty()) return;
    // For example, unlocked {a, b} with connected {b, c} leaves {b}; the change is announced even
    // when nothing was removed.
    setUnlockedPaths(unlockedPaths_ & DeviceRow::pathsOf(stillConnected));
}

void DeviceUnlockViewModel::verifyTouch(const DeviceRow& device, Completion done) {
    // The generation is taken before the call so the answer can tell whether it is still the
    // latest.
    const qint64 generation = ++generation_;
    setVerifying(true);
    setLastError(std::nullopt);
    // The count is lowered first thing in the answer, before the generation check, so superseded
    // verifications balance it too.
    if (deviceList_) deviceList_->beginTouchWait();
    const QString path = device.path;
    bridge_->verifyTouch(
        path, touchTimeoutMs, this,
        [this, generation, path, done = std::move(done)](std::optional<BridgeResult> result) mutable {
            if (deviceList_) deviceList_->endTouchWait();
            if (generation != generation_) {
                // A newer verification started meanwhile: this answer is dropped.
                postCompletion(this, std::move(done));
                return;
            }
            // No answer at all from the bridge gives the generic failure text.
            if (!result) {
                error_.set(
                    [] { return LocalizationManager::shared().localized(QStringLiteral("Touch.Failed")); });
            } else if (result->ok) {
                insertUnlockedPath(path);
            } else if (result->errorCode == QLatin1String("KestuKey")) {
                // The refused path is kept even after the key drops out, so wasRefused still
                // answers for it.
                refusedPaths_.insert(path);
                error_.set([] {
                    return LocalizationManager::shared().localized(QStringLiteral("Kestu.Blocked.Message"));
                });
                if (deviceList_) {
                    // The refused key drops out of the list; the gate stays busy until it has.
                    // The refresh's completion runs in the device list's context: this
                    // object may be gone by then.
                    QPointer<DeviceUnlockViewModel> self(this);
                    // isVerifying stays true until this refresh has landed.
                    deviceList_->refresh([self, generation, done = std::move(done)]() mutable {
                        if (self) self->finishVerification(generation, std::move(done));
                    });
                    return;
                }
            } else {
                error_.set([answer = *result] { return failureText(answer); });
            }
            finishVerification(generation, std::move(done));
        });
}

void DeviceUnlockViewModel::finishVerification(qint64 generation, Completion done) {
    // A superseded verification leaves isVerifying to the newer one, but its completion is still
    // posted.
    if (generation == generation_) setVerifying(false);
    postCompletion(this, std::move(done));
}
