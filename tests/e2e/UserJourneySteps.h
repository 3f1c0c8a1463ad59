#pragma once

// One person's way through the whole application, from the first start to a downloaded
// update: the real application object with its main and about windows, the real view
// models, CoreBridge and core over keys that a JourneyKeys implementation provides, and the
// real update checker against an HTTPS server on 127.0.0.1. Touches, unplugging and
// replugging go through JourneyKeys; everything else through the widgets.
//
// The steps run in order and build on each other. The first step that fails ends the
// journey; every failure carries the step's number and title in its trace, the log shows
// a "[ STEP     ]" line as each step starts, and a last failure says where it broke.

#include "App/AboutWindow.h"
#include "App/MainWindow.h"
#include "App/VeyraKeyManagerApp.h"
#include "LocalHttpsServer.h"
#include "Services/CoreBridge.h"
#include "TestBytes.h"
#include "Updates/UpdateChecker.h"
#include "Updates/UpdateViewModel.h"
#include "ViewModels/CredentialsViewModel.h"
#include "ViewModels/DeviceListViewModel.h"
#include "ViewModels/DeviceUnlockViewModel.h"
#include "ViewModels/PinManagementViewModel.h"
#include "ViewModels/ResetViewModel.h"
#include "ViewTestSupport.h"
#include "Views/ContentView.h"
#include "Views/CredentialsView.h"
#include "Views/DetailView.h"
#include "Views/DeviceInfoView.h"
#include "Views/PinManagementView.h"
#include "Views/RenameSheet.h"
#include "Views/ResetView.h"
#include "Views/RevealablePinField.h"
#include "Views/SegmentedControl.h"
#include "Views/SidebarView.h"
#include "Views/TouchGateView.h"
#include "Widgets/ToneLabel.h"

#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QWindow>

#include <gtest/gtest.h>

#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The keys of the journey as a person handles them -- plugged in, touched, pulled out and put
// back -- and what the test reads back from them to see that the application did what it
// showed. One implementation drives the simulated libfido2, one virtual keys under Debian's.
class JourneyKeys {
public:
    enum Key { Own, Other, Kestu };

    virtual ~JourneyKeys() = default;

    // The folder of the libfido2 the application's core loads.
    virtual QString libfido2Dir() const = 0;
    // Plugs in, in this order, the maker's own key "VeyraKey Bio" by "Corvalith Labs"
    // (0x1209:0x4721) without a PIN, holding the passkeys "octo" ("Octo") at github.com
    // ("GitHub", credential journey::credGit, user 0x0A) and "ann" at mail.example
    // (journey::credMail, user 0x0B); and another maker's key "Security Key NFC" by
    // "Acme Tokens" (0x1050:0x0407) with a PIN.
    virtual bool plugStartingKeys() = 0;
    // Plugs in "VeyraKey Kestu" by "Corvalith Labs", holding the Kestu marker and answering
    // the silent probe only after a touch.
    virtual bool plugKestuKey() = 0;
    // The key's device path as the application lists it now.
    virtual QString path(Key key) const = 0;
    // Presses the key once the core waits for a touch on it.
    virtual bool touchWhenAsked(Key key) = 0;
    virtual bool unplug(Key key) = 0;
    // Plugs the unplugged key in again; it may come back under a new path.
    virtual bool replug(Key key) = 0;

    virtual bool pinIs(Key key, const QString& pin) const = 0;
    virtual bool hasPin(Key key) const = 0;
    virtual int retries(Key key) const = 0;
    virtual int maxRetries() const = 0;
    virtual int credentialCount(Key key) const = 0;
    // The display name of the credential with this id; nothing when the key has no such one
    // or it has no display name.
    virtual std::optional<QString> displayName(Key key, const unsigned char* credentialId,
                                               size_t size) const = 0;
};

