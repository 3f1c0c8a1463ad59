#pragma once

#include "Models/DeviceRow.h"
#include "Services/Scheduler.h"
#include "ViewModels/Completion.h"
#include "ViewModels/ReturningKey.h"
#include "ViewModels/ShownMessage.h"

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtGlobal>

#include <optional>

class DeviceListViewModel;
class ICoreBridge;

// The guided factory reset of the shown key: a warning, a guided step in which the user
// unplugs the key and plugs it in again (the key is found again as a key of its model that
// was not listed when it went, possibly under a new path, told from other keys of its model
// by its USB port and serial number where the system gives them; see ReturningKey), the reset
// call during which the core waits for two touches, and the result. While the guided step
// lasts the device list polls every second; from the moment the key is ready until the reset
// has answered, the device list holds its listings (no listing opens a key and keeps the reset
// waiting for the device gate).
class ResetViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(Step step READ step NOTIFY stepChanged)
    Q_PROPERTY(GuidedPhase guidedPhase READ guidedPhase NOTIFY guidedPhaseChanged)
    Q_PROPERTY(bool isSuccess READ isSuccess NOTIFY isSuccessChanged)
    Q_PROPERTY(std::optional<QString> resultMessage READ resultMessage NOTIFY resultMessageChanged)
    // Changes together with step; announced for convenience.
    Q_PROPERTY(bool isEngaged READ isEngaged NOTIFY isEngagedChanged)
    Q_PROPERTY(bool isTooLate READ isTooLate NOTIFY isTooLateChanged)
    Q_PROPERTY(bool isWaitingForTouchElsewhere READ isWaitingForTouchElsewhere NOTIFY
                   isWaitingForTouchElsewhereChanged)

public:
    enum class Step { warning, guided, working, result };
    Q_ENUM(Step)
    // cannotTellWhichKey: keys of its model came back that nothing tells apart; the reset waits
    // until only one of them is left plugged in.
    enum class GuidedPhase { waitingForUnplug, waitingForReplug, readyToContinue, cannotTellWhichKey };
    Q_ENUM(GuidedPhase)

    // How long after it is plugged in a key accepts a reset (keys refuse it later).
    static constexpr int kResetWindowMs = 10000;
    // Continue is offered until this long before the key's window closes: the time the reset
    // takes to reach the key (no listing runs meanwhile: see syncListingHold).
    static constexpr int kResetReachMs = 1000;

    // bridge: the core bridge (nullptr: the application's CoreBridge); scheduler: the
    // clock of the reset window (nullptr: Scheduler::system()). Neither is owned.
    explicit ResetViewModel(ICoreBridge* bridge = nullptr, Scheduler* scheduler = nullptr,
                            QObject* parent = nullptr);
    ~ResetViewModel() override;

    Step step() const { return step_; }
    GuidedPhase guidedPhase() const { return guidedPhase_; }
    bool isSuccess() const { return isSuccess_; }
    // "" after a success; the localized error text otherwise; none without an answer.
    const std::optional<QString>& resultMessage() const { return resultMessage_; }
    // A guided reset is under way (from proceedToGuided() until load(), cancelGuided()
    // or tryAgain()); the detail view keeps the reset page on screen while it is true, and
    // locks the selection only during the working step.
    bool isEngaged() const { return isEngaged_; }
    // Ready to continue, but the key may have been plugged in longer ago than it accepts a
    // reset: only another unplug and replug can lead on. The time counts from the earliest
    // moment the key can have come back (when the listing before the one that found it was
    // asked for), so Continue is never offered after the key's own window has closed.
    bool isTooLate() const { return isTooLate_; }
    // Ready to continue, but a touch wait on another key still runs (left when the key was
    // chosen again, it holds the device gate for up to 30 s): the reset would wait for the gate
    // past the key's window, so Continue waits until the touch wait has ended.
    bool isWaitingForTouchElsewhere() const { return isWaitingForTouchElsewhere_; }
    // Continue is offered: the key is ready, within its window, and nothing of ours keeps the
    // reset from reaching it.
    bool canContinue() const { return isReady() && !isTooLate_ && !isWaitingForTouchElsewhere_; }

    const std::optional<DeviceRow>& device() const { return device_; }
    const std::optional<QString>& originalPath() const { return originalPath_; }
    const std::optional<QString>& resetPath() const { return resetPath_; }
    // The path found after the replug, else the key's own path.
    std::optional<QString> activePath() const;

    // Holds the window's device list weakly (hot-plug source and poll interval).
    void configure(DeviceListViewModel* deviceList);
    // Re-targets to a key and returns to the warning.
    void load(const DeviceRow& device);
    // Starts the guided step: remembers the key's ids and the path that must disappear.
    void proceedToGuided();
    // Resets the key (under the path found after the replug, else its own path).
    void startReset(Completion done = {});
    // The user left the guided step.
    void cancelGuided();
    // The pane shows `shown`: during the guided step, a key other than the key under reset (read
    // against the device list's current keys, which may bring it back under a new path) ends the
    // guidance as cancelGuided() does. Nothing in any other step.
    void leaveGuidanceForAnotherKey(const DeviceRow& shown);
    // The user goes back to the warning after a result.
    void tryAgain();

