/*
 * Widget tests for the PIN management page, each driving a real view over a view model whose core
 * calls go to a FakeCoreBridge. The fixture's show() loads a device row into the view model and
 * then the view. Tests type into the PIN fields and click buttons, then complete the bridge's
 * pending operations with chosen answers. Each check then reads widget visibility, text, tone and
 * emitted signals. The usual order is show, answer the retry-count query, type, submit and answer
 * the submitted operation.
 */
#include "ViewModels/PinManagementViewModel.h"
#include "ViewTestSupport.h"
#include "Views/PinManagementView.h"
#include "Views/PinStateNotice.h"
#include "Views/RevealablePinField.h"
#include "Widgets/BusyIndicator.h"
#include "Widgets/ToneLabel.h"

#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

namespace {

using Op = FakeCoreBridge::Op;

// Members are built in declaration order, so bridge exists before viewModel takes its address, and
// viewModel and env exist before view is built from them.
class PinManagementViewTest : public ::testing::Test {
protected:
    // The view model is loaded before the view gets the same row. Tests call this again mid-test
    // to switch the page to another key.
    void show(const DeviceRow& device) {
        viewModel.load(device);
        view.setDevice(device);
        view.resize(800, 600);
        view.show();
        drainPostedEvents();
    }
    // Completes only the newest pending getRetryCount, with a successful result carrying the
    // count.
    void answerRetries(qint64 retries) {
        bridge.completeLatest(Op::getRetryCount,
                              std::optional<BridgeResult>(FakeCoreBridge::okResult(retries)));
        drainPostedEvents();
    }
    // QTest::keyClicks adds characters to what the field already holds, so typing "123" and then
    // "4" leaves "1234".
    void type(RevealablePinField* field, const QString& text) {
        field->lineEdit()->setFocus();
        QTest::keyClicks(field->lineEdit(), text);
    }
    LocalizationManager& l10n() { return env.localization(); }

