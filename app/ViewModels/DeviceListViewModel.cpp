#include "ViewModels/DeviceListViewModel.h"

#include "Services/ICoreBridge.h"
#include "ViewModels/DefaultBridge.h"
#include "ViewModels/PropertyAssign.h"

#include <QGuiApplication>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <utility>

namespace {

bool applicationIsActive() {
    return QGuiApplication::applicationState() == Qt::ApplicationActive;
}

}  // namespace

DeviceListViewModel::DeviceListViewModel(ICoreBridge* bridge, Scheduler* scheduler, QObject* parent)
    : QObject(parent),
      bridge_(bridgeOrDefault(bridge)),
      scheduler_(scheduler ? scheduler : Scheduler::system()),
      activeProbe_(applicationIsActive) {}

DeviceListViewModel::~DeviceListViewModel() {
    stopWatching();
}

void DeviceListViewModel::setSelectedDeviceID(const std::optional<QString>& id) {
    const bool wasFollowing = departed_.has_value();
    departed_.reset();
    if (selectedDeviceID_ == id && !wasFollowing) return;
    selectedDeviceID_ = id;
    Q_EMIT selectedDeviceIDChanged();
}

void DeviceListViewModel::setSelectionLocked(bool locked) {
    assignProperty(this, isSelectionLocked_, locked, &DeviceListViewModel::isSelectionLockedChanged);
    if (!locked && selectDepartedKeyIfBack()) Q_EMIT selectedDeviceIDChanged();
}

std::optional<DeviceRow> DeviceListViewModel::departedSelection() const {
    if (!departed_) return std::nullopt;
    return departed_->key();
}

std::optional<DeviceRow> DeviceListViewModel::selectedDevice() const {
    const DeviceRow* row = selectedDeviceID_ ? DeviceRow::findByPath(devices_, *selectedDeviceID_) : nullptr;
    if (!row) return std::nullopt;
    return *row;
}

void DeviceListViewModel::setDevices(const QList<DeviceRow>& devices, std::optional<qint64> newKeysAfterMs) {
    const QList<DeviceRow> previous = std::exchange(devices_, devices);
    newKeysAfterMs_ = newKeysAfterMs;
    setUnanswered(unanswered_ & DeviceRow::pathsOf(devices_));
    const std::optional<QString> selectedBefore = selectedDeviceID_;
    followSelection(previous);
    Q_EMIT devicesChanged();
    if (selectedDeviceID_ != selectedBefore) Q_EMIT selectedDeviceIDChanged();
}

std::optional<qint64> DeviceListViewModel::noteObservation(qint64 askedAtMs) {
    return std::exchange(lastObservedAtMs_, askedAtMs);
}

qint64 DeviceListViewModel::nowMs() const {
    return scheduler_ ? scheduler_->nowMs() : 0;
}

void DeviceListViewModel::setBusy(bool busy) {
    assignProperty(this, isBusy_, busy, &DeviceListViewModel::isBusyChanged);
}

void DeviceListViewModel::setActiveStateProbe(std::function<bool()> probe) {
    activeProbe_ = probe ? std::move(probe) : std::function<bool()>(applicationIsActive);
}

// --- explicit refresh -------------------------------------------------------------

void DeviceListViewModel::refresh(Completion done) {
    setBusy(true);
    startRefreshWhenIdle(std::move(done));
}

void DeviceListViewModel::startRefreshWhenIdle(Completion done) {
    if (isRefreshing() || listingHoldCount_ != 0) {
        // A listing or a poll tick is in flight, or listings are held: look again in 100 ms.
        scheduler_->schedule(refreshWaitMs, this, [this, done = std::move(done)]() mutable {
            startRefreshWhenIdle(std::move(done));
        });
        return;
    }
    const qint64 askedAt = nowMs();
    listFully([this, askedAt] { return noteObservation(askedAt); },
              [this, done = std::move(done)]() mutable {
                  setBusy(false);
                  postCompletion(this, std::move(done));
              });
}

void DeviceListViewModel::listFully(std::function<std::optional<qint64>()> observed,
                                    std::function<void()> then) {
    needsFullRefresh_ = false;
    manifestsDuringListing_ = 0;
    setListingFully(true);
    listingMetOperation_ = suspendCount_ != 0;
    bridge_->enumerateDevices(
        this, [this, observed = std::move(observed), then = std::move(then)](QList<DeviceRow> devices) {
            if (manifestsDuringListing_ == 0) {
                noteUnchecked(devices);
                setDevices(devices, observed());
            } else {
                // A manifest passed the listing (listings were held meanwhile): the list follows
                // the later manifest, and takes what the listing read of the keys it still shows.
                QList<DeviceRow> merged = devices_;
                QList<DeviceRow> read;
                for (DeviceRow& row : merged) {
                    if (const DeviceRow* listed = DeviceRow::findByPath(devices, row.path)) {
                        row = *listed;
                        read.append(row);
                    }
                }
                noteUnchecked(read);
                setDevices(merged, newKeysAfterMs_);
            }
            setListingFully(false);
            then();
        });
}

