// Where the keyboard focus goes after an action of a page ends: it stays on the page, never
// on the sidebar's or the toolbar's buttons (where Space would refresh or switch the language).
#include "App/MainWindow.h"
#include "ManualScheduler.h"
#include "PollTicks.h"
#include "ViewModels/DeviceListViewModel.h"
#include "ViewModels/ResetViewModel.h"
#include "ViewTestSupport.h"
#include "Views/ContentView.h"
#include "Views/CredentialsView.h"
#include "Views/DetailView.h"
#include "Views/PinManagementView.h"
#include "Views/PinStateNotice.h"
#include "Views/RenameSheet.h"
#include "Views/ResetView.h"
#include "Views/RevealablePinField.h"
#include "Views/SegmentedControl.h"
#include "Views/SidebarView.h"
#include "Views/TouchGateView.h"
#include "Views/ViewText.h"
#include "Widgets/ToneLabel.h"

#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using Op = FakeCoreBridge::Op;
using Tab = DetailView::Tab;

class KeyboardFocusTest : public ::testing::Test, public UnlockedMainWindow {
public:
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
    // Lists `row` beside the fixture's key, selects it and answers its touch with `touch`.
    void selectAnother(const DeviceRow& row, const std::optional<BridgeResult>& touch) {
        window.content()->deviceList().refresh();
        drainPostedEvents();
        bridge.completeLatest(Op::enumerateDevices, QList<DeviceRow>{key, row});
        drainPostedEvents();
        window.content()->deviceList().setSelectedDeviceID(row.path);
        drainPostedEvents();
        bridge.completeLatest(Op::verifyTouch, touch);
        drainPostedEvents();
    }
    // The passkeys tab of the selected key, its PIN field focused and `pin` typed into it.
    CredentialsView* typePasskeysPin(const QString& pin) {
        detail()->setSelectedTab(Tab::credentials);
        drainPostedEvents();
        CredentialsView* view = detail()->credentialsView();
        QLineEdit* field = view->pinField()->lineEdit();
        field->setFocus(Qt::TabFocusReason);
        QTest::keyClicks(field, pin);
        return view;
    }
    // Opens the passkeys of the key with a PIN and lists them.
    CredentialsView* openPasskeys() {
        CredentialsView* view = typePasskeysPin(QStringLiteral("246810"));
        QTest::keyClick(view->pinField()->lineEdit(), Qt::Key_Return);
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
    // The PIN page of the key, its attempts left answered, the three fields filled in.
    PinManagementView* fillPinPage(const QString& current) {
        detail()->setSelectedTab(Tab::pin);
        drainPostedEvents();
        if (bridge.pendingCountOf(Op::getRetryCount) > 0)
            bridge.completeLatest(Op::getRetryCount,
                                  std::optional<BridgeResult>(FakeCoreBridge::okResult(8)));
        drainPostedEvents();
        PinManagementView* view = detail()->pinView();
        for (const auto& [field, text] :
             {std::pair{view->currentField(), current}, std::pair{view->newField(), QStringLiteral("246810")},
              std::pair{view->confirmField(), QStringLiteral("246810")}}) {
            field->lineEdit()->setFocus(Qt::TabFocusReason);
            QTest::keyClicks(field->lineEdit(), text);
        }
        return view;
    }
    QString attemptsLeft(qint64 count) {
        return ViewText::formatCount(env.localization().localized(QStringLiteral("Pin.RetriesRemaining")),
                                     count);
    }
    QPushButton* rowButton(CredentialsView* view, int index, const char* name) {
        return view->credentialRows().value(index)->findChild<QPushButton*>(QLatin1String(name));
    }
};

// One more window as the fixture opens it, for a table of cases.
struct FocusScene : KeyboardFocusTest {
    void TestBody() override {}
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
    for (const QList<DeviceRow>& rows : {QList<DeviceRow>{}, QList<DeviceRow>{back}})
        nextPoll(bridge, scheduler, rows);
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
    // A listing reads the key found again (nothing had since it came back).
    window.content()->deviceList().refresh();
    bridge.completeLatest(Op::enumerateDevices, QList<DeviceRow>{back});
    drainPostedEvents();
    EXPECT_TRUE(focusOn(view)) << "result, the key read: " << focusName();
    press(view->resultButton());
    EXPECT_TRUE(focusOn(view)) << "warning again: " << focusName();
}

// A wrong current PIN stays in its field, selected, so that typing again replaces it, as on
// the passkeys page; the other two fields keep what was typed, and the attempts left show
// the wrong try at once, with the error.
TEST_F(KeyboardFocusTest, AWrongPinOnThePinPageStaysSelectedWithTheAttemptsLeft) {
    PinManagementView* view = fillPinPage(QStringLiteral("1357"));
    press(view->submitButton());
    EXPECT_TRUE(focusOn(view)) << "while the key is asked: " << focusName();
    bridge.completeLatest(Op::changePin, std::optional<BridgeResult>(FakeCoreBridge::failure(
                                             QStringLiteral("PinInvalid"), QStringLiteral("Wrong PIN"))));
    drainPostedEvents();
    QLineEdit* current = view->currentField()->lineEdit();
    EXPECT_EQ(QApplication::focusWidget(), current) << focusName();
    EXPECT_EQ(current->text(), QStringLiteral("1357"));
    EXPECT_EQ(current->selectedText(), QStringLiteral("1357"));
    EXPECT_EQ(view->newField()->text(), QStringLiteral("246810"));
    EXPECT_EQ(view->confirmField()->text(), QStringLiteral("246810"));
    EXPECT_EQ(view->retriesLabel()->text(), attemptsLeft(7)) << "before the key is asked again";
    bridge.completeLatest(Op::getRetryCount, std::optional<BridgeResult>(FakeCoreBridge::okResult(7)));
    drainPostedEvents();
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("2468"));
    EXPECT_EQ(current->text(), QStringLiteral("2468"));
}

