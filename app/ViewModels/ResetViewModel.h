#pragma once

#include "Models/BridgeResult.h"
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
// call during which the core waits for two touches, and the result.
//
// One state machine: every event (the list changed, the key's window ended, a second of the
// touch countdown passed, the reset answered, a key shown, and the person's proceed, Continue,
// Cancel, Done and Try again) goes through dispatch(), which decides the next state in one
// place and only then announces it and acts on the device list and the core. An event raised
// while another is being handled (an observer of a change that calls back) is handled after
// it. The pane, the sidebar and the device list observe the state; none of them sets it.
//
// A key accepts a reset only for a few seconds after it is plugged in, counted by the key. The
// core waits for a first touch, pauses, and only then sends the reset, which has to reach the
// key within that time: Continue is offered while a person still has a few seconds for the first
// touch, and the working face counts the time truly left for it. The plug-in is taken at the
// earliest moment it can have been (when the manifest before the one that showed the key was
// asked for), so the count errs on the early side.
//
// From the unplug until the reset has answered the device list opens no key (it follows the
// manifest; a refresh waits): a listing would hold the device gate that the reset needs.
class ResetViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(Step step READ step NOTIFY stepChanged)
    Q_PROPERTY(GuidedPhase guidedPhase READ guidedPhase NOTIFY guidedPhaseChanged)
    Q_PROPERTY(bool isSuccess READ isSuccess NOTIFY isSuccessChanged)
    Q_PROPERTY(std::optional<QString> resultMessage READ resultMessage NOTIFY resultMessageChanged)
    Q_PROPERTY(bool isEngaged READ isEngaged NOTIFY isEngagedChanged)
    Q_PROPERTY(bool isTooLate READ isTooLate NOTIFY isTooLateChanged)
    Q_PROPERTY(bool isWaitingForTouchElsewhere READ isWaitingForTouchElsewhere NOTIFY
                   isWaitingForTouchElsewhereChanged)
    Q_PROPERTY(bool isWaitingForListing READ isWaitingForListing NOTIFY isWaitingForListingChanged)
    Q_PROPERTY(bool isSupported READ isSupported NOTIFY isSupportedChanged)
    Q_PROPERTY(std::optional<int> touchSecondsLeft READ touchSecondsLeft NOTIFY touchSecondsLeftChanged)
    Q_PROPERTY(bool isFirstTouchTimeUp READ isFirstTouchTimeUp NOTIFY isFirstTouchTimeUpChanged)
    Q_PROPERTY(bool isKeyAway READ isKeyAway NOTIFY isKeyAwayChanged)

