#include "ViewModels/ResetViewModel.h"

#include "Services/ICoreBridge.h"
#include "ViewModels/DefaultBridge.h"
#include "ViewModels/DeviceListViewModel.h"

#include <algorithm>
#include <utility>

ResetViewModel::ResetViewModel(ICoreBridge* bridge, Scheduler* scheduler, QObject* parent)
    : QObject(parent),
      bridge_(bridgeOrDefault(bridge)),
      scheduler_(scheduler ? scheduler : Scheduler::system()) {}

ResetViewModel::~ResetViewModel() {
    for (const QMetaObject::Connection& connection : listConnections_) QObject::disconnect(connection);
    if (deviceList_) {
        if (holdsListings_) deviceList_->releaseListings();
        if (pollingSuspended_) {
            deviceList_->resumePolling();
            deviceList_->setSelectionLocked(false);
        }
    }
    if (timerTask_ != 0 && scheduler_) scheduler_->cancel(timerTask_);
}

// --- what the page shows ------------------------------------------------------------

ResetViewModel::Step ResetViewModel::step() const {
    switch (stage_) {
        case Stage::warning:
            return Step::warning;
        case Stage::waitingForUnplug:
        case Stage::waitingForReplug:
        case Stage::cannotTellWhichKey:
        case Stage::ready:
        case Stage::tooLate:
            return Step::guided;
        case Stage::firstTouch:
        case Stage::firstTouchTimeUp:
            return Step::working;
        case Stage::result:
            return Step::result;
    }
    return Step::warning;
}

bool ResetViewModel::isWaitingForTouchElsewhere() const {
    return stage_ == Stage::ready && touchWaitElsewhere_;
}

bool ResetViewModel::isWaitingForListing() const {
    return stage_ == Stage::ready && listingElsewhere_;
}

bool ResetViewModel::canContinue() const {
    return stage_ == Stage::ready && !isWaitingForTouchElsewhere() && !isWaitingForListing();
}

bool ResetViewModel::isSupported() const {
    // A key nothing read describes is not judged by its default capabilities.
    return !device_ || device_->isFido2 || device_->isUnchecked();
}

std::optional<QString> ResetViewModel::activePath() const {
    if (resetPath_) return resetPath_;
    if (device_) return device_->path;
    return std::nullopt;
}

ResetViewModel::Shown ResetViewModel::shown() const {
    return Shown{step(),
                 guidedPhase_,
                 isSuccess_,
                 isEngaged(),
                 isTooLate(),
                 isWaitingForTouchElsewhere(),
                 isWaitingForListing(),
                 isSupported(),
                 isFirstTouchTimeUp(),
                 isKeyAway_,
                 resultMessage_,
                 touchSecondsLeft_};
}

void ResetViewModel::announce(const Shown& before) {
    const Shown now = shown();
    // Every value is the new one when the first change is announced.
    if (now.engaged != before.engaged) Q_EMIT isEngagedChanged();
    if (now.step != before.step) Q_EMIT stepChanged();
    if (now.phase != before.phase) Q_EMIT guidedPhaseChanged();
    if (now.tooLate != before.tooLate) Q_EMIT isTooLateChanged();
    if (now.touchElsewhere != before.touchElsewhere) Q_EMIT isWaitingForTouchElsewhereChanged();
    if (now.listing != before.listing) Q_EMIT isWaitingForListingChanged();
    if (now.supported != before.supported) Q_EMIT isSupportedChanged();
    if (now.seconds != before.seconds) Q_EMIT touchSecondsLeftChanged();
    if (now.timeUp != before.timeUp) Q_EMIT isFirstTouchTimeUpChanged();
    if (now.success != before.success) Q_EMIT isSuccessChanged();
    if (now.message != before.message) Q_EMIT resultMessageChanged();
    if (now.keyAway != before.keyAway) Q_EMIT isKeyAwayChanged();
}

// --- events -------------------------------------------------------------------------

void ResetViewModel::configure(DeviceListViewModel* deviceList) {
    if (deviceList == deviceList_) return;
    for (const QMetaObject::Connection& connection : listConnections_) QObject::disconnect(connection);
    listConnections_.clear();
    if (deviceList_ && holdsListings_) deviceList_->releaseListings();
    holdsListings_ = false;
    deviceList_ = deviceList;
    if (deviceList) {
        lastList_ = deviceList->devices();
        const auto raise = [this](Event::Kind kind) {
            return [this, kind] { dispatch(Event{kind, {}, {}, {}}); };
        };
        listConnections_ = {
            connect(deviceList, &DeviceListViewModel::devicesChanged, this, raise(Event::Kind::listChanged)),
            connect(deviceList, &DeviceListViewModel::touchWaitCountChanged, this,
                    raise(Event::Kind::callsElsewhereChanged)),
            connect(deviceList, &DeviceListViewModel::isListingInFlightChanged, this,
                    raise(Event::Kind::callsElsewhereChanged)),
        };
    }
    dispatch(Event{Event::Kind::callsElsewhereChanged, {}, {}, {}});
}

