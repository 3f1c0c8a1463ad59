// The longest messages a page shows, in the smallest window, in both languages: each wraps
// inside the page, nothing of the page is cut off and no page grows wider than the window. The
// window is that of a 1080p laptop at scale 1.5 (tests/app/support/LaptopScreen.json), where the
// window's minimum width fits and its height gives way to the screen's.
#include "App/MainWindow.h"
#include "CoreErrorTexts.h"
#include "LaptopScreen.h"
#include "ManualScheduler.h"
#include "PollTicks.h"
#include "ViewModels/CredentialsViewModel.h"
#include "ViewModels/DeviceListViewModel.h"
#include "ViewModels/PinManagementViewModel.h"
#include "ViewModels/ResetViewModel.h"
#include "ViewTestSupport.h"
#include "Views/ContentView.h"
#include "Views/CredentialsView.h"
#include "Views/DetailView.h"
#include "Views/PinManagementView.h"
#include "Views/TouchGateView.h"

#include <QLabel>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

namespace {

// Runs during static initialization, before any test body, and the test asserts its result, so a
// run without the laptop screen fails instead of measuring another screen.
const bool laptopScreen = useLaptopScreen();

using Language = LocalizationManager::Language;
using Op = FakeCoreBridge::Op;
using Tab = DetailView::Tab;

// The held-elsewhere message ends with this path, a long run of characters with no space in it.
const QString kPath = QStringLiteral("/dev/hidraw0@0003:3A7D:0201.0001");

// A key another listing held past the wait, as the core answers it: its message, in Traditional
// Chinese, is the detail too, with the key's path.
BridgeResult heldElsewhere() {
    // The same text is given as both the user message and the technical detail of the failure.
    const QString held = QStringLiteral("裝置忙碌中，無法開啟 ") + kPath;
    return FakeCoreBridge::failure(QStringLiteral("InternalError"), held, held);
}

// The main window at its smallest, in one language, with the key unlocked.
struct SmallestWindow {
    // Members start in declaration order, so language_ sets the shared language before env and the
    // window are built. The window then shrinks to its minimum size hint, lists only `key`, and
    // selects it, which leaves a touch check pending for unlock() or a page to answer.
    explicit SmallestWindow(Language language) : language_(language), env(language) {
        window.show();
        window.resize(window.minimumSizeHint());
        drainPostedEvents();
        // Only the window's first listing is pending here, so the oldest one is answered with the
        // single key.
        bridge.completeOldest(Op::enumerateDevices, QList<DeviceRow>{key});
        drainPostedEvents();
        window.content()->deviceList().setSelectedDeviceID(key.path);
        drainPostedEvents();
    }
    DetailView* detail() { return window.content()->detail(); }
    void unlock() {
        // A successful touch answer takes the detail pane from the touch gate to its tabs.
        bridge.completeLatest(Op::verifyTouch, std::optional<BridgeResult>(FakeCoreBridge::okResult()));
        drainPostedEvents();
    }
    void answerRetries() {
        // Guarded because not every step leaves a retry query pending; when one is, it is answered
        // with 8 attempts.
        if (bridge.pendingCountOf(Op::getRetryCount) > 0)
            bridge.completeLatest(Op::getRetryCount,
                                  std::optional<BridgeResult>(FakeCoreBridge::okResult(8)));
        drainPostedEvents();
    }
    // The passkeys page of the unlocked key, its PIN sent.
    void askForPasskeys() {
        unlock();
        // Switching to the passkeys tab may start a retry query, which answerRetries() answers
        // before the PIN is set.
        detail()->setSelectedTab(Tab::credentials);
        answerRetries();
        CredentialsViewModel& passkeys = detail()->credentialsViewModel();
        passkeys.setPin(QStringLiteral("246810"));
        // Sends the PIN; the getCredentialOverview call it leaves pending is answered by the page
        // under test.
        passkeys.loadOverview();
        drainPostedEvents();
    }
    // A new full listing, answered with these keys.
    void relist(const QList<DeviceRow>& keys) {
        window.content()->deviceList().refresh();
        drainPostedEvents();
        bridge.completeLatest(Op::enumerateDevices, keys);
        drainPostedEvents();
    }