public:
    enum class Step { warning, guided, working, result };
    Q_ENUM(Step)
    // cannotTellWhichKey: keys of its model came back that nothing tells apart; the reset waits
    // until only one of them is left plugged in.
    enum class GuidedPhase { waitingForUnplug, waitingForReplug, readyToContinue, cannotTellWhichKey };
    Q_ENUM(GuidedPhase)

    // How long after it is plugged in a key accepts a reset (keys refuse it later).
    static constexpr int kResetWindowMs = 10000;
    // The core's pause between the first touch and the reset, so that the press is released.
    static constexpr int kInterTouchPauseMs = 1000;
    // From the end of that pause until the reset has reached the key (the core notices the touch
    // a moment after it comes, then sends the reset).
    static constexpr int kResetReachMs = 500;
    // The first touch has to come this long after the plug-in at the latest.
    static constexpr int kFirstTouchByMs = kResetWindowMs - kInterTouchPauseMs - kResetReachMs;
    // Continue is offered while a person still has this long for the first touch.
    static constexpr int kTimeToTouchMs = 3000;
    // So Continue is offered until this long after the plug-in.
    static constexpr int kContinueOfferedMs = kFirstTouchByMs - kTimeToTouchMs;

    // bridge: the core bridge (nullptr: the application's CoreBridge); scheduler: the
    // clock of the reset window (nullptr: Scheduler::system()). Neither is owned.
    explicit ResetViewModel(ICoreBridge* bridge = nullptr, Scheduler* scheduler = nullptr,
                            QObject* parent = nullptr);
    ~ResetViewModel() override;

    Step step() const;
    GuidedPhase guidedPhase() const { return guidedPhase_; }
    bool isSuccess() const { return isSuccess_; }
    // "" after a success; the localized error text otherwise; none without an answer.
    const std::optional<QString>& resultMessage() const { return resultMessage_; }
    // A guided reset is under way: from proceedToGuided() until it is back at the warning (Cancel,
    // Done, Try again, another key shown). The pane keeps the reset page on screen while it is
    // true, without the touch gate, also while the key is away.
    bool isEngaged() const { return stage_ != Stage::warning; }
    // The key was found again, but it may have been plugged in longer ago than leaves a person
    // time for the first touch: only another unplug and replug can lead on.
    bool isTooLate() const { return stage_ == Stage::tooLate; }
    // The key is ready, but a touch wait on another key still runs (left when the key was chosen
    // again, it holds the device gate for up to 30 s): Continue waits until it has ended.
    bool isWaitingForTouchElsewhere() const;
    // The key is ready, but a listing that began before the unplug still opens keys (one that
    // hangs keeps it for seconds, holding the device gate): Continue waits until it has ended.
    bool isWaitingForListing() const;
    // Continue is offered: the key is ready, a person has time for the first touch, and nothing
    // of ours keeps the reset from reaching it.
    bool canContinue() const;
    // The shown key has a factory reset (a key that speaks only U2F has none).
    bool isSupported() const;
    // While the reset waits for the first touch: the whole seconds left for it. None before,
    // after, and once that time is up.
    const std::optional<int>& touchSecondsLeft() const { return touchSecondsLeft_; }
    // The reset still runs, and the time for the first touch is up: it goes through if the key
    // was touched in time (the key then asks for the second touch); otherwise it can only fail,
    // and the key has to be unplugged and plugged in again: a failure then leads back into the
    // guidance at the unplug.
    bool isFirstTouchTimeUp() const { return stage_ == Stage::firstTouchTimeUp; }
    // The result of the reset of a key that is not plugged in now.
    bool isKeyAway() const { return isKeyAway_; }

    const std::optional<DeviceRow>& device() const { return device_; }
    const std::optional<QString>& originalPath() const { return originalPath_; }
    const std::optional<QString>& resetPath() const { return resetPath_; }
    // The path found after the replug, else the key's own path.
    std::optional<QString> activePath() const;

    // Holds the window's device list weakly (hot-plug source, poll interval, listing hold,
    // selection) and follows it.
    void configure(DeviceListViewModel* deviceList);

    // --- events ---
    // The pane shows this key (selected, or its row changed). The key under reset, under its
    // own path or found again under a new one, changes nothing but its row; another key ends
    // the guidance or the result and the page starts at the warning for it. Ignored while the
    // reset runs (the selection is locked then).
    void showKey(const DeviceRow& device);
    // Reset this key: starts the guided step (a key without a reset: nothing).
    void proceedToGuided();
    // Continue: resets the key found again (nothing unless Continue is offered; `done` is
    // posted when the reset has answered, or at once when it does not start).
    void startReset(Completion done = {});
    // Cancel during the guided step.
    void cancelGuided();
    // Done after a successful reset.
    void done();
    // Try again after a failed one.
    void tryAgain();

Q_SIGNALS:
    void stepChanged();
    void guidedPhaseChanged();
    void isSuccessChanged();
    void resultMessageChanged();
    void isEngagedChanged();
    void isTooLateChanged();
    void isWaitingForTouchElsewhereChanged();
    void isWaitingForListingChanged();
    void isSupportedChanged();
    void touchSecondsLeftChanged();
    void isFirstTouchTimeUpChanged();
    void isKeyAwayChanged();