// Any other answer empties the form (a new PIN the key refused, a PIN now set) and leaves the
// focus in its first field, ready for typing.
TEST_F(KeyboardFocusTest, OtherAnswersOfThePinPageLeaveTheFocusInTheForm) {
    const struct {
        const char* name;
        BridgeResult answer;
    } cases[] = {
        {"refused new PIN", FakeCoreBridge::failure(QStringLiteral("PinPolicyViolation"))},
        {"saved", FakeCoreBridge::okResult()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PinManagementView* view = fillPinPage(QStringLiteral("2468"));
        press(view->submitButton());
        bridge.completeLatest(Op::changePin, std::optional<BridgeResult>(c.answer));
        drainPostedEvents();
        if (QMessageBox* alert = view->successAlert()) {
            ASSERT_TRUE(alert->isVisible());
            QTest::keyClick(alert, Qt::Key_Return);
            drainPostedEvents();
            ASSERT_TRUE(activate(window));
        }
        // The retries asked again; after a success, the refreshed list.
        while (bridge.pendingCount() > 0) {
            const Op op = bridge.pending().first().op;
            if (op == Op::enumerateDevices)
                bridge.completeOldest(op, QList<DeviceRow>{key});
            else
                bridge.completeOldestWithoutAnswer(op);
            drainPostedEvents();
        }
        EXPECT_TRUE(view->currentField()->text().isEmpty());
        EXPECT_EQ(QApplication::focusWidget(), view->currentField()->lineEdit()) << focusName();
    }
}

// A PIN the key blocks takes the form away: the focus goes to the way to the reset page (or,
// for PIN entry blocked until replugged, stays on the page), never to the toolbar.
TEST_F(KeyboardFocusTest, ABlockedPinLeavesTheFocusOnTheWayToTheReset) {
    const struct {
        const char* name;
        const char* errorCode;
        bool resetButton;
    } cases[] = {{"PIN page, blocked", "PinBlocked", true},
                 {"PIN page, blocked until replugged", "PinAuthBlocked", false},
                 {"passkeys page, blocked", "PinBlocked", true}};
    int fresh = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case on a key of its own (a PIN blocked stays blocked for its key).
        const DeviceRow other = sample::ownKey(QStringLiteral("/dev/hidraw%1").arg(10 + fresh++));
        selectAnother(other, FakeCoreBridge::okResult());
        QWidget* page = nullptr;
        PinStateNotice* notice = nullptr;
        if (QLatin1String(c.name).startsWith(QLatin1String("PIN page"))) {
            PinManagementView* view = fillPinPage(QStringLiteral("1357"));
            press(view->submitButton());
            bridge.completeLatest(Op::changePin, std::optional<BridgeResult>(
                                                     FakeCoreBridge::failure(QLatin1String(c.errorCode))));
            page = view;
            notice = view->pinStateNotice();
        } else {
            CredentialsView* view = typePasskeysPin(QStringLiteral("1357"));
            QTest::keyClick(view->pinField()->lineEdit(), Qt::Key_Return);
            drainPostedEvents();
            bridge.completeLatest(Op::getCredentialOverview,
                                  std::optional<CredentialOverviewResult>(
                                      FakeCoreBridge::overviewFailure(QLatin1String(c.errorCode))));
            page = view;
            notice = view->pinStateNotice();
        }
        drainPostedEvents();
        if (c.resetButton)
            EXPECT_EQ(QApplication::focusWidget(), notice->resetButton()) << focusName();
        else
            EXPECT_TRUE(focusOn(page)) << focusName();
        while (bridge.pendingCount() > 0) bridge.completeOldestWithoutAnswer(bridge.pending().first().op);
        drainPostedEvents();
    }
}

