/*
 * Drives the reset page through its warning, guided, working and result faces against a fake core
 * bridge and a manually stepped scheduler. The fixture has the fake enumeration list the own key,
 * starts the device list's watching, points the view model at that list and shows the page. Each
 * test then moves time and the listed keys through relist or pollFor and reads the faces, labels,
 * symbols and buttons the view exposes. A reset request shows up as a pending resetDoubleTouch op
 * on the bridge, and the test finishes it with an ok or failure result to reach the result face.
 */
#include "ViewModels/DeviceListViewModel.h"
#include "ViewModels/ResetViewModel.h"
#include "ViewTestSupport.h"
#include "Views/ResetView.h"
#include "Views/SymbolView.h"
#include "Widgets/ReturnKeyHandler.h"
#include "Widgets/ToneLabel.h"

#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using Op = FakeCoreBridge::Op;
using Step = ResetViewModel::Step;

class ResetViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        deviceList.setActiveStateProbe([] { return true; });
        // The refresh posts an enumeration that stays pending until completed, so events are
        // drained, the own key is handed back, and events are drained again so the list holds that
        // key before watching starts and the view model is shown it.
        deviceList.refresh();
        drainPostedEvents();
        bridge.completeOldest(Op::enumerateDevices, QList<DeviceRow>{own});
        drainPostedEvents();
        deviceList.startWatching();
        viewModel.configure(&deviceList);
        // Showing the own key puts the page on its warning face, which the first test checks.
        viewModel.showKey(own);
        // Return in the page's window, as the window's content handles it.
        ReturnKeyHandler::install(&view, [this] { return view.defaultActionButton(); });
        view.resize(900, 650);
        view.show();
        // Lets show and layout events land before any test reads visibility or presses keys.
        drainPostedEvents();
    }
    // Ends the watching that SetUp started.
    void TearDown() override { deviceList.stopWatching(); }
    // The next poll tick shows these keys.
    void relist(const QList<DeviceRow>& rows) { nextPoll(bridge, scheduler, rows); }
    // Proceeds past the warning, lists no key (unplugged), lists the key at a new path
    // (replugged), then presses Continue, which sends the resetDoubleTouch the later tests
    // complete.
    void toWorking() {
        view.proceedButton()->click();
        relist({});
        relist({replugged});
        view.continueButton()->click();
        drainPostedEvents();
    }
    // A phase text; the ready and too-late texts name how many seconds the key allows.
    QString phaseText(const char* key) {
        const QString text = env.localization().localized(QLatin1String(key));
        // Only texts holding %1 get the window in whole seconds; with a window of 10000 ms the
        // placeholder becomes 10, and integer division drops any remainder.
        return text.contains(QLatin1String("%1")) ? text.arg(ResetViewModel::kResetWindowMs / 1000) : text;
    }

    // Members are built in this order, so the bridge and scheduler exist before both view models,
    // and the localization and view model exist before the view.
    ViewTestEnvironment env;
    FakeCoreBridge bridge;
    ManualScheduler scheduler;
    DeviceListViewModel deviceList{&bridge, &scheduler};
    ResetViewModel viewModel{&bridge, &scheduler};
    ResetView view{viewModel, env.localization()};
    const DeviceRow own = sample::ownKey();
    const DeviceRow replugged = sample::ownKey(QStringLiteral("/dev/hidraw9"));
};

// The proceed button is marked destructive, so Return must leave the step on warning; only a click
// moves it to guided.
TEST_F(ResetViewTest, WarningProceedsOnlyByItsButtonNotByReturn) {
    EXPECT_EQ(view.currentFace(), view.warningFace());
    EXPECT_TRUE(view.proceedButton()->property("destructive").toBool());
    view.setFocus();
    QTest::keyClick(&view, Qt::Key_Return);
    EXPECT_EQ(viewModel.step(), Step::warning);
    view.proceedButton()->click();
    EXPECT_EQ(viewModel.step(), Step::guided);
    EXPECT_EQ(view.currentFace(), view.guidedFace());
}

