// The journey's steps (UserJourneySteps.h), compiled once for both journeys.
#include "UserJourneySteps.h"

void UserJourneySteps::SetUp() {
    keys = makeKeys();
    ASSERT_TRUE(keys && keys->plugStartingKeys()) << "the keys could not be plugged in";
    bridge = std::make_unique<CoreBridge>(keys->libfido2Dir());

    // The update server and the about window's update state, pointed at it. The
    // installer lands in a Downloads folder of the test's own (the standard-paths test
    // mode leaves the user's Downloads folder where it is).
    ASSERT_TRUE(downloads.isValid());
    ASSERT_TRUE(TestPki::instance().ok) << "openssl could not make the test certificates";
    server = std::make_unique<LocalHttpsServer>();
    ASSERT_TRUE(server->listening());
    UpdateChecker::Settings settings = UpdateChecker::defaultSettings();
    settings.manifestUrl = QUrl(server->url(QStringLiteral("/latest/VeyraKeyManager/linux.json")));
    settings.ssl.addCaCertificate(TestPki::instance().ca);  // verification stays on
    settings.downloadsFolder = [folder = downloads.path()] { return folder; };
    checker = std::make_unique<UpdateChecker>(settings);
    updates = std::make_unique<UpdateViewModel>(checker.get(), Scheduler::system(),
                                                [this](const QString& path) { revealed.append(path); });
}

void UserJourneySteps::TearDown() {
    QObject::disconnect(focusReturn);
    app.reset();
    updates.reset();
    checker.reset();
    bridge.reset();
    keys.reset();
}

// Builds a one-line snapshot of what the window shows, for appending to assertion messages: the
// listed paths, the selection, the detail face and tab, whether the application counts as active,
// and three credentials flags.
std::string UserJourneySteps::screen() const {
    // Both arrays are indexed by the enum's integer value, so their order has to follow the
    // declaration order of Content and Tab; for example, a Content value of 2 prints "tabs".
    static const char* const faces[] = {"placeholder", "touch gate", "tabs", "key check"};
    static const char* const tabs[] = {"device info", "PIN", "credentials", "reset"};
    const CredentialsViewModel& credentials = detail()->credentialsViewModel();
    // The first arg() call fills %1 to %5 in one pass, and each later arg() call fills the lowest
    // remaining placeholder, so the three chained calls land in %6, %7 and %8 in that order.
    return QStringLiteral(
               "[listed: %1; selected: %2; face: %3; tab: %4; application active: %5; "
               "credentials busy: %6, PIN typed: %7 characters, overview loaded: %8]")
        .arg(pathsOf(list().devices()).join(QStringLiteral(", ")),
             list().selectedDeviceID().value_or(QStringLiteral("none")),
             QLatin1String(faces[int(detail()->content())]),
             QLatin1String(tabs[int(detail()->selectedTab())]),
             QGuiApplication::applicationState() == Qt::ApplicationActive ? QStringLiteral("yes")
                                                                          : QStringLiteral("no"))
        .arg(credentials.isBusy())
        .arg(credentials.pin().size())
        .arg(credentials.hasLoadedOverview())
        .toStdString();
}

// Finds the key's position in the view model's device list and clicks the sidebar row with the
// same index, which assumes the sidebar lists keys in the model's order. If the path appears
// twice, the last match is used.
void UserJourneySteps::clickSidebarRow(const QString& path) {
    QListWidget* rows = sidebarRows();
    int index = -1;
    for (int i = 0; i < list().devices().size(); ++i)
        if (list().devices().at(i).path == path) index = i;
    // An ASSERT in a void helper only returns from this helper, so callers have to check
    // HasFatalFailure themselves.
    ASSERT_GE(index, 0) << path.toStdString() << " is not listed";
    ASSERT_LT(index, rows->count());
    // Item views take mouse input on their viewport, so the click goes there at the centre of the
    // row's visual rectangle.
    QTest::mouseClick(rows->viewport(), Qt::LeftButton, {}, rows->visualItemRect(rows->item(index)).center());
    ASSERT_EQ(list().selectedDeviceID(), path) << "the click did not select the key";
}

