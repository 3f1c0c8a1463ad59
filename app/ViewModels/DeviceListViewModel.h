#pragma once

#include "Models/DeviceRow.h"
#include "Services/Scheduler.h"
#include "ViewModels/Completion.h"
#include "ViewModels/ReturningKey.h"

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

class ICoreBridge;

// The connected security keys and the selected key of one main window. Keeps the list
// current while watching: a cheap manifest every pause (it opens no key and takes no
// gate), a full listing (which opens every key) only when the set of connected keys
// changed or a listing is owed. While the application is inactive, while another view
// model talks to a key (suspendPolling()/resumePolling()) and while a guided reset holds
// listings (holdListings()/releaseListings()), a changed manifest is merged without
// opening any key, so the list follows pull-outs and plug-ins; the owed listing runs
// once that ends. A key the core could not read (an unchecked row: probePending, or
// a Kestu check not decided) is read again by a later listing: soon after a listing that
// met another operation of ours, else at a bounded rate that backs off while the key
// keeps not answering. A selected key that leaves the list is followed: when it is
// plugged in again, under its path or a new one, in the same listing or a later one, it
// is selected again (unless the selection is locked, or another key was selected
// meanwhile).
class DeviceListViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QList<DeviceRow> devices READ devices NOTIFY devicesChanged)
    Q_PROPERTY(bool isBusy READ isBusy NOTIFY isBusyChanged)
    Q_PROPERTY(std::optional<QString> selectedDeviceID READ selectedDeviceID WRITE setSelectedDeviceID NOTIFY
                   selectedDeviceIDChanged)
    Q_PROPERTY(bool isSelectionLocked READ isSelectionLocked WRITE setSelectionLocked NOTIFY
                   isSelectionLockedChanged)

public:
    static constexpr int normalIntervalMs = 2500;
    static constexpr int fastIntervalMs = 1000;
    static constexpr int refreshWaitMs = 100;
    // Listings owed only to read unchecked keys again: the first one a normal pause after
    // the listing that could not read them, each next one twice as late, up to this.
    static constexpr int probeRetryCapMs = 20000;

    // What is known of a listed key (checked: not listed, or read by a listing).
    enum class KeyCheck { checked, checking, notAnswering };
    Q_ENUM(KeyCheck)

    // bridge: the core bridge (nullptr: the application's CoreBridge); scheduler: the
    // clock for pauses (nullptr: Scheduler::system()). Neither is owned.
    explicit DeviceListViewModel(ICoreBridge* bridge = nullptr, Scheduler* scheduler = nullptr,
                                 QObject* parent = nullptr);
    ~DeviceListViewModel() override;

    const QList<DeviceRow>& devices() const { return devices_; }
    bool isBusy() const { return isBusy_; }
    const std::optional<QString>& selectedDeviceID() const { return selectedDeviceID_; }
    // A selection made here (by the sidebar or the detail pane) ends following a key that left.
    void setSelectedDeviceID(const std::optional<QString>& id);
    bool isSelectionLocked() const { return isSelectionLocked_; }
    // While locked, a key that left is not selected again when it comes back; it is once the
    // lock is lifted.
    void setSelectionLocked(bool locked);

    // The selected key that left the list, as it was last listed, while it is followed (until
    // it is back or something else is selected).
    std::optional<DeviceRow> departedSelection() const;

    // Keys new in the current list were plugged in after this moment (Scheduler::nowMs()):
    // when the listing before theirs was asked for, which did not show them. None while no
    // listing came before.
    const std::optional<qint64>& newKeysPluggedInAfterMs() const { return newKeysAfterMs_; }

    // The row of devices() whose path is selectedDeviceID(); none when nothing is
    // selected or the selected path is not listed.
    std::optional<DeviceRow> selectedDevice() const;

    // A full listing now (not held back by suspension: the callers are a person's refresh and
    // the ends of key operations). Waits while a listing or a poll tick is in flight, and while
    // listings are held; isBusy is true from the call until the listing has landed.
    void refresh(Completion done = {});

    // checking: the row is unchecked, and no listing has found it silent since it was listed
    // or a person asked to read it; notAnswering: the last listing, which met no other
    // operation of ours, could not read it (it hangs, or another program uses it).
    KeyCheck keyCheck(const QString& path) const;
    // A person wants the unchecked keys read (one was selected, or Try again): a listing is
    // owed at once, and the keys count as being checked until it has answered.
    void requestProbe();

    // Starts the poll loop and follows the application's activation; does nothing when
    // the loop already runs.
    void startWatching();
    // Ends the poll loop and stops following activation. The list, the selection and
    // the counters stay as they are.
    void stopWatching();
    bool isWatching() const { return watching_; }

    // Used by the other view models around every bridge call that talks to a key: while
    // one runs, ticks only follow the manifest; a listing owed meanwhile runs once the
    // last one has returned.
    void suspendPolling();
    void resumePolling();
    // A touch wait, which holds the device gate for up to 30 s, is a key operation counted
    // apart (a reset must not be started behind it): begun and ended around the call.
    void beginTouchWait();
    void endTouchWait();
    int touchWaitCount() const { return touchWaitCount_; }
    // A guided reset's key accepts the reset only for a few seconds after it is plugged in, and
    // the reset waits for the device gate that a listing holds while it opens keys: from the
    // unplug until the reset has answered, nothing opens a key (ticks follow the manifest, and a
    // refresh waits), and a listing already under way does not hold back the manifest, which is
    // asked at once as the hold begins.
    void holdListings();
    void releaseListings();
    bool areListingsHeld() const { return listingHoldCount_ != 0; }
    // A full listing is under way (it opens every key, one after the other, holding the device
    // gate while it opens each).
    bool isListingInFlight() const { return isListingFully_; }
    // 1 s pauses while a guided reset waits for the key to come back, else 2.5 s.
    void setFastPolling(bool fast);

    // Read-only views on the polling state, for diagnostics and tests.
    qint64 suspendCount() const { return suspendCount_; }
    int listingHoldCount() const { return listingHoldCount_; }
    // When the listing owed to read unchecked keys again is due (none: nothing unchecked).
    const std::optional<qint64>& probeRetryAtMs() const { return probeRetryAtMs_; }
    int currentIntervalMs() const { return currentIntervalMs_; }
    bool needsFullRefresh() const { return needsFullRefresh_; }
    bool isAppActive() const { return isAppActive_; }
    bool isRefreshing() const { return isPollingManifest_ || isListingFully_; }

    // How "is the application active now?" is sampled when watching starts (default:
    // QGuiApplication::applicationState() == Qt::ApplicationActive). For tests.
    void setActiveStateProbe(std::function<bool()> probe);