    ViewTestEnvironment env;
    FakeCoreBridge bridge;
    PinManagementViewModel viewModel{&bridge};
    PinManagementView view{viewModel, env.localization()};
};

// No retry answer is given here, which is why the retries line must stay hidden.
TEST_F(PinManagementViewTest, KeyWithoutPinGetsTheSetFormWithTwoFields) {
    show(sample::otherKey());
    EXPECT_EQ(view.titleLabel()->text(), l10n().localized(QStringLiteral("Pin.SetTitle")));
    EXPECT_TRUE(view.currentField()->isHidden());
    EXPECT_FALSE(view.newField()->isHidden());
    EXPECT_FALSE(view.confirmField()->isHidden());
    EXPECT_TRUE(view.retriesLabel()->isHidden()) << "no line before the retries are known";
}

// A key that does not support a PIN (its capabilities say so) gets no form to fill in.
TEST_F(PinManagementViewTest, KeyWithoutPinSupportSaysSoInsteadOfAForm) {
    show(sample::legacyKey());
    // A key without PIN support is never queried for its retry count.
    EXPECT_EQ(bridge.countOf(Op::getRetryCount), 0);
    ASSERT_NE(view.unsupportedLabel(), nullptr);
    EXPECT_FALSE(view.unsupportedLabel()->isHidden());
    EXPECT_EQ(view.unsupportedLabel()->text(), l10n().localized(QStringLiteral("Pin.Unsupported")));
    for (QWidget* form :
         {static_cast<QWidget*>(view.currentField()), static_cast<QWidget*>(view.newField()),
          static_cast<QWidget*>(view.confirmField()), static_cast<QWidget*>(view.submitButton()),
          static_cast<QWidget*>(view.retriesLabel())})
        EXPECT_TRUE(form->isHidden()) << form->objectName().toStdString();
    // With every form widget hidden there is no default button for Return to press.
    EXPECT_EQ(view.defaultActionButton(), nullptr);

    // Showing a supported key on the same view must bring the form back and hide the unsupported
    // notice.
    show(sample::otherKey());
    EXPECT_TRUE(view.unsupportedLabel()->isHidden());
    EXPECT_FALSE(view.newField()->isHidden());
    EXPECT_FALSE(view.submitButton()->isHidden());
}

TEST_F(PinManagementViewTest, KeyWithPinGetsTheChangeFormWithTheCurrentPinFirst) {
    show(sample::ownKey());
    EXPECT_EQ(view.titleLabel()->text(), l10n().localized(QStringLiteral("Pin.ChangeTitle")));
    EXPECT_FALSE(view.currentField()->isHidden());
    EXPECT_EQ(view.currentField()->title(), l10n().localized(QStringLiteral("Pin.Current")));
}

// The boundary sits between 3 and 2: 8 and 3 stay Secondary, while 2, 1 and 0 turn Red.
TEST_F(PinManagementViewTest, RetriesTurnRedAtTwoOrFewer) {
    show(sample::ownKey());
    const struct {
        qint64 retries;
        ViewStyle::Tone tone;
    } cases[] = {{8, ViewStyle::Tone::Secondary},
                 {3, ViewStyle::Tone::Secondary},
                 {2, ViewStyle::Tone::Red},
                 {1, ViewStyle::Tone::Red},
                 {0, ViewStyle::Tone::Red}};
    for (const auto& c : cases) {
        // Each case asks for a fresh count first, because answerRetries completes only the latest
        // pending query.
        viewModel.refreshRetryCount();
        drainPostedEvents();
        answerRetries(c.retries);
        EXPECT_FALSE(view.retriesLabel()->isHidden());
        EXPECT_EQ(view.retriesLabel()->tone(), c.tone) << c.retries;
        EXPECT_EQ(view.retriesLabel()->text(),
                  l10n().localized(QStringLiteral("Pin.RetriesRemaining")).arg(c.retries));
    }
}

// Before anything is typed the page says what the key's PIN allows: a blocked PIN (no
// attempts left, or the key answered so) leaves only the way to the reset page, PIN entry
// blocked until replugged says to replug, and the last attempt says what a wrong PIN does.
TEST_F(PinManagementViewTest, ABlockedPinIsSaidInsteadOfTheForm) {
    // One spy serves every case; the helper checks the reset-page request against it.
    QSignalSpy resetRequested(&view, &PinManagementView::resetPageRequested);
    const struct {
        const char* name;
        qint64 retries;
        std::optional<BridgeResult> answer;  // to a change sent first; none: nothing sent
        const char* notice;                  // nullptr: no notice
        bool form;
        bool resetButton;
    } cases[] = {
        {"no attempts left", 0, std::nullopt, "Pin.Blocked", false, true},
        {"the key answers PinBlocked", 2,
         FakeCoreBridge::failure(QStringLiteral("PinBlocked"), QStringLiteral("Blocked")), "Pin.Blocked",
         false, true},
        {"the key answers PinAuthBlocked", 8,
         FakeCoreBridge::failure(QStringLiteral("PinAuthBlocked"), QStringLiteral("Replug")),
         "Pin.BlockedUntilReplug", false, false},
        {"one attempt left", 1, std::nullopt, "Pin.LastAttempt", true, false},
        {"two attempts left", 2, std::nullopt, nullptr, true, false},
    };
    int keys = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A key of its own for each case: a pause stays with its key.
        show(sample::ownKey(QStringLiteral("/dev/hidraw%1").arg(10 + keys++)));
        // In the PinBlocked case the count is 2, so the blocked state comes from the change's
        // answer and not from the count.
        answerRetries(c.retries);
        if (c.answer) {
            type(view.currentField(), QStringLiteral("0000"));
            type(view.newField(), QStringLiteral("246810"));
            type(view.confirmField(), QStringLiteral("246810"));
            view.submitButton()->click();
            drainPostedEvents();
            // The change goes out as changePin because ownKey already has a PIN.
            bridge.completeLatest(Op::changePin, c.answer);
            drainPostedEvents();
            // The answer says it: the follow-up query is not needed for it.
            bridge.completeOldestWithoutAnswer(Op::getRetryCount);
            drainPostedEvents();
        }
        for (QWidget* form :
             {static_cast<QWidget*>(view.currentField()), static_cast<QWidget*>(view.newField()),
              static_cast<QWidget*>(view.confirmField()), static_cast<QWidget*>(view.submitButton())})
            EXPECT_EQ(form->isVisible(), c.form) << form->objectName().toStdString();
        // The default action button exists exactly when the form is visible.
        EXPECT_EQ(view.defaultActionButton() != nullptr, c.form);
        expectPinStateNotice(view.pinStateNotice(), l10n(), c.notice, c.resetButton, resetRequested);
    }
}

