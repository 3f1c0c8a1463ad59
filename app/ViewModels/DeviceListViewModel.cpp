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
    // A key listed without its probe is owed a full listing, even if the set of keys stays.
    if (std::any_of(devices_.cbegin(), devices_.cend(),
                    [](const DeviceRow& row) { return row.probePending; }))
        needsFullRefresh_ = true;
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
    if (isRefreshing_) {
        // A listing or a poll tick is in flight: look again in 100 ms.
        scheduler_->schedule(refreshWaitMs, this, [this, done = std::move(done)]() mutable {
            startRefreshWhenIdle(std::move(done));
        });
        return;
    }
    isRefreshing_ = true;
    needsFullRefresh_ = false;
    const qint64 askedAt = nowMs();
    bridge_->enumerateDevices(this,
                              [this, askedAt, done = std::move(done)](QList<DeviceRow> devices) mutable {
                                  setDevices(devices, noteObservation(askedAt));
                                  isRefreshing_ = false;
                                  setBusy(false);
                                  postCompletion(this, std::move(done));
                              });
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
    // The interval is read anew for every pause; a change takes effect from the next one.
    pauseTask_ = scheduler_->schedule(currentIntervalMs_, this, [this, loop] { pauseEnded(loop); });
}

void DeviceListViewModel::pauseEnded(quint64 loop) {
    if (!watching_ || loop != loopGeneration_) return;
    pauseTask_ = 0;
    if (isRefreshing_ || suspendCount_ != 0) {
        schedulePause(loop);
        return;
    }
    pollTick([this, loop] {
        if (watching_ && loop == loopGeneration_) schedulePause(loop);
    });
}

void DeviceListViewModel::pollTick(std::function<void()> then) {
    if (isRefreshing_) {
        then();
        return;
    }
    isRefreshing_ = true;
    const qint64 askedAt = nowMs();
    bridge_->enumerateManifest(
        this, [this, askedAt, then = std::move(then)](std::optional<QList<DeviceRow>> manifest) mutable {
            if (!manifest || suspendCount_ != 0) {
                // No manifest, or a key operation started meanwhile: drop this tick.
                isRefreshing_ = false;
                then();
                return;
            }
            // The keys new in what this manifest shows came after the manifest before it.
            const std::optional<qint64> newKeysAfter = noteObservation(askedAt);
            const bool setsDiffer = DeviceRow::pathsOf(*manifest) != DeviceRow::pathsOf(devices_);
            if (isAppActive_) {
                if (setsDiffer || needsFullRefresh_) {
                    needsFullRefresh_ = false;
                    bridge_->enumerateDevices(
                        this, [this, newKeysAfter, then = std::move(then)](QList<DeviceRow> devices) {
                            setDevices(devices, newKeysAfter);
                            isRefreshing_ = false;
                            then();
                        });
                    return;
                }
            } else if (setsDiffer && !applyManifest(*manifest, newKeysAfter)) {
                // A key left out of the merge was seen by this manifest already: keys new in
                // the listing that brings it in came after the manifest before.
                lastObservedAtMs_ = newKeysAfter;
            }
            isRefreshing_ = false;
            then();
        });
}

bool DeviceListViewModel::applyManifest(const QList<DeviceRow>& manifest,
                                        std::optional<qint64> newKeysAfterMs) {
    bool allMerged = true;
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
        needsFullRefresh_ = true;
        // A key not yet probed for the Kestu marker stays out until a full listing decides.
        if (row.kestuPending.value_or(false)) {
            allMerged = false;
            continue;
        }
        merged.append(row);
    }
    setDevices(merged, newKeysAfterMs);
    return allMerged;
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
    if (needsFullRefresh_ && suspendCount_ == 0 && !isRefreshing_) {
        // The owed full listing runs at once rather than at the next pause's end.
        QMetaObject::invokeMethod(
            this, [this] { pollTick([] {}); }, Qt::QueuedConnection);
    }
}

// --- used by the other view models -------------------------------------------------

void DeviceListViewModel::suspendPolling() {
    ++suspendCount_;
}

void DeviceListViewModel::resumePolling() {
    suspendCount_ = std::max<qint64>(0, suspendCount_ - 1);
}

void DeviceListViewModel::setFastPolling(bool fast) {
    currentIntervalMs_ = fast ? fastIntervalMs : normalIntervalMs;
}