// Clicks the segment whose index is the Tab's integer value, so the picker's segments must follow
// the enum's order.
void UserJourneySteps::chooseTab(Tab tab) {
    SegmentedControl* picker = detail()->tabPicker();
    QTest::mouseClick(picker, Qt::LeftButton, {}, picker->segmentRect(int(tab)).center());
    ASSERT_EQ(detail()->selectedTab(), tab) << "the tab picker did not switch";
}

// Moves the relying-party combo box one entry per key press and waits after each press. Each
// change starts a new load in the model, and the next press must not arrive while that load is
// running. The loop stops after ten presses.
void UserJourneySteps::chooseRelyingParty(const QString& rpId) {
    CredentialsView* view = detail()->credentialsView();
    CredentialsViewModel& model = detail()->credentialsViewModel();
    QComboBox* picker = view->rpPicker();
    // The picker is only used once earlier loads have finished, so a late result cannot overwrite
    // the selection made here.
    ASSERT_TRUE(credentialsSettle()) << screen();
    ASSERT_TRUE(picker->isVisible());
    picker->setFocus();
    for (int guard = 0; guard < 10 && picker->currentData().toString() != rpId; ++guard) {
        const int target = picker->findData(rpId);
        ASSERT_GE(target, 0) << rpId.toStdString() << " is not in the picker";
        // The direction comes from comparing indexes. For example, with the current index 0 and
        // the target 2, the loop presses Down twice and waits after each press.
        QTest::keyClick(picker, target > picker->currentIndex() ? Qt::Key_Down : Qt::Key_Up);
        const QString chosen = picker->currentData().toString();
        // The wait checks for the entry the press actually chose, not the final target, because
        // the intermediate entries load too.
        ASSERT_TRUE(waitUntil([&] {
            return model.selectedRpId() == chosen && !model.isBusy() && !model.isLoadingRks();
        })) << "the list of "
            << chosen.toStdString() << " never came";
    }
    ASSERT_EQ(model.selectedRpId(), rpId);
}

// Returns false if the credentials model is still busy or loading resident keys when waitUntil
// gives up.
bool UserJourneySteps::credentialsSettle() {
    const CredentialsViewModel& model = detail()->credentialsViewModel();
    return waitUntil([&] { return !model.isBusy() && !model.isLoadingRks(); });
}

// Clicks the row's "delete" button and then the alert's "confirmDelete" button. It does not wait
// for the deletion itself; callers poll the key or the rows afterwards.
void UserJourneySteps::confirmDeleteOfRow(int row) {
    ASSERT_TRUE(credentialsSettle()) << screen();
    CredentialsView* view = detail()->credentialsView();
    ASSERT_LT(row, view->credentialRows().size());
    view->credentialRows().at(row)->findChild<QPushButton*>(QStringLiteral("delete"))->click();
    ASSERT_NE(view->deleteAlert(), nullptr) << "no confirmation before deleting";
    view->deleteAlert()->findChild<QPushButton*>(QStringLiteral("confirmDelete"))->click();
}

// Expects the form's fields to be typed already. The spy is created before the click, so it counts
// every deviceStateChanged the submission causes.
void UserJourneySteps::submitPinForm() {
    PinManagementView* pin = detail()->pinView();
    ASSERT_TRUE(pin->submitButton()->isEnabled()) << pin->validationLabel()->text().toStdString();
    QSignalSpy keyStateChanged(detail(), &DetailView::deviceStateChanged);
    pin->submitButton()->click();
    ASSERT_TRUE(waitUntil([&] { return pin->successAlert() != nullptr; }))
        << "no success alert; status: " << pin->statusLabel()->text().toStdString() << " " << screen();
    // These checks run while the success alert is still open, so the fields must already be
    // cleared when the change succeeds, not when the alert is accepted.
    EXPECT_TRUE(pin->newField()->text().isEmpty()) << "the typed PIN stays in the form";
    EXPECT_TRUE(pin->confirmField()->text().isEmpty());
    pin->successAlert()->accept();
    // Requires exactly one device state change, plus the alert closed and both the PIN model and
    // the device list idle, before the next step may use the key.
    ASSERT_TRUE(waitUntil([&] {
        return keyStateChanged.count() == 1 && !detail()->pinViewModel().showSuccessAlert() &&
               !detail()->pinViewModel().isBusy() && !list().isBusy();
    })) << "the window never took in the new PIN "
        << screen();
}