// Attempts left that could not be read: the page says so and why, above a form that stays, with
// a button that reads them again; once read, the count shows instead.
TEST_F(PinManagementViewTest, AttemptsLeftThatCouldNotBeReadAreSaidWithAWayToReadAgain) {
    // The retry-count query is left unanswered, so the page is checked in its unreadable state.
    show(sample::ownKey());
    PinStateNotice* notice = view.pinStateNotice();
    expectRetriesUnreadable(notice, l10n(), bridge);
    EXPECT_FALSE(view.retriesLabel()->isVisible());
    EXPECT_TRUE(view.currentField()->isVisible()) << "the PIN can still be changed";
    notice->readAgainButton()->click();
    drainPostedEvents();
    // One click on read-again must queue exactly one new retry-count query.
    ASSERT_EQ(bridge.pendingCountOf(Op::getRetryCount), 1);
    answerRetries(7);
    EXPECT_FALSE(notice->isVisible());
    EXPECT_EQ(view.retriesLabel()->text(), l10n().localized(QStringLiteral("Pin.RetriesRemaining")).arg(7));
}

// Three digits raise an orange hint and keep submit disabled. The fourth digit clears the hint,
// and a matching confirmation enables submit.
TEST_F(PinManagementViewTest, HintAndButtonFollowTheForm) {
    show(sample::otherKey());
    type(view.newField(), QStringLiteral("123"));
    EXPECT_FALSE(view.validationLabel()->isHidden());
    EXPECT_EQ(view.validationLabel()->tone(), ViewStyle::Tone::Orange);
    EXPECT_FALSE(view.submitButton()->isEnabled());
    type(view.newField(), QStringLiteral("4"));
    EXPECT_TRUE(view.validationLabel()->isHidden());
    type(view.confirmField(), QStringLiteral("1234"));
    EXPECT_TRUE(view.submitButton()->isEnabled());
    EXPECT_TRUE(view.statusLabel()->isHidden()) << "the hint and the status never share a section";
}

// otherKey has no PIN, so the submission is a setPin with no current-PIN field.
TEST_F(PinManagementViewTest, BusyThenSuccessAlertWhoseDismissalIsWrittenBack) {
    show(sample::otherKey());
    QSignalSpy changed(&view, &PinManagementView::deviceStateChanged);
    type(view.newField(), QStringLiteral("246810"));
    type(view.confirmField(), QStringLiteral("246810"));
    view.submitButton()->click();
    drainPostedEvents();
    // While the call is pending, the spinner shows and submit is disabled so the PIN cannot be
    // sent twice.
    EXPECT_FALSE(view.spinner()->isHidden());
    EXPECT_FALSE(view.submitButton()->isEnabled());
    bridge.completeLatest(Op::setPin, std::optional<BridgeResult>(FakeCoreBridge::okResult()));
    drainPostedEvents();
    EXPECT_TRUE(view.spinner()->isHidden());
    // On success the fields are cleared, and their undo history with them.
    EXPECT_TRUE(view.newField()->text().isEmpty());
    EXPECT_FALSE(view.newField()->lineEdit()->isUndoAvailable()) << "no PIN left to undo back";
    EXPECT_TRUE(view.statusLabel()->isHidden());
    ASSERT_NE(view.successAlert(), nullptr);
    EXPECT_TRUE(view.successAlert()->isVisible());
    EXPECT_EQ(view.successAlert()->text(), l10n().localized(QStringLiteral("Pin.Success")));
    EXPECT_EQ(changed.count(), 1) << "a key that had no PIN is not asked for its attempts first";

    // Return on the alert dismisses it; the dismissal reaches the view model, and the view drops
    // its alert.
    QTest::keyClick(view.successAlert(), Qt::Key_Return);
    drainPostedEvents();
    EXPECT_FALSE(viewModel.showSuccessAlert());
    EXPECT_EQ(view.successAlert(), nullptr);
}