void DeviceListViewModel::setListingFully(bool listing) {
    assignProperty(this, isListingFully_, listing, &DeviceListViewModel::isListingInFlightChanged);
}

bool DeviceListViewModel::mayPollManifest() const {
    return !isPollingManifest_ && (!isListingFully_ || listingHoldCount_ != 0);
}

void DeviceListViewModel::noteUnchecked(const QList<DeviceRow>& listed) {
    QSet<QString> unchecked;
    for (const DeviceRow& row : listed)
        if (row.isUnchecked()) unchecked.insert(row.path);
    const QSet<QString> paths = DeviceRow::pathsOf(listed);
    if (listingMetOperation_) {
        // The other operation may have kept these keys from the listing: they are read again
        // as soon as it has ended, and are not called silent meanwhile.
        if (!unchecked.isEmpty()) needsFullRefresh_ = true;
        setUnanswered(unanswered_ & unchecked);
    } else {
        setUnanswered(unchecked);
        if (unchecked.isEmpty()) {
            probeRetryAtMs_.reset();
            probeRetryDelayMs_ = normalIntervalMs;
        } else {
            // Read again later, each time later while the same keys stay silent; a change of
            // the keys, or a key read at last, starts again from a normal pause.
            if (paths != lastListedPaths_ || unchecked != lastUnchecked_)
                probeRetryDelayMs_ = normalIntervalMs;
            probeRetryAtMs_ = nowMs() + probeRetryDelayMs_;
            probeRetryDelayMs_ = std::min(probeRetryDelayMs_ * 2, probeRetryCapMs);
        }
        lastUnchecked_ = unchecked;
    }
    lastListedPaths_ = paths;
}

void DeviceListViewModel::setUnanswered(const QSet<QString>& paths) {
    if (unanswered_ == paths) return;
    unanswered_ = paths;
    Q_EMIT keyChecksChanged();
}

DeviceListViewModel::KeyCheck DeviceListViewModel::keyCheck(const QString& path) const {
    const DeviceRow* row = DeviceRow::findByPath(devices_, path);
    if (!row || !row->isUnchecked()) return KeyCheck::checked;
    return unanswered_.contains(path) ? KeyCheck::notAnswering : KeyCheck::checking;
}

void DeviceListViewModel::requestProbe() {
    setUnanswered({});
    needsFullRefresh_ = true;
    runOwedListingSoon();
}

bool DeviceListViewModel::isListingOwed() const {
    return needsFullRefresh_ || (probeRetryAtMs_ && nowMs() >= *probeRetryAtMs_);
}

void DeviceListViewModel::runOwedListingSoon() {
    if (!watching_ || !isAppActive_ || !mayOpenKeys() || isRefreshing() || !isListingOwed()) return;
    // The tick runs at once rather than at the pause's end; it lists fully, since a listing
    // is still owed, unless its manifest fails or a key operation started meanwhile.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (watching_) pollTick([] {});
        },
        Qt::QueuedConnection);
}

// --- watching ---------------------------------------------------------------------

void DeviceListViewModel::startWatching() {
    if (watching_) return;
    isAppActive_ = activeProbe_();
    QObject::disconnect(activationConnection_);
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        activationConnection_ = connect(app, &QGuiApplication::applicationStateChanged, this,
                                        &DeviceListViewModel::applicationStateChanged);
    }
    watching_ = true;
    const quint64 loop = ++loopGeneration_;
    schedulePause(loop);
}

void DeviceListViewModel::stopWatching() {
    if (!watching_) return;
    watching_ = false;
    ++loopGeneration_;  // a tick still in flight must not schedule another pause
    if (scheduler_ && pauseTask_ != 0) scheduler_->cancel(pauseTask_);
    pauseTask_ = 0;
    QObject::disconnect(activationConnection_);
    activationConnection_ = {};
}

void DeviceListViewModel::schedulePause(quint64 loop) {
    // One pause at a time: the loop may go on past a listing under way (see holdListings()),
    // whose end then finds the next pause running.
    if (pauseTask_ != 0) return;
    // The interval is read anew for every pause; a change takes effect from the next one.
    pauseTask_ = scheduler_->schedule(currentIntervalMs_, this, [this, loop] { pauseEnded(loop); });
}

void DeviceListViewModel::pauseEnded(quint64 loop) {
    if (!watching_ || loop != loopGeneration_) return;
    pauseTask_ = 0;
    if (!mayPollManifest()) {
        schedulePause(loop);
        return;
    }
    pollTick([this, loop] {
        if (watching_ && loop == loopGeneration_) schedulePause(loop);
    });
}