TEST_F(ResetViewTest, GuidedPhasesDriveTheLabelAndTheContinueButton) {
    view.proceedButton()->click();
    // The cases run in sequence, each poll building on the phase the one before left, so unplug
    // comes before replug and the last case shows unplugging again after a ready state.
    const struct {
        QList<DeviceRow> rows;
        Symbol symbol;
        ViewStyle::Tone tone;
        const char* key;
        bool canContinue;
    } cases[] = {
        {{own}, Symbol::ArrowDownToLine, ViewStyle::Tone::Secondary, "Reset.WaitingUnplug", false},
        {{}, Symbol::ArrowUpToLine, ViewStyle::Tone::Secondary, "Reset.WaitingReplug", false},
        // Two keys of its model back that nothing tells apart: it cannot tell which to reset.
        {{replugged, sample::ownKey(QStringLiteral("/dev/hidraw10"))},
         Symbol::ExclamationTriangleFill,
         ViewStyle::Tone::Orange,
         "Reset.CannotTellWhichKey",
         false},
        {{replugged}, Symbol::CheckmarkCircleFill, ViewStyle::Tone::Green, "Reset.ReadyToContinue", true},
        {{}, Symbol::ArrowUpToLine, ViewStyle::Tone::Secondary, "Reset.WaitingReplug", false},
    };
    for (const auto& c : cases) {
        relist(c.rows);
        SCOPED_TRACE(c.key);
        EXPECT_EQ(view.phaseSymbol()->symbol(), c.symbol);
        EXPECT_EQ(view.phaseSymbol()->tone(), c.tone);
        EXPECT_EQ(view.phaseLabel()->text(), phaseText(c.key));
        EXPECT_EQ(view.continueButton()->isEnabled(), c.canContinue);
        // Return goes to the default action, and here it must not send a reset while Continue is
        // disabled.
        if (!c.canContinue) {
            view.setFocus();
            QTest::keyClick(&view, Qt::Key_Return);
            EXPECT_EQ(bridge.countOf(Op::resetDoubleTouch), 0) << "Return only presses an enabled continue";
        }
    }
    // Replugging after the final waiting case enables Continue again; Return then presses it and
    // the one reset aims at the replugged path, not the path the key had at first.
    relist({replugged});
    view.setFocus();
    QTest::keyClick(&view, Qt::Key_Return);
    drainPostedEvents();
    ASSERT_EQ(bridge.countOf(Op::resetDoubleTouch), 1);
    EXPECT_EQ(bridge.latestPending(Op::resetDoubleTouch).path, replugged.path);
}

// The ready state says how long the key allows; once that has passed since the key came
// back, it says it is too late and asks for another unplug and replug instead of offering
// a Continue that the key would refuse.
TEST_F(ResetViewTest, TheReadyStateSaysHowLongTheKeyAllowsAndWhenItIsTooLate) {
    view.proceedButton()->click();
    relist({});
    relist({replugged});
    EXPECT_EQ(view.phaseLabel()->text(), phaseText("Reset.ReadyToContinue"));
    EXPECT_TRUE(view.phaseLabel()->text().contains(QString::number(ResetViewModel::kResetWindowMs / 1000)));
    EXPECT_TRUE(view.continueButton()->isEnabled());

    // Polls through the whole offered time with the key still present; after it the ready state
    // turns into the too-late warning.
    pollFor(bridge, scheduler, ResetViewModel::kContinueOfferedMs, {replugged});
    EXPECT_EQ(view.phaseLabel()->text(), phaseText("Reset.TooLate"));
    EXPECT_EQ(view.phaseLabel()->tone(), ViewStyle::Tone::Orange);
    EXPECT_EQ(view.phaseSymbol()->symbol(), Symbol::ExclamationTriangleFill);
    EXPECT_FALSE(view.continueButton()->isEnabled());
    view.setFocus();
    QTest::keyClick(&view, Qt::Key_Return);
    drainPostedEvents();
    EXPECT_EQ(bridge.countOf(Op::resetDoubleTouch), 0);

    // Another unplug and replug, here at a third path, starts a fresh ready state with Continue
    // enabled.
    relist({});
    EXPECT_EQ(view.phaseLabel()->text(), phaseText("Reset.WaitingReplug"));
    relist({sample::ownKey(QStringLiteral("/dev/hidraw10"))});
    EXPECT_EQ(view.phaseLabel()->text(), phaseText("Reset.ReadyToContinue"));
    EXPECT_TRUE(view.continueButton()->isEnabled());
}

TEST_F(ResetViewTest, CancelAsksTheDetailPane) {
    // Cancel only emits the signal: the step stays guided because the page leaves the decision to
    // its detail pane.
    QSignalSpy cancelled(&view, &ResetView::guidedCancelled);
    view.proceedButton()->click();
    view.cancelButton()->click();
    EXPECT_EQ(cancelled.count(), 1);
    EXPECT_EQ(viewModel.step(), Step::guided) << "the detail pane decides what cancel does";
}

// The working face shows the whole seconds left for the first touch, then, once they are up, no
// number: what a person who touched in time and one who did not have to do now.
TEST_F(ResetViewTest, TheWorkingFaceCountsTheSecondsForTheFirstTouchThenSaysWhatToDo) {
    toWorking();
    ASSERT_EQ(view.currentFace(), view.workingFace());
    // Runs while touchSecondsLeft still holds a value, advancing one second of polls each pass;
    // the bound of 20 turns a countdown that never ends into a failure instead of a hang.
    for (int shown = 0; viewModel.touchSecondsLeft(); ++shown) {
        ASSERT_LT(shown, 20) << "the count never ends";
        EXPECT_TRUE(view.countdownLabel()->isVisible());
        EXPECT_TRUE(view.countdownCaption()->isVisible());
        EXPECT_EQ(view.countdownLabel()->text(), QString::number(*viewModel.touchSecondsLeft()));
        EXPECT_FALSE(view.timeUpLabel()->isVisible());
        pollFor(bridge, scheduler, 1000, {replugged});
    }
    EXPECT_FALSE(view.countdownLabel()->isVisible());
    EXPECT_FALSE(view.countdownCaption()->isVisible());
    EXPECT_TRUE(view.timeUpLabel()->isVisible());
    EXPECT_EQ(view.timeUpLabel()->text(),
              env.localization().localized(QStringLiteral("Reset.FirstTouchTimeUp")));
    EXPECT_EQ(view.timeUpLabel()->tone(), ViewStyle::Tone::Orange);
    // An ok result still reaches the result face after the first-touch time is up.
    bridge.completeLatest(Op::resetDoubleTouch, std::optional<BridgeResult>(FakeCoreBridge::okResult()));
    drainPostedEvents();
    EXPECT_EQ(view.currentFace(), view.resultFace());
}