// Try again under attempts left that could not be read goes once they are read: the focus goes
// where typing starts (the PIN page's first field, the passkeys page's PIN), or for a PIN read as
// blocked to the way to the reset page, never to the toolbar.
TEST_F(KeyboardFocusTest, ReadingTheAttemptsLeftAgainLeavesTheFocusOnThePage) {
    const struct {
        const char* name;
        Tab tab;
        qint64 retries;
    } cases[] = {{"PIN page, read", Tab::pin, 7},
                 {"PIN page, blocked", Tab::pin, 0},
                 {"passkeys page, read", Tab::credentials, 7},
                 {"passkeys page, blocked", Tab::credentials, 0}};
    int fresh = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        selectAnother(sample::ownKey(QStringLiteral("/dev/hidraw%1").arg(20 + fresh++)),
                      FakeCoreBridge::okResult());
        detail()->setSelectedTab(c.tab);
        drainPostedEvents();
        bridge.completeLatest(Op::getRetryCount, std::optional<BridgeResult>(FakeCoreBridge::failure(
                                                     QStringLiteral("Unknown"), QStringLiteral("Failed"),
                                                     QStringLiteral("FIDO_ERR_RX"))));
        drainPostedEvents();
        PinStateNotice* notice = c.tab == Tab::pin ? detail()->pinView()->pinStateNotice()
                                                   : detail()->credentialsView()->pinStateNotice();
        ASSERT_TRUE(notice->readAgainButton()->isVisible());
        press(notice->readAgainButton());
        bridge.completeLatest(Op::getRetryCount,
                              std::optional<BridgeResult>(FakeCoreBridge::okResult(c.retries)));
        drainPostedEvents();
        QWidget* typing = c.tab == Tab::pin ? detail()->pinView()->currentField()->lineEdit()
                                            : detail()->credentialsView()->pinField()->lineEdit();
        EXPECT_EQ(QApplication::focusWidget(),
                  c.retries == 0 ? static_cast<QWidget*>(notice->resetButton()) : typing)
            << focusName();
    }
}