    // Destroyed last, after the window, so the window never outlives the language it was built in.
    SharedLanguage language_;
    ViewTestEnvironment env;
    FakeCoreBridge bridge;
    ManualScheduler scheduler;
    // bridge and scheduler are declared above, so they are built before the window and destroyed
    // after it.
    MainWindow window{env.localization(), env.theme(), &bridge, &scheduler};
    const DeviceRow key = sample::ownKey(kPath);
};

// Builds a failure description from the class name, the object name and, for a label, the first 40
// characters of its text.
std::string nameOf(const QWidget* widget) {
    std::string name =
        widget->metaObject()->className() + std::string(" ") + widget->objectName().toStdString();
    if (const auto* label = qobject_cast<const QLabel*>(widget))
        name += " \"" + label->text().left(40).toStdString() + "\"";
    return name;
}

// True when nothing shown is drawn in `widget` but itself (a text, a field, a button).
bool isLeaf(const QWidget* widget) {
    // Only direct children count. A widget with any visible child is treated as a container and
    // skipped, so only its drawn leaves are measured.
    const QList<QWidget*> children = widget->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    return std::none_of(children.begin(), children.end(),
                        [](const QWidget* child) { return child->isVisible(); });
}

// Every shown text and control of the detail pane lies within it, left to right, and every shown
// text is whole: a wrapping one as tall as its lines, another as wide as its text.
void expectFitsThePane(SmallestWindow& w) {
    DetailView* pane = w.detail();
    // findChildren searches recursively, so leaves nested at any depth in the pane are checked.
    for (QWidget* widget : pane->findChildren<QWidget*>()) {
        if (!widget->isVisible() || !isLeaf(widget)) continue;
        // QRect::right() is left + width - 1, so a widget that ends exactly at the pane's edge
        // passes the strict < pane width test.
        const QRect area(widget->mapTo(pane, QPoint(0, 0)), widget->size());
        EXPECT_TRUE(area.left() >= 0 && area.right() < pane->width())
            << nameOf(widget) << " reaches " << area.left() << ".." << area.right() << " in a pane "
            << pane->width() << " wide";
        const auto* label = qobject_cast<const QLabel*>(widget);
        if (!label || label->text().isEmpty()) continue;
        // A wrapping label must be at least as tall as it needs at its current width. Any other
        // label must be at least as wide as its size hint, because it cannot wrap.
        if (label->wordWrap())
            EXPECT_GE(label->height(), label->heightForWidth(label->width())) << nameOf(label) << " cut off";
        else
            EXPECT_GE(label->width(), label->sizeHint().width()) << nameOf(label) << " cut off";
    }
}

TEST(LongMessages, WrapInsideThePageInTheSmallestWindow) {
    ASSERT_TRUE(laptopScreen);
    // Two failures: the key not answering, and heldElsewhere with its long path.
    const struct {
        const char* name;
        BridgeResult (*failure)();
    } messages[] = {{"the key does not answer", &FakeCoreBridge::notAnswering},
                    {"held elsewhere, with a technical detail", heldElsewhere}};
    // Each lambda starts from a fresh window whose touch check is still pending, drives it to one
    // page, makes the failure land there and returns the label expected to show it.
    const struct {
        const char* name;
        // Shows the failure on the page; gives the label that says it.
        std::function<QLabel*(SmallestWindow&, const BridgeResult&)> show;
    } pages[] = {
        {"touch gate",
         [](SmallestWindow& w, const BridgeResult& failure) -> QLabel* {
             // Answering the touch check itself with the failure keeps the touch gate shown, with
             // the failure in its error label.
             w.bridge.completeLatest(Op::verifyTouch, std::optional<BridgeResult>(failure));
             drainPostedEvents();
             return w.detail()->touchGate()->findChild<QLabel*>(QStringLiteral("error"));
         }},
        {"PIN page, attempts left unread",
         [](SmallestWindow& w, const BridgeResult& failure) -> QLabel* {
             w.unlock();
             w.detail()->setSelectedTab(Tab::pin);
             drainPostedEvents();
             // The retry query started by the PIN tab gets the failure, so the attempts left show
             // as unreadable.
             w.bridge.completeLatest(Op::getRetryCount, std::optional<BridgeResult>(failure));
             drainPostedEvents();
             return w.detail()->pinView()->pinStateNotice()->unreadableLabel();
         }},
        {"PIN page, change refused",
         [](SmallestWindow& w, const BridgeResult& failure) -> QLabel* {
             w.unlock();
             w.detail()->setSelectedTab(Tab::pin);
             w.answerRetries();
             PinManagementViewModel& pin = w.detail()->pinViewModel();
             pin.setCurrentPin(QStringLiteral("1234"));
             pin.setNewPin(QStringLiteral("246810"));
             pin.setConfirmPin(QStringLiteral("246810"));
             // The click sends changePin; after its failure the key's attempts left are asked
             // again, and answerRetries() answers that query.
             w.detail()->pinView()->submitButton()->click();
             drainPostedEvents();
             w.bridge.completeLatest(Op::changePin, std::optional<BridgeResult>(failure));
             drainPostedEvents();
             w.answerRetries();
             return w.detail()->pinView()->statusLabel();
         }},
        {"passkeys, PIN entry",
         [](SmallestWindow& w, const BridgeResult& failure) -> QLabel* {
             w.askForPasskeys();
             // The overview failure is rebuilt from the same code, message and detail as the
             // BridgeResult.
             w.bridge.completeLatest(Op::getCredentialOverview,
                                     std::optional<CredentialOverviewResult>(FakeCoreBridge::overviewFailure(
                                         failure.errorCode, failure.userMessage, failure.technicalDetail)));
             drainPostedEvents();
             w.answerRetries();
             return w.detail()->credentialsView()->findChild<QLabel*>(QStringLiteral("gateStatus"));
         }},
        {"passkeys, listed, deletion failed",
         [](SmallestWindow& w, const BridgeResult& failure) -> QLabel* {
             w.askForPasskeys();
             w.bridge.completeLatest(
                 Op::getCredentialOverview,
                 std::optional<CredentialOverviewResult>(FakeCoreBridge::overview(3, 22, sample::parties())));
             drainPostedEvents();
             w.bridge.completeLatest(
                 Op::getAllCredentials,
                 std::optional<CredentialsResult>(FakeCoreBridge::credentialList(sample::credentials())));
             drainPostedEvents();
             // Deletes the second sample credential; its deleteCredential call is the one answered
             // with the failure.
             w.detail()->credentialsViewModel().deleteCredential(sample::credentials().at(1));
             drainPostedEvents();
             w.bridge.completeLatest(Op::deleteCredential, std::optional<BridgeResult>(failure));
             drainPostedEvents();
             return w.detail()->credentialsView()->findChild<QLabel*>(QStringLiteral("contentStatus"));
         }},
        {"reset failed",
         [](SmallestWindow& w, const BridgeResult& failure) -> QLabel* {
             w.unlock();
             w.detail()->setSelectedTab(Tab::reset);
             w.answerRetries();
             ResetViewModel& reset = w.detail()->resetViewModel();
             reset.proceedToGuided();
             drainPostedEvents();
             // From the unplug on, the list follows the poll's manifests.
             nextPoll(w.bridge, w.scheduler, {});
             nextPoll(w.bridge, w.scheduler,
                      {sample::ownKey(QStringLiteral("/dev/hidraw4@0003:3A7D:0201.0005"))});
             // The reset starts only after the poll has shown the key unplugged and then back
             // under a new path.
             reset.startReset();
             drainPostedEvents();
             w.bridge.completeLatest(Op::resetDoubleTouch, std::optional<BridgeResult>(failure));
             drainPostedEvents();
             return w.detail()->findChild<QLabel*>(QStringLiteral("resultMessage"));
         }},
    };
    // Every pair is covered: 2 languages × 6 pages × 2 messages = 24 cases, each in a fresh
    // window.
    for (const Language language : {Language::en, Language::zhHant}) {
        for (const auto& page : pages) {
            for (const auto& message : messages) {
                SCOPED_TRACE(std::string(language == Language::en ? "English, " : "Chinese, ") + page.name +
                             ", " + message.name);
                SmallestWindow w(language);
                // The width is taken before any failure is shown, so growth caused by a long
                // message is caught below.
                const int width = w.window.width();
                // On this screen the content keeps its full minimum width; only its height gives
                // way.
                ASSERT_EQ(w.window.content()->minimumWidth(), MainWindow::kMinimumWidth);
                const BridgeResult failure = message.failure();
                QLabel* label = page.show(w, failure);
                drainPostedEvents();
                ASSERT_NE(label, nullptr);
                ASSERT_TRUE(label->isVisible());
                // Checks containment rather than equality, since a page's label may hold more than
                // the failure's own words.
                EXPECT_TRUE(label->text().contains(failure.localizedDisplayMessage()))
                    << label->text().toStdString();
                // A label that would not wrap could only fit by widening the window, which this
                // check rejects.
                EXPECT_EQ(w.window.width(), width) << "the window grew";
                expectFitsThePane(w);
            }
        }
    }
}

}  // namespace
