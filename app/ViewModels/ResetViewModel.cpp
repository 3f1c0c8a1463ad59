#include "ViewModels/ResetViewModel.h"

#include "Services/ICoreBridge.h"
#include "ViewModels/DefaultBridge.h"
#include "ViewModels/DeviceListViewModel.h"
#include "ViewModels/PropertyAssign.h"

#include <utility>

ResetViewModel::ResetViewModel(ICoreBridge* bridge, Scheduler* scheduler, QObject* parent)
    : QObject(parent),
      bridge_(bridgeOrDefault(bridge)),
      scheduler_(scheduler ? scheduler : Scheduler::system()) {}

ResetViewModel::~ResetViewModel() {
    dropSubscription();
    if (holdsListings_ && deviceList_) deviceList_->releaseListings();
    if (windowTask_ != 0 && scheduler_) scheduler_->cancel(windowTask_);
}

// --- properties ---------------------------------------------------------------------

void ResetViewModel::setStep(Step step) {
    if (step != Step::guided) endResetWindow();
    step_ = step;
    Q_EMIT stepChanged();
    // Every assignment switches the poll interval: 1 s exactly while guided.
    if (deviceList_) deviceList_->setFastPolling(step == Step::guided);
    syncListingHold();
    syncWaitingForTouchElsewhere();
}

void ResetViewModel::setGuidedPhase(GuidedPhase phase) {
    if (phase != GuidedPhase::readyToContinue) endResetWindow();
    assignProperty(this, guidedPhase_, phase, &ResetViewModel::guidedPhaseChanged);
    syncListingHold();
    syncWaitingForTouchElsewhere();
}

void ResetViewModel::syncListingHold() {
    const bool hold = step_ == Step::working || isReady();
    if (hold == holdsListings_ || !deviceList_) return;
    holdsListings_ = hold;
    if (hold)
        deviceList_->holdListings();
    else
        deviceList_->releaseListings();
}

void ResetViewModel::syncWaitingForTouchElsewhere() {
    const bool waiting = isReady() && deviceList_ && deviceList_->touchWaitCount() != 0;
    assignProperty(this, isWaitingForTouchElsewhere_, waiting,
                   &ResetViewModel::isWaitingForTouchElsewhereChanged);
}

void ResetViewModel::setSuccess(bool success) {
    assignProperty(this, isSuccess_, success, &ResetViewModel::isSuccessChanged);
}

void ResetViewModel::setResultMessage(const std::optional<QString>& message) {
    assignProperty(this, resultMessage_, message, &ResetViewModel::resultMessageChanged);
}

void ResetViewModel::setEngaged(bool engaged) {
    assignProperty(this, isEngaged_, engaged, &ResetViewModel::isEngagedChanged);
}

void ResetViewModel::setTooLate(bool tooLate) {
    assignProperty(this, isTooLate_, tooLate, &ResetViewModel::isTooLateChanged);
}

void ResetViewModel::startResetWindow(std::optional<qint64> pluggedInAfterMs) {
    endResetWindow();
    if (!scheduler_) return;
    // The key was plugged in after the listing before the one that found it was asked for:
    // counted from then, the window closes no later than the key's own, less the time the
    // reset takes to reach it.
    const qint64 now = scheduler_->nowMs();
    const qint64 left = pluggedInAfterMs.value_or(now) + kResetWindowMs - kResetReachMs - now;
    if (left <= 0) {
        setTooLate(true);
        return;
    }
    windowTask_ = scheduler_->schedule(static_cast<int>(left), this, [this] {
        windowTask_ = 0;
        setTooLate(true);
    });
}

void ResetViewModel::endResetWindow() {
    if (windowTask_ != 0 && scheduler_) scheduler_->cancel(windowTask_);
    windowTask_ = 0;
    setTooLate(false);
}

std::optional<QString> ResetViewModel::activePath() const {
    if (resetPath_) return resetPath_;
    if (device_) return device_->path;
    return std::nullopt;
}

// --- operations ---------------------------------------------------------------------

void ResetViewModel::configure(DeviceListViewModel* deviceList) {
    if (deviceList == deviceList_) return;
    if (holdsListings_ && deviceList_) deviceList_->releaseListings();
    holdsListings_ = false;
    QObject::disconnect(operationsConnection_);
    deviceList_ = deviceList;
    if (deviceList)
        operationsConnection_ = connect(deviceList, &DeviceListViewModel::touchWaitCountChanged, this,
                                        &ResetViewModel::syncWaitingForTouchElsewhere);
    syncListingHold();
    syncWaitingForTouchElsewhere();
}

void ResetViewModel::load(const DeviceRow& device) {
    device_ = device;
    // A path found after an earlier replug only stays when it is this key's own path:
    // another key must not inherit it (it would be watched for the unplug and unlocked
    // and selected by the detail view's callbacks).
    if (resetPath_ && *resetPath_ != device.path) resetPath_.reset();
    dropSubscription();
    setEngaged(false);  // before the step, so observers of the step read the new state
    result_.clear();
    setSuccess(false);
    setStep(Step::warning);
}

void ResetViewModel::proceedToGuided() {
    if (!device_) return;
    targetVendorId_ = device_->vendorId;
    targetProductId_ = device_->productId;
    originalPath_ = resetPath_ ? resetPath_ : std::optional<QString>(device_->path);
    resetPath_.reset();
    setGuidedPhase(GuidedPhase::waitingForUnplug);
    setEngaged(true);
    setStep(Step::guided);
    observeHotplug();
}