// Needs SetUp's bridge and update view model. The window must end up listing the two starting keys
// with no key selected.
void UserJourneySteps::startTheApplication() {
    app =
        std::make_unique<VeyraKeyManagerApp>(localization(), env.theme(), bridge.get(), Scheduler::system());
    // Each call creates an AboutWindow that refers to *updates, which is why TearDown destroys app
    // before updates.
    app->setAboutFactory([this]() -> QWidget* { return new AboutWindow(localization(), *updates); });
    // The offscreen platform has no window manager: when a sheet or alert closes, no
    // window becomes active and the application counts as being in the background
    // (where the device list stops full listings). Hand the focus back to the main
    // window, as a desktop does.
    focusReturn = QObject::connect(qApp, &QGuiApplication::focusWindowChanged, app.get(),
                                   [main = QPointer<MainWindow>(app->mainWindow())](QWindow* focused) {
                                       if (!focused && main && main->isVisible()) main->activateWindow();
                                   });
    app->mainWindow()->resize(1100, 720);
    app->showMainWindow();
    // The sidebar fills asynchronously; the order checks below expect the Own key first and the
    // Other key second.
    ASSERT_TRUE(waitUntil([&] { return sidebarRows()->count() == 2; }))
        << "the sidebar never listed both keys";
    EXPECT_EQ(list().devices().at(0).path, keys->path(JourneyKeys::Own));
    EXPECT_EQ(list().devices().at(1).path, keys->path(JourneyKeys::Other));
    EXPECT_EQ(detail()->content(), Content::placeholder) << "a key is shown before any was chosen";
}

// Selecting the key must first show the touch gate. The simulated touch is then answered, and the
// tabs open on device info.
void UserJourneySteps::unlockAndReadTheKey() {
    clickSidebarRow(keys->path(JourneyKeys::Own));
    EXPECT_EQ(detail()->content(), Content::touchGate) << "the key opened without a touch";
    ASSERT_TRUE(keys->touchWhenAsked(JourneyKeys::Own)) << "the core never asked for a touch";
    ASSERT_TRUE(waitUntil([&] { return detail()->content() == Content::tabs; }))
        << "the tabs never opened; gate says: " << detail()->touchGate()->errorLabel()->text().toStdString();
    EXPECT_EQ(detail()->selectedTab(), Tab::deviceInfo);
    DeviceInfoView* info = detail()->deviceInfoView();
    // People read the node; the path the core lists carries the attachment after '@'.
    EXPECT_EQ(info->findChild<ToneLabel*>(QStringLiteral("pathValue"))->text(),
              keys->path(JourneyKeys::Own).section(QLatin1Char('@'), 0, 0));
    EXPECT_EQ(info->findChild<ToneLabel*>(QStringLiteral("manufacturerValue"))->text(),
              QStringLiteral("Corvalith Labs"));
    EXPECT_EQ(info->hasPinText(), text("Common.No"));
}