void ResetViewModel::showKey(const DeviceRow& device) {
    dispatch(Event{Event::Kind::keyShown, device, {}, {}});
}

void ResetViewModel::proceedToGuided() {
    dispatch(Event{Event::Kind::proceed, {}, {}, {}});
}

void ResetViewModel::startReset(Completion done) {
    dispatch(Event{Event::Kind::continueReset, {}, {}, std::move(done)});
}

void ResetViewModel::cancelGuided() {
    dispatch(Event{Event::Kind::cancel, {}, {}, {}});
}

void ResetViewModel::done() {
    dispatch(Event{Event::Kind::done, {}, {}, {}});
}

void ResetViewModel::tryAgain() {
    dispatch(Event{Event::Kind::tryAgain, {}, {}, {}});
}

void ResetViewModel::dispatch(Event event) {
    pending_.append(std::move(event));
    if (dispatching_) return;  // handled once the event under way is done with
    dispatching_ = true;
    while (!pending_.isEmpty()) {
        Event next = pending_.takeFirst();
        const Shown before = shown();
        decide(next);
        announce(before);
        act();
    }
    dispatching_ = false;
}

// --- the decisions ------------------------------------------------------------------

void ResetViewModel::decide(Event& event) {
    using Kind = Event::Kind;
    switch (event.kind) {
        case Kind::keyShown: {
            const DeviceRow& row = *event.row;
            switch (stage_) {
                case Stage::warning:
                    toWarning(row);
                    break;
                case Stage::firstTouch:
                case Stage::firstTouchTimeUp:
                    break;  // the selection is locked while the reset runs
                case Stage::result:
                    // Another key chosen, or the key pulled out during its reset is back (a new
                    // attachment, behind the touch gate): the page starts over for it.
                    if (!isTheKeyUnderReset(row.path)) toWarning(row);
                    break;
                case Stage::waitingForUnplug:
                case Stage::waitingForReplug:
                case Stage::cannotTellWhichKey:
                case Stage::ready:
                case Stage::tooLate:
                    // The list that selected it may not have reached this object yet (the same
                    // list tells the window first): read it now, so that the key found again is
                    // known as such.
                    if (!isTheKeyUnderReset(row.path) && deviceList_) followList(currentDevices());
                    if (!isTheKeyUnderReset(row.path)) toWarning(row);
                    break;
            }
            break;
        }
        case Kind::proceed:
            if (stage_ != Stage::warning || !device_ || !isSupported()) break;
            targetVendorId_ = device_->vendorId;
            targetProductId_ = device_->productId;
            originalPath_ = resetPath_ ? resetPath_ : std::optional<QString>(device_->path);
            resetPath_.reset();
            foundKey_.reset();
            returning_.reset();
            setStage(Stage::waitingForUnplug);
            // A key already gone waits for the replug at once (without a device list the phase
            // never advances: the user cancels).
            if (deviceList_) followList(currentDevices());
            break;
        case Kind::listChanged:
            switch (stage_) {
                case Stage::waitingForUnplug:
                case Stage::waitingForReplug:
                case Stage::cannotTellWhichKey:
                case Stage::ready:
                case Stage::tooLate:
                    followList(currentDevices());
                    break;
                case Stage::result:
                    isKeyAway_ = !isListed(activePath());
                    lastList_ = currentDevices();
                    break;
                default:
                    lastList_ = currentDevices();
                    break;
            }
            break;
        case Kind::callsElsewhereChanged:
            touchWaitElsewhere_ = deviceList_ && deviceList_->touchWaitCount() != 0;
            listingElsewhere_ = deviceList_ && deviceList_->isListingInFlight();
            break;
        case Kind::windowEnded:
            if (stage_ == Stage::ready && nowMs() >= *pluggedInAfterMs_ + kContinueOfferedMs)
                setStage(Stage::tooLate);
            break;
        case Kind::continueReset:
            if (!canContinue()) {
                completionsOwed_.append(std::move(event.completion));
                break;
            }
            runningCall_ = std::move(event.completion);
            callOwed_ = true;
            setStage(Stage::firstTouch);
            countTouchSeconds();
            break;
        case Kind::countdownTick:
            if (stage_ == Stage::firstTouch) countTouchSeconds();
            break;
        case Kind::answered:
            takeAnswer(event.answer);
            break;
        case Kind::cancel:
            if (step() == Step::guided) toWarning(std::nullopt);
            break;
        case Kind::done:
        case Kind::tryAgain:
            if (stage_ != Stage::result) break;
            if (const auto path = activePath(); path && isListed(path))
                toWarning(*DeviceRow::findByPath(currentDevices(), *path));
            else
                toWarning(std::nullopt);
            break;
    }
}