// Try again on the touch gate disappears while the key waits for the touch: the focus stays
// on the gate (Space then presses nothing), comes back to Try again after another failure and
// goes to the key's tabs once it is unlocked.
TEST_F(KeyboardFocusTest, TheTouchGatesTryAgainKeepsTheFocusOnThePage) {
    const auto timedOut =
        std::optional<BridgeResult>(FakeCoreBridge::failure(QStringLiteral("ActionTimeout")));
    selectAnother(sample::otherKey(), timedOut);
    TouchGateView* gate = detail()->touchGate();
    ASSERT_TRUE(gate->retryButton()->isVisible());

    press(gate->retryButton());
    ASSERT_EQ(bridge.pendingCountOf(Op::verifyTouch), 1);
    EXPECT_TRUE(focusOn(detail())) << "waiting for the touch: " << focusName();
    if (QWidget* focus = QApplication::focusWidget()) QTest::keyClick(focus, Qt::Key_Space);
    EXPECT_EQ(env.localization().current(), LocalizationManager::Language::en)
        << "Space switched the language";

    bridge.completeLatest(Op::verifyTouch, timedOut);
    drainPostedEvents();
    EXPECT_EQ(QApplication::focusWidget(), gate->retryButton()) << focusName();

    press(gate->retryButton());
    bridge.completeLatest(Op::verifyTouch, std::optional<BridgeResult>(FakeCoreBridge::okResult()));
    drainPostedEvents();
    ASSERT_EQ(detail()->content(), DetailView::Content::tabs);
    EXPECT_TRUE(focusOn(detail())) << "unlocked: " << focusName();
}