namespace journey {

inline const unsigned char credGit[] = {0xC1, 0x01, 0x02};
inline const unsigned char credMail[] = {0xC2, 0x03};
inline const unsigned char userA[] = {0x0A};
inline const unsigned char userB[] = {0x0B};

// What a key of the other product line holds: a credential for the marker relying party
// whose user id has 32 bytes.
inline const char* const kKestuMarkerRp = "kestu-marker.corvalith.com";
inline const unsigned char kestuCredential[] = {0x4B, 0x01};

inline void typeInto(RevealablePinField* field, const QString& text) {
    field->lineEdit()->setFocus();
    QTest::keyClicks(field->lineEdit(), text);
}

}  // namespace journey

namespace {

using Content = DetailView::Content;
using Tab = DetailView::Tab;

// Fake PINs.
const QString kFirstPin = QStringLiteral("135790");
const QString kChangedPin = QStringLiteral("246810");
const QString kWrongPin = QStringLiteral("13579246");

using journey::credGit;
using journey::typeInto;

const QString kGitRp = QStringLiteral("github.com");
const QString kMailRp = QStringLiteral("mail.example");

using TestBytes::sha256Hex;

QStringList labelTexts(const QList<QWidget*>& rows, const char* objectName) {
    QStringList texts;
    for (QWidget* row : rows)
        if (auto* label = row->findChild<ToneLabel*>(QLatin1String(objectName))) texts.append(label->text());
    return texts;
}

// The journey's steps over whichever keys a test file gives it (makeKeys).
class UserJourneySteps : public ::testing::Test {
protected:
    virtual std::unique_ptr<JourneyKeys> makeKeys() = 0;

