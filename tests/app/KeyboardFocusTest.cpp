// Where the keyboard focus goes after an action of a page ends: it stays on the page, never
// on the sidebar's or the toolbar's buttons (where Space would refresh or switch the language).
#include "App/MainWindow.h"
#include "ManualScheduler.h"
#include "ViewModels/DeviceListViewModel.h"
#include "ViewTestSupport.h"
#include "Views/ContentView.h"
#include "Views/CredentialsView.h"
#include "Views/DetailView.h"
#include "Views/RenameSheet.h"
#include "Views/ResetView.h"
#include "Views/RevealablePinField.h"

#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using Op = FakeCoreBridge::Op;
using Tab = DetailView::Tab;

class KeyboardFocusTest : public ::testing::Test {
protected:
    KeyboardFocusTest() {
        window.resize(1000, 720);
        window.show();
        EXPECT_TRUE(activate(window));
        drainPostedEvents();
        while (bridge.pendingCountOf(Op::enumerateDevices) > 0)
            bridge.completeOldest(Op::enumerateDevices, QList<DeviceRow>{key});
        drainPostedEvents();
        window.content()->deviceList().setSelectedDeviceID(key.path);
        drainPostedEvents();
        bridge.completeLatest(Op::verifyTouch, std::optional<BridgeResult>(FakeCoreBridge::okResult()));
        drainPostedEvents();
    }
    DetailView* detail() { return window.content()->detail(); }
    // The widget with the focus, named for a failure message.
    static std::string focusName() {
        QWidget* focus = QApplication::focusWidget();
        if (!focus) return "(none)";
        return focus->metaObject()->className() + std::string(" ") + focus->objectName().toStdString();
    }
    bool focusOn(QWidget* page) {
        QWidget* focus = QApplication::focusWidget();
        return focus && (focus == page || page->isAncestorOf(focus));
    }
    void press(QWidget* button) {
        button->setFocus(Qt::TabFocusReason);
        QTest::keyClick(button, Qt::Key_Space);
        drainPostedEvents();
    }
    // Opens the passkeys of the key with a PIN and lists them.
    CredentialsView* openPasskeys() {
        detail()->setSelectedTab(Tab::credentials);
        drainPostedEvents();
        CredentialsView* view = detail()->credentialsView();
        QLineEdit* pin = view->pinField()->lineEdit();
        pin->setFocus(Qt::TabFocusReason);
        QTest::keyClicks(pin, QStringLiteral("246810"));
        QTest::keyClick(pin, Qt::Key_Return);
        drainPostedEvents();
        bridge.completeLatest(
            Op::getCredentialOverview,
            std::optional<CredentialOverviewResult>(FakeCoreBridge::overview(3, 22, sample::parties())));
        drainPostedEvents();
        listed();
        return view;
    }
    void listed(const QList<CredentialRow>& rows = sample::credentials()) {
        bridge.completeLatest(Op::getAllCredentials,
                              std::optional<CredentialsResult>(FakeCoreBridge::credentialList(rows)));
        drainPostedEvents();
    }
    QPushButton* rowButton(CredentialsView* view, int index, const char* name) {
        return view->credentialRows().value(index)->findChild<QPushButton*>(QLatin1String(name));
    }

    ViewTestEnvironment env;
    FakeCoreBridge bridge;
    ManualScheduler scheduler;
    MainWindow window{env.localization(), env.theme(), &bridge, &scheduler};
    const DeviceRow key = sample::ownKey();
};

TEST_F(KeyboardFocusTest, ARenameEndsWithTheFocusOnTheRenamedRow) {
    CredentialsView* view = openPasskeys();
    press(rowButton(view, 0, "rename"));
    RenameSheet* sheet = view->renameSheet();
    ASSERT_TRUE(sheet && sheet->isVisible());
    QTest::keyClicks(sheet->field(), QStringLiteral("x"));
    QTest::keyClick(sheet->field(), Qt::Key_Return);
    drainPostedEvents();
    bridge.completeLatest(Op::renameCredential, std::optional<BridgeResult>(FakeCoreBridge::okResult()));
    drainPostedEvents();
    QList<CredentialRow> renamed = sample::credentials();
    renamed[0].displayName = QStringLiteral("Octo Catx");
    listed(renamed);
    bridge.completeLatest(Op::getCredentialOverview, std::optional<CredentialOverviewResult>(
                                                         FakeCoreBridge::overview(3, 22, sample::parties())));
    drainPostedEvents();
    ASSERT_FALSE(sheet->isVisible());
    ASSERT_TRUE(activate(window));
    drainPostedEvents();
    EXPECT_EQ(QApplication::focusWidget(), rowButton(view, 0, "rename")) << focusName();
}

TEST_F(KeyboardFocusTest, ADeletionEndsWithTheFocusOnThePage) {
    CredentialsView* view = openPasskeys();
    press(rowButton(view, 1, "delete"));
    QMessageBox* alert = view->deleteAlert();
    ASSERT_TRUE(alert && alert->isVisible());
    alert->findChild<QPushButton*>(QStringLiteral("confirmDelete"))->click();
    drainPostedEvents();
    ASSERT_TRUE(activate(window));
    bridge.completeLatest(Op::deleteCredential, std::optional<BridgeResult>(FakeCoreBridge::okResult()));
    drainPostedEvents();
    bridge.completeLatest(Op::getCredentialOverview, std::optional<CredentialOverviewResult>(
                                                         FakeCoreBridge::overview(2, 23, sample::parties())));
    drainPostedEvents();
    QList<CredentialRow> left = sample::credentials();
    left.removeAt(1);
    listed(left);
    EXPECT_TRUE(focusOn(view)) << focusName();
    EXPECT_EQ(QApplication::focusWidget(), rowButton(view, 1, "delete")) << focusName();
}

TEST_F(KeyboardFocusTest, TheResetsStepsKeepTheFocusOnThePage) {
    detail()->setSelectedTab(Tab::reset);
    drainPostedEvents();
    ResetView* view = detail()->resetView();
    press(view->proceedButton());
    EXPECT_TRUE(focusOn(view)) << "guided: " << focusName();

    // The key is unplugged and back under a new path; Continue starts the reset.
    const DeviceRow back = sample::ownKey(QStringLiteral("/dev/hidraw8"));
    for (const QList<DeviceRow>& rows : {QList<DeviceRow>{}, QList<DeviceRow>{back}}) {
        window.content()->deviceList().refresh();
        bridge.completeLatest(Op::enumerateDevices, rows);
        drainPostedEvents();
    }
    ASSERT_TRUE(view->continueButton()->isEnabled());
    press(view->continueButton());
    ASSERT_EQ(bridge.pendingCountOf(Op::resetDoubleTouch), 1);
    EXPECT_TRUE(focusOn(view)) << "working: " << focusName();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    EXPECT_EQ(env.localization().current(), LocalizationManager::Language::en)
        << "Space switched the language";

    // The reset fails; the result's one button goes back to the warning.
    bridge.completeLatest(
        Op::resetDoubleTouch,
        std::optional<BridgeResult>(FakeCoreBridge::failure(QStringLiteral("ActionTimeout"))));
    drainPostedEvents();
    EXPECT_TRUE(focusOn(view)) << "result: " << focusName();
    press(view->resultButton());
    EXPECT_TRUE(focusOn(view)) << "warning again: " << focusName();
}

}  // namespace
