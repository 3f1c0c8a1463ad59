// The guided reset walked through its states, event by event, as a person sees it: the main
// window's content over a scripted bridge and a manual clock. After each event the test reads
// what the pane shows (its face and words) and compares it with what that state must say.

#include "ViewModels/DeviceListViewModel.h"
#include "ViewModels/ResetViewModel.h"
#include "ViewTestSupport.h"
#include "Views/DetailView.h"
#include "Views/DeviceInfoView.h"
#include "Views/ResetView.h"
#include "Views/SymbolView.h"
#include "Widgets/ToneLabel.h"

#include <QPushButton>

#include <functional>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Op = FakeCoreBridge::Op;
using Content = DetailView::Content;
using Tab = DetailView::Tab;

// A ContentHarness set up as a person would find it: the keys are listed, the shown key is
// unlocked, retry counts are answered and the Reset tab is selected. keys_ remembers the last
// listing, so clock steps keep polling the same keys.
class Walk {
public:
    explicit Walk(const QList<DeviceRow>& keys, const DeviceRow& shown) : keys_(keys) {
        h.activate();
        h.list(keys);
        h.unlock(shown);
        h.answerRetryCounts();
        pane()->setSelectedTab(Tab::reset);
        shown_ = shown;
    }

    DetailView* pane() { return h.view.detail(); }
    ResetView* page() { return pane()->resetView(); }
    // Looks the key up through the harness's localization, so expected texts follow the current
    // language.
    QString tr(const char* key) { return h.env.localization().localized(QLatin1String(key)); }

    // What the pane shows, in words.
    QString screen() {
        // Any content other than tabs is reported with fixed words. The tabs content falls through
        // to the checks of the selected tab.
        switch (pane()->content()) {
            case Content::placeholder:
                return QStringLiteral("placeholder: ") +
                       pane()->findChild<ToneLabel*>(QStringLiteral("placeholderText"))->text();
            case Content::touchGate:
                return QStringLiteral("touch gate");
            case Content::checking:
                return QStringLiteral("checking");
            case Content::tabs:
                break;
        }
        // doneClicked expects this form after the result is dismissed.
        if (pane()->selectedTab() == Tab::deviceInfo)
            return QStringLiteral("information: PIN set ") + pane()->deviceInfoView()->hasPinText();
        if (pane()->selectedTab() != Tab::reset) return QStringLiteral("another tab");
        ResetView* reset = page();
        QWidget* face = reset->currentFace();
        // On the warning face a visible unsupported label is reported, with " | proceed" added
        // only while the proceed button is visible.
        if (face == reset->warningFace()) {
            if (reset->unsupportedLabel()->isVisible())
                return QStringLiteral("unsupported: ") + reset->unsupportedLabel()->text() +
                       (reset->proceedButton()->isVisible() ? QStringLiteral(" | proceed") : QString());
            return QStringLiteral("warning");
        }
        // " | Continue" is added only when the button is enabled, not merely shown.
        if (face == reset->guidedFace())
            return QStringLiteral("guided: ") + reset->phaseLabel()->text() +
                   (reset->continueButton()->isEnabled() ? QStringLiteral(" | Continue") : QString());
        // The countdown number and its caption, and the time-up label, each appear only when
        // visible; seven seconds left reads as "working: 7 " followed by the caption.
        if (face == reset->workingFace()) {
            QString shown = QStringLiteral("working:");
            if (reset->countdownLabel()->isVisible())
                shown += QLatin1Char(' ') + reset->countdownLabel()->text() + QLatin1Char(' ') +
                         reset->countdownCaption()->text();
            if (reset->timeUpLabel()->isVisible()) shown += QLatin1Char(' ') + reset->timeUpLabel()->text();
            return shown;
        }
        // Any other face is read as the result face: its title, then its message and key-away line
        // when they are visible.
        QString shown = QStringLiteral("result: ") + reset->resultTitle()->text();
        if (reset->resultMessage()->isVisible())
            shown += QStringLiteral(" | ") + reset->resultMessage()->text();
        if (reset->keyAwayLabel()->isVisible())
            shown += QStringLiteral(" | ") + reset->keyAwayLabel()->text();
        return shown;
    }