private:
    // Where the guided reset stands; step() and guidedPhase() are what the page shows of it.
    enum class Stage {
        warning,
        waitingForUnplug,
        waitingForReplug,
        cannotTellWhichKey,
        ready,
        tooLate,
        firstTouch,        // the reset runs, and the first touch can still come in time
        firstTouchTimeUp,  // the reset runs, and the time for the first touch is up
        result,
    };
    struct Event {
        enum class Kind {
            keyShown,
            proceed,
            listChanged,
            callsElsewhereChanged,
            windowEnded,
            continueReset,
            countdownTick,
            answered,
            cancel,
            done,
            tryAgain,
        };
        Kind kind;
        std::optional<DeviceRow> row;
        std::optional<BridgeResult> answer;
        Completion completion;
    };
    // What the page shows, compared before and after an event to announce what changed.
    struct Shown {
        Step step;
        GuidedPhase phase;
        bool success, engaged, tooLate, touchElsewhere, listing, supported, timeUp, keyAway;
        std::optional<QString> message;
        std::optional<int> seconds;
    };

    void dispatch(Event event);
    // The one place that decides the next state.
    void decide(Event& event);
    Shown shown() const;
    void announce(const Shown& before);
    // Brings the device list, the timers and the core in line with the state decided.
    void act();

    // Decisions by stage.
    void setStage(Stage stage);
    void toWarning(const std::optional<DeviceRow>& device);
    void followList(const QList<DeviceRow>& devices);
    bool advanceGuidedPhase(const QList<DeviceRow>& devices);  // one phase change at most
    void followKeyFrom(const QString& path);
    void lookForTheKey(const QList<DeviceRow>& devices);
    void becomeReady(const QString& path, std::optional<qint64> pluggedInAfterMs);
    void takeAnswer(const std::optional<BridgeResult>& answer);
    bool isTheKeyUnderReset(const QString& path) const;
    bool isListed(const std::optional<QString>& path) const;
    QList<DeviceRow> currentDevices() const;
    qint64 nowMs() const;
    void countTouchSeconds();

    ICoreBridge* bridge_;
    QPointer<Scheduler> scheduler_;
    QPointer<DeviceListViewModel> deviceList_;
    QList<QMetaObject::Connection> listConnections_;

    // --- the state ---
    Stage stage_ = Stage::warning;
    GuidedPhase guidedPhase_ = GuidedPhase::waitingForUnplug;
    bool isSuccess_ = false;
    std::optional<QString> resultMessage_;
    bool isKeyAway_ = false;
    std::optional<int> touchSecondsLeft_;
    std::optional<DeviceRow> device_;
    std::optional<qint64> targetVendorId_;
    std::optional<qint64> targetProductId_;
    std::optional<QString> originalPath_;
    std::optional<QString> resetPath_;
    QList<DeviceRow> lastList_;              // the list before the one being read
    std::optional<DeviceRow> foundKey_;      // the key's row when it was found again
    std::optional<ReturningKey> returning_;  // the key while it is away
    // When the keys that cannot be told apart came: the manifest before theirs was asked for.
    std::optional<qint64> undecidedSinceMs_;
    // The key found again was plugged in after this moment.
    std::optional<qint64> pluggedInAfterMs_;
    // Calls of ours that hold the device gate: a touch wait on another key, a listing.
    bool touchWaitElsewhere_ = false;
    bool listingElsewhere_ = false;

    // --- what act() carries out ---
    bool callOwed_ = false;              // Continue: the reset call is to be made
    bool selectOwed_ = false;            // the key found again is to be selected
    QList<Completion> completionsOwed_;  // startReset() callers to be told
    Completion runningCall_;             // the caller of the running reset
    bool holdsListings_ = false;
    bool pollingSuspended_ = false;
    Scheduler::TaskId timerTask_ = 0;
    std::optional<qint64> timerAtMs_;

    QList<Event> pending_;
    bool dispatching_ = false;
    // resultMessage, worded again when the language changes.
    // Within an event the change is announced with the others, once the event is decided.
    ShownMessage result_{this, [this](const std::optional<QString>& text) {
                             if (resultMessage_ == text) return;
                             resultMessage_ = text;
                             if (!dispatching_) Q_EMIT resultMessageChanged();
                         }};
};