// A key without a PIN hides the current-PIN field, so only the new PIN and its confirmation are
// typed.
void UserJourneySteps::setAFirstPin() {
    chooseTab(Tab::pin);
    PinManagementView* pin = detail()->pinView();
    EXPECT_TRUE(pin->currentField()->isHidden()) << "a fresh key asks for a current PIN";
    typeInto(pin->newField(), kFirstPin);
    typeInto(pin->confirmField(), kFirstPin);
    submitPinForm();
    // Checks the PIN on the simulated key itself, not only what the window reports.
    ASSERT_TRUE(keys->pinIs(JourneyKeys::Own, kFirstPin)) << "the key holds no such PIN";
    // The refreshed key now has a PIN: the form asks for the current one.
    ASSERT_TRUE(waitUntil([&] { return pin->currentField()->isVisible(); }))
        << "the form still offers to set a first PIN";
}

// Relies on setAFirstPin leaving the PIN tab open with kFirstPin set on the key.
void UserJourneySteps::changeThePin() {
    PinManagementView* pin = detail()->pinView();
    typeInto(pin->currentField(), kFirstPin);
    typeInto(pin->newField(), kChangedPin);
    typeInto(pin->confirmField(), kChangedPin);
    submitPinForm();
    EXPECT_TRUE(keys->pinIs(JourneyKeys::Own, kChangedPin)) << "the PIN did not change";
    EXPECT_TRUE(pin->currentField()->text().isEmpty());
}

void UserJourneySteps::seeTheRetriesAfterAWrongPin() {
    chooseTab(Tab::credentials);
    CredentialsView* view = detail()->credentialsView();
    ASSERT_TRUE(view->isShowingPinGate());
    typeInto(view->pinField(), kWrongPin);
    QTest::keyClick(view->pinField()->lineEdit(), Qt::Key_Return);
    // The expected line is the translated text filled with maxRetries minus one; for example, a
    // maximum of 8 makes it show 7.
    const QString retries = text("Pin.RetriesRemaining").arg(keys->maxRetries() - 1);
    ASSERT_TRUE(waitUntil([&] {
        return view->gateStatusLabel()->isVisible() && view->gateStatusLabel()->text().contains(retries);
    })) << "shown: \""
        << view->gateStatusLabel()->text().toStdString() << "\", expected the line \""
        << retries.toStdString() << "\" " << screen();
    EXPECT_EQ(keys->retries(JourneyKeys::Own), keys->maxRetries() - 1);
    EXPECT_TRUE(view->isShowingPinGate()) << "a wrong PIN opened the credentials";
    // Waits for the credentials model to be idle so the next step starts from a settled gate.
    ASSERT_TRUE(credentialsSettle()) << screen();
}

// Follows the wrong-PIN step: the credentials tab is showing its PIN gate.
void UserJourneySteps::loadCredentialsAndFilterByRelyingParty() {
    CredentialsView* view = detail()->credentialsView();
    // The wrong PIN may still be in the field, so it is selected first and the typing replaces it.
    view->pinField()->lineEdit()->selectAll();
    typeInto(view->pinField(), kChangedPin);
    QTest::keyClick(view->pinField()->lineEdit(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return view->credentialRows().size() == 2; }))
        << "the credentials never showed; status: " << view->gateStatusLabel()->text().toStdString();
    EXPECT_TRUE(view->pinField()->text().isEmpty()) << "the PIN stays in the field";
    // With all relying parties shown, the git party's row must come before the mail party's row.
    EXPECT_EQ(labelTexts(view->credentialRows(), "rpId"), (QStringList{kGitRp, kMailRp}));

    chooseRelyingParty(kMailRp);
    EXPECT_EQ(labelTexts(view->credentialRows(), "displayText"), QStringList{QStringLiteral("ann")});
    chooseRelyingParty(kGitRp);
    EXPECT_EQ(labelTexts(view->credentialRows(), "displayText"), QStringList{QStringLiteral("Octo")});
    // Returning to all relying parties must show both rows again, git first.
    chooseRelyingParty(CredentialsViewModel::kAllRelyingParties);
    EXPECT_EQ(labelTexts(view->credentialRows(), "displayText"),
              (QStringList{QStringLiteral("Octo"), QStringLiteral("ann")}));
}