    // --- what a person and the keys do ---
    void click(QPushButton* button) {
        // An ASSERT here returns only from click, so the main loop checks HasFatalFailure after
        // each event to stop the sequence.
        ASSERT_TRUE(button->isVisible() && button->isEnabled()) << button->objectName().toStdString();
        button->click();
        drainPostedEvents();
    }
    // The listed keys change: the next poll tick shows them.
    void keysAre(const QList<DeviceRow>& keys) {
        keys_ = keys;
        // keys_ is updated before the poll, so later clock steps keep showing these keys.
        h.poll(keys);
    }
    // The key under reset is found again: the plug-in counts from the manifest before the one
    // that showed it.
    void pluggedBackIn(const QList<DeviceRow>& keys) {
        keysAre(keys);
        // Read right after the poll that found the key again; atAfterPlugIn measures every later
        // wait from this value.
        pluggedInAfter_ = h.view.deviceList().newKeysPluggedInAfterMs();
    }
    // The clock reaches this long after the (estimated) plug-in.
    void atAfterPlugIn(qint64 ms) {
        ASSERT_TRUE(pluggedInAfter_.has_value());
        // For example, a plug-in estimated at 5000 ms and a wait of 2000 ms give a target of 7000
        // ms. If the clock already reads 6000, it polls for 1000 ms. The ASSERT refuses a target
        // that is already past.
        const qint64 target = *pluggedInAfter_ + ms;
        ASSERT_GE(target, h.scheduler.nowMs());
        h.pollFor(target - h.scheduler.nowMs(), keys_);
    }
    void answer(std::optional<BridgeResult> result) {
        // Answers the newest resetDoubleTouch call, then lets the pane react.
        h.bridge.completeLatest(Op::resetDoubleTouch, std::move(result));
        drainPostedEvents();
    }

    ContentHarness h;
    QList<DeviceRow> keys_;
    DeviceRow shown_;
    std::optional<qint64> pluggedInAfter_;
};

// what labels the event in traces, happen acts on the walk, and shows is evaluated after happen,
// in the language then current.
struct Event {
    const char* what;
    std::function<void(Walk&)> happen;
    // What the pane must show afterwards.
    std::function<QString(Walk&)> shows;
};

struct Sequence {
    const char* name;
    QList<DeviceRow> keys;  // plugged in at the start; the first is the key shown
    std::vector<Event> events;
};

// back and backAgain are the own key found at new nodes, as after a replug. wiped and wipedAgain
// are the same nodes without a PIN, as the reset leaves them.
const DeviceRow own = sample::ownKey();
const DeviceRow other = sample::otherKey();
const DeviceRow back = sample::ownKey(QStringLiteral("/dev/hidraw9"));
const DeviceRow backAgain = sample::ownKey(QStringLiteral("/dev/hidraw10"));
const DeviceRow wiped = sample::ownKey(QStringLiteral("/dev/hidraw9"), /*hasPin=*/false);
const DeviceRow wipedAgain = sample::ownKey(QStringLiteral("/dev/hidraw10"), /*hasPin=*/false);

// Another key with its own product id and probePending set, so a listing that reads it stays in
// flight.
DeviceRow hungKey() {
    DeviceRow row = sample::otherKey(QStringLiteral("/dev/hidraw6"));
    row.productId = 0x0C99;
    row.displayName = QStringLiteral("Hung Key");
    row.probePending = true;
    return row;
}

// A disconnect answer with a detail. Its localized message is what failed() expects on the result
// face.
BridgeResult pulledAnswer() {
    return FakeCoreBridge::failure(QStringLiteral("DeviceDisconnected"), {},
                                   QStringLiteral("-1 (FIDO_ERR_TX)"));
}
// The core's answer when nobody touched the key in time.
BridgeResult notTouchedAnswer() {
    return FakeCoreBridge::failure(QStringLiteral("ActionTimeout"), {},
                                   QStringLiteral("0x3A (58) CTAP2_ERR_ACTION_TIMEOUT"));
}

