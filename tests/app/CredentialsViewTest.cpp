/*
 * Tests the passkeys page: a CredentialsView drawn over a CredentialsViewModel that talks to a
 * FakeCoreBridge, whose requests stay pending until a test answers them by hand. Each asynchronous
 * step follows the same order: act on a widget, drain posted events so the request reaches the
 * bridge, answer it with completeLatest or completeOldest, then drain again so the view shows the
 * result. The fixture's show loads one device into the model and the view, and open goes through
 * the PIN gate to the loaded list. The last test instead uses ContentHarness to check the page
 * inside the whole window at its smallest size.
 */
#include "App/MainWindow.h"
#include "ViewModels/CredentialsViewModel.h"
#include "ViewModels/PinManagementViewModel.h"
#include "ViewTestSupport.h"
#include "Views/CredentialsView.h"
#include "Views/DetailView.h"
#include "Views/FormPage.h"
#include "Views/RenameSheet.h"
#include "Views/RevealablePinField.h"
#include "Widgets/BusyIndicator.h"
#include "Widgets/ReturnKeyHandler.h"
#include "Widgets/ToneLabel.h"

#include <QComboBox>
#include <QHelpEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QToolTip>

#include <gtest/gtest.h>

#include <functional>

namespace {

using Op = FakeCoreBridge::Op;

// One model and one view are shared by every step of a test, so calling show again with another
// device re-targets the same page instead of building a new one.
class CredentialsViewTest : public ::testing::Test {
protected:
    // The callback asks the view for its default action button at each press, so Return follows
    // whichever button is default at that moment, or does nothing when there is none.
    CredentialsViewTest() {
        // Return in the page's window, as the window's content handles it.
        ReturnKeyHandler::install(&view, [this] { return view.defaultActionButton(); });
    }
    // Loads the device into the model before handing it to the view, gives the page a fixed 900 by
    // 700 size, and drains posted events so that work queued by showing has run before the test
    // asserts.
    void show(const DeviceRow& device) {
        viewModel.load(device);
        view.setDevice(device);
        view.resize(900, 700);
        view.show();
        drainPostedEvents();
    }
    // Opens the overview with these parties (by default the sample's two) and lists these
    // credentials.
    void open(const QList<RelyingParty>& parties = sample::parties(),
              const QList<CredentialRow>& credentials = sample::credentials()) {
        // The own key has a PIN and supports credential management, so the gate offers a PIN entry
        // and a load button.
        show(sample::ownKey());
        // Setting the PIN on the model, not by typing, is enough to enable the load button for the
        // click below.
        viewModel.setPin(QStringLiteral("246810"));
        view.loadButton()->click();
        drainPostedEvents();
        // Three passkeys exist and room remains for 22; the loaded-content test checks these
        // numbers in the existing and remaining labels.
        bridge.completeLatest(Op::getCredentialOverview, std::optional<CredentialOverviewResult>(
                                                             FakeCoreBridge::overview(3, 22, parties)));
        drainPostedEvents();
        // The view asks for the credential list only after the overview is answered, so the two
        // answers must come in this order.
        bridge.completeLatest(Op::getAllCredentials,
                              std::optional<CredentialsResult>(FakeCoreBridge::credentialList(credentials)));
        drainPostedEvents();
    }
    // QList::value gives nullptr for an index out of range; rowButton dereferences that result, so
    // it must be given an existing row.
    QWidget* row(int index) const { return view.credentialRows().value(index); }
    // Row buttons are found by object name, "rename" or "delete".
    QPushButton* rowButton(int index, const char* name) const {
        return row(index)->findChild<QPushButton*>(QLatin1String(name));
    }
    LocalizationManager& l10n() { return env.localization(); }