    void SetUp() override {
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

    void TearDown() override {
        QObject::disconnect(focusReturn);
        app.reset();
        updates.reset();
        checker.reset();
        bridge.reset();
        keys.reset();
    }

    ContentView* content() const { return app->mainWindow()->content(); }
    DetailView* detail() const { return content()->detail(); }
    DeviceListViewModel& list() const { return content()->deviceList(); }
    QListWidget* sidebarRows() const { return content()->sidebar()->list(); }
    // The application words everything through the shared manager, in whichever language
    // it holds.
    LocalizationManager& localization() { return LocalizationManager::shared(); }
    QString text(const char* key) { return localization().localized(QLatin1String(key)); }

    // What the window shows, for failure messages (never a PIN).
    std::string screen() const {
        static const char* const faces[] = {"placeholder", "touch gate", "tabs"};
        static const char* const tabs[] = {"device info", "PIN", "credentials", "reset"};
        const CredentialsViewModel& credentials = detail()->credentialsViewModel();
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

    void clickSidebarRow(const QString& path) {
        QListWidget* rows = sidebarRows();
        int index = -1;
        for (int i = 0; i < list().devices().size(); ++i)
            if (list().devices().at(i).path == path) index = i;
        ASSERT_GE(index, 0) << path.toStdString() << " is not listed";
        ASSERT_LT(index, rows->count());
        QTest::mouseClick(rows->viewport(), Qt::LeftButton, {},
                          rows->visualItemRect(rows->item(index)).center());
        ASSERT_EQ(list().selectedDeviceID(), path) << "the click did not select the key";
    }

    void chooseTab(Tab tab) {
        SegmentedControl* picker = detail()->tabPicker();
        QTest::mouseClick(picker, Qt::LeftButton, {}, picker->segmentRect(int(tab)).center());
        ASSERT_EQ(detail()->selectedTab(), tab) << "the tab picker did not switch";
    }

    // Moves the relying-party picker with the arrow keys to the entry of rpId and waits
    // until its credentials are shown.
    void chooseRelyingParty(const QString& rpId) {
        CredentialsView* view = detail()->credentialsView();
        CredentialsViewModel& model = detail()->credentialsViewModel();
        QComboBox* picker = view->rpPicker();
        ASSERT_TRUE(credentialsSettle()) << screen();
        ASSERT_TRUE(picker->isVisible());
        picker->setFocus();
        for (int guard = 0; guard < 10 && picker->currentData().toString() != rpId; ++guard) {
            const int target = picker->findData(rpId);
            ASSERT_GE(target, 0) << rpId.toStdString() << " is not in the picker";
            QTest::keyClick(picker, target > picker->currentIndex() ? Qt::Key_Down : Qt::Key_Up);
            const QString chosen = picker->currentData().toString();
            ASSERT_TRUE(waitUntil([&] {
                return model.selectedRpId() == chosen && !model.isBusy() && !model.isLoadingRks();
            })) << "the list of "
                << chosen.toStdString() << " never came";
        }
        ASSERT_EQ(model.selectedRpId(), rpId);
    }

    // The credentials tab takes the next action only once it has finished the last one.
    bool credentialsSettle() {
        const CredentialsViewModel& model = detail()->credentialsViewModel();
        return waitUntil([&] { return !model.isBusy() && !model.isLoadingRks(); });
    }

    void confirmDeleteOfRow(int row) {
        ASSERT_TRUE(credentialsSettle()) << screen();
        CredentialsView* view = detail()->credentialsView();
        ASSERT_LT(row, view->credentialRows().size());
        view->credentialRows().at(row)->findChild<QPushButton*>(QStringLiteral("delete"))->click();
        ASSERT_NE(view->deleteAlert(), nullptr) << "no confirmation before deleting";
        view->deleteAlert()->findChild<QPushButton*>(QStringLiteral("confirmDelete"))->click();
    }

    // Submits the PIN tab's form, closes the success alert and waits until the window has
    // taken in the key's new state (the credentials tab starts over, the list is
    // refreshed), which happens only once the retries left have been read again.
    void submitPinForm() {
        PinManagementView* pin = detail()->pinView();
        ASSERT_TRUE(pin->submitButton()->isEnabled()) << pin->validationLabel()->text().toStdString();
        QSignalSpy keyStateChanged(detail(), &DetailView::deviceStateChanged);
        pin->submitButton()->click();
        ASSERT_TRUE(waitUntil([&] { return pin->successAlert() != nullptr; }))
            << "no success alert; status: " << pin->statusLabel()->text().toStdString() << " " << screen();
        EXPECT_TRUE(pin->newField()->text().isEmpty()) << "the typed PIN stays in the form";
        EXPECT_TRUE(pin->confirmField()->text().isEmpty());
        pin->successAlert()->accept();
        ASSERT_TRUE(waitUntil([&] {
            return keyStateChanged.count() == 1 && !detail()->pinViewModel().showSuccessAlert() &&
                   !detail()->pinViewModel().isBusy() && !list().isBusy();
        })) << "the window never took in the new PIN "
            << screen();
    }

public:
    // --- the steps -------------------------------------------------------------------

    void startTheApplication() {
        app = std::make_unique<VeyraKeyManagerApp>(localization(), env.theme(), bridge.get(),
                                                   Scheduler::system());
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
        ASSERT_TRUE(waitUntil([&] { return sidebarRows()->count() == 2; }))
            << "the sidebar never listed both keys";
        EXPECT_EQ(list().devices().at(0).path, keys->path(JourneyKeys::Own));
        EXPECT_EQ(list().devices().at(1).path, keys->path(JourneyKeys::Other));
        EXPECT_EQ(detail()->content(), Content::placeholder) << "a key is shown before any was chosen";
    }

    void unlockAndReadTheKey() {
        clickSidebarRow(keys->path(JourneyKeys::Own));
        EXPECT_EQ(detail()->content(), Content::touchGate) << "the key opened without a touch";
        ASSERT_TRUE(keys->touchWhenAsked(JourneyKeys::Own)) << "the core never asked for a touch";
        ASSERT_TRUE(waitUntil([&] { return detail()->content() == Content::tabs; }))
            << "the tabs never opened; gate says: "
            << detail()->touchGate()->errorLabel()->text().toStdString();
        EXPECT_EQ(detail()->selectedTab(), Tab::deviceInfo);
        DeviceInfoView* info = detail()->deviceInfoView();
        // People read the node; the path the core lists carries the attachment after '@'.
        EXPECT_EQ(info->findChild<ToneLabel*>(QStringLiteral("pathValue"))->text(),
                  keys->path(JourneyKeys::Own).section(QLatin1Char('@'), 0, 0));
        EXPECT_EQ(info->findChild<ToneLabel*>(QStringLiteral("manufacturerValue"))->text(),
                  QStringLiteral("Corvalith Labs"));
        EXPECT_EQ(info->hasPinText(), text("Common.No"));
    }

    void setAFirstPin() {
        chooseTab(Tab::pin);
        PinManagementView* pin = detail()->pinView();
        EXPECT_TRUE(pin->currentField()->isHidden()) << "a fresh key asks for a current PIN";
        typeInto(pin->newField(), kFirstPin);
        typeInto(pin->confirmField(), kFirstPin);
        submitPinForm();
        ASSERT_TRUE(keys->pinIs(JourneyKeys::Own, kFirstPin)) << "the key holds no such PIN";
        // The refreshed key now has a PIN: the form asks for the current one.
        ASSERT_TRUE(waitUntil([&] { return pin->currentField()->isVisible(); }))
            << "the form still offers to set a first PIN";
    }

    void changeThePin() {
        PinManagementView* pin = detail()->pinView();
        typeInto(pin->currentField(), kFirstPin);
        typeInto(pin->newField(), kChangedPin);
        typeInto(pin->confirmField(), kChangedPin);
        submitPinForm();
        EXPECT_TRUE(keys->pinIs(JourneyKeys::Own, kChangedPin)) << "the PIN did not change";
        EXPECT_TRUE(pin->currentField()->text().isEmpty());
    }

    void seeTheRetriesAfterAWrongPin() {
        chooseTab(Tab::credentials);
        CredentialsView* view = detail()->credentialsView();
        ASSERT_TRUE(view->isShowingPinGate());
        typeInto(view->pinField(), kWrongPin);
        QTest::keyClick(view->pinField()->lineEdit(), Qt::Key_Return);
        const QString retries = text("Pin.RetriesRemaining").arg(keys->maxRetries() - 1);
        ASSERT_TRUE(waitUntil([&] {
            return view->gateStatusLabel()->isVisible() && view->gateStatusLabel()->text().contains(retries);
        })) << "shown: \""
            << view->gateStatusLabel()->text().toStdString() << "\", expected the line \""
            << retries.toStdString() << "\" " << screen();
        EXPECT_EQ(keys->retries(JourneyKeys::Own), keys->maxRetries() - 1);
        EXPECT_TRUE(view->isShowingPinGate()) << "a wrong PIN opened the credentials";
        ASSERT_TRUE(credentialsSettle()) << screen();
    }

    void loadCredentialsAndFilterByRelyingParty() {
        CredentialsView* view = detail()->credentialsView();
        view->pinField()->lineEdit()->selectAll();
        typeInto(view->pinField(), kChangedPin);
        QTest::keyClick(view->pinField()->lineEdit(), Qt::Key_Return);
        ASSERT_TRUE(waitUntil([&] { return view->credentialRows().size() == 2; }))
            << "the credentials never showed; status: " << view->gateStatusLabel()->text().toStdString();
        EXPECT_TRUE(view->pinField()->text().isEmpty()) << "the PIN stays in the field";
        EXPECT_EQ(labelTexts(view->credentialRows(), "rpId"), (QStringList{kGitRp, kMailRp}));

        chooseRelyingParty(kMailRp);
        EXPECT_EQ(labelTexts(view->credentialRows(), "displayText"), QStringList{QStringLiteral("ann")});
        chooseRelyingParty(kGitRp);
        EXPECT_EQ(labelTexts(view->credentialRows(), "displayText"), QStringList{QStringLiteral("Octo")});
        chooseRelyingParty(CredentialsViewModel::kAllRelyingParties);
        EXPECT_EQ(labelTexts(view->credentialRows(), "displayText"),
                  (QStringList{QStringLiteral("Octo"), QStringLiteral("ann")}));
    }

    void renameACredential() {
        CredentialsView* view = detail()->credentialsView();
        ASSERT_TRUE(credentialsSettle()) << screen();
        ASSERT_EQ(view->credentialRows().size(), 2);
        view->credentialRows().at(0)->findChild<QPushButton*>(QStringLiteral("rename"))->click();
        RenameSheet* sheet = view->renameSheet();
        ASSERT_TRUE(sheet && sheet->isVisible()) << "no rename sheet";
        EXPECT_EQ(sheet->field()->text(), QStringLiteral("Octo"));
        sheet->field()->selectAll();
        QTest::keyClicks(sheet->field(), QStringLiteral("Work account"));
        sheet->okButton()->click();
        ASSERT_TRUE(waitUntil([&] { return !sheet->isVisible(); })) << "the sheet stayed open";
        EXPECT_EQ(keys->displayName(JourneyKeys::Own, credGit, sizeof credGit),
                  QStringLiteral("Work account"));
        ASSERT_TRUE(waitUntil([&] {
            return labelTexts(view->credentialRows(), "displayText") ==
                   QStringList{QStringLiteral("Work account"), QStringLiteral("ann")};
        })) << "rows show: "
            << labelTexts(view->credentialRows(), "displayText").join(", ").toStdString();
    }

    void deleteDownToTheLastCredential() {
        CredentialsView* view = detail()->credentialsView();
        confirmDeleteOfRow(1);
        ASSERT_TRUE(waitUntil([&] { return view->credentialRows().size() == 1; }));
        EXPECT_EQ(keys->credentialCount(JourneyKeys::Own), 1);

        confirmDeleteOfRow(0);
        ASSERT_TRUE(waitUntil([&] { return keys->credentialCount(JourneyKeys::Own) == 0; }))
            << "the key still holds the credential";
        ASSERT_TRUE(waitUntil([&] { return view->credentialRows().isEmpty(); }));
        auto* empty = view->findChild<ToneLabel*>(QStringLiteral("noRelyingParties"));
        ASSERT_NE(empty, nullptr);
        EXPECT_TRUE(empty->isVisible())
            << "no empty state; shown: \"" << view->contentStatusLabel()->text().toStdString() << "\" "
            << screen();
        EXPECT_EQ(empty->text(), text("Credentials.NoRelyingParties"));
        EXPECT_FALSE(view->rpPicker()->isVisible());
    }

    void runTheGuidedReset() {
        chooseTab(Tab::reset);
        ResetView* reset = detail()->resetView();
        ResetViewModel& model = detail()->resetViewModel();
        reset->proceedButton()->click();
        ASSERT_EQ(model.step(), ResetViewModel::Step::guided);
        EXPECT_TRUE(list().isSelectionLocked());
        EXPECT_FALSE(reset->continueButton()->isEnabled()) << "continue before the key was replugged";

        ASSERT_TRUE(keys->unplug(JourneyKeys::Own));
        ASSERT_TRUE(waitUntil([&] {
            return model.guidedPhase() == ResetViewModel::GuidedPhase::waitingForReplug;
        })) << "the unplug was not noticed";
        EXPECT_EQ(detail()->content(), Content::tabs) << "the unplugged key left the screen";
        ASSERT_TRUE(keys->replug(JourneyKeys::Own));
        ASSERT_TRUE(waitUntil([&] { return reset->continueButton()->isEnabled(); }))
            << "the replug was not noticed; listed: " << pathsOf(list().devices()).join(", ").toStdString();

        reset->continueButton()->click();
        EXPECT_EQ(reset->currentFace(), reset->workingFace());
        ASSERT_TRUE(keys->touchWhenAsked(JourneyKeys::Own)) << "no first touch asked for";
        ASSERT_TRUE(keys->touchWhenAsked(JourneyKeys::Own)) << "no second touch asked for";
        ASSERT_TRUE(waitUntil([&] { return model.step() == ResetViewModel::Step::result; }, 30000));
        ASSERT_TRUE(model.isSuccess()) << model.resultMessage().value_or(QString()).toStdString();
        EXPECT_EQ(reset->currentFace(), reset->resultFace());
        EXPECT_FALSE(keys->hasPin(JourneyKeys::Own));
        EXPECT_EQ(keys->credentialCount(JourneyKeys::Own), 0);

        reset->resultButton()->click();
        EXPECT_EQ(list().selectedDeviceID(), keys->path(JourneyKeys::Own));
        EXPECT_EQ(detail()->selectedTab(), Tab::deviceInfo);
        ASSERT_TRUE(waitUntil([&] { return !list().isSelectionLocked(); }));
        ASSERT_TRUE(waitUntil([&] { return detail()->deviceInfoView()->hasPinText() == text("Common.No"); }))
            << "the key still shows a PIN";
        EXPECT_EQ(detail()->content(), Content::tabs) << "a new touch was asked for after the reset";
    }

    void refuseAKestuKey() {
        // This one answers the silent probe only with a touch, so the listing cannot tell
        // and shows it; the touch verification then finds the marker.
        ASSERT_TRUE(keys->plugKestuKey());

        content()->sidebar()->refreshButton()->click();
        ASSERT_TRUE(waitUntil([&] { return sidebarRows()->count() == 3; }))
            << "the plugged-in key never showed";

        // The refusal is shown in the gate until the refreshed list has dropped the key:
        // note what the gate shows whenever the error changes.
        TouchGateView* gate = detail()->touchGate();
        QStringList shownErrors;
        QObject watcher;
        QObject::connect(&content()->unlock(), &DeviceUnlockViewModel::lastErrorChanged, &watcher, [&] {
            if (gate->isVisible() && gate->errorLabel()->isVisible())
                shownErrors.append(gate->errorLabel()->text());
        });
        clickSidebarRow(keys->path(JourneyKeys::Kestu));
        ASSERT_TRUE(waitUntil([&] { return detail()->content() == Content::touchGate; }));
        ASSERT_TRUE(keys->touchWhenAsked(JourneyKeys::Kestu)) << "the core never asked for the probe's touch";
        ASSERT_TRUE(waitUntil([&] { return !content()->unlock().isVerifying(); }));
        EXPECT_EQ(shownErrors, QStringList{text("Kestu.Blocked.Message")});
        EXPECT_EQ(content()->unlock().lastError(), text("Kestu.Blocked.Message"));
        EXPECT_FALSE(content()->unlock().unlockedPaths().contains(keys->path(JourneyKeys::Kestu)));

        ASSERT_TRUE(waitUntil([&] { return sidebarRows()->count() == 2; })) << "the refused key stays listed";
        EXPECT_FALSE(list().selectedDeviceID().has_value());
        EXPECT_NE(detail()->content(), Content::tabs);
    }

    void downloadTheUpdateFromTheAboutWindow() {
        const QByteArray installer = TestBytes::pattern(256 * 1024 + 3);
        const QString fileName = QStringLiteral("VeyraKeyManager-2.0.0.AppImage");
        const QString installerPath = QStringLiteral("/releases/") + fileName;
        server->route(
            QStringLiteral("/latest/VeyraKeyManager/linux.json"),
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
        ASSERT_TRUE(waitUntil([&] {
            return updates->state() == UpdateViewModel::State::downloaded ||
                   updates->state() == UpdateViewModel::State::downloadFailed;
        })) << "the download never ended";
        ASSERT_EQ(updates->state(), UpdateViewModel::State::downloaded)
            << "failed: " << text(updates->errorKey().toLatin1().constData()).toStdString();

        const QString savedInstaller = QDir(downloads.path()).filePath(fileName);
        QFile saved(savedInstaller);
        ASSERT_TRUE(saved.open(QIODevice::ReadOnly)) << "nothing saved at " << savedInstaller.toStdString();
        EXPECT_EQ(sha256Hex(saved.readAll()), sha256Hex(installer))
            << "the saved file is not the one offered";
        EXPECT_EQ(QDir(downloads.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                  QStringList{fileName});

        // The finished state offers to show the file, and showing it names the saved file.
        QPushButton* showFile = nullptr;
        for (auto* button : about->findChildren<QPushButton*>())
            if (button->isVisible() && button->text() == text("Update.ShowFile")) showFile = button;
        ASSERT_NE(showFile, nullptr) << "no button to show the downloaded file";
        showFile->click();
        ASSERT_EQ(revealed.size(), 1);
        EXPECT_EQ(QFileInfo(revealed.first()).canonicalFilePath(),
                  QFileInfo(savedInstaller).canonicalFilePath());
    }

protected:
    // Destroyed last: a call of the bridge may still be talking to a key.
    std::unique_ptr<JourneyKeys> keys;
    ViewTestEnvironment env;
    std::unique_ptr<CoreBridge> bridge;
    std::unique_ptr<LocalHttpsServer> server;
    std::unique_ptr<UpdateChecker> checker;
    std::unique_ptr<UpdateViewModel> updates;
    std::unique_ptr<VeyraKeyManagerApp> app;
    QMetaObject::Connection focusReturn;
    QTemporaryDir downloads;
    QStringList revealed;

    struct Step {
        const char* title;
        void (UserJourneySteps::*run)();
    };

    // Runs the steps in order; the first that fails ends the journey.
    void runTheWholeJourney() {
        const Step steps[] = {
            {"start the application and see both keys in the sidebar",
             &UserJourneySteps::startTheApplication},
            {"select the fresh key, touch it and read its information",
             &UserJourneySteps::unlockAndReadTheKey},
            {"set a first PIN on the fresh key in the PIN tab", &UserJourneySteps::setAFirstPin},
            {"change the PIN", &UserJourneySteps::changeThePin},
            {"enter a wrong PIN for the credentials and see the retries left",
             &UserJourneySteps::seeTheRetriesAfterAWrongPin},
            {"open the credentials with the right PIN and filter by relying party",
             &UserJourneySteps::loadCredentialsAndFilterByRelyingParty},
            {"rename a credential", &UserJourneySteps::renameACredential},
            {"delete the credentials down to the last one", &UserJourneySteps::deleteDownToTheLastCredential},
            {"run the guided reset with unplug, replug and two touches",
             &UserJourneySteps::runTheGuidedReset},
            {"plug in a Kestu key and see it refused", &UserJourneySteps::refuseAKestuKey},
            {"check for an update in the about window and download it",
             &UserJourneySteps::downloadTheUpdateFromTheAboutWindow},
        };
        QElapsedTimer clock;
        for (size_t i = 0; i < std::size(steps); ++i) {
            const std::string name = "step " + std::to_string(i + 1) + " of " +
                                     std::to_string(std::size(steps)) + " (" + steps[i].title + ")";
            std::cout << "[ STEP     ] " << name << std::endl;
            clock.start();
            SCOPED_TRACE(name);
            (this->*steps[i].run)();
            if (HasFatalFailure()) FAIL() << "the journey broke at " << name;
            std::cout << "[     DONE ] " << clock.elapsed() << " ms" << std::endl;
        }
    }
};

}  // namespace