// --- the events ---
Event proceed() {
    // Clicking proceed moves the guided page to asking for the unplug.
    return {"Reset this key", [](Walk& w) { w.click(w.page()->proceedButton()); },
            [](Walk& w) { return QStringLiteral("guided: ") + w.tr("Reset.WaitingUnplug"); }};
}
Event unplugged(QList<DeviceRow> left) {
    return {"unplugged", [left](Walk& w) { w.keysAre(left); },
            [](Walk& w) { return QStringLiteral("guided: ") + w.tr("Reset.WaitingReplug"); }};
}
// The 10 passed to the text is the same number TooLate is given.
QString ready(Walk& w) {
    return QStringLiteral("guided: ") + w.tr("Reset.ReadyToContinue").arg(10) + QStringLiteral(" | Continue");
}
Event pluggedIn(QList<DeviceRow> keys) {
    return {"plugged back in", [keys](Walk& w) { w.pluggedBackIn(keys); }, ready};
}
// Seconds left are shown rounded up. With the first touch due 8.5 s after the plug-in, a Continue
// at 2 s leaves 6.5 s, shown as 7. At 3.4 s, 5.1 s is left, shown as 6; at 4 s, 4.5 s is left,
// shown as 5.
QString counting(Walk& w, int seconds) {
    return QStringLiteral("working: %1 ").arg(seconds) + w.tr("Reset.TouchCountdown");
}
// Continue this long after the plug-in: the seconds left for the first touch are shown.
Event continueAt(qint64 ms, int secondsShown) {
    // The clock is moved before the click, so ms alone decides the seconds shown.
    return {"Continue",
            [ms](Walk& w) {
                w.atAfterPlugIn(ms);
                w.click(w.page()->continueButton());
            },
            [secondsShown](Walk& w) { return counting(w, secondsShown); }};
}
// Only the clock moves, with the same keys polled throughout.
Event clockAt(const char* what, qint64 ms, std::function<QString(Walk&)> shows) {
    return {what, [ms](Walk& w) { w.atAfterPlugIn(ms); }, std::move(shows)};
}
QString timeUp(Walk& w) {
    return QStringLiteral("working: ") + w.tr("Reset.FirstTouchTimeUp");
}
QString succeeded(Walk& w) {
    return QStringLiteral("result: ") + w.tr("Reset.SuccessTitle");
}
// With away set, the key-away line names the own key's display name.
QString failed(Walk& w, const BridgeResult& answer, bool away) {
    QString shown = QStringLiteral("result: ") + w.tr("Reset.FailureTitle") + QStringLiteral(" | ") +
                    answer.localizedDisplayMessage();
    if (away) shown += QStringLiteral(" | ") + w.tr("Reset.KeyUnplugged").arg(own.displayName);
    return shown;
}
Event resetAnswers(const char* what, BridgeResult answer, std::function<QString(Walk&)> shows) {
    return {what, [answer](Walk& w) { w.answer(answer); }, std::move(shows)};
}
// The listing owed since the reset answered reads the key: what the reset left.
Event keyRead(QList<DeviceRow> keys, std::function<QString(Walk&)> shows) {
    return {"the key is read again", [keys](Walk& w) { w.keysAre(keys); }, std::move(shows)};
}
// Dismissing the result lands on the information tab. pinSet is the translation key for the
// PIN-set word expected there.
Event doneClicked(const char* pinSet) {
    return {"Done", [](Walk& w) { w.click(w.page()->resultButton()); },
            [pinSet](Walk& w) { return QStringLiteral("information: PIN set ") + w.tr(pinSet); }};
}

// The key found again, left until a person waits this long after its plug-in (too late), then
// unplugged and found again.
std::vector<Event> tooLateThenBackAgain(qint64 waitMs) {
    // After Too late, an unplug and a replug at backAgain offer Continue again, measured from the
    // new plug-in.
    return {proceed(),
            unplugged({other}),
            pluggedIn({other, back}),
            clockAt("a person waits", waitMs,
                    [](Walk& w) { return QStringLiteral("guided: ") + w.tr("Reset.TooLate").arg(10); }),
            unplugged({other}),
            {"plugged back in again",
             [](Walk& w) {
                 w.pluggedBackIn({other, backAgain});
             },
             ready}};
}
// The events of then are appended after those of first.
std::vector<Event> withEvents(std::vector<Event> first, const std::vector<Event>& then) {
    first.insert(first.end(), then.begin(), then.end());
    return first;
}