void DeviceListViewModel::pollTick(std::function<void()> then) {
    if (!mayPollManifest()) {
        then();
        return;
    }
    isPollingManifest_ = true;
    const qint64 askedAt = nowMs();
    bridge_->enumerateManifest(
        this, [this, askedAt, then = std::move(then)](std::optional<QList<DeviceRow>> manifest) mutable {
            isPollingManifest_ = false;
            if (!manifest) {
                // No manifest: drop this tick.
                then();
                return;
            }
            // The keys new in what this manifest shows came after the manifest before it.
            const std::optional<qint64> newKeysAfter = noteObservation(askedAt);
            const bool setsDiffer = DeviceRow::pathsOf(*manifest) != DeviceRow::pathsOf(devices_);
            if (!isListingFully_ && isAppActive_ && mayOpenKeys() && (setsDiffer || isListingOwed())) {
                listFully([newKeysAfter] { return newKeysAfter; }, std::move(then));
                return;
            }
            // Inactive, or another operation talks to a key, or a reset holds listings: the list
            // follows the manifest without opening any key.
            if (isListingFully_) ++manifestsDuringListing_;
            if (setsDiffer) applyManifest(*manifest, newKeysAfter);
            then();
        });
}

void DeviceListViewModel::applyManifest(const QList<DeviceRow>& manifest,
                                        std::optional<qint64> newKeysAfterMs) {
    QHash<QString, qsizetype> indexByPath;
    for (qsizetype i = 0; i < devices_.size(); ++i)
        if (!indexByPath.contains(devices_[i].path)) indexByPath.insert(devices_[i].path, i);

    QList<DeviceRow> merged;
    merged.reserve(manifest.size());
    for (const DeviceRow& row : manifest) {
        const auto known = indexByPath.constFind(row.path);
        if (known != indexByPath.constEnd()) {
            merged.append(devices_[*known]);  // keeps the capabilities of the last full listing
            continue;
        }
        // A key no listing has read, a Kestu candidate not yet decided among them: listed
        // unchecked, as the full listing lists a key it cannot read, and owed a listing.
        needsFullRefresh_ = true;
        merged.append(row);
    }
    setDevices(merged, newKeysAfterMs);
}

void DeviceListViewModel::followSelection(const QList<DeviceRow>& previous) {
    if (selectedDeviceID_ && !DeviceRow::findByPath(devices_, *selectedDeviceID_)) {
        // The selected key left (or a listing missed it): followed from the listing it was last in.
        if (const DeviceRow* last = DeviceRow::findByPath(previous, *selectedDeviceID_))
            departed_.emplace(*last, previous);
        selectedDeviceID_.reset();
    }
    selectDepartedKeyIfBack();
}

bool DeviceListViewModel::selectDepartedKeyIfBack() {
    if (!departed_ || isSelectionLocked_ || selectedDeviceID_) return false;
    const std::optional<DeviceRow> back = departed_->findIn(devices_);
    if (!back) return false;
    departed_.reset();
    selectedDeviceID_ = back->path;
    return true;
}

void DeviceListViewModel::applicationStateChanged(Qt::ApplicationState state) {
    if (state == Qt::ApplicationActive)
        appDidBecomeActive();
    else
        isAppActive_ = false;
}

void DeviceListViewModel::appDidBecomeActive() {
    isAppActive_ = true;
    runOwedListingSoon();
}

// --- used by the other view models -------------------------------------------------

void DeviceListViewModel::suspendPolling() {
    ++suspendCount_;
    // A listing in flight now holds the gate beside the operation, or keeps it waiting.
    if (isListingFully_) listingMetOperation_ = true;
}

void DeviceListViewModel::resumePolling() {
    suspendCount_ = std::max<qint64>(0, suspendCount_ - 1);
    runOwedListingSoon();
}

void DeviceListViewModel::beginTouchWait() {
    ++touchWaitCount_;
    suspendPolling();
    Q_EMIT touchWaitCountChanged();
}

void DeviceListViewModel::endTouchWait() {
    if (touchWaitCount_ == 0) return;
    --touchWaitCount_;
    resumePolling();
    Q_EMIT touchWaitCountChanged();
}

void DeviceListViewModel::holdListings() {
    if (++listingHoldCount_ != 1) return;
    // A manifest at once: what is plugged in from now on is told from what was by a manifest of
    // now, not of before a listing under way (the loop waits for a listing it started, and no
    // manifest is asked meanwhile). The loop goes on from it, beside such a listing.
    if (watching_ && !isPollingManifest_) {
        if (scheduler_ && pauseTask_ != 0) scheduler_->cancel(pauseTask_);
        pauseTask_ = 0;
        const quint64 loop = loopGeneration_;
        pollTick([this, loop] {
            if (watching_ && loop == loopGeneration_) schedulePause(loop);
        });
    }
    Q_EMIT areListingsHeldChanged();
}

void DeviceListViewModel::releaseListings() {
    if (listingHoldCount_ == 0) return;
    if (--listingHoldCount_ == 0) Q_EMIT areListingsHeldChanged();
    runOwedListingSoon();
}

void DeviceListViewModel::setFastPolling(bool fast) {
    currentIntervalMs_ = fast ? fastIntervalMs : normalIntervalMs;
}
