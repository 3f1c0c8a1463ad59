// What Return does in the window: in a field of a PIN form it moves to the next empty field, or
// submits the form when it can be submitted; elsewhere it presses the shown page's default action.
#include "ViewModels/CredentialsViewModel.h"
#include "ViewModels/PinManagementViewModel.h"
#include "ViewModels/ResetViewModel.h"
#include "ViewTestSupport.h"
#include "Views/CredentialsView.h"
#include "Views/DetailView.h"
#include "Views/PinManagementView.h"
#include "Views/ResetView.h"
#include "Views/RevealablePinField.h"
#include "Views/SegmentedControl.h"
#include "Views/SidebarView.h"

#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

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
    h.poll({});
    const DeviceRow back = sample::ownKey(QStringLiteral("/dev/hidraw9"));
    h.poll({back});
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

// The fields of the PIN page (current, new, confirmation) and of the passkeys page (the PIN).
enum Field { current, fresh, confirmation, passkeysPin };

RevealablePinField* fieldOf(ContentHarness& h, Field field) {
    switch (field) {
        case current:
            return h.view.detail()->pinView()->currentField();
        case fresh:
            return h.view.detail()->pinView()->newField();
        case confirmation:
            return h.view.detail()->pinView()->confirmField();
        case passkeysPin:
            return h.view.detail()->credentialsView()->pinField();
    }
    return nullptr;
}

// Return (or Enter) in a field of a form, on either page: the focus moves on to the form's next
// empty field (after the last field, from the first), or the form is submitted once it can be,
// whichever field has the focus; nothing happens when neither holds.
TEST(ReturnKey, InAFieldMovesToTheNextEmptyFieldOrSubmitsTheForm) {
    struct Filled {
        Field field;
        const char* text;
    };
    const struct {
        const char* name;
        bool keyHasPin;
        Field focused;
        QList<Filled> filled;
        std::optional<Field> focusMovesTo;  // none: stays
        Op submission;
        int submitted;
        Qt::Key key = Qt::Key_Return;
    } cases[] = {
        {"change, current typed", true, current, {{current, "1234"}}, fresh, Op::changePin, 0},
        {"change, nothing typed", true, current, {}, fresh, Op::changePin, 0},
        {"change, new typed",
         true,
         fresh,
         {{current, "1234"}, {fresh, "246810"}},
         confirmation,
         Op::changePin,
         0},
        {"change, all typed, in the confirmation",
         true,
         confirmation,
         {{current, "1234"}, {fresh, "246810"}, {confirmation, "246810"}},
         std::nullopt,
         Op::changePin,
         1},
        {"change, all typed, in the current PIN",
         true,
         current,
         {{current, "1234"}, {fresh, "246810"}, {confirmation, "246810"}},
         std::nullopt,
         Op::changePin,
         1},
        {"change, all typed, in the new PIN, Enter",
         true,
         fresh,
         {{current, "1234"}, {fresh, "246810"}, {confirmation, "246810"}},
         std::nullopt,
         Op::changePin,
         1,
         Qt::Key_Enter},
        {"change, current left empty",
         true,
         confirmation,
         {{fresh, "246810"}, {confirmation, "246810"}},
         current,
         Op::changePin,
         0},
        {"change, confirmation differs",
         true,
         confirmation,
         {{current, "1234"}, {fresh, "246810"}, {confirmation, "246811"}},
         std::nullopt,
         Op::changePin,
         0},
        {"change, new PIN too short",
         true,
         fresh,
         {{current, "1234"}, {fresh, "12"}, {confirmation, "12"}},
         std::nullopt,
         Op::changePin,
         0},
        {"change, only the current PIN empty, in it",
         true,
         current,
         {{fresh, "246810"}, {confirmation, "246810"}},
         std::nullopt,
         Op::changePin,
         0},
        {"first PIN, new typed", false, fresh, {{fresh, "246810"}}, confirmation, Op::setPin, 0},
        {"first PIN, new left empty", false, confirmation, {{confirmation, "246810"}}, fresh, Op::setPin, 0},
        {"first PIN, both typed",
         false,
         confirmation,
         {{fresh, "246810"}, {confirmation, "246810"}},
         std::nullopt,
         Op::setPin,
         1},
        {"passkeys, PIN typed",
         true,
         passkeysPin,
         {{passkeysPin, "246810"}},
         std::nullopt,
         Op::getCredentialOverview,
         1},
        {"passkeys, nothing typed", true, passkeysPin, {}, std::nullopt, Op::getCredentialOverview, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ContentHarness h;
        const DeviceRow key = sample::ownKey(QStringLiteral("/dev/hidraw3"), c.keyHasPin);
        h.list({key});
        h.unlock(key);
        h.view.activateWindow();
        h.view.detail()->setSelectedTab(c.focused == passkeysPin ? Tab::credentials : Tab::pin);
        drainPostedEvents();
        if (h.bridge.pendingCountOf(Op::getRetryCount) > 0)
            h.bridge.completeLatest(Op::getRetryCount,
                                    std::optional<BridgeResult>(FakeCoreBridge::okResult(8)));
        drainPostedEvents();
        for (const Filled& f : c.filled) {
            QLineEdit* edit = fieldOf(h, f.field)->lineEdit();
            edit->setFocus(Qt::TabFocusReason);
            QTest::keyClicks(edit, QLatin1String(f.text));
        }
        QLineEdit* focused = fieldOf(h, c.focused)->lineEdit();
        focused->setFocus(Qt::TabFocusReason);
        ASSERT_EQ(QApplication::focusWidget(), focused);
        QTest::keyClick(focused, c.key, c.key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
        drainPostedEvents();
        EXPECT_EQ(h.bridge.countOf(c.submission), c.submitted);
        if (c.submitted == 0) {
            QWidget* expected = fieldOf(h, c.focusMovesTo.value_or(c.focused))->lineEdit();
            EXPECT_EQ(QApplication::focusWidget(), expected)
                << (QApplication::focusWidget()
                        ? QApplication::focusWidget()->parentWidget()->objectName().toStdString()
                        : std::string("(none)"));
        }
    }
}

// The eye button of a PIN field is part of the field: Return there follows the form's rule.
TEST(ReturnKey, OnAFieldsEyeButtonFollowsTheFormsRule) {
    ContentHarness h;
    const DeviceRow key = sample::ownKey();
    h.list({key});
    h.unlock(key);
    h.view.activateWindow();
    h.view.detail()->setSelectedTab(Tab::pin);
    drainPostedEvents();
    h.bridge.completeLatest(Op::getRetryCount, std::optional<BridgeResult>(FakeCoreBridge::okResult(8)));
    drainPostedEvents();
    PinManagementView* view = h.view.detail()->pinView();
    QWidget* eye = view->currentField()->revealButton();
    eye->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(eye, Qt::Key_Return);
    drainPostedEvents();
    EXPECT_EQ(QApplication::focusWidget(), view->newField()->lineEdit())
        << "moved on to the next empty field";
    fillPinForm(h, QStringLiteral("246810"));
    eye->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(eye, Qt::Key_Return);
    drainPostedEvents();
    EXPECT_EQ(h.bridge.countOf(Op::changePin), 1);
}

}  // namespace