TEST(GuidedResetWalk, EachEventLeadsToTheStateThatSaysWhatIsTrue) {
    // A retry after Too late reads the key twice, so a second listing must leave the result alone.
    // A failed retry keeps the failure while the key still has its PIN, and Try again returns to
    // the warning. A U2F-only key stays unsupported even when proceedToGuided is called directly.
    const Sequence sequences[] = {
        {"the ordinary road",
         {own, other},
         {proceed(), unplugged({other}), pluggedIn({other, back}),
          // 8.5 s after the plug-in is the last moment for the first touch.
          continueAt(2000, 7), clockAt("a second later", 3000, [](Walk& w) { return counting(w, 6); }),
          clockAt("a moment later", 3400, [](Walk& w) { return counting(w, 6); }),
          resetAnswers("the reset succeeds", FakeCoreBridge::okResult(), succeeded),
          keyRead({other, wiped}, succeeded), doneClicked("Common.No")}},
        {"a retry after Too late",
         {own, other},
         withEvents(
             tooLateThenBackAgain(ResetViewModel::kContinueOfferedMs),
             {continueAt(1500, 7), resetAnswers("the reset succeeds", FakeCoreBridge::okResult(), succeeded),
              keyRead({other, wipedAgain}, succeeded), keyRead({other, wipedAgain}, succeeded),
              doneClicked("Common.No")})},
        {"a retry after Too late that fails",
         {own, other},
         withEvents(
             tooLateThenBackAgain(6000),
             {continueAt(1500, 7),
              resetAnswers("not touched", notTouchedAnswer(),
                           [](Walk& w) { return failed(w, notTouchedAnswer(), false); }),
              keyRead({other, backAgain}, [](Walk& w) { return failed(w, notTouchedAnswer(), false); }),
              {"Try again", [](Walk& w) { w.click(w.page()->resultButton()); },
               [](Walk&) { return QStringLiteral("warning"); }}})},
        {"a lone key pulled out during its reset",
         {own},
         {proceed(),
          unplugged({}),
          pluggedIn({back}),
          continueAt(2000, 7),
          {"pulled out",
           [](Walk& w) {
               // The key is gone from the listing before the answer arrives, so the result carries
               // the key-away line; a key found at a new node is locked and shows the touch gate.
               w.keysAre({});
               w.answer(pulledAnswer());
           },
           [](Walk& w) { return failed(w, pulledAnswer(), true); }},
          {"a while later", [](Walk& w) { w.keysAre({}); },
           [](Walk& w) { return failed(w, pulledAnswer(), true); }},
          {"plugged back in", [](Walk& w) { w.keysAre({backAgain}); },
           [](Walk&) { return QStringLiteral("touch gate"); }},
          {"touched", [](Walk& w) { w.h.unlock(backAgain); },
           [](Walk&) { return QStringLiteral("warning"); }}}},
        {"a hung key beside it, read by a listing under way",
         {own, other, hungKey()},
         {{"a listing starts reading the hung key",
           [](Walk& w) {
               // The probe and the manifest answer leave enumerateDevices outstanding. That
               // listing in flight holds the replugged key at WaitingForListing until it is
               // answered below.
               w.h.view.deviceList().requestProbe();
               drainPostedEvents();
               w.h.bridge.completeOldest(Op::enumerateManifest, QList<DeviceRow>{own, other, hungKey()});
               drainPostedEvents();
               ASSERT_TRUE(w.h.view.deviceList().isListingInFlight());
           },
           [](Walk&) { return QStringLiteral("warning"); }},
          proceed(),
          unplugged({other, hungKey()}),
          {"plugged back in",
           [](Walk& w) {
               w.pluggedBackIn({other, hungKey(), back});
           },
           [](Walk& w) { return QStringLiteral("guided: ") + w.tr("Reset.WaitingForListing"); }},
          {"the listing ends",
           [](Walk& w) {
               // Answers the listing with the rows it started reading, before the unplug.
               w.h.bridge.completeOldest(Op::enumerateDevices, QList<DeviceRow>{own, other, hungKey()});
               drainPostedEvents();
           },
           ready},
          continueAt(3000, 6),
          resetAnswers("the reset succeeds", FakeCoreBridge::okResult(), succeeded)}},
        {"the time for the first touch runs out, and the key is unplugged as asked",
         {own, other},
         {proceed(),
          unplugged({other}),
          pluggedIn({other, back}),
          continueAt(ResetViewModel::kContinueOfferedMs - 1, 4),
          clockAt("the last second", ResetViewModel::kFirstTouchByMs - 1,
                  [](Walk& w) { return counting(w, 1); }),
          clockAt("the time is up", ResetViewModel::kFirstTouchByMs, timeUp),
          {"pulled out",
           [](Walk& w) {
               // Here the answer comes before the unplug, unlike the lone key's sequence. After
               // time is up, a disconnect returns to waiting for the replug instead of showing a
               // failure.
               w.answer(pulledAnswer());
               w.keysAre({other});
           },
           [](Walk& w) { return QStringLiteral("guided: ") + w.tr("Reset.WaitingReplug"); }},
          {"plugged back in",
           [](Walk& w) {
               w.pluggedBackIn({other, backAgain});
           },
           ready},
          continueAt(1500, 7),
          resetAnswers("the reset succeeds", FakeCoreBridge::okResult(), succeeded)}},
        {"the time for the first touch runs out, and the key is not touched",
         {own, other},
         {proceed(),
          unplugged({other}),
          pluggedIn({other, back}),
          continueAt(4000, 5),
          clockAt("the time is up", ResetViewModel::kFirstTouchByMs, timeUp),
          // The reset did not go through, as the page said: it goes on with the unplug it asked for.
          resetAnswers("the core's wait for the touch ends", notTouchedAnswer(),
                       [](Walk& w) { return QStringLiteral("guided: ") + w.tr("Reset.WaitingUnplug"); }),
          unplugged({other}),
          {"plugged back in again",
           [](Walk& w) {
               w.pluggedBackIn({other, backAgain});
           },
           ready}}},
        {"a U2F-only key",
         {sample::legacyKey(), other},
         {{"the Reset tab", [](Walk&) {},
           [](Walk& w) { return QStringLiteral("unsupported: ") + w.tr("Reset.Unsupported"); }},
          {"asked to reset all the same", [](Walk& w) { w.pane()->resetViewModel().proceedToGuided(); },
           [](Walk& w) { return QStringLiteral("unsupported: ") + w.tr("Reset.Unsupported"); }}}},
    };
    // Each sequence gets a fresh Walk, and the pane must show tabs before the first event.
    for (const Sequence& sequence : sequences) {
        SCOPED_TRACE(sequence.name);
        Walk walk(sequence.keys, sequence.keys.first());
        ASSERT_EQ(walk.pane()->content(), Content::tabs);
        for (const Event& event : sequence.events) {
            SCOPED_TRACE(event.what);
            event.happen(walk);
            // Stops the sequence when a helper's ASSERT failed, since that ASSERT returns only
            // from the helper.
            ASSERT_FALSE(::testing::Test::HasFatalFailure());
            // Comparing as std::string prints both texts when they differ.
            EXPECT_EQ(walk.screen().toStdString(), event.shows(walk).toStdString());
            // With WALK_DEBUG set, each event logs the rows (with "?" for unchecked and "+pin"),
            // the pending ops as number and path, the selection and the clock.
            if (getenv("WALK_DEBUG")) {
                QStringList rows;
                for (const DeviceRow& r : walk.h.view.deviceList().devices())
                    rows << r.path + (r.isUnchecked() ? "?" : "") + (r.hasPin ? "+pin" : "");
                QStringList ops;
                for (const auto& c : walk.h.bridge.pending()) ops << QString::number(int(c.op)) + c.path;
                qWarning() << event.what << rows << ops
                           << walk.h.view.deviceList().selectedDeviceID().value_or("none")
                           << walk.h.scheduler.nowMs();
            }
        }
        // A sequence sends no resetDoubleTouch exactly when its first key's path is /dev/hidraw7.
        EXPECT_EQ(walk.h.bridge.countOf(Op::resetDoubleTouch) == 0,
                  sequence.keys.first().path == QLatin1String("/dev/hidraw7"))
            << "a key without a factory reset was sent one, or another key none";
    }
}

}  // namespace