// A bare 9, 8, 7... says nothing of what it counts: the number has a caption, in the
// interface's language, also after a language switch.
TEST_F(ResetViewTest, TheCountdownSaysWhatItCounts) {
    toWorking();
    LocalizationManager& l10n = env.localization();
    // Two rounds with a language toggle between them, so the caption and the label's accessible
    // description must follow the switch.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "English" : "after a language switch");
        const QString caption = l10n.localized(QStringLiteral("Reset.TouchCountdown"));
        // The caption must differ from its own key, so the checks below do not just compare two
        // keys.
        ASSERT_NE(caption, QStringLiteral("Reset.TouchCountdown")) << "a text of the table";
        EXPECT_EQ(view.countdownCaption()->text(), caption);
        EXPECT_TRUE(view.countdownCaption()->isVisible());
        EXPECT_EQ(view.countdownLabel()->accessibleDescription(), caption);
        l10n.toggle();
    }
}

// A key that speaks only U2F has no factory reset: the page says so in place of the warning, with
// no button that would start the guidance.
TEST_F(ResetViewTest, AKeyWithoutAFactoryResetIsSaidToHaveNone) {
    // A key of the legacy kind replaces the warning message and proceed button with the
    // unsupported text, and showing the own key again brings them back.
    viewModel.showKey(sample::legacyKey());
    EXPECT_EQ(view.currentFace(), view.warningFace());
    EXPECT_TRUE(view.unsupportedLabel()->isVisible());
    EXPECT_EQ(view.unsupportedLabel()->text(),
              env.localization().localized(QStringLiteral("Reset.Unsupported")));
    EXPECT_FALSE(view.proceedButton()->isVisible());
    EXPECT_FALSE(view.findChild<QWidget*>(QStringLiteral("warningMessage"))->isVisible());
    viewModel.showKey(own);
    EXPECT_FALSE(view.unsupportedLabel()->isVisible());
    EXPECT_TRUE(view.proceedButton()->isVisible());
}

TEST_F(ResetViewTest, ResultFacesOfferOneButtonEach) {
    QSignalSpy done(&view, &ResetView::resetSuccessConfirmed);
    QSignalSpy again(&view, &ResetView::tryAgainRequested);
    toWorking();
    // A failure carrying the code 0x3A gives a red title, a Try again button and a message whose
    // last line is that code in parentheses.
    bridge.completeLatest(Op::resetDoubleTouch, std::optional<BridgeResult>(FakeCoreBridge::failure(
                                                    QStringLiteral("ActionTimeout"),
                                                    QStringLiteral("Timed out"), QStringLiteral("0x3A"))));
    drainPostedEvents();
    EXPECT_EQ(view.resultTitle()->tone(), ViewStyle::Tone::Red);
    EXPECT_EQ(view.resultButton()->text(), env.localization().localized(QStringLiteral("Reset.TryAgain")));
    EXPECT_FALSE(view.resultMessage()->text().isEmpty());
    EXPECT_TRUE(view.resultMessage()->text().endsWith(QStringLiteral("\n(0x3A)")));
    // Return presses the single result button, so only tryAgainRequested fires.
    view.setFocus();
    QTest::keyClick(&view, Qt::Key_Return);
    EXPECT_EQ(again.count(), 1);
    EXPECT_EQ(done.count(), 0);

    // The replugged key is still listed, so the note for an absent key stays hidden.
    EXPECT_FALSE(view.keyAwayLabel()->isVisible()) << "the key is plugged in";
    viewModel.tryAgain();
    // After tryAgain the whole guidance runs again from the proceed button to a second reset
    // request.
    toWorking();
    bridge.completeLatest(Op::resetDoubleTouch, std::optional<BridgeResult>(FakeCoreBridge::okResult()));
    drainPostedEvents();
    EXPECT_EQ(view.resultTitle()->tone(), ViewStyle::Tone::Green);
    EXPECT_EQ(view.resultButton()->text(), env.localization().localized(QStringLiteral("Reset.Done")));
    // The ok result carries no message, so the section holding it is hidden rather than shown
    // empty.
    EXPECT_TRUE(view.resultMessage()->parentWidget()->isHidden()) << "an empty message has no section";
    view.resultButton()->click();
    EXPECT_EQ(done.count(), 1);
}

}  // namespace