Q_SIGNALS:
    void devicesChanged();
    void touchWaitCountChanged();
    void isBusyChanged();
    void selectedDeviceIDChanged();
    void isSelectionLockedChanged();
    // keyCheck() may answer otherwise for a key (also announced with devicesChanged).
    void keyChecksChanged();
    void areListingsHeldChanged();
    void isListingInFlightChanged();

private:
    // Delivers a new list; newKeysAfterMs: see newKeysPluggedInAfterMs(). The selection is
    // brought up to date before the list is announced.
    void setDevices(const QList<DeviceRow>& devices, std::optional<qint64> newKeysAfterMs);
    // A listing or manifest asked for at askedAtMs was answered: when the one before it was.
    std::optional<qint64> noteObservation(qint64 askedAtMs);
    qint64 nowMs() const;
    void setBusy(bool busy);
    void startRefreshWhenIdle(Completion done);
    void schedulePause(quint64 loop);
    void pauseEnded(quint64 loop);
    void pollTick(std::function<void()> then);
    // Keys may be opened: no key operation runs and listings are not held.
    bool mayOpenKeys() const { return suspendCount_ == 0 && listingHoldCount_ == 0; }
    // A full listing is owed: a merge showed a key no listing read, or unchecked keys are
    // due to be read again.
    bool isListingOwed() const;
    // Starts a full listing; its answer becomes the list, or, when a manifest was applied
    // meanwhile, brings what it read of the keys still listed.
    void listFully(std::function<std::optional<qint64>()> observed, std::function<void()> then);
    void setListingFully(bool listing);
    // A tick may ask for the manifest now: none is in flight, and a listing in flight does not
    // hold it back (it does while listings are not held: the tick would list again).
    bool mayPollManifest() const;
    // What a full listing could not read, and when it is read again.
    void noteUnchecked(const QList<DeviceRow>& listed);
    void setUnanswered(const QSet<QString>& paths);
    // The owed listing, at once, where one may run now.
    void runOwedListingSoon();
    void applyManifest(const QList<DeviceRow>& manifest, std::optional<qint64> newKeysAfterMs);
    // The selected key left: follow it. A followed key that is back: select it.
    void followSelection(const QList<DeviceRow>& previous);
    bool selectDepartedKeyIfBack();
    void applicationStateChanged(Qt::ApplicationState state);
    void appDidBecomeActive();

    ICoreBridge* bridge_;
    QPointer<Scheduler> scheduler_;

    QList<DeviceRow> devices_;
    bool isBusy_ = false;
    std::optional<QString> selectedDeviceID_;
    bool isSelectionLocked_ = false;
    std::optional<ReturningKey> departed_;
    std::optional<qint64> lastObservedAtMs_;
    std::optional<qint64> newKeysAfterMs_;

    bool watching_ = false;
    quint64 loopGeneration_ = 0;  // the running loop's number; a stopped loop's continuations see a newer one
    Scheduler::TaskId pauseTask_ = 0;
    int currentIntervalMs_ = normalIntervalMs;
    qint64 suspendCount_ = 0;
    int touchWaitCount_ = 0;
    int listingHoldCount_ = 0;
    bool isPollingManifest_ = false;
    bool isListingFully_ = false;
    // Manifests applied since the running full listing was asked for.
    int manifestsDuringListing_ = 0;
    // The running full listing waited for, or ran beside, another operation of ours: the keys
    // it could not read may have been kept from it by that operation.
    bool listingMetOperation_ = false;
    QSet<QString> unanswered_;       // unchecked after the last listing that met no operation
    QSet<QString> lastUnchecked_;    // of that listing
    QSet<QString> lastListedPaths_;  // of the last full listing
    std::optional<qint64> probeRetryAtMs_;
    int probeRetryDelayMs_ = normalIntervalMs;
    bool isAppActive_ = true;
    bool needsFullRefresh_ = false;
    QMetaObject::Connection activationConnection_;
    std::function<bool()> activeProbe_;
};