// Return and Enter press the focused button as Space does, whatever the page's default action
// (the key arrives through the window, as a keyboard's does).
TEST_F(KeyboardFocusTest, ReturnPressesTheFocusedButton) {
    const struct {
        const char* name;
        std::function<QPushButton*(FocusScene&)> show;
        std::function<bool(FocusScene&)> pressed;
    } cases[] = {
        {"touch gate, Try again",
         [](FocusScene& t) {
             t.selectAnother(sample::otherKey(), FakeCoreBridge::failure(QStringLiteral("ActionTimeout")));
             return t.detail()->touchGate()->retryButton();
         },
         [](FocusScene& t) { return t.bridge.pendingCountOf(Op::verifyTouch) == 1; }},
        {"reset warning, Reset this key",
         [](FocusScene& t) {
             t.detail()->setSelectedTab(Tab::reset);
             drainPostedEvents();
             return t.detail()->resetView()->proceedButton();
         },
         [](FocusScene& t) { return t.detail()->resetViewModel().isEngaged(); }},
        {"passkeys of a key without a PIN, Set a PIN",
         [](FocusScene& t) {
             t.selectAnother(sample::ownKey(QStringLiteral("/dev/hidraw9"), false),
                             FakeCoreBridge::okResult());
             t.detail()->setSelectedTab(Tab::credentials);
             drainPostedEvents();
             return t.detail()->credentialsView()->pinPageButton();
         },
         [](FocusScene& t) { return t.detail()->selectedTab() == Tab::pin; }},
        {"passkeys, Load",
         [](FocusScene& t) { return t.typePasskeysPin(QStringLiteral("246810"))->loadButton(); },
         [](FocusScene& t) { return t.bridge.pendingCountOf(Op::getCredentialOverview) == 1; }},
        {"PIN page, Save PIN",
         [](FocusScene& t) { return t.fillPinPage(QStringLiteral("2468"))->submitButton(); },
         [](FocusScene& t) { return t.bridge.pendingCountOf(Op::changePin) == 1; }},
    };
    for (const auto& c : cases) {
        for (const Qt::Key pressedKey : {Qt::Key_Return, Qt::Key_Enter}) {
            SCOPED_TRACE(std::string(c.name) + (pressedKey == Qt::Key_Return ? ", Return" : ", Enter"));
            FocusScene t;
            QPushButton* button = c.show(t);
            ASSERT_TRUE(button && button->isVisible() && button->isEnabled());
            button->setFocus(Qt::TabFocusReason);
            ASSERT_EQ(QApplication::focusWidget(), button) << focusName();
            QTest::keyClick(t.window.windowHandle(), pressedKey,
                            pressedKey == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
            drainPostedEvents();
            EXPECT_TRUE(c.pressed(t));
        }
    }
}

// A tab clicked with the mouse, then Tab or Shift+Tab: the keyboard's step lands where it shows (a
// page or the key list, which take the focus to scroll, show a ring; a control its own focus).
TEST_F(KeyboardFocusTest, TheFirstTabAfterAClickedTabShowsWhereTheFocusIs) {
    SegmentedControl* picker = detail()->tabPicker();
    for (const Qt::KeyboardModifier direction : {Qt::NoModifier, Qt::ShiftModifier}) {
        for (const Tab tab : {Tab::pin, Tab::credentials, Tab::reset, Tab::deviceInfo}) {
            SCOPED_TRACE(std::string(direction == Qt::ShiftModifier ? "Shift+Tab from " : "Tab from ") +
                         std::to_string(static_cast<int>(tab)));
            if (bridge.pendingCountOf(Op::getRetryCount) > 0)
                bridge.completeLatest(Op::getRetryCount,
                                      std::optional<BridgeResult>(FakeCoreBridge::okResult(8)));
            QTest::mouseClick(picker, Qt::LeftButton, {},
                              picker->segmentRect(static_cast<int>(tab)).center());
            drainPostedEvents();
            ASSERT_EQ(detail()->selectedTab(), tab);
            QTest::keyClick(window.windowHandle(), Qt::Key_Tab, direction);
            drainPostedEvents();
            QWidget* focus = QApplication::focusWidget();
            ASSERT_TRUE(focus && focus != picker) << focusName();
            const std::string focusedName = focusName();
            const QRect area(focus->mapTo(&window, QPoint(0, 0)), focus->size());
            const QImage focused = window.grab(area).toImage();
            picker->setFocus(Qt::OtherFocusReason);
            drainPostedEvents();
            const QImage unfocused = window.grab(area).toImage();
            EXPECT_NE(focused, unfocused) << "nothing shows the focus on " << focusedName;
        }
    }
}

}  // namespace