void ResetViewModel::setStage(Stage stage) {
    stage_ = stage;
    switch (stage) {
        case Stage::waitingForUnplug:
            guidedPhase_ = GuidedPhase::waitingForUnplug;
            break;
        case Stage::waitingForReplug:
            guidedPhase_ = GuidedPhase::waitingForReplug;
            break;
        case Stage::cannotTellWhichKey:
            guidedPhase_ = GuidedPhase::cannotTellWhichKey;
            break;
        case Stage::ready:
        case Stage::tooLate:
            guidedPhase_ = GuidedPhase::readyToContinue;
            break;
        default:
            break;  // the phase stays as it was left
    }
}

void ResetViewModel::toWarning(const std::optional<DeviceRow>& device) {
    if (device) {
        device_ = device;
        // A path found after an earlier replug only stays when it is this key's own path:
        // another key must not inherit it.
        if (resetPath_ && *resetPath_ != device->path) resetPath_.reset();
    }
    setStage(Stage::warning);
    result_.clear();
    isSuccess_ = false;
    isKeyAway_ = false;
    touchSecondsLeft_.reset();
    returning_.reset();
}

bool ResetViewModel::isTheKeyUnderReset(const QString& path) const {
    if (stage_ == Stage::result) return path == activePath();
    return path == originalPath_ || path == resetPath_;
}

void ResetViewModel::followList(const QList<DeviceRow>& devices) {
    // One list can show the key both gone and back (a replug between two polls, and the
    // poll delivers a list only when its paths change): it is read until the phase stays.
    // Each phase is left at most once per list, so three reads always settle it.
    for (int read = 0; read < 3; ++read)
        if (!advanceGuidedPhase(devices)) break;
    lastList_ = devices;
}

bool ResetViewModel::advanceGuidedPhase(const QList<DeviceRow>& devices) {
    const Stage before = stage_;
    const auto hasPath = [&devices](const std::optional<QString>& path) {
        return path && DeviceRow::findByPath(devices, *path);
    };
    switch (stage_) {
        case Stage::waitingForUnplug:
            if (!hasPath(originalPath_)) {
                if (originalPath_) followKeyFrom(*originalPath_);
                setStage(Stage::waitingForReplug);
            }
            break;
        case Stage::waitingForReplug:
        case Stage::cannotTellWhichKey:
            lookForTheKey(devices);
            break;
        case Stage::ready:
        case Stage::tooLate:
            if (!hasPath(resetPath_)) {
                if (resetPath_) followKeyFrom(*resetPath_);
                resetPath_.reset();
                setStage(Stage::waitingForReplug);
            }
            break;
        default:
            break;
    }
    return stage_ != before;
}

void ResetViewModel::followKeyFrom(const QString& path) {
    // As it was last listed (with its USB port and serial number), else by its ids alone.
    DeviceRow key;
    if (const DeviceRow* listed = DeviceRow::findByPath(lastList_, path))
        key = *listed;
    else if (foundKey_ && foundKey_->path == path)
        key = *foundKey_;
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
        const bool cameWithOthers =
            stage_ == Stage::cannotTellWhichKey && DeviceRow::findByPath(lastList_, search.key->path);
        foundKey_ = search.key;
        returning_.reset();
        becomeReady(search.key->path, cameWithOthers ? undecidedSinceMs_ : newKeysAfter);
        return;
    }
    if (!search.undecided()) {
        setStage(Stage::waitingForReplug);
        return;
    }
    if (stage_ != Stage::cannotTellWhichKey) undecidedSinceMs_ = newKeysAfter;
    setStage(Stage::cannotTellWhichKey);
}

void ResetViewModel::becomeReady(const QString& path, std::optional<qint64> pluggedInAfterMs) {
    resetPath_ = path;
    pluggedInAfterMs_ = pluggedInAfterMs.value_or(nowMs());
    selectOwed_ = true;  // the sidebar shows which key is being reset
    setStage(nowMs() < *pluggedInAfterMs_ + kContinueOfferedMs ? Stage::ready : Stage::tooLate);
}