// Row 0 is the git credential, shown as "Octo", as left by the filtering step.
void UserJourneySteps::renameACredential() {
    CredentialsView* view = detail()->credentialsView();
    ASSERT_TRUE(credentialsSettle()) << screen();
    ASSERT_EQ(view->credentialRows().size(), 2);
    view->credentialRows().at(0)->findChild<QPushButton*>(QStringLiteral("rename"))->click();
    RenameSheet* sheet = view->renameSheet();
    ASSERT_TRUE(sheet && sheet->isVisible()) << "no rename sheet";
    EXPECT_EQ(sheet->field()->text(), QStringLiteral("Octo"));
    // Selecting the old name first makes the typed keys replace it instead of appending to it.
    sheet->field()->selectAll();
    QTest::keyClicks(sheet->field(), QStringLiteral("Work account"));
    sheet->okButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !sheet->isVisible(); })) << "the sheet stayed open";
    // The byte length is taken with sizeof, which gives the full ID length only because credGit is
    // an array.
    EXPECT_EQ(keys->displayName(JourneyKeys::Own, credGit, sizeof credGit), QStringLiteral("Work account"));
    // The rows update after the rename finishes, so the row text is polled rather than read once.
    ASSERT_TRUE(waitUntil([&] {
        return labelTexts(view->credentialRows(), "displayText") ==
               QStringList{QStringLiteral("Work account"), QStringLiteral("ann")};
    })) << "rows show: "
        << labelTexts(view->credentialRows(), "displayText").join(", ").toStdString();
}

// Deletes row 1 (the mail credential) first, then the remaining row 0, ending at the empty state.
void UserJourneySteps::deleteDownToTheLastCredential() {
    CredentialsView* view = detail()->credentialsView();
    confirmDeleteOfRow(1);
    ASSERT_TRUE(waitUntil([&] { return view->credentialRows().size() == 1; }));
    EXPECT_EQ(keys->credentialCount(JourneyKeys::Own), 1);

    confirmDeleteOfRow(0);
    // Waits for the key to drop its last credential before checking that the rows are gone.
    ASSERT_TRUE(waitUntil([&] { return keys->credentialCount(JourneyKeys::Own) == 0; }))
        << "the key still holds the credential";
    ASSERT_TRUE(waitUntil([&] { return view->credentialRows().isEmpty(); }));
    // The empty state is a label named "noRelyingParties". When it shows, the relying-party picker
    // is hidden.
    auto* empty = view->findChild<ToneLabel*>(QStringLiteral("noRelyingParties"));
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(empty->isVisible()) << "no empty state; shown: \""
                                    << view->contentStatusLabel()->text().toStdString() << "\" " << screen();
    EXPECT_EQ(empty->text(), text("Credentials.NoRelyingParties"));
    EXPECT_FALSE(view->rpPicker()->isVisible());
}

// Starts the guided reset and unplugs the key. The detail view must keep showing the tabs while
// the reset waits for the key to return.
void UserJourneySteps::beginTheGuidedResetAndUnplug() {
    chooseTab(Tab::reset);
    ResetView* reset = detail()->resetView();
    ResetViewModel& model = detail()->resetViewModel();
    reset->proceedButton()->click();
    ASSERT_EQ(model.step(), ResetViewModel::Step::guided);
    // During the guided reset the sidebar selection is not locked yet, and continuing stays
    // disabled until the key is plugged back in.
    EXPECT_FALSE(list().isSelectionLocked()) << "the sidebar answers clicks while the key is away";
    EXPECT_FALSE(reset->continueButton()->isEnabled()) << "continue before the key was replugged";

    ASSERT_TRUE(keys->unplug(JourneyKeys::Own));
    ASSERT_TRUE(waitUntil([&] {
        return model.guidedPhase() == ResetViewModel::GuidedPhase::waitingForReplug;
    })) << "the unplug was not noticed";
    EXPECT_EQ(detail()->content(), Content::tabs) << "the unplugged key left the screen";
}