// A revealed PIN does not stay revealed: every field is masked again when its form is sent,
// answered, emptied or shown for another key, so the next form never shows digits in clear.
TEST_F(PinManagementViewTest, EveryPinFieldStartsMaskedAgain) {
    // afterReset is the same key with hasPin cleared, the row a factory reset would leave.
    const DeviceRow withPin = sample::ownKey();
    DeviceRow afterReset = withPin;
    afterReset.hasPin = false;
    const struct {
        const char* name;
        // Each step captures the fixture by reference and runs after all three fields have been
        // filled and revealed.
        std::function<void()> next;
    } cases[] = {
        {"sent", [&] { view.submitButton()->click(); }},
        {"a wrong attempt",
         [&] {
             view.submitButton()->click();
             bridge.completeLatest(Op::changePin,
                                   std::optional<BridgeResult>(FakeCoreBridge::failure(
                                       QStringLiteral("PinInvalid"), QStringLiteral("Wrong"))));
         }},
        {"a successful change",
         [&] {
             view.submitButton()->click();
             bridge.completeLatest(Op::changePin, std::optional<BridgeResult>(FakeCoreBridge::okResult()));
             // The alert is accepted only if the success answer produced one.
             if (auto* alert = view.successAlert()) alert->accept();
         }},
        {"another key", [&] { show(sample::ownKey(QStringLiteral("/dev/hidraw8"))); }},
        {"the key after a factory reset", [&] { show(afterReset); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        show(withPin);
        // toggleReveal flips the state, so it is called only when a field is still masked.
        for (RevealablePinField* field : {view.currentField(), view.newField(), view.confirmField()}) {
            type(field, QStringLiteral("246810"));
            if (!field->isRevealed()) field->toggleReveal();
            ASSERT_TRUE(field->isRevealed());
        }
        c.next();
        drainPostedEvents();
        // After the check, every still-pending operation is completed without an answer, so the
        // next case starts with an empty queue.
        for (RevealablePinField* field : {view.currentField(), view.newField(), view.confirmField()})
            EXPECT_FALSE(field->isRevealed()) << field->objectName().toStdString();
        while (bridge.pendingCount() > 0) bridge.completeOldestWithoutAnswer(bridge.pending().first().op);
        drainPostedEvents();
    }
}

// ownKey has a PIN, so the wrong current PIN comes back as a changePin failure.
TEST_F(PinManagementViewTest, FailureShowsRedStatusAndNoAlert) {
    show(sample::ownKey());
    QSignalSpy changed(&view, &PinManagementView::deviceStateChanged);
    type(view.currentField(), QStringLiteral("0000"));
    type(view.newField(), QStringLiteral("246810"));
    type(view.confirmField(), QStringLiteral("246810"));
    view.submitButton()->click();
    drainPostedEvents();
    bridge.completeLatest(Op::changePin, std::optional<BridgeResult>(FakeCoreBridge::failure(
                                             QStringLiteral("PinInvalid"), QStringLiteral("Wrong PIN"))));
    drainPostedEvents();
    EXPECT_FALSE(view.statusLabel()->isHidden());
    // The status text is the shared localization of "Native.Error." followed by the error code,
    // not the core's own message.
    EXPECT_EQ(view.statusLabel()->text(),
              LocalizationManager::shared().localized(QStringLiteral("Native.Error.PinInvalid")));
    EXPECT_EQ(view.statusLabel()->tone(), ViewStyle::Tone::Red);
    EXPECT_EQ(view.successAlert(), nullptr);
    // A failed change emits no deviceStateChanged.
    EXPECT_EQ(changed.count(), 0);
}

}  // namespace