void ResetViewModel::dropSubscription() {
    QObject::disconnect(subscription_);
    subscription_ = {};
}

void ResetViewModel::observeHotplug() {
    if (!deviceList_) return;  // the phase then never advances; the user cancels
    dropSubscription();
    subscription_ = connect(deviceList_, &DeviceListViewModel::devicesChanged, this, [this] {
        if (deviceList_) handleDevicesChanged(deviceList_->devices());
    });
    // The keys listed now are not the key plugged in again.
    lastList_ = deviceList_->devices();
    returning_.reset();
    handleDevicesChanged(deviceList_->devices());
}

void ResetViewModel::handleDevicesChanged(const QList<DeviceRow>& devices) {
    // One list can show the key both gone and back (a replug between two polls, and the
    // poll delivers a list only when its paths change): it is read until the phase stays.
    // Each phase is left at most once per list, so three reads always settle it.
    for (int read = 0; read < 3; ++read) {
        const GuidedPhase before = guidedPhase_;
        advanceGuidedPhase(devices);
        if (guidedPhase_ == before) break;
    }
    lastList_ = devices;
}

void ResetViewModel::followKeyFrom(const QString& path) {
    // As it was last listed (with its USB port and serial number), else by its ids alone.
    DeviceRow key;
    if (const DeviceRow* listed = DeviceRow::findByPath(lastList_, path))
        key = *listed;
    else if (device_ && device_->path == path)
        key = *device_;
    key.path = path;
    key.vendorId = targetVendorId_.value_or(0);
    key.productId = targetProductId_.value_or(0);
    returning_.emplace(key, lastList_);
}

void ResetViewModel::lookForTheKey(const QList<DeviceRow>& devices) {
    if (!targetVendorId_ || !targetProductId_ || !returning_) return;
    // The key, or the keys it cannot be told from (see ReturningKey).
    const ReturningKey::Search search = returning_->searchIn(devices);
    const std::optional<qint64> newKeysAfter =
        deviceList_ ? deviceList_->newKeysPluggedInAfterMs() : std::nullopt;
    if (search.key) {
        // Told apart only once the others left: it came with the keys it could not be told from.
        const bool cameWithOthers = guidedPhase_ == GuidedPhase::cannotTellWhichKey &&
                                    DeviceRow::findByPath(lastList_, search.key->path);
        returning_.reset();
        resetPath_ = search.key->path;
        setGuidedPhase(GuidedPhase::readyToContinue);
        startResetWindow(cameWithOthers ? undecidedSinceMs_ : newKeysAfter);
        return;
    }
    if (!search.undecided()) {
        setGuidedPhase(GuidedPhase::waitingForReplug);
        return;
    }
    if (guidedPhase_ != GuidedPhase::cannotTellWhichKey) undecidedSinceMs_ = newKeysAfter;
    setGuidedPhase(GuidedPhase::cannotTellWhichKey);
}

void ResetViewModel::advanceGuidedPhase(const QList<DeviceRow>& devices) {
    if (step_ != Step::guided) return;
    const auto hasPath = [&devices](const std::optional<QString>& path) {
        return path && DeviceRow::findByPath(devices, *path);
    };
    switch (guidedPhase_) {
        case GuidedPhase::waitingForUnplug:
            if (!hasPath(originalPath_)) {
                if (originalPath_) followKeyFrom(*originalPath_);
                setGuidedPhase(GuidedPhase::waitingForReplug);
            }
            break;
        case GuidedPhase::waitingForReplug:
        case GuidedPhase::cannotTellWhichKey:
            lookForTheKey(devices);
            break;
        case GuidedPhase::readyToContinue:
            if (!hasPath(resetPath_)) {
                if (resetPath_) followKeyFrom(*resetPath_);
                resetPath_.reset();
                setGuidedPhase(GuidedPhase::waitingForReplug);
            }
            break;
    }
}

void ResetViewModel::startReset(Completion done) {
    const std::optional<QString> path = activePath();
    // Past the key's reset window the key would only refuse: it has to be plugged in again.
    if (!path || isTooLate_) {
        postCompletion(this, std::move(done));
        return;
    }
    dropSubscription();  // changes of the list during and after the reset do not move the phase
    setStep(Step::working);
    if (deviceList_) deviceList_->suspendPolling();
    bridge_->resetDoubleTouch(
        *path, this, [this, done = std::move(done)](std::optional<BridgeResult> result) mutable {
            if (deviceList_) deviceList_->resumePolling();
            setSuccess(result && result->ok);
            if (result)
                result_.set([answer = *result] { return answer.localizedDisplayMessage(); });
            else
                result_.clear();
            setStep(Step::result);
            postCompletion(this, std::move(done));
        });
}

void ResetViewModel::cancelGuided() {
    dropSubscription();
    setEngaged(false);
    setStep(Step::warning);
}

void ResetViewModel::leaveGuidanceForAnotherKey(const DeviceRow& shown) {
    if (step_ != Step::guided) return;
    // The list that selected it may not have reached this object yet (the same list tells the
    // window first): read it now, so that the key found again is known as such.
    if (deviceList_ && subscription_) handleDevicesChanged(deviceList_->devices());
    if (shown.path == originalPath_ || shown.path == resetPath_) return;
    cancelGuided();
}

void ResetViewModel::tryAgain() {
    setEngaged(false);
    result_.clear();
    setStep(Step::warning);
}