namespace {

// Where a control is in the window.
QRect areaOf(QWidget* widget) {
    return {widget->mapTo(widget->window(), QPoint(0, 0)), widget->size()};
}

// True when `a` is read before `b`: wholly above it, or beside it on its left.
bool readBefore(QWidget* a, QWidget* b) {
    const QRect x = areaOf(a);
    const QRect y = areaOf(b);
    if (x.bottom() < y.top()) return true;
    return x.top() <= y.bottom() && y.top() <= x.bottom() && x.right() < y.left();
}

std::string nameOf(const QWidget* widget) {
    if (!widget) return "(none)";
    std::string name =
        widget->metaObject()->className() + std::string(" ") + widget->objectName().toStdString();
    if (const QWidget* parent = widget->parentWidget(); parent && !parent->objectName().isEmpty())
        name += " in " + parent->objectName().toStdString();
    return name;
}

std::string namesOf(const QList<QWidget*>& widgets) {
    std::string names;
    for (const QWidget* widget : widgets) names += (names.empty() ? "" : ", ") + nameOf(widget);
    return names;
}

// The controls Tab may stop at: shown, enabled, taking the focus by Tab.
QList<QWidget*> controlsOf(QWidget& window) {
    QList<QWidget*> controls;
    for (QWidget* widget : window.findChildren<QWidget*>())
        if (widget->window() == &window && widget->isVisible() && widget->isEnabled() &&
            !widget->focusProxy() && (widget->focusPolicy() & Qt::TabFocus) == Qt::TabFocus)
            controls.append(widget);
    return controls;
}

// Tab (or Shift+Tab) from the focused control until the focus is back on it: the controls on the
// way, the first one first; stops early at a control reached twice (the chain does not come back).
QList<QWidget*> tabCycle(QWidget& window, Qt::KeyboardModifier direction) {
    QList<QWidget*> cycle{QApplication::focusWidget()};
    for (int step = 0; step < 100; ++step) {
        QTest::keyClick(window.windowHandle(), Qt::Key_Tab, direction);
        drainPostedEvents();
        QWidget* focus = QApplication::focusWidget();
        if (focus == cycle.first()) return cycle;
        const bool again = cycle.contains(focus);
        cycle.append(focus);
        if (again) break;
    }
    ADD_FAILURE() << (direction == Qt::ShiftModifier ? "Shift+Tab" : "Tab")
                  << " does not come back: " << namesOf(cycle);
    return cycle;
}

// Each stop shows the focus, by the keyboard: its picture with the focus differs from its picture
// with the focus on another stop, away from it.
void expectEachStopShowsTheFocus(QWidget& window, const QList<QWidget*>& stops) {
    window.setAttribute(Qt::WA_KeyboardFocusChange);
    for (QWidget* stop : stops) {
        QWidget* elsewhere = nullptr;
        for (QWidget* other : stops)
            if (!areaOf(other).intersects(areaOf(stop))) elsewhere = other;
        ASSERT_NE(elsewhere, nullptr) << nameOf(stop);
        stop->setFocus(Qt::TabFocusReason);
        drainPostedEvents();
        const QImage focused = window.grab(areaOf(stop)).toImage();
        elsewhere->setFocus(Qt::TabFocusReason);
        drainPostedEvents();
        EXPECT_NE(focused, window.grab(areaOf(stop)).toImage()) << "no sign of the focus on " << nameOf(stop);
    }
}

// Tab from each face of the detail pane runs once through every control of the window in reading
// order (the toolbar, the sidebar, the pane from the top) and comes back; Shift+Tab runs the same
// cycle backwards. Every stop shows the focus: its picture with the focus differs from its picture
// with the focus on a control elsewhere.
TEST_F(KeyboardFocusTest, TabVisitsEveryControlOnceInReadingOrderAndShowsIt) {
    const struct {
        const char* name;
        std::function<void(FocusScene&)> show;
    } faces[] = {
        {"device information",
         [](FocusScene& t) {
             t.detail()->setSelectedTab(Tab::deviceInfo);
             t.detail()->tabPicker()->setFocus(Qt::TabFocusReason);
         }},
        {"PIN page, empty form",
         [](FocusScene& t) {
             t.fillPinPage(QString());
             t.detail()->pinView()->currentField()->lineEdit()->setFocus(Qt::TabFocusReason);
         }},
        {"PIN page, filled form", [](FocusScene& t) { t.fillPinPage(QStringLiteral("1357")); }},
        {"PIN page, attempts left unreadable",
         [](FocusScene& t) {
             t.detail()->setSelectedTab(Tab::pin);
             drainPostedEvents();
             t.bridge.completeLatest(
                 Op::getRetryCount,
                 std::optional<BridgeResult>(FakeCoreBridge::failure(
                     QStringLiteral("Unknown"), QStringLiteral("Failed"), QStringLiteral("FIDO_ERR_RX"))));
             drainPostedEvents();
             t.detail()->pinView()->pinStateNotice()->readAgainButton()->setFocus(Qt::TabFocusReason);
         }},
        {"passkeys, PIN entry", [](FocusScene& t) { t.typePasskeysPin(QStringLiteral("2468")); }},
        {"passkeys, PIN entry, attempts left unreadable",
         [](FocusScene& t) {
             t.typePasskeysPin(QStringLiteral("2468"));
             t.bridge.completeLatest(
                 Op::getRetryCount,
                 std::optional<BridgeResult>(FakeCoreBridge::failure(
                     QStringLiteral("Unknown"), QStringLiteral("Failed"), QStringLiteral("FIDO_ERR_RX"))));
             drainPostedEvents();
         }},
        {"passkeys, listed", [](FocusScene& t) { t.openPasskeys(); }},
        {"reset warning",
         [](FocusScene& t) {
             t.detail()->setSelectedTab(Tab::reset);
             drainPostedEvents();
             t.detail()->resetView()->proceedButton()->setFocus(Qt::TabFocusReason);
         }},
        {"touch gate, not touched in time",
         [](FocusScene& t) {
             t.selectAnother(sample::otherKey(), FakeCoreBridge::failure(QStringLiteral("ActionTimeout")));
         }},
    };
    for (const auto& face : faces) {
        SCOPED_TRACE(face.name);
        FocusScene t;
        face.show(t);
        drainPostedEvents();
        if (!QApplication::focusWidget()) t.detail()->tabPicker()->setFocus(Qt::TabFocusReason);
        ASSERT_NE(QApplication::focusWidget(), nullptr);

        const QList<QWidget*> forward = tabCycle(t.window, Qt::NoModifier);
        const QList<QWidget*> backward = tabCycle(t.window, Qt::ShiftModifier);
        QList<QWidget*> backwardReversed{backward.first()};
        for (qsizetype i = backward.size() - 1; i > 0; --i) backwardReversed.append(backward.at(i));
        EXPECT_EQ(forward, backwardReversed)
            << "Tab: " << namesOf(forward) << "\nShift+Tab: " << namesOf(backward);

        // Each control once.
        QList<QWidget*> controls = controlsOf(t.window);
        for (QWidget* control : controls)
            EXPECT_EQ(forward.count(control), 1) << nameOf(control) << "\nTab: " << namesOf(forward);
        for (QWidget* stop : forward)
            EXPECT_TRUE(controls.contains(stop)) << "not a control: " << nameOf(stop);

        // Reading order, from the toolbar's first button.
        const qsizetype first = forward.indexOf(static_cast<QWidget*>(t.window.languageButton()));
        ASSERT_GE(first, 0) << namesOf(forward);
        QList<QWidget*> read = forward.mid(first) + forward.mid(0, first);
        const auto part = [&t](QWidget* w) {
            if (t.window.toolBar()->isAncestorOf(w)) return 0;
            if (t.window.content()->sidebar()->isAncestorOf(w)) return 1;
            if (t.detail()->isAncestorOf(w)) return 2;
            return 3;
        };
        for (qsizetype i = 1; i < read.size(); ++i) {
            QWidget* before = read.at(i - 1);
            QWidget* after = read.at(i);
            EXPECT_TRUE(part(before) < part(after) ||
                        (part(before) == part(after) && !readBefore(after, before)))
                << nameOf(after) << " after " << nameOf(before) << "\nTab: " << namesOf(read);
        }

        expectEachStopShowsTheFocus(t.window, forward);
    }
}

// A sheet's default button shows the focus as well (the style draws it as a focused button).
TEST_F(KeyboardFocusTest, TabInTheRenameSheetShowsTheFocusOnEachStop) {
    CredentialsView* view = openPasskeys();
    press(rowButton(view, 0, "rename"));
    RenameSheet* sheet = view->renameSheet();
    ASSERT_TRUE(sheet && sheet->isVisible());
    ASSERT_EQ(QApplication::focusWidget(), sheet->field());
    const QList<QWidget*> cycle = tabCycle(*sheet, Qt::NoModifier);
    EXPECT_EQ(cycle, (QList<QWidget*>{sheet->field(), sheet->cancelButton(), sheet->okButton()}))
        << namesOf(cycle);
    expectEachStopShowsTheFocus(*sheet, cycle);
}

}  // namespace
