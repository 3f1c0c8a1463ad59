// The application as a person uses it: the real main window and view models over the
// real CoreBridge, core and simulated keys. Touches, unplugging and replugging are done
// through the simulator's control functions; everything else through the widgets.

#include "App/MainWindow.h"
#include "EndToEndSupport.h"
#include "FakeCoreBridge.h"
#include "Services/CoreBridge.h"
#include "SimulatorControl.h"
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
#include "Views/SidebarView.h"
#include "Widgets/ToneLabel.h"

#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using Content = DetailView::Content;
using Tab = DetailView::Tab;

// Drives the real main window over a real CoreBridge and the key simulator, checking each step
// both in the widgets and in the simulated key's own state. Before each test the simulator is
// cleared, then two keys are added: the maker's key with a PIN and two passkeys, and another
// maker's key without a PIN. Only after that is the window built and shown. Bridge calls finish
// asynchronously on real timers, so every check of a result goes through waitUntil rather than
// reading state at once.
constexpr const char* kOwnPath = "/dev/hidraw-e2e-own";
constexpr const char* kOtherPath = "/dev/hidraw-e2e-other";
// Path the maker's key comes back under after it is unplugged during the reset; every touch and
// check after the replug uses this path, not kOwnPath.
constexpr const char* kReplugPath = "/dev/hidraw-e2e-back";
using e2e::credGit;
using e2e::credMail;
using e2e::touchWhenAsked;
using e2e::typeInto;

// Upper-case hex of raw bytes, matching the form of CredentialRow::credentialIdHex; credGit {0xC1,
// 0x01, 0x02} gives "C10102".
QString hex(const unsigned char* bytes, size_t len) {
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(bytes), int(len)).toHex()).toUpper();
}

class ApplicationEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        // Clears keys a previous test may have left at these paths; an ASSERT failing here stops
        // the test before the window exists.
        vksim_reset_all();
        ASSERT_TRUE(e2e::addOwnKeyWithTwoPasskeys(kOwnPath, "246810"));
        ASSERT_TRUE(e2e::addOtherMakersKey(kOtherPath, nullptr));

        // Built after the keys are added, so the window's first listing already sees both of them.
        window = std::make_unique<MainWindow>(env.localization(), env.theme(), &bridge, Scheduler::system());
        window->resize(1100, 720);
        window->show();
    }
    void TearDown() override {
        // The window goes first, then the simulator is cleared; the reverse order would remove
        // keys while the window still exists.
        window.reset();
        vksim_reset_all();
    }

    ContentView* content() const { return window->content(); }
    DetailView* detail() const { return content()->detail(); }
    DeviceListViewModel& list() const { return content()->deviceList(); }

    ViewTestEnvironment env;
    // Declared before window so it is built first and destroyed after it; the window keeps a
    // pointer to it.
    CoreBridge bridge{QStringLiteral(VEYRAKEY_SIM_DIR)};
    std::unique_ptr<MainWindow> window;
};

TEST_F(ApplicationEndToEnd, TouchUnlocksTheKeyAndShowsItsInformation) {
    // Listing is asynchronous; both keys from SetUp must appear before rows can be clicked.
    ASSERT_TRUE(waitUntil([&] { return list().devices().size() == 2; }));
    QListWidget* rows = content()->sidebar()->list();
    ASSERT_EQ(rows->count(), 2);
    // Clicks the centre of the first row as a user would; the next line proves row 0 is the
    // maker's key.
    QTest::mouseClick(rows->viewport(), Qt::LeftButton, {}, rows->visualItemRect(rows->item(0)).center());
    ASSERT_EQ(list().selectedDeviceID(), QString::fromLatin1(kOwnPath));
    EXPECT_EQ(detail()->content(), Content::touchGate);

    // Waits up to 20 s for the core to ask for a touch, then presses the simulated key; the gate
    // only opens after that.
    ASSERT_TRUE(touchWhenAsked(kOwnPath));
    ASSERT_TRUE(waitUntil([&] { return detail()->content() == Content::tabs; }));
    EXPECT_EQ(detail()->selectedTab(), Tab::deviceInfo);
    DeviceInfoView* info = detail()->deviceInfoView();
    EXPECT_EQ(info->findChild<ToneLabel*>(QStringLiteral("pathValue"))->text(),
              QString::fromLatin1(kOwnPath));
    EXPECT_EQ(info->findChild<ToneLabel*>(QStringLiteral("manufacturerValue"))->text(),
              QStringLiteral("Corvalith Labs"));
    EXPECT_EQ(info->hasPinText(), env.localization().localized(QStringLiteral("Common.Yes")));
}