void ResetViewModel::countTouchSeconds() {
    const qint64 left = *pluggedInAfterMs_ + kFirstTouchByMs - nowMs();
    if (left <= 0) {
        touchSecondsLeft_.reset();
        setStage(Stage::firstTouchTimeUp);
        return;
    }
    touchSecondsLeft_ = static_cast<int>((left + 999) / 1000);
}

void ResetViewModel::takeAnswer(const std::optional<BridgeResult>& answer) {
    if (step() != Step::working) return;
    completionsOwed_.append(std::exchange(runningCall_, {}));
    touchSecondsLeft_.reset();
    if (stage_ == Stage::firstTouchTimeUp && answer && !answer->ok) {
        // The page asked for another unplug and replug once the time for the first touch was up,
        // the reset did not go through, and the guidance goes on: from the pull that ended the
        // reset's wait, or from the key still plugged in after the core's own wait ended.
        originalPath_ = activePath();
        resetPath_.reset();
        setStage(Stage::waitingForUnplug);
        if (deviceList_) followList(currentDevices());
        return;
    }
    isSuccess_ = answer && answer->ok;
    if (answer)
        result_.set([answer = *answer] { return answer.localizedDisplayMessage(); });
    else
        result_.clear();
    isKeyAway_ = deviceList_ && !isListed(activePath());
    setStage(Stage::result);
}

bool ResetViewModel::isListed(const std::optional<QString>& path) const {
    return deviceList_ && path && DeviceRow::findByPath(deviceList_->devices(), *path);
}

QList<DeviceRow> ResetViewModel::currentDevices() const {
    return deviceList_ ? deviceList_->devices() : QList<DeviceRow>{};
}

qint64 ResetViewModel::nowMs() const {
    return scheduler_ ? scheduler_->nowMs() : 0;
}

// --- carrying it out ----------------------------------------------------------------

void ResetViewModel::act() {
    const Step shownStep = step();
    const bool resetRuns = shownStep == Step::working;
    if (deviceList_) {
        // 1 s polls exactly while the key is being unplugged and found again.
        deviceList_->setFastPolling(shownStep == Step::guided);
        // Nothing opens a key from the unplug until the reset has answered.
        const bool hold = shownStep == Step::guided || resetRuns;
        if (hold != holdsListings_) {
            holdsListings_ = hold;
            if (hold)
                deviceList_->holdListings();
            else
                deviceList_->releaseListings();
        }
        // The reset holds every key until its touches, a time-out or a pull end it: the sidebar
        // takes no other key meanwhile, and polls only follow the manifest.
        if (resetRuns != pollingSuspended_) {
            pollingSuspended_ = resetRuns;
            if (resetRuns) {
                deviceList_->suspendPolling();
                deviceList_->setSelectionLocked(true);
            } else {
                deviceList_->resumePolling();
                deviceList_->setSelectionLocked(false);
            }
        }
        if (selectOwed_ && resetPath_ && shownStep == Step::guided)
            deviceList_->setSelectedDeviceID(*resetPath_);
    }
    selectOwed_ = false;

    if (std::exchange(callOwed_, false)) {
        bridge_->resetDoubleTouch(*activePath(), this, [this](std::optional<BridgeResult> result) {
            dispatch(Event{Event::Kind::answered, {}, std::move(result), {}});
        });
    }

    // One timer: the end of the key's window while it is ready, the next second of the touch
    // countdown while the first touch is awaited.
    std::optional<qint64> timerAt;
    if (stage_ == Stage::ready)
        timerAt = *pluggedInAfterMs_ + kContinueOfferedMs;
    else if (stage_ == Stage::firstTouch && touchSecondsLeft_)
        timerAt = *pluggedInAfterMs_ + kFirstTouchByMs - qint64(*touchSecondsLeft_ - 1) * 1000;
    if (timerAt != timerAtMs_ && scheduler_) {
        if (timerTask_ != 0) scheduler_->cancel(timerTask_);
        timerTask_ = 0;
        timerAtMs_ = timerAt;
        if (timerAt) {
            const qint64 delay = std::max<qint64>(0, *timerAt - nowMs());
            timerTask_ = scheduler_->schedule(static_cast<int>(delay), this, [this] {
                timerTask_ = 0;
                timerAtMs_.reset();
                dispatch(Event{stage_ == Stage::ready ? Event::Kind::windowEnded : Event::Kind::countdownTick,
                               {},
                               {},
                               {}});
            });
        }
    }

    for (Completion& completion : std::exchange(completionsOwed_, {}))
        postCompletion(this, std::move(completion));
}
