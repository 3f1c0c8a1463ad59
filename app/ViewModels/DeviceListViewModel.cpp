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

QSet<QString> pathSet(const QList<DeviceRow>& rows) {
    QSet<QString> paths;
    paths.reserve(rows.size());
    for (const DeviceRow& row : rows) paths.insert(row.path);
    return paths;
}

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
    assignProperty(this, selectedDeviceID_, id, &DeviceListViewModel::selectedDeviceIDChanged);
}

void DeviceListViewModel::setSelectionLocked(bool locked) {
    assignProperty(this, isSelectionLocked_, locked, &DeviceListViewModel::isSelectionLockedChanged);
}

std::optional<DeviceRow> DeviceListViewModel::selectedDevice() const {
    if (!selectedDeviceID_) return std::nullopt;
    for (const DeviceRow& row : devices_)
        if (row.path == *selectedDeviceID_) return row;
    return std::nullopt;
}

void DeviceListViewModel::setDevices(const QList<DeviceRow>& devices) {
    devices_ = devices;
    Q_EMIT devicesChanged();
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
    bridge_->enumerateDevices(this, [this, done = std::move(done)](QList<DeviceRow> devices) mutable {
        setDevices(devices);
        clearSelectionIfRemoved();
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
    bridge_->enumerateManifest(
        this, [this, then = std::move(then)](std::optional<QList<DeviceRow>> manifest) mutable {
            if (!manifest || suspendCount_ != 0) {
                // No manifest, or a key operation started meanwhile: drop this tick.
                isRefreshing_ = false;
                then();
                return;
            }
            const bool setsDiffer = pathSet(*manifest) != pathSet(devices_);
            if (isAppActive_) {
                if (setsDiffer || needsFullRefresh_) {
                    needsFullRefresh_ = false;
                    bridge_->enumerateDevices(this, [this, then = std::move(then)](QList<DeviceRow> devices) {
                        setDevices(devices);
                        clearSelectionIfRemoved();
                        isRefreshing_ = false;
                        then();
                    });
                    return;
                }
            } else if (setsDiffer) {
                applyManifest(*manifest);
            }
            isRefreshing_ = false;
            then();
        });
}

void DeviceListViewModel::applyManifest(const QList<DeviceRow>& manifest) {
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
        if (row.kestuPending.value_or(false)) continue;
        merged.append(row);
    }
    setDevices(merged);
    clearSelectionIfRemoved();
}

void DeviceListViewModel::clearSelectionIfRemoved() {
    if (!selectedDeviceID_) return;
    const bool listed = std::any_of(devices_.cbegin(), devices_.cend(),
                                    [this](const DeviceRow& row) { return row.path == *selectedDeviceID_; });
    if (!listed) setSelectedDeviceID(std::nullopt);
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