TEST_F(ApplicationEndToEnd, PasskeysPinChangeAndGuidedReset) {
    ASSERT_TRUE(waitUntil([&] { return list().devices().size() == 2; }));
    list().setSelectedDeviceID(QString::fromLatin1(kOwnPath));
    ASSERT_TRUE(touchWhenAsked(kOwnPath));
    ASSERT_TRUE(waitUntil([&] { return detail()->content() == Content::tabs; }));

    // Passkeys: open with the PIN, rename one, delete the other.
    detail()->setSelectedTab(Tab::credentials);
    CredentialsView* credentials = detail()->credentialsView();
    // Return submits the PIN; after success the field is expected to be empty again.
    typeInto(credentials->pinField(), QStringLiteral("246810"));
    QTest::keyClick(credentials->pinField()->lineEdit(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return credentials->credentialRows().size() == 2; }));
    EXPECT_TRUE(credentials->pinField()->text().isEmpty());

    // Row 0 must be the github.com passkey, matched by its credential id, before it is renamed.
    const CredentialRow git = detail()->credentialsViewModel().credentials().at(0);
    ASSERT_EQ(git.credentialIdHex, hex(credGit, sizeof credGit));
    credentials->credentialRows().at(0)->findChild<QPushButton*>(QStringLiteral("rename"))->click();
    RenameSheet* sheet = credentials->renameSheet();
    ASSERT_TRUE(sheet && sheet->isVisible());
    // Selects the old name so the typed keys replace it instead of appending to it.
    sheet->field()->selectAll();
    QTest::keyClicks(sheet->field(), QStringLiteral("Work account"));
    sheet->okButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !sheet->isVisible(); }));
    vksim_credential_view stored{};
    // Reads the name back from the simulated key itself; 1 means the credential was found.
    ASSERT_EQ(vksim_get_credential(kOwnPath, credGit, sizeof credGit, &stored), 1);
    EXPECT_STREQ(stored.display_name, "Work account");
    // The row label is rebuilt after the key is written, so it is waited for separately; the
    // isEmpty guard covers the moment the rows are rebuilt.
    ASSERT_TRUE(waitUntil([&] {
        const auto rowsNow = credentials->credentialRows();
        return !rowsNow.isEmpty() &&
               rowsNow.at(0)->findChild<ToneLabel*>(QStringLiteral("displayText"))->text() ==
                   QStringLiteral("Work account");
    }));

    // Deleting only opens a confirmation; nothing reaches the key until confirmDelete is clicked.
    credentials->credentialRows().at(1)->findChild<QPushButton*>(QStringLiteral("delete"))->click();
    ASSERT_NE(credentials->deleteAlert(), nullptr);
    credentials->deleteAlert()->findChild<QPushButton*>(QStringLiteral("confirmDelete"))->click();
    ASSERT_TRUE(waitUntil([&] { return vksim_credential_count(kOwnPath) == 1; }));
    ASSERT_TRUE(waitUntil([&] { return credentials->credentialRows().size() == 1; }));

    // PIN change.
    detail()->setSelectedTab(Tab::pin);
    PinManagementView* pin = detail()->pinView();
    // The current-PIN field is shown only because this key has a PIN.
    ASSERT_FALSE(pin->currentField()->isHidden());
    typeInto(pin->currentField(), QStringLiteral("246810"));
    typeInto(pin->newField(), QStringLiteral("135790"));
    typeInto(pin->confirmField(), QStringLiteral("135790"));
    ASSERT_TRUE(pin->submitButton()->isEnabled());
    QTest::keyClick(pin->confirmField()->lineEdit(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return pin->successAlert() != nullptr; }));
    EXPECT_EQ(vksim_check_pin(kOwnPath, "135790"), 1);
    EXPECT_TRUE(pin->newField()->text().isEmpty());
    pin->successAlert()->accept();
    // Waits until the alert is gone and the list is idle before switching tabs.
    ASSERT_TRUE(waitUntil([&] { return !detail()->pinViewModel().showSuccessAlert() && !list().isBusy(); }));

    // Guided factory reset: unplug, plug back in (under a new path), two touches.
    detail()->setSelectedTab(Tab::reset);
    ResetView* reset = detail()->resetView();
    ResetViewModel& resetModel = detail()->resetViewModel();
    reset->proceedButton()->click();
    ASSERT_EQ(resetModel.step(), ResetViewModel::Step::guided);
    EXPECT_FALSE(list().isSelectionLocked()) << "the sidebar answers clicks during the guided step";
    EXPECT_FALSE(reset->continueButton()->isEnabled());

    // 0 means success.
    ASSERT_EQ(vksim_unplug(kOwnPath), 0);
    ASSERT_TRUE(
        waitUntil([&] { return resetModel.guidedPhase() == ResetViewModel::GuidedPhase::waitingForReplug; }));
    EXPECT_EQ(detail()->content(), Content::tabs) << "the unplugged key stays on screen";
    // Comes back under a new path; Continue becomes enabled only once the key is seen again.
    ASSERT_EQ(vksim_replug(kOwnPath, kReplugPath), 0);
    ASSERT_TRUE(waitUntil([&] { return reset->continueButton()->isEnabled(); }));

    reset->continueButton()->click();
    // Clicking Continue switches to the working face at once, before any touch.
    EXPECT_EQ(reset->currentFace(), reset->workingFace());
    ASSERT_TRUE(touchWhenAsked(kReplugPath));
    ASSERT_TRUE(touchWhenAsked(kReplugPath));
    // Allows 30 s for both touches and the reset to finish; on failure the core's message is
    // printed.
    ASSERT_TRUE(waitUntil([&] { return resetModel.step() == ResetViewModel::Step::result; }, 30000));
    ASSERT_TRUE(resetModel.isSuccess()) << resetModel.resultMessage().value_or(QString()).toStdString();
    // After the reset the key has no PIN and no passkeys left.
    EXPECT_EQ(vksim_has_pin(kReplugPath), 0);
    EXPECT_EQ(vksim_credential_count(kReplugPath), 0);

    // The result button returns to the replugged key, which counts as unlocked, so no touch gate
    // is expected.
    reset->resultButton()->click();
    EXPECT_EQ(list().selectedDeviceID(), QString::fromLatin1(kReplugPath));
    EXPECT_TRUE(content()->unlock().unlockedPaths().contains(QString::fromLatin1(kReplugPath)));
    EXPECT_EQ(detail()->selectedTab(), Tab::deviceInfo);
    ASSERT_TRUE(waitUntil([&] { return !list().isSelectionLocked(); }));
    // Said to be read until a listing has read the key: then what the reset left.
    ASSERT_TRUE(waitUntil([&] {
        // Checked on every poll: the touch gate must never appear while waiting for the listing to
        // show that the PIN is gone.
        EXPECT_NE(detail()->content(), Content::touchGate) << "a new touch after the reset";
        return detail()->content() == Content::tabs &&
               detail()->deviceInfoView()->hasPinText() ==
                   env.localization().localized(QStringLiteral("Common.No"));
    }));
}

}  // namespace