// The ASSERT in the inner step only returns from that step, so HasFatalFailure stops this one too.
void UserJourneySteps::startTheResetAfterAReplug() {
    beginTheGuidedResetAndUnplug();
    ASSERT_FALSE(HasFatalFailure());
    ResetView* reset = detail()->resetView();
    ASSERT_TRUE(keys->replug(JourneyKeys::Own));
    ASSERT_TRUE(waitUntil([&] { return reset->continueButton()->isEnabled(); }))
        << "the replug was not noticed; listed: " << pathsOf(list().devices()).join(", ").toStdString();
    // After the replug, the listing must select the key under reset again under the same path.
    EXPECT_EQ(list().selectedDeviceID(), keys->path(JourneyKeys::Own)) << "the key under reset is selected";

    reset->continueButton()->click();
    EXPECT_EQ(reset->currentFace(), reset->workingFace());
}

// The reset asks for two touches in turn. A 30 000 ms limit is passed to the wait for the result
// step.
void UserJourneySteps::touchTheResetThrough() {
    ResetViewModel& model = detail()->resetViewModel();
    ASSERT_TRUE(keys->touchWhenAsked(JourneyKeys::Own)) << "no first touch asked for";
    ASSERT_TRUE(keys->touchWhenAsked(JourneyKeys::Own)) << "no second touch asked for";
    ASSERT_TRUE(waitUntil([&] { return model.step() == ResetViewModel::Step::result; }, 30000));
    ASSERT_TRUE(model.isSuccess()) << model.resultMessage().value_or(QString()).toStdString();
    EXPECT_FALSE(keys->hasPin(JourneyKeys::Own));
}

// Chains the reset steps and checks HasFatalFailure after each, because a failed ASSERT inside a
// called step does not stop its caller.
void UserJourneySteps::runTheGuidedReset() {
    startTheResetAfterAReplug();
    ASSERT_FALSE(HasFatalFailure());
    touchTheResetThrough();
    ASSERT_FALSE(HasFatalFailure());
    ResetView* reset = detail()->resetView();
    EXPECT_EQ(reset->currentFace(), reset->resultFace());
    EXPECT_EQ(keys->credentialCount(JourneyKeys::Own), 0);

    // The result button returns to the key on the device info tab; reading the key again needs the
    // selection to be unlocked.
    reset->resultButton()->click();
    EXPECT_EQ(list().selectedDeviceID(), keys->path(JourneyKeys::Own));
    EXPECT_EQ(detail()->selectedTab(), Tab::deviceInfo);
    ASSERT_TRUE(waitUntil([&] { return !list().isSelectionLocked(); }));
    // From the reset's answer on, the pages say what the reset left, or that the key is being
    // read: never the PIN it had.
    QStringList shown;
    // On every poll the predicate records a failure if the touch gate shows. It also saves each
    // "has PIN" text seen while the tabs are up, so any text shown only briefly is still checked
    // afterwards.
    ASSERT_TRUE(waitUntil([&] {
        const Content face = detail()->content();
        EXPECT_NE(face, Content::touchGate) << "a new touch was asked for after the reset";
        if (face == Content::tabs) shown.append(detail()->deviceInfoView()->hasPinText());
        return face == Content::tabs && detail()->deviceInfoView()->hasPinText() == text("Common.No");
    })) << "the key's pages never came "
        << screen();
    EXPECT_FALSE(shown.contains(text("Common.Yes"))) << "the pages said the reset key has a PIN";
}

