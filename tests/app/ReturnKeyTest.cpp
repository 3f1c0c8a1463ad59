// Return presses the shown page's default action wherever the keyboard focus is in
// the window, except in a text field (the PIN fields have their own rules).
#include "ViewModels/CredentialsViewModel.h"
#include "ViewModels/PinManagementViewModel.h"
#include "ViewModels/ResetViewModel.h"
#include "ViewTestSupport.h"
#include "Views/DetailView.h"
#include "Views/PinManagementView.h"
#include "Views/ResetView.h"
#include "Views/RevealablePinField.h"
#include "Views/SegmentedControl.h"
#include "Views/SidebarView.h"

#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

namespace {

using Op = FakeCoreBridge::Op;
using Tab = DetailView::Tab;

struct ReturnCase {
    const char* name;
    Tab tab;
    // Brings the page to the face under test (after the tab is shown).
    std::function<void(ContentHarness&)> prepare;
    // Where the keyboard focus is when Return is pressed.
    std::function<QWidget*(ContentHarness&)> focus;
    Op expectedCall;
    int expectedCount;
};

QWidget* tabPicker(ContentHarness& h) {
    return h.view.detail()->tabPicker();
}
QWidget* deviceList(ContentHarness& h) {
    return h.view.sidebar()->list();
}

void fillPinForm(ContentHarness& h, const QString& confirmation) {
    PinManagementViewModel& model = h.view.detail()->pinViewModel();
    model.setCurrentPin(QStringLiteral("1234"));
    model.setNewPin(QStringLiteral("246810"));
    model.setConfirmPin(confirmation);
    drainPostedEvents();
}

void toGuidedReady(ContentHarness& h) {
    h.view.detail()->resetView()->proceedButton()->click();
    drainPostedEvents();
    h.relist({});
    const DeviceRow back = sample::ownKey(QStringLiteral("/dev/hidraw9"));
    h.relist({back});
    ASSERT_EQ(h.view.detail()->resetViewModel().guidedPhase(), ResetViewModel::GuidedPhase::readyToContinue);
}

TEST(ReturnKey, PressesTheShownPagesDefaultActionFromAnywhereInTheWindow) {
    const ReturnCase cases[] = {
        {"credentials gate, picker focused", Tab::credentials,
         [](ContentHarness& h) {
             h.view.detail()->credentialsViewModel().setPin(QStringLiteral("1234"));
             drainPostedEvents();
         },
         tabPicker, Op::getCredentialOverview, 1},
        {"credentials gate, empty PIN: load disabled", Tab::credentials, [](ContentHarness&) {}, tabPicker,
         Op::getCredentialOverview, 0},
        {"PIN form, picker focused", Tab::pin,
         [](ContentHarness& h) { fillPinForm(h, QStringLiteral("246810")); }, tabPicker, Op::changePin, 1},
        {"PIN form, confirmation differs: submit disabled", Tab::pin,
         [](ContentHarness& h) { fillPinForm(h, QStringLiteral("24681")); }, tabPicker, Op::changePin, 0},
        {"PIN form, Return in the new-PIN field", Tab::pin,
         [](ContentHarness& h) { fillPinForm(h, QStringLiteral("246810")); },
         [](ContentHarness& h) -> QWidget* { return h.view.detail()->pinView()->newField()->lineEdit(); },
         Op::changePin, 0},
        {"PIN form, Return on the new-PIN field's eye button", Tab::pin,
         [](ContentHarness& h) { fillPinForm(h, QStringLiteral("246810")); },
         [](ContentHarness& h) -> QWidget* {
             return h.view.detail()->pinView()->newField()->findChild<QWidget*>(
                 QStringLiteral("revealButton"));
         },
         Op::changePin, 0},
        {"reset warning: no default action", Tab::reset, [](ContentHarness&) {}, tabPicker,
         Op::resetDoubleTouch, 0},
        // The picker and the sidebar are disabled while the reset is engaged: the focus
        // is left on the pane itself.
        {"reset guided, ready, pane focused", Tab::reset, toGuidedReady,
         [](ContentHarness& h) -> QWidget* { return h.view.detail(); }, Op::resetDoubleTouch, 1},
        {"credentials gate, sidebar focused", Tab::credentials,
         [](ContentHarness& h) {
             h.view.detail()->credentialsViewModel().setPin(QStringLiteral("1234"));
             drainPostedEvents();
         },
         deviceList, Op::getCredentialOverview, 1},
    };
    for (const ReturnCase& c : cases) {
        SCOPED_TRACE(c.name);
        ContentHarness h;
        const DeviceRow own = sample::ownKey();
        h.list({own});
        h.unlock(own);
        h.view.activateWindow();
        tabPicker(h)->setFocus(Qt::MouseFocusReason);
        QTest::mouseClick(tabPicker(h), Qt::LeftButton, {},
                          h.view.detail()->tabPicker()->segmentRect(static_cast<int>(c.tab)).center());
        drainPostedEvents();
        ASSERT_EQ(h.view.detail()->selectedTab(), c.tab);
        c.prepare(h);
        QWidget* focus = c.focus(h);
        focus->setFocus(Qt::OtherFocusReason);
        ASSERT_EQ(h.view.focusWidget(), focus);
        QTest::keyClick(focus, Qt::Key_Return);
        drainPostedEvents();
        EXPECT_EQ(h.bridge.countOf(c.expectedCall), c.expectedCount);
    }
}

}  // namespace
