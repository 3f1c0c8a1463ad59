// What Return does in the window: on a button it presses it; in a field of a PIN form it moves to
// the next empty field, or submits the form when it can be submitted; elsewhere within the shown
// page it presses the page's default action, and nothing outside the page.
#include "App/MainWindow.h"
#include "PollTicks.h"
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
#include <QScrollArea>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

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

// The scrolling page itself (it takes the focus to scroll).
QWidget* pinPage(ContentHarness& h) {
    return h.view.detail()->pinView()->findChild<QScrollArea*>();
}
QWidget* passkeysGate(ContentHarness& h) {
    return h.view.detail()->credentialsView()->findChild<QScrollArea*>(QStringLiteral("pinGate"));
}

void typePasskeysPin(ContentHarness& h) {
    h.view.detail()->credentialsViewModel().setPin(QStringLiteral("1234"));
    drainPostedEvents();
}

TEST(ReturnKey, PressesTheShownPagesDefaultActionFromWithinThePageOnly) {
    const ReturnCase cases[] = {
        {"credentials gate, page focused", Tab::credentials, typePasskeysPin, passkeysGate,
         Op::getCredentialOverview, 1},
        {"credentials gate, empty PIN: load disabled", Tab::credentials, [](ContentHarness&) {}, passkeysGate,
         Op::getCredentialOverview, 0},
        {"PIN form, page focused", Tab::pin,
         [](ContentHarness& h) { fillPinForm(h, QStringLiteral("246810")); }, pinPage, Op::changePin, 1},
        {"PIN form, confirmation differs: submit disabled", Tab::pin,
         [](ContentHarness& h) { fillPinForm(h, QStringLiteral("24681")); }, pinPage, Op::changePin, 0},
        {"reset warning: no default action", Tab::reset, [](ContentHarness&) {},
         [](ContentHarness& h) -> QWidget* { return h.view.detail()->resetView(); }, Op::resetDoubleTouch, 0},
        {"reset guided, ready, page focused", Tab::reset, toGuidedReady,
         [](ContentHarness& h) -> QWidget* { return h.view.detail()->resetView(); }, Op::resetDoubleTouch, 1},
        // Outside the page: the tab picker and the key list do nothing with Return.
        {"credentials gate, picker focused", Tab::credentials, typePasskeysPin, tabPicker,
         Op::getCredentialOverview, 0},
        {"PIN form, picker focused", Tab::pin,
         [](ContentHarness& h) { fillPinForm(h, QStringLiteral("246810")); }, tabPicker, Op::changePin, 0},
        {"credentials gate, key list focused", Tab::credentials, typePasskeysPin, deviceList,
         Op::getCredentialOverview, 0},
        {"reset guided, ready, pane focused", Tab::reset, toGuidedReady,
         [](ContentHarness& h) -> QWidget* { return h.view.detail(); }, Op::resetDoubleTouch, 0},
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

// The whole window with a key unlocked, as a person meets it.
struct WindowScene : UnlockedMainWindow {
    DeviceListViewModel& list() { return window.content()->deviceList(); }
    // Answers every full listing asked for with these keys.
    void listed(const QList<DeviceRow>& keys) {
        while (bridge.pendingCountOf(Op::enumerateDevices) > 0) {
            bridge.completeOldest(Op::enumerateDevices, keys);
            drainPostedEvents();
        }
    }
    // The selected key when Return is pressed.
    std::optional<QString> selectedBefore;
};

// Return on a control outside the page does what the control does with it (a tool button is
// pressed, as Space presses it; the key list and the tab picker do nothing with it), never the
// page's default action: a filled Change PIN form is not sent (no PIN attempt spent), the guided
// reset's Continue is not pressed once the key is found again.
TEST(ReturnKey, OnAControlOutsideThePageActsThereOnly) {
    enum class Face { pinFormFilled, resetKeyFound };
    const struct {
        const char* name;
        std::function<QWidget*(WindowScene&)> focus;
        // What the control did (checked after Return).
        std::function<bool(WindowScene&, const QSignalSpy& about)> acted;
    } controls[] = {
        {"Refresh", [](WindowScene& t) -> QWidget* { return t.window.content()->sidebar()->refreshButton(); },
         [](WindowScene& t, const QSignalSpy&) {
             return t.bridge.pendingCountOf(Op::enumerateDevices) == 1;
         }},
        {"language", [](WindowScene& t) -> QWidget* { return t.window.languageButton(); },
         [](WindowScene& t, const QSignalSpy&) {
             return t.env.localization().current() == LocalizationManager::Language::zhHant;
         }},
        {"theme", [](WindowScene& t) -> QWidget* { return t.window.themeButton(); },
         [](WindowScene& t, const QSignalSpy&) {
             return t.env.theme().current() == ThemeManager::Theme::dark;
         }},
        {"about", [](WindowScene& t) -> QWidget* { return t.window.aboutButton(); },
         [](WindowScene&, const QSignalSpy& about) { return about.count() == 1; }},
        {"key list", [](WindowScene& t) -> QWidget* { return t.window.content()->sidebar()->list(); },
         [](WindowScene& t, const QSignalSpy& about) {
             return t.bridge.pendingCount() == 0 && about.count() == 0 &&
                    t.env.localization().current() == LocalizationManager::Language::en &&
                    t.list().selectedDeviceID() == t.selectedBefore;
         }},
        {"tab picker", [](WindowScene& t) -> QWidget* { return t.detail()->tabPicker(); },
         [](WindowScene& t, const QSignalSpy& about) {
             return t.bridge.pendingCount() == 0 && about.count() == 0 &&
                    t.detail()->selectedTab() == Tab::pin;
         }},
    };
    for (const Face face : {Face::pinFormFilled, Face::resetKeyFound}) {
        for (const auto& control : controls) {
            const bool pinForm = face == Face::pinFormFilled;
            SCOPED_TRACE(std::string(pinForm ? "filled Change PIN form, " : "reset, key found, ") +
                         control.name);
            WindowScene t;
            if (pinForm) {
                t.detail()->setSelectedTab(Tab::pin);
                drainPostedEvents();
                t.bridge.completeLatest(Op::getRetryCount,
                                        std::optional<BridgeResult>(FakeCoreBridge::okResult(8)));
                drainPostedEvents();
                PinManagementView* view = t.detail()->pinView();
                for (const auto& [field, text] :
                     {std::pair{view->currentField(), "1234"}, std::pair{view->newField(), "246810"},
                      std::pair{view->confirmField(), "246810"}}) {
                    field->lineEdit()->setFocus(Qt::TabFocusReason);
                    QTest::keyClicks(field->lineEdit(), QLatin1String(text));
                }
                ASSERT_TRUE(view->submitButton()->isEnabled());
            } else {
                // The picker is locked while the reset is engaged, and Refresh is not offered
                // from the unplug until the reset has answered.
                if (!std::string_view(control.name).compare("tab picker") ||
                    !std::string_view(control.name).compare("Refresh"))
                    continue;
                t.detail()->setSelectedTab(Tab::reset);
                drainPostedEvents();
                t.detail()->resetView()->proceedButton()->click();
                drainPostedEvents();
                // From the unplug on, the list follows the poll's manifests.
                nextPoll(t.bridge, t.scheduler, {});
                nextPoll(t.bridge, t.scheduler, {sample::ownKey(QStringLiteral("/dev/hidraw9"))});
                ASSERT_EQ(t.detail()->resetViewModel().guidedPhase(),
                          ResetViewModel::GuidedPhase::readyToContinue);
            }
            while (t.bridge.pendingCount() > 0)
                t.bridge.completeOldestWithoutAnswer(t.bridge.pending().first().op);
            drainPostedEvents();
            QSignalSpy about(&t.window, &MainWindow::aboutRequested);
            t.selectedBefore = t.list().selectedDeviceID();
            QWidget* focus = control.focus(t);
            ASSERT_TRUE(focus->isEnabled()) << control.name;
            focus->setFocus(Qt::TabFocusReason);
            ASSERT_EQ(QApplication::focusWidget(), focus);
            QTest::keyClick(t.window.windowHandle(), Qt::Key_Return);
            drainPostedEvents();
            EXPECT_EQ(t.bridge.countOf(Op::changePin), 0) << "a PIN attempt spent";
            EXPECT_EQ(t.bridge.countOf(Op::resetDoubleTouch), 0) << "Continue pressed";
            EXPECT_TRUE(control.acted(t, about));
        }
    }
}

}  // namespace