void UserJourneySteps::refuseAKestuKey() {
    // This one answers the silent probe only with a touch, so the listing cannot tell
    // and shows it; the touch verification then finds the marker.
    ASSERT_TRUE(keys->plugKestuKey());

    // The refresh makes the listing pick up the newly plugged key, which brings the sidebar to
    // three rows.
    content()->sidebar()->refreshButton()->click();
    ASSERT_TRUE(waitUntil([&] { return sidebarRows()->count() == 3; })) << "the plugged-in key never showed";

    // The refusal is shown in the gate until the refreshed list has dropped the key:
    // note what the gate shows whenever the error changes.
    TouchGateView* gate = detail()->touchGate();
    QStringList shownErrors;
    // The stack QObject is the connection's context: it is destroyed when the function returns,
    // which disconnects the lambda that captures locals by reference.
    QObject watcher;
    QObject::connect(&content()->unlock(), &DeviceUnlockViewModel::lastErrorChanged, &watcher, [&] {
        if (gate->isVisible() && gate->errorLabel()->isVisible())
            shownErrors.append(gate->errorLabel()->text());
    });
    clickSidebarRow(keys->path(JourneyKeys::Kestu));
    ASSERT_TRUE(waitUntil([&] { return detail()->content() == Content::touchGate; }));
    ASSERT_TRUE(keys->touchWhenAsked(JourneyKeys::Kestu)) << "the core never asked for the probe's touch";
    ASSERT_TRUE(waitUntil([&] { return !content()->unlock().isVerifying(); }));
    // Exactly one error must have been visible in the gate, and it must be the refusal message.
    EXPECT_EQ(shownErrors, QStringList{text("Kestu.Blocked.Message")});
    EXPECT_EQ(content()->unlock().lastError(), text("Kestu.Blocked.Message"));
    EXPECT_FALSE(content()->unlock().unlockedPaths().contains(keys->path(JourneyKeys::Kestu)));

    // The refused key must leave the listing, the selection must be cleared, and no tabs may show.
    ASSERT_TRUE(waitUntil([&] { return sidebarRows()->count() == 2; })) << "the refused key stays listed";
    EXPECT_FALSE(list().selectedDeviceID().has_value());
    EXPECT_NE(detail()->content(), Content::tabs);
}

void UserJourneySteps::downloadTheUpdateFromTheAboutWindow() {
    // 256 * 1024 + 3 is 262 147 bytes. With 64 KiB chunks the server sends four full chunks and
    // then a 3-byte chunk, 5 ms apart.
    const QByteArray installer = TestBytes::pattern(256 * 1024 + 3);
    const QString fileName = QStringLiteral("VeyraKeyManager-2.0.0.AppImage");
    const QString installerPath = QStringLiteral("/releases/") + fileName;
    // The manifest is built by string concatenation: version 2.0.0, the installer's URL on the
    // local server, its SHA-256 in hex and its byte size.
    server->route(QStringLiteral("/latest/VeyraKeyManager/linux.json"),
                  Route{200, "{\"version\": \"2.0.0\", \"url\": \"" + server->url(installerPath).toUtf8() +
                                 "\", \"sha256\": \"" + sha256Hex(installer).toLatin1() +
                                 "\", \"size\": " + QByteArray::number(installer.size()) + "}"});
    Route download{200, installer};
    download.chunkBytes = 64 * 1024;
    download.chunkDelayMs = 5;
    server->route(installerPath, download);

    app->mainWindow()->aboutButton()->click();
    QWidget* about = app->aboutWindow();
    ASSERT_NE(about, nullptr) << "the about window did not open";
    ASSERT_TRUE(waitUntil([&] { return about->isVisible(); }));

    auto* check = about->findChild<QPushButton*>(QStringLiteral("updateCheckButton"));
    ASSERT_NE(check, nullptr);
    ASSERT_TRUE(check->isVisible());
    check->click();
    auto* status = about->findChild<ToneLabel*>(QStringLiteral("updateStatusLabel"));
    ASSERT_NE(status, nullptr);
    const QString offer = text("Update.NewVersion") + QStringLiteral(" v2.0.0");
    ASSERT_TRUE(waitUntil([&] { return status->isVisible() && status->text() == offer; }))
        << "the offer never showed; status: " << status->text().toStdString();

    auto* downloadButton = about->findChild<QPushButton*>(QStringLiteral("updateDownloadButton"));
    ASSERT_NE(downloadButton, nullptr);
    ASSERT_TRUE(downloadButton->isVisible());
    downloadButton->click();
    // Waiting for either end state lets a failed download be reported at once, with the translated
    // text of its error key.
    ASSERT_TRUE(waitUntil([&] {
        return updates->state() == UpdateViewModel::State::downloaded ||
               updates->state() == UpdateViewModel::State::downloadFailed;
    })) << "the download never ended";
    ASSERT_EQ(updates->state(), UpdateViewModel::State::downloaded)
        << "failed: " << text(updates->errorKey().toLatin1().constData()).toStdString();

    // The installer must be saved in the test's own Downloads folder under the file name taken
    // from the installer URL, with the same SHA-256 as the bytes served.
    const QString savedInstaller = QDir(downloads.path()).filePath(fileName);
    QFile saved(savedInstaller);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly)) << "nothing saved at " << savedInstaller.toStdString();
    EXPECT_EQ(sha256Hex(saved.readAll()), sha256Hex(installer)) << "the saved file is not the one offered";
    // Listing hidden entries too means any leftover file next to the installer fails the check.
    EXPECT_EQ(QDir(downloads.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{fileName});

    // The finished state offers to show the file, and showing it names the saved file.
    QPushButton* showFile = nullptr;
    // The button is found by its visible translated text; if several match, the last one is used.
    for (auto* button : about->findChildren<QPushButton*>())
        if (button->isVisible() && button->text() == text("Update.ShowFile")) showFile = button;
    ASSERT_NE(showFile, nullptr) << "no button to show the downloaded file";
    showFile->click();
    ASSERT_EQ(revealed.size(), 1);
    // Both paths are canonicalised before comparing, so different spellings of the same existing
    // file still match.
    EXPECT_EQ(QFileInfo(revealed.first()).canonicalFilePath(), QFileInfo(savedInstaller).canonicalFilePath());
}