Q_SIGNALS:
    void stepChanged();
    void guidedPhaseChanged();
    void isSuccessChanged();
    void resultMessageChanged();
    void isEngagedChanged();
    void isTooLateChanged();
    void isWaitingForTouchElsewhereChanged();

private:
    void setStep(Step step);
    void setGuidedPhase(GuidedPhase phase);
    void setSuccess(bool success);
    void setResultMessage(const std::optional<QString>& message);
    void setEngaged(bool engaged);
    void setTooLate(bool tooLate);
    // The guided step has found the key (its window may have passed).
    bool isReady() const { return step_ == Step::guided && guidedPhase_ == GuidedPhase::readyToContinue; }
    // Holds the device list's listings exactly while the key is ready or being reset.
    void syncListingHold();
    // Follows the touch waits of the window while the key is ready.
    void syncWaitingForTouchElsewhere();
    // The reset window of the key just found, plugged in after pluggedInAfterMs (none: now):
    // until it is left or it has passed.
    void startResetWindow(std::optional<qint64> pluggedInAfterMs);
    void endResetWindow();
    void observeHotplug();
    void dropSubscription();
    void handleDevicesChanged(const QList<DeviceRow>& devices);
    void advanceGuidedPhase(const QList<DeviceRow>& devices);  // one phase change at most
    // The key left under path: it is looked for among the keys that were not listed with it.
    void followKeyFrom(const QString& path);
    // Waiting for the key, or for the keys that cannot be told apart to become one.
    void lookForTheKey(const QList<DeviceRow>& devices);

    ICoreBridge* bridge_;
    QPointer<Scheduler> scheduler_;
    QPointer<DeviceListViewModel> deviceList_;
    QMetaObject::Connection subscription_;

    Step step_ = Step::warning;
    GuidedPhase guidedPhase_ = GuidedPhase::waitingForUnplug;
    bool isSuccess_ = false;
    std::optional<QString> resultMessage_;
    bool isEngaged_ = false;
    bool isTooLate_ = false;
    bool isWaitingForTouchElsewhere_ = false;
    QMetaObject::Connection operationsConnection_;
    Scheduler::TaskId windowTask_ = 0;
    bool holdsListings_ = false;

    std::optional<DeviceRow> device_;
    std::optional<qint64> targetVendorId_;
    std::optional<qint64> targetProductId_;
    std::optional<QString> originalPath_;
    std::optional<QString> resetPath_;
    QList<DeviceRow> lastList_;              // the list before the one being read
    std::optional<ReturningKey> returning_;  // the key while it is away
    // When the keys that cannot be told apart came: the listing before theirs was asked for.
    std::optional<qint64> undecidedSinceMs_;
    // resultMessage, worded again when the language changes.
    ShownMessage result_{this, [this](const std::optional<QString>& text) { setResultMessage(text); }};
};