    // Members are built in declaration order: the environment and the bridge must exist before the
    // model, which takes the bridge, and the view, which takes the model and the localization.
    ViewTestEnvironment env;
    FakeCoreBridge bridge;
    CredentialsViewModel viewModel{&bridge};
    CredentialsView view{viewModel, env.localization()};
};

// A key without a PIN cannot open its passkeys (the key asks for a PIN first): the page
// says so and leads to the PIN page, by its button or by Return, instead of offering a
// load that can only fail.
TEST_F(CredentialsViewTest, KeyWithoutPinLeadsToThePinPageInsteadOfLoading) {
    // Counts every pinPageRequested emission, whether from the click or from Return.
    QSignalSpy requested(&view, &CredentialsView::pinPageRequested);
    // The false flag gives a key without a PIN set on the same path family as the default own key.
    show(sample::ownKey(QStringLiteral("/dev/hidraw3"), false));
    EXPECT_TRUE(view.isShowingPinGate());
    EXPECT_TRUE(view.pinField()->isHidden());
    EXPECT_FALSE(view.noPinLabel()->isHidden());
    EXPECT_EQ(view.noPinLabel()->text(), l10n().localized(QStringLiteral("Credentials.NoPin")));
    EXPECT_TRUE(view.loadButton()->isHidden());
    ASSERT_FALSE(view.pinPageButton()->isHidden());
    EXPECT_EQ(view.pinPageButton()->text(), l10n().localized(QStringLiteral("Credentials.SetPin")));
    // Being the default action button is what lets Return, through the installed handler, reach
    // the PIN page too.
    EXPECT_EQ(view.defaultActionButton(), view.pinPageButton());

    // The view takes focus before the key press so that Return is delivered to it; one click plus
    // one Return gives the two requests counted.
    view.pinPageButton()->click();
    view.setFocus();
    QTest::keyClick(&view, Qt::Key_Return);
    EXPECT_EQ(requested.count(), 2);
    // No overview was ever requested: the gate never tries a load that the key would refuse.
    EXPECT_EQ(bridge.countOf(Op::getCredentialOverview), 0);

    // Once the key has a PIN, the page asks for it and loads again.
    show(sample::ownKey());
    EXPECT_FALSE(view.loadButton()->isHidden());
    EXPECT_TRUE(view.pinPageButton()->isHidden());
    EXPECT_EQ(view.defaultActionButton(), view.loadButton());
}

// A key without credential management, or without PIN support, cannot list its passkeys: the
// page says so (as its information page shows) and offers nothing, neither a load nor a way
// to a PIN; Return does nothing.
TEST_F(CredentialsViewTest, AKeyWithoutPasskeyManagementSaysSoAndOffersNothing) {
    QSignalSpy requested(&view, &CredentialsView::pinPageRequested);
    // Each case is a key the page must refuse, named for SCOPED_TRACE so a failure says which one.
    const struct {
        const char* name;
        DeviceRow key;
    } cases[] = {
        {"no credential management", sample::otherKey()},
        {"no PIN support", sample::legacyKey()},
        {"no credential management, PIN set", sample::otherKey(QStringLiteral("/dev/hidraw6"), true)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        show(c.key);
        EXPECT_TRUE(view.isShowingPinGate());
        // isVisible is used rather than isHidden because it also needs the shown ancestors, which
        // is what a user sees.
        ASSERT_TRUE(view.unsupportedLabel()->isVisible());
        EXPECT_EQ(view.unsupportedLabel()->text(),
                  l10n().localized(QStringLiteral("Credentials.Unsupported")));
        // The casts give the four widgets one common type so they fit a single braced list.
        for (QWidget* offer :
             {static_cast<QWidget*>(view.pinField()), static_cast<QWidget*>(view.noPinLabel()),
              static_cast<QWidget*>(view.loadButton()), static_cast<QWidget*>(view.pinPageButton())})
            EXPECT_FALSE(offer->isVisible()) << offer->objectName().toStdString();
        // With no default button, the Return press that follows has nothing to trigger.
        EXPECT_EQ(view.defaultActionButton(), nullptr);
        view.setFocus();
        QTest::keyClick(&view, Qt::Key_Return);
        drainPostedEvents();
    }
    // Checked once after all three cases: none of them asked for the PIN page or for an overview.
    EXPECT_EQ(requested.count(), 0);
    EXPECT_EQ(bridge.countOf(Op::getCredentialOverview), 0);

    // Showing a supported key afterwards proves the unsupported state does not stick to the page.
    show(sample::ownKey());
    EXPECT_FALSE(view.unsupportedLabel()->isVisible());
    EXPECT_TRUE(view.pinField()->isVisible());
}

// The passkeys page asks for the PIN only while the key takes one: a blocked PIN is said
// (with the way to the reset page) instead of the PIN entry and the load button, PIN entry
// blocked until replugged says to replug, and with one attempt left the page says what a
// wrong PIN does. It knows the attempts from the PIN page, without asking the key itself.
TEST_F(CredentialsViewTest, ABlockedPinIsSaidInsteadOfThePinEntry) {
    // The PIN page's model shares the bridge; linking it to the passkeys model is how the page
    // learns the attempts left without a query of its own.
    PinManagementViewModel pin{&bridge};
    viewModel.setPinState(&pin);
    QSignalSpy resetRequested(&view, &CredentialsView::resetPageRequested);
    const struct {
        const char* name;
        qint64 retries;                                  // as the PIN page's query answers
        std::optional<CredentialOverviewResult> answer;  // to an overview sent first
        const char* notice;
        bool entry;
        bool resetButton;
    } cases[] = {
        {"no attempts left", 0, std::nullopt, "Pin.Blocked", false, true},
        {"the key answers PinBlocked", 3,
         FakeCoreBridge::overviewFailure(QStringLiteral("PinBlocked"), QStringLiteral("Blocked")),
         "Pin.Blocked", false, true},
        {"the key answers PinAuthBlocked", 3,
         FakeCoreBridge::overviewFailure(QStringLiteral("PinAuthBlocked"), QStringLiteral("Replug")),
         "Pin.BlockedUntilReplug", false, false},
        {"one attempt left", 1, std::nullopt, "Pin.LastAttempt", true, false},
        {"three attempts left", 3, std::nullopt, nullptr, true, false},
    };
    // Gives each case its own device path, starting at /dev/hidraw10.
    int keys = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A key of its own for each case: a pause stays with its key.
        const DeviceRow key = sample::ownKey(QStringLiteral("/dev/hidraw%1").arg(10 + keys++));
        // Loading the key on the PIN page's model raises the retry-count query that is answered
        // right after with this case's count.
        pin.load(key);
        show(key);
        bridge.completeLatest(Op::getRetryCount,
                              std::optional<BridgeResult>(FakeCoreBridge::okResult(c.retries)));
        drainPostedEvents();
        // Only the cases where the key itself reports a block try a load, with a wrong PIN, and
        // get the failing overview back.
        if (c.answer) {
            view.pinField()->lineEdit()->setFocus();
            QTest::keyClicks(view.pinField()->lineEdit(), QStringLiteral("0000"));
            view.loadButton()->click();
            drainPostedEvents();
            bridge.completeLatest(Op::getCredentialOverview, c.answer);
            drainPostedEvents();
            // The failure can start further retry-count queries; all pending ones are answered
            // with the same count so none is left open before the checks.
            while (bridge.pendingCountOf(Op::getRetryCount) > 0)
                bridge.completeLatest(Op::getRetryCount,
                                      std::optional<BridgeResult>(FakeCoreBridge::okResult(c.retries)));
            drainPostedEvents();
        }
        // A single flag governs the PIN field, the load button and the default button together:
        // either all offer entry or none does.
        EXPECT_EQ(view.pinField()->isVisible(), c.entry);
        EXPECT_EQ(view.loadButton()->isVisible(), c.entry);
        EXPECT_EQ(view.defaultActionButton() != nullptr, c.entry);
        // A null notice means no notice is expected, as with three attempts left.
        expectPinStateNotice(view.pinStateNotice(), l10n(), c.notice, c.resetButton, resetRequested);
    }
}

// The passkeys page says too that the attempts left (the PIN page's) could not be read, with
// the way to read them again, beside a PIN entry that stays.
TEST_F(CredentialsViewTest, AttemptsLeftThatCouldNotBeReadAreSaidWithAWayToReadAgain) {
    PinManagementViewModel pin{&bridge};
    viewModel.setPinState(&pin);
    const DeviceRow key = sample::ownKey();
    pin.load(key);
    show(key);
    PinStateNotice* notice = view.pinStateNotice();
    // The shared helper checks that the notice shows the count as unreadable, using the bridge to
    // do so.
    expectRetriesUnreadable(notice, l10n(), bridge);
    EXPECT_TRUE(view.pinField()->isVisible());
    notice->readAgainButton()->click();
    drainPostedEvents();
    // The read-again button sends exactly one new retry-count query.
    ASSERT_EQ(bridge.pendingCountOf(Op::getRetryCount), 1);
    // Answering one attempt left both hides the unreadable label and switches the notice to the
    // last-attempt text.
    bridge.completeLatest(Op::getRetryCount, std::optional<BridgeResult>(FakeCoreBridge::okResult(1)));
    drainPostedEvents();
    EXPECT_TRUE(notice->unreadableLabel()->isHidden());
    EXPECT_EQ(notice->textLabel()->text(), l10n().localized(QStringLiteral("Pin.LastAttempt")));
}

// One typed character is enough to enable the load button; there is no length rule here.
TEST_F(CredentialsViewTest, AnEmptyPinDisablesTheButton) {
    show(sample::ownKey());
    EXPECT_FALSE(view.pinField()->isHidden());
    EXPECT_FALSE(view.loadButton()->isEnabled());
    QTest::keyClicks(view.pinField()->lineEdit(), QStringLiteral("1"));
    EXPECT_TRUE(view.loadButton()->isEnabled());
}

TEST_F(CredentialsViewTest, WrongPinShowsTheRedMessageOnTheGate) {
    show(sample::ownKey());
    view.pinField()->lineEdit()->setFocus();
    QTest::keyClicks(view.pinField()->lineEdit(), QStringLiteral("0000"));
    EXPECT_TRUE(view.loadButton()->isEnabled());
    view.loadButton()->click();
    drainPostedEvents();
    // Pressing load again while the request runs is not prevented by disabling the button.
    EXPECT_TRUE(view.loadButton()->isEnabled()) << "the button stays enabled while busy";
    bridge.completeLatest(Op::getCredentialOverview,
                          std::optional<CredentialOverviewResult>(FakeCoreBridge::overviewFailure(
                              QStringLiteral("PinInvalid"), QStringLiteral("Wrong PIN"))));
    drainPostedEvents();
    // A PinInvalid failure makes the view ask the key for its retry count; this answers it with
    // five.
    bridge.completeLatest(Op::getRetryCount, std::optional<BridgeResult>(FakeCoreBridge::okResult(5)));
    drainPostedEvents();
    EXPECT_TRUE(view.isShowingPinGate());
    EXPECT_EQ(view.gateStatusLabel()->tone(), ViewStyle::Tone::Red);
    // The error text comes from the shared localization and is followed by a line break, with more
    // text after it in the same label.
    EXPECT_TRUE(view.gateStatusLabel()->text().startsWith(
        LocalizationManager::shared().localized(QStringLiteral("Native.Error.PinInvalid")) +
        QLatin1Char('\n')));
    EXPECT_EQ(view.pinField()->text(), QStringLiteral("0000")) << "left for correction";
    // Selected in the focused field, so that typing again replaces it.
    QLineEdit* edit = view.pinField()->lineEdit();
    EXPECT_TRUE(edit->hasFocus());
    // The whole four-character PIN is selected, from position 0 for a length of 4.
    EXPECT_EQ(edit->selectionStart(), 0);
    EXPECT_EQ(edit->selectionLength(), 4);
    // Typing over the selection gives "1357", not "00001357".
    QTest::keyClicks(edit, QStringLiteral("1357"));
    EXPECT_EQ(view.pinField()->text(), QStringLiteral("1357"));
}

// The PIN of the passkeys page is masked again once it was sent (a wrong one stays, for
// correction, but no longer in clear) and when the page is shown for another key.
TEST_F(CredentialsViewTest, TheRevealedPinIsMaskedAgainWhenSentOrForAnotherKey) {
    // std::function lets lambdas of different types sit in one array; they capture the fixture by
    // reference.
    const struct {
        const char* name;
        std::function<void()> next;
    } cases[] = {
        {"a wrong PIN",
         [&] {
             // The click and both answers run without a drain between them; the loop drains once
             // after next.
             view.loadButton()->click();
             bridge.completeLatest(Op::getCredentialOverview,
                                   std::optional<CredentialOverviewResult>(FakeCoreBridge::overviewFailure(
                                       QStringLiteral("PinInvalid"), QStringLiteral("Wrong PIN"))));
             bridge.completeLatest(Op::getRetryCount,
                                   std::optional<BridgeResult>(FakeCoreBridge::okResult(5)));
         }},
        {"another key", [&] { show(sample::ownKey(QStringLiteral("/dev/hidraw8"))); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        show(sample::ownKey());
        view.pinField()->lineEdit()->setFocus();
        QTest::keyClicks(view.pinField()->lineEdit(), QStringLiteral("0000"));
        // Toggles only when masked, so the field ends revealed whatever state it started in.
        if (!view.pinField()->isRevealed()) view.pinField()->toggleReveal();
        ASSERT_TRUE(view.pinField()->isRevealed());
        c.next();
        drainPostedEvents();
        EXPECT_FALSE(view.pinField()->isRevealed());
    }
}

TEST_F(CredentialsViewTest, LoadedContentShowsCountsPickerAndRowsWithTheirRelyingParty) {
    open();
    ASSERT_FALSE(view.isShowingPinGate());
    // A successful load clears the PIN field.
    EXPECT_TRUE(view.pinField()->text().isEmpty());
    EXPECT_EQ(view.existingLabel()->text(), l10n().localized(QStringLiteral("Credentials.Existing")).arg(3));
    EXPECT_EQ(view.remainingLabel()->text(),
              l10n().localized(QStringLiteral("Credentials.Remaining")).arg(22));
    QComboBox* picker = view.rpPicker();
    // Three entries: the all-parties entry followed by the sample's two parties.
    ASSERT_EQ(picker->count(), 3);
    // The first entry carries the kAllRelyingParties marker as its data and starts selected.
    EXPECT_EQ(picker->itemData(0).toString(), CredentialsViewModel::kAllRelyingParties);
    EXPECT_EQ(picker->currentIndex(), 0);
    ASSERT_EQ(view.credentialRows().size(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_NE(row(i)->findChild<ToneLabel*>(QStringLiteral("rpId")), nullptr) << "all parties: row " << i;
    // The third sample credential has no user name, so its row has no userName label at all.
    EXPECT_EQ(row(2)->findChild<ToneLabel*>(QStringLiteral("userName")), nullptr) << "no user name";

    // One party: filtered from the cache, no party id on the rows.
    picker->setFocus();
    // Down moves the picker from the all-parties entry to the first party, github.com.
    QTest::keyClick(picker, Qt::Key_Down);
    drainPostedEvents();
    EXPECT_EQ(viewModel.selectedRpId(), QStringLiteral("github.com"));
    ASSERT_EQ(view.credentialRows().size(), 1);
    EXPECT_EQ(row(0)->findChild<ToneLabel*>(QStringLiteral("rpId")), nullptr);
    // The single-party list is filtered from the already loaded credentials; no getCredentials
    // request is sent.
    EXPECT_EQ(bridge.countOf(Op::getCredentials), 0);
}

TEST_F(CredentialsViewTest, OverviewWithoutRelyingPartiesHasNoPickerAndNoList) {
    show(sample::ownKey());
    viewModel.setPin(QStringLiteral("246810"));
    view.loadButton()->click();
    drainPostedEvents();
    // An overview with no passkeys, 25 free places and no parties.
    bridge.completeLatest(Op::getCredentialOverview,
                          std::optional<CredentialOverviewResult>(FakeCoreBridge::overview(0, 25, {})));
    drainPostedEvents();
    // Answers every list request still pending, oldest first, so the test does not depend on how
    // many the view sent.
    while (bridge.pendingCountOf(Op::getAllCredentials) > 0)
        bridge.completeOldest(Op::getAllCredentials,
                              std::optional<CredentialsResult>(FakeCoreBridge::credentialList({})));
    drainPostedEvents();
    EXPECT_FALSE(view.isShowingPinGate());
    EXPECT_TRUE(view.rpPicker()->isHidden());
    // With nothing to list, neither the picker nor the credentials section is shown.
    EXPECT_FALSE(view.isShowingCredentialsSection());
}

TEST_F(CredentialsViewTest, RenameSheetOpensWithTheDisplayNameAndClosesWhenTheWorkIsDone) {
    open();
    // The second credential has a user name but no display name: the field opens empty.
    rowButton(1, "rename")->click();
    drainPostedEvents();
    RenameSheet* sheet = view.renameSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->isVisible());
    // The second sample credential has no display name, so the field starts empty.
    EXPECT_TRUE(sheet->name().isEmpty());
    sheet->cancelButton()->click();
    EXPECT_FALSE(sheet->isVisible());
    // Cancel also clears which credential is being renamed.
    EXPECT_FALSE(view.renamingCredential().has_value());

    rowButton(0, "rename")->click();
    drainPostedEvents();
    EXPECT_EQ(sheet->name(), QStringLiteral("Octo Cat"));
    // Selecting all first makes the typed text replace "Octo Cat".
    sheet->field()->selectAll();
    QTest::keyClicks(sheet->field(), QStringLiteral(" Octo "));
    QTest::keyClick(sheet->field(), Qt::Key_Return);  // the default button
    drainPostedEvents();
    ASSERT_EQ(bridge.countOf(Op::renameCredential), 1);
    const auto call = bridge.latestPending(Op::renameCredential);
    // The name reaches the bridge untrimmed, spaces included.
    EXPECT_EQ(call.newDisplayName, QStringLiteral(" Octo ")) << "passed exactly as typed";
    EXPECT_EQ(call.credentialIdHex, sample::credentials().at(0).credentialIdHex);
    EXPECT_TRUE(sheet->isVisible()) << "open while the rename runs";
    // While the rename runs, both sheet buttons are disabled, so it can be neither repeated nor
    // cancelled.
    EXPECT_FALSE(sheet->okButton()->isEnabled());
    EXPECT_FALSE(sheet->cancelButton()->isEnabled());

    // A successful rename starts reloads of the list and the overview; the sheet stays open until
    // both are answered.
    bridge.completeLatest(Op::renameCredential, std::optional<BridgeResult>(FakeCoreBridge::okResult()));
    drainPostedEvents();
    EXPECT_TRUE(sheet->isVisible()) << "the reloads after the rename still run";
    bridge.completeLatest(Op::getAllCredentials, std::optional<CredentialsResult>(
                                                     FakeCoreBridge::credentialList(sample::credentials())));
    drainPostedEvents();
    bridge.completeLatest(Op::getCredentialOverview, std::optional<CredentialOverviewResult>(
                                                         FakeCoreBridge::overview(3, 22, sample::parties())));
    drainPostedEvents();
    // Only once both reloads are answered does the sheet close and the renaming state clear.
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_FALSE(view.renamingCredential().has_value());
}

TEST_F(CredentialsViewTest, FailedRenameClosesTheSheetAndShowsTheMessage) {
    open();
    rowButton(0, "rename")->click();
    drainPostedEvents();
    // Confirming without editing is enough to send a rename.
    view.renameSheet()->okButton()->click();
    drainPostedEvents();
    // The bridge's own message "Refused" is not what the page shows: the status equals the
    // localized text for the NotAllowed code alone.
    bridge.completeLatest(Op::renameCredential,
                          std::optional<BridgeResult>(FakeCoreBridge::failure(QStringLiteral("NotAllowed"),
                                                                              QStringLiteral("Refused"))));
    drainPostedEvents();
    EXPECT_FALSE(view.renameSheet()->isVisible());
    EXPECT_EQ(view.contentStatusLabel()->text(),
              LocalizationManager::shared().localized(QStringLiteral("Native.Error.NotAllowed")));
    EXPECT_EQ(view.contentStatusLabel()->tone(), ViewStyle::Tone::Red);
}

TEST_F(CredentialsViewTest, ConfirmingADeletionClosesTheAlertAtOnce) {
    open();
    // Deletes the third row.
    rowButton(2, "delete")->click();
    drainPostedEvents();
    QMessageBox* alert = view.deleteAlert();
    ASSERT_NE(alert, nullptr);
    EXPECT_TRUE(alert->isVisible());
    ASSERT_TRUE(view.deletingCredential().has_value());
    auto* confirm = alert->findChild<QPushButton*>(QStringLiteral("confirmDelete"));
    ASSERT_NE(confirm, nullptr);
    // The confirm button is destructive and not the default, so Return in the alert cannot delete.
    EXPECT_EQ(alert->buttonRole(confirm), QMessageBox::DestructiveRole);
    EXPECT_NE(alert->defaultButton(), confirm) << "Return must not delete";

    // The alert closes at once, while the delete request is still pending at the bridge.
    confirm->click();
    drainPostedEvents();
    EXPECT_FALSE(view.deletingCredential().has_value());
    // The alert may be destroyed or merely hidden; either passes.
    EXPECT_TRUE(view.deleteAlert() == nullptr || !view.deleteAlert()->isVisible());
    ASSERT_EQ(bridge.countOf(Op::deleteCredential), 1);
    EXPECT_EQ(bridge.latestPending(Op::deleteCredential).credentialIdHex,
              sample::credentials().at(2).credentialIdHex);
    // The busy indicator in the counts row shows that the delete is running.
    EXPECT_FALSE(view.countsSpinner()->isHidden()) << "the work shows in the counts row";
}

TEST_F(CredentialsViewTest, CancellingADeletionDeletesNothing) {
    open();
    rowButton(0, "delete")->click();
    drainPostedEvents();
    // Cancelling sends no delete request and clears the pending deletion.
    view.deleteAlert()->findChild<QPushButton*>(QStringLiteral("cancelDelete"))->click();
    drainPostedEvents();
    EXPECT_FALSE(view.deletingCredential().has_value());
    EXPECT_EQ(bridge.countOf(Op::deleteCredential), 0);
}

TEST_F(CredentialsViewTest, LanguageSwitchRewordsTheScreenAndTheOpenConfirmation) {
    open();
    rowButton(0, "delete")->click();
    drainPostedEvents();
    // The title is captured in the first language before switching.
    const QString englishTitle = view.deleteAlert()->text();
    // Toggling switches between the two languages; the open alert, the row buttons, the picker and
    // the counts are all reworded in place.
    l10n().toggle();
    drainPostedEvents();
    EXPECT_NE(view.deleteAlert()->text(), englishTitle);
    EXPECT_EQ(view.deleteAlert()->text(), l10n().localized(QStringLiteral("Credentials.DeleteConfirmTitle")));
    EXPECT_EQ(view.deleteAlert()->findChild<QPushButton*>(QStringLiteral("confirmDelete"))->text(),
              l10n().localized(QStringLiteral("Common.Delete")));
    EXPECT_EQ(rowButton(0, "rename")->text(), l10n().localized(QStringLiteral("Credentials.Rename")));
    EXPECT_EQ(view.rpPicker()->itemText(0),
              l10n().localized(QStringLiteral("Credentials.AllRelyingParties")));
    EXPECT_EQ(view.existingLabel()->text(), l10n().localized(QStringLiteral("Credentials.Existing")).arg(3));
}

// The delete confirmation and the rename sheet say which passkey (its name and user name) and
// which site they are about, in both languages.
TEST_F(CredentialsViewTest, ConfirmationAndRenameSheetNameThePasskeyAndItsSite) {
    open();
    const struct {
        int row;
        QStringList passkey;
        QString site;
    } cases[] = {
        {0, {QStringLiteral("Octo Cat"), QStringLiteral("octo.cat")}, QStringLiteral("GitHub (github.com)")},
        {1, {QStringLiteral("alice@example.org")}, QStringLiteral("login.example.org")},
        {2, {sample::credentials().at(2).displayText()}, QStringLiteral("login.example.org")},
    };
    // Runs the cases twice, toggling the language after each pass, so both languages are checked.
    for (int language = 0; language < 2; ++language) {
        for (const auto& c : cases) {
            // The trace names the language and the row.
            SCOPED_TRACE(LocalizationManager::rawValue(l10n().current()).toStdString() + " row " +
                         std::to_string(c.row));
            rowButton(c.row, "delete")->click();
            drainPostedEvents();
            ASSERT_NE(view.deleteAlert(), nullptr);
            const QString message = view.deleteAlert()->informativeText();
            // Each part expected of the passkey name, its display name and user name or just one
            // of them, must appear in the message.
            for (const QString& name : c.passkey)
                EXPECT_TRUE(message.contains(name)) << message.toStdString();
            EXPECT_TRUE(message.contains(c.site)) << message.toStdString();
            EXPECT_TRUE(
                message.contains(l10n().localized(QStringLiteral("Credentials.DeleteConfirmMessage"))));
            view.deleteAlert()->findChild<QPushButton*>(QStringLiteral("cancelDelete"))->click();
            drainPostedEvents();

            rowButton(c.row, "rename")->click();
            drainPostedEvents();
            RenameSheet* sheet = view.renameSheet();
            ASSERT_NE(sheet, nullptr);
            // The sheet's subject is a list of lines, joined here so the same substring checks
            // apply.
            const QString subject = sheet->subject().join(QLatin1Char('\n'));
            for (const QString& name : c.passkey)
                EXPECT_TRUE(subject.contains(name)) << subject.toStdString();
            EXPECT_TRUE(subject.contains(c.site)) << subject.toStdString();
            sheet->cancelButton()->click();
            drainPostedEvents();
        }
        l10n().toggle();
        drainPostedEvents();
    }
}

// A site of an ordinary length ("Example Login (login.example.org)", or a name and domain of
// some fifty characters) is named whole in the delete confirmation and the rename sheet, in
// both languages; only a site too long for them is shortened, in the middle.
TEST_F(CredentialsViewTest, ASiteIsShortenedOnlyWhenItDoesNotFit) {
    // The long identifier is 111 characters: "accounts.", 90 letters and ".example.com".
    const QString longId = QStringLiteral("accounts.") + QString(90, u'a') + QStringLiteral(".example.com");
    const QList<RelyingParty> parties{
        RelyingParty{QStringLiteral("login.example.org"), QStringLiteral("Example Login"),
                     QStringLiteral("Example Login (login.example.org)")},
        RelyingParty{QStringLiteral("login.northwind-traders.example"), QStringLiteral("Northwind Traders"),
                     QStringLiteral("Northwind Traders (login.northwind-traders.example)")},
        RelyingParty{longId, std::nullopt, longId}};
    const QList<CredentialRow> rows{
        CredentialRow{QStringLiteral("a1f21ceeaab95adb242958711c60b9f0"), QStringLiteral("75"),
                      QStringLiteral("login.example.org"), QStringLiteral("alice"), QStringLiteral("Alice")},
        CredentialRow{QStringLiteral("b1a239d43f3a67a961804dbdd4f04c15"), QStringLiteral("76"),
                      QStringLiteral("login.northwind-traders.example"), QStringLiteral("alice"),
                      QStringLiteral("Alice")},
        CredentialRow{QStringLiteral("0fabf4db4fc9e28984e52b5d08b5f9df"), QStringLiteral("77"), longId,
                      QStringLiteral("alice"), QStringLiteral("Alice")}};
    open(parties, rows);

    for (int language = 0; language < 2; ++language) {
        for (int row = 0; row < 3; ++row) {
            // The first two sites fit whole; only the third, the long identifier, is shortened.
            const bool whole = row < 2;
            // The expected line is the localized site template filled with the party's display
            // text.
            const QString siteLine =
                l10n().localized(QStringLiteral("Credentials.SiteLine")).arg(parties[row].display);
            SCOPED_TRACE(siteLine.toStdString());
            rowButton(row, "delete")->click();
            drainPostedEvents();
            ASSERT_NE(view.deleteAlert(), nullptr);
            // The confirmation holds the whole site line only when it fits; for the long
            // identifier the shortened line no longer contains it.
            EXPECT_EQ(view.deleteAlert()->informativeText().contains(siteLine), whole)
                << view.deleteAlert()->informativeText().toStdString();
            view.deleteAlert()->findChild<QPushButton*>(QStringLiteral("cancelDelete"))->click();
            drainPostedEvents();

            rowButton(row, "rename")->click();
            drainPostedEvents();
            RenameSheet* sheet = view.renameSheet();
            ASSERT_NE(sheet, nullptr);
            auto* site = sheet->findChild<ToneLabel*>(QStringLiteral("renameSite"));
            ASSERT_NE(site, nullptr);
            // The label keeps the full line as its text even when it paints a shortened one;
            // isElided tells which, and the width is printed on failure.
            EXPECT_EQ(site->text(), siteLine);
            EXPECT_EQ(site->isElided(), !whole) << site->width();
            sheet->cancelButton()->click();
            drainPostedEvents();
        }
        l10n().toggle();
        drainPostedEvents();
    }
}

// Renaming to nothing removes the display name: the sheet says so while its field is empty.
TEST_F(CredentialsViewTest, RenameSheetSaysThatAnEmptyNameRemovesTheDisplayName) {
    open();
    // The second credential has no display name, so the hint shows from the start.
    rowButton(1, "rename")->click();  // no display name: the field opens empty
    drainPostedEvents();
    RenameSheet* sheet = view.renameSheet();
    ASSERT_NE(sheet, nullptr);
    ToneLabel* hint = sheet->emptyNameHint();
    ASSERT_NE(hint, nullptr);
    EXPECT_FALSE(hint->isHidden());
    EXPECT_EQ(hint->text(), l10n().localized(QStringLiteral("Credentials.EmptyNameRemovesDisplayName")));
    QTest::keyClicks(sheet->field(), QStringLiteral("Alice"));
    EXPECT_TRUE(hint->isHidden()) << "a name is given";
    sheet->field()->selectAll();
    // Selecting all and pressing Delete empties the field, which shows the hint again.
    QTest::keyClick(sheet->field(), Qt::Key_Delete);
    EXPECT_FALSE(hint->isHidden()) << "the field is empty again";
    sheet->cancelButton()->click();
    drainPostedEvents();

    // Opening the sheet for a passkey that has a display name hides the same hint, so it follows
    // each open, not the last edit.
    rowButton(0, "rename")->click();  // "Octo Cat"
    drainPostedEvents();
    EXPECT_TRUE(hint->isHidden());
}

// Names of about 110 characters (a user name, a display name or a relying party) give way on
// the page at the window's smallest size, in both languages: every row keeps its Rename and
// Delete buttons in view, and a shortened text shows whole in its tooltip.
TEST(CredentialsLongNames, RowButtonsStayInViewAtTheSmallestWindow) {
    // The long name is 110 characters: a 40-character prefix followed by 70 x's.
    const QString longName = QStringLiteral("alexandra.konstantinopoulou-wetherspoon.") + QString(70, u'x');
    const QString longSite = QStringLiteral("accounts.") + QString(90, u'a') + QStringLiteral(".example.com");
    const QString shortId = QStringLiteral("a1f21ceeaab95adb242958711c60b9f0");
    const struct {
        const char* what;
        CredentialRow row;
        // The object name of the row label expected to be shortened in this case.
        const char* longLabel;
    } cases[] = {
        {"display name",
         {shortId, QStringLiteral("75"), QStringLiteral("github.com"), QStringLiteral("octo"), longName},
         "displayText"},
        {"user name",
         {shortId, QStringLiteral("75"), QStringLiteral("github.com"), longName, std::nullopt},
         "userName"},
        {"user name beside a display name",
         {shortId, QStringLiteral("75"), QStringLiteral("github.com"), longName, QStringLiteral("Octo")},
         "userName"},
        {"relying party",
         {shortId, QStringLiteral("75"), longSite, QStringLiteral("octo"), std::nullopt},
         "rpId"},
        {"all three",
         {shortId, QStringLiteral("75"), longSite, longName, longName + QStringLiteral("!")},
         "displayText"},
    };
    for (const auto language : {LocalizationManager::Language::en, LocalizationManager::Language::zhHant}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + " / " + LocalizationManager::rawValue(language).toStdString());
            // A fresh harness for each case, so no state from the previous case remains.
            ContentHarness h;
            // Toggling only when the current language differs; with two languages one toggle
            // reaches the other.
            if (h.env.localization().current() != language) h.env.localization().toggle();
            h.view.resize(MainWindow::kMinimumWidth, MainWindow::kMinimumHeight);
            const DeviceRow own = sample::ownKey();
            h.list({own});
            h.unlock(own);
            // The party list has just the row's own relying party, with its identifier as display
            // text.
            h.openPasskeys({RelyingParty{c.row.rpId, std::nullopt, c.row.rpId}}, {c.row});
            DetailView* detail = h.view.detail();
            CredentialsView* page = detail->credentialsView();
            ASSERT_FALSE(page->isShowingPinGate());
            ASSERT_EQ(page->credentialRows().size(), 1);
            QWidget* row = page->credentialRows().first();
            auto* form = page->findChild<FormPage*>(QStringLiteral("loadedContent"));
            ASSERT_NE(form, nullptr);
            // The long names must not make the window grow past its minimum width.
            EXPECT_EQ(h.view.width(), MainWindow::kMinimumWidth) << "the window is not widened";
            QWidget* visible = form->viewport();
            // The scroll area's content is no wider than its viewport, so nothing lies to the
            // right of the visible part.
            EXPECT_LE(form->widget()->width(), visible->width()) << "nothing hidden to the right";
            for (const char* name : {"rename", "delete"}) {
                auto* button = row->findChild<QPushButton*>(QLatin1String(name));
                ASSERT_NE(button, nullptr);
                // The button's rectangle is mapped into viewport coordinates to check it lies
                // wholly inside the visible area.
                const QRect shown(button->mapTo(visible, QPoint(0, 0)), button->size());
                EXPECT_TRUE(visible->rect().contains(shown))
                    << name << " at " << shown.x() << "+" << shown.width() << " in " << visible->width();
                // A button narrower than its minimum size hint would be cut, even while inside the
                // viewport.
                EXPECT_GE(button->width(), button->minimumSizeHint().width()) << name << " squeezed";
            }
            // The picker keeps to the page too.
            const QRect picker(page->rpPicker()->mapTo(visible, QPoint(0, 0)), page->rpPicker()->size());
            // Only the right edge is checked for the picker.
            EXPECT_LE(picker.right(), visible->rect().right()) << "picker";

            auto* label = row->findChild<ToneLabel*>(QLatin1String(c.longLabel));
            ASSERT_NE(label, nullptr);
            EXPECT_TRUE(label->isElided());
            // The label's text is the whole name, over 100 characters, while only its painting is
            // shortened.
            EXPECT_GT(label->text().size(), 100) << "the label keeps the whole text";
            // A tooltip event at point 2,2 of the label is sent directly, which shows the tooltip
            // at once without waiting for a hover.
            QHelpEvent hover(QEvent::ToolTip, QPoint(2, 2), label->mapToGlobal(QPoint(2, 2)));
            QApplication::sendEvent(label, &hover);
            EXPECT_EQ(QToolTip::text().toStdString(), label->text().toStdString());
            // Hides the tooltip so the next case reads only its own.
            QToolTip::hideText();
        }
    }
}

}  // namespace