// Runs the steps in order, printing a marker before and after each one. The steps share state (the
// PIN, the credentials, the selection), so a fatal failure ends the journey at the step where it
// happened.
void UserJourneySteps::runTheWholeJourney() {
    const Step steps[] = {
        {"start the application and see both keys in the sidebar", &UserJourneySteps::startTheApplication},
        {"select the fresh key, touch it and read its information", &UserJourneySteps::unlockAndReadTheKey},
        {"set a first PIN on the fresh key in the PIN tab", &UserJourneySteps::setAFirstPin},
        {"change the PIN", &UserJourneySteps::changeThePin},
        {"enter a wrong PIN for the credentials and see the retries left",
         &UserJourneySteps::seeTheRetriesAfterAWrongPin},
        {"open the credentials with the right PIN and filter by relying party",
         &UserJourneySteps::loadCredentialsAndFilterByRelyingParty},
        {"rename a credential", &UserJourneySteps::renameACredential},
        {"delete the credentials down to the last one", &UserJourneySteps::deleteDownToTheLastCredential},
        {"run the guided reset with unplug, replug and two touches", &UserJourneySteps::runTheGuidedReset},
        {"plug in a Kestu key and see it refused", &UserJourneySteps::refuseAKestuKey},
        {"check for an update in the about window and download it",
         &UserJourneySteps::downloadTheUpdateFromTheAboutWindow},
    };
    QElapsedTimer clock;
    for (size_t i = 0; i < std::size(steps); ++i) {
        const std::string name = "step " + std::to_string(i + 1) + " of " + std::to_string(std::size(steps)) +
                                 " (" + steps[i].title + ")";
        std::cout << "[ STEP     ] " << name << std::endl;
        clock.start();
        // The trace lives in the loop body, so each step's name is attached only to failures
        // raised during that step.
        SCOPED_TRACE(name);
        (this->*steps[i].run)();
        // FAIL() returns from this method, so later steps never run and no DONE line is printed
        // for the broken step.
        if (HasFatalFailure()) FAIL() << "the journey broke at " << name;
        std::cout << "[     DONE ] " << clock.elapsed() << " ms" << std::endl;
    }
}
