#include "Resources/AppResources.h"
#include "ViewModels/CredentialsViewModel.h"
#include "ViewModels/DeviceUnlockViewModel.h"
#include "ViewModels/PinManagementViewModel.h"
#include "ViewModels/ResetViewModel.h"
#include "ViewTestSupport.h"
#include "Views/CapabilityRow.h"
#include "Views/CredentialsView.h"
#include "Views/DetailView.h"
#include "Views/DeviceInfoView.h"
#include "Views/DeviceRowDelegate.h"
#include "Views/KeyCheckView.h"
#include "Views/PinManagementView.h"
#include "Views/PinStateNotice.h"
#include "Views/ResetView.h"
#include "Views/SegmentedControl.h"
#include "Views/SidebarView.h"
#include "Views/StatusBarView.h"
#include "Views/SymbolView.h"
#include "Views/TouchGateView.h"
#include "Widgets/ToneLabel.h"

#include <QGuiApplication>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <functional>

#include <gtest/gtest.h>

namespace {

using Op = FakeCoreBridge::Op;
using Content = DetailView::Content;
using Tab = DetailView::Tab;

// The text the pane shows in place of a key's page.
QString placeholderText(const DetailView* pane) {
    return pane->findChild<ToneLabel*>(QStringLiteral("placeholderText"))->text();
}
// What the pane says of a key pulled out while its page was open, in the current language.
QString keyRemovedText(LocalizationManager& l10n, const DeviceRow& key) {
    return l10n.localized(QStringLiteral("Detail.KeyRemoved")).arg(key.displayName);
}

class DetailViewTest : public ::testing::Test {
protected:
    DetailView* detail() { return h.view.detail(); }
    ResetViewModel& reset() { return detail()->resetViewModel(); }
    ContentHarness h;
    const DeviceRow own = sample::ownKey();
    const DeviceRow other = sample::otherKey();
};

// --- sidebar and status bar ---

TEST_F(DetailViewTest, FirstShowingListsThenPollsAndThePlaceholderWaitsForTheScanToEnd) {
    SidebarView* sidebar = h.view.sidebar();
    EXPECT_EQ(h.bridge.countOf(Op::enumerateDevices), 1);
    EXPECT_FALSE(sidebar->isShowingPlaceholder()) << "an empty list while the scan runs";
    EXPECT_FALSE(sidebar->refreshButton()->isEnabled());
    EXPECT_FALSE(h.view.deviceList().isWatching()) << "polling starts only after the first listing";
    h.list({});
    EXPECT_TRUE(sidebar->isShowingPlaceholder());
    EXPECT_TRUE(sidebar->refreshButton()->isEnabled());
    EXPECT_TRUE(h.view.deviceList().isWatching());
    h.view.hide();
    EXPECT_FALSE(h.view.deviceList().isWatching());
}

// The first frame is drawn before the listing loads the key library, and it already shows
// a scan: neither the "no keys" placeholder nor "no keys connected" flashes up first.
TEST(SidebarFirstFrame, ShowsAScanAndListsOnlyAfterTheFrame) {
    ViewTestEnvironment env;
    FakeCoreBridge bridge;
    ManualScheduler scheduler;
    ContentView view(env.localization(), &bridge, &scheduler);
    view.resize(1000, 700);

    struct AtFirstPaint {
        bool seen = false;
        int listings = -1;
        bool placeholder = true;
        QString status;
    } first;
    EventProbe probe(view.sidebar(), [&](QEvent* event) {
        if (event->type() != QEvent::Paint || first.seen) return;
        first = {true, bridge.countOf(Op::enumerateDevices), view.sidebar()->isShowingPlaceholder(),
                 view.statusBar()->statusText()};
    });
    view.show();
    ASSERT_TRUE(waitUntil([&] { return bridge.countOf(Op::enumerateDevices) == 1; }));
    ASSERT_TRUE(first.seen);
    EXPECT_EQ(first.listings, 0) << "the listing waits for the first frame";
    EXPECT_FALSE(first.placeholder);
    EXPECT_EQ(first.status, env.localization().localized(QStringLiteral("Status.Scanning")));
    EXPECT_FALSE(view.sidebar()->refreshButton()->isEnabled());

    drainPostedEvents();
    EXPECT_EQ(bridge.countOf(Op::enumerateDevices), 1) << "repaints start no second listing";
    bridge.completeOldest(Op::enumerateDevices, QList<DeviceRow>{});
    drainPostedEvents();
    view.hide();
    view.show();
    ASSERT_TRUE(waitUntil([&] { return bridge.countOf(Op::enumerateDevices) == 2; }))
        << "showing again lists again";
}

TEST_F(DetailViewTest, StatusTextPrefersScanningOverTheConnectedCount) {
    StatusBarView* bar = h.view.statusBar();
    LocalizationManager& l10n = h.env.localization();
    EXPECT_EQ(bar->statusText(), l10n.localized(QStringLiteral("Status.Scanning")));
    h.list({own, other});
    EXPECT_EQ(bar->statusText(), l10n.localized(QStringLiteral("Status.Connected")).arg(2));
    h.view.deviceList().refresh();
    drainPostedEvents();
    EXPECT_EQ(bar->statusText(), l10n.localized(QStringLiteral("Status.Scanning")))
        << "scan with keys listed";
    h.list({own});
    EXPECT_EQ(bar->statusText(), l10n.localized(QStringLiteral("Status.Connected")).arg(1));
    h.relist({});
    EXPECT_EQ(bar->statusText(), l10n.localized(QStringLiteral("Status.NoDevices")));
    EXPECT_EQ(bar->versionText(), QStringLiteral("v1.1.8"));
}

TEST_F(DetailViewTest, ClickingARowSelectsItsPathAndTheListKeepsTheSelectionByPath) {
    h.list({own, other, sample::legacyKey()});
    QListWidget* list = h.view.sidebar()->list();
    ASSERT_EQ(list->count(), 3);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(1)).center());
    drainPostedEvents();
    EXPECT_EQ(h.view.deviceList().selectedDeviceID(), other.path);
    // A new listing in another order keeps the selected path selected.
    h.relist({sample::legacyKey(), other, own});
    ASSERT_EQ(list->selectedItems().size(), 1);
    EXPECT_EQ(list->selectedItems().first()->data(DeviceRowDelegate::PathRole).toString(), other.path);
}

TEST_F(DetailViewTest, RowsCarryTheProductImageChoiceAndTheNonFidoCaption) {
    ASSERT_TRUE(AppResources::productImage().has_value()) << "the product image ships with the program";
    h.list({own, other, sample::legacyKey()});
    QListWidget* list = h.view.sidebar()->list();
    const struct {
        bool ownProduct;
        bool fido2;
    } expected[] = {{true, true}, {false, true}, {false, false}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(list->item(i)->data(DeviceRowDelegate::IsOwnProductRole).toBool(), expected[i].ownProduct)
            << i;
        EXPECT_EQ(list->item(i)->data(DeviceRowDelegate::IsFido2Role).toBool(), expected[i].fido2) << i;
    }
    const QSize plain = list->itemDelegate()->sizeHint(QStyleOptionViewItem(), list->model()->index(1, 0));
    const QSize captioned =
        list->itemDelegate()->sizeHint(QStyleOptionViewItem(), list->model()->index(2, 0));
    EXPECT_GT(captioned.height(), plain.height()) << "room for the Non-FIDO2 caption";
}

// --- pane content and the touch gate ---

TEST_F(DetailViewTest, PlaceholderThenGateThenTabsOnceTouched) {
    h.list({own, other});
    EXPECT_EQ(detail()->content(), Content::placeholder);
    h.select(own.path);
    EXPECT_EQ(detail()->content(), Content::touchGate);
    ASSERT_EQ(h.bridge.pendingCountOf(Op::verifyTouch), 1);
    EXPECT_EQ(h.bridge.latestPending(Op::verifyTouch).path, own.path);
    EXPECT_EQ(h.bridge.pendingCountOf(Op::getRetryCount), 1) << "the PIN tab asks for retries at once";
    h.bridge.completeLatest(Op::verifyTouch, std::optional<BridgeResult>(FakeCoreBridge::okResult()));
    drainPostedEvents();
    EXPECT_EQ(detail()->content(), Content::tabs);
    EXPECT_EQ(detail()->selectedTab(), Tab::deviceInfo);
}

TEST_F(DetailViewTest, TouchGateShowsTheFailureAndRetriesOnRequest) {
    h.list({own});
    h.select(own.path);
    TouchGateView* gate = detail()->touchGate();
    EXPECT_DOUBLE_EQ(gate->symbol()->symbolOpacity(), 0.5);
    EXPECT_FALSE(gate->verifyingRow()->isHidden());
    EXPECT_TRUE(gate->errorLabel()->isHidden());
    EXPECT_TRUE(gate->retryButton()->isHidden());

    h.bridge.completeLatest(Op::verifyTouch, std::optional<BridgeResult>(FakeCoreBridge::failure(
                                                 QStringLiteral("ActionTimeout"),
                                                 QStringLiteral("Not touched"), QStringLiteral("0x3A"))));
    drainPostedEvents();
    EXPECT_DOUBLE_EQ(gate->symbol()->symbolOpacity(), 1.0);
    EXPECT_FALSE(gate->promptLabel()->isHidden());
    EXPECT_EQ(gate->errorLabel()->text(),
              LocalizationManager::shared().localized(QStringLiteral("Touch.TimedOut")).arg(30) +
                  QStringLiteral("\n(0x3A)"));
    EXPECT_EQ(gate->errorLabel()->textFormat(), Qt::PlainText);
    EXPECT_FALSE(gate->retryButton()->isHidden());
    EXPECT_EQ(h.bridge.countOf(Op::verifyTouch), 1) << "nothing is retried by itself";

    gate->retryButton()->click();
    drainPostedEvents();
    EXPECT_EQ(h.bridge.countOf(Op::verifyTouch), 2);
    EXPECT_TRUE(gate->errorLabel()->isHidden()) << "a new verification clears the error";
    h.bridge.completeLatest(Op::verifyTouch, std::optional<BridgeResult>(FakeCoreBridge::okResult()));
    drainPostedEvents();
    EXPECT_EQ(detail()->content(), Content::tabs);
}

TEST_F(DetailViewTest, ComingBackToALockedKeyVerifiesAgainAndAnotherLockedKeyVerifiesAtOnce) {
    h.list({own, other});
    h.select(own.path);
    h.select(other.path);
    EXPECT_EQ(h.bridge.countOf(Op::verifyTouch), 2);
    EXPECT_EQ(h.bridge.latestPending(Op::verifyTouch).path, other.path);
    h.select(std::nullopt);
    h.select(own.path);
    EXPECT_EQ(h.bridge.countOf(Op::verifyTouch), 3);
    EXPECT_EQ(h.bridge.latestPending(Op::verifyTouch).path, own.path);
}

// --- keys nothing read describes yet ---

// A key the core listed unchecked carries default capabilities (no passkey management, no PIN
// set), which are no one's. Let through by the touch gate before the listing that reads it, its
// pages would say it cannot manage passkeys and offer to set a PIN: instead the pane says it is
// being checked, sends it nothing, and asks for the listing at once; the pages come with what the
// listing read. A maker's key whose Kestu check is not decided is treated alike.
class UncheckedKeyTest : public DetailViewTest, public ::testing::WithParamInterface<bool> {
protected:
    static DeviceRow unread(const DeviceRow& key, bool kestuPending) {
        DeviceRow row = key;
        row.probePending = true;
        if (kestuPending) row.kestuPending = true;
        row.supportsCredman = false;  // what the core gives a key it could not read
        row.hasPin = false;
        row.supportsBiometrics = false;
        return row;
    }
    // The calls that would read or change the key (the list and the touch gate aside).
    QList<Op> pageCallsTo(const QString& path) const {
        QList<Op> ops;
        for (const FakeCoreBridge::Call& call : h.bridge.calls())
            if (call.path == path && call.op != Op::verifyTouch) ops.append(call.op);
        return ops;
    }
    // Answers the tick that the pane's request started: its manifest, then the full listing.
    void answerTheListing(const QList<DeviceRow>& manifest, const QList<DeviceRow>& listed) {
        drainPostedEvents();
        ASSERT_EQ(h.bridge.pendingCountOf(Op::enumerateManifest), 1) << "no listing asked for";
        h.bridge.completeOldest(Op::enumerateManifest, manifest);
        ASSERT_EQ(h.bridge.pendingCountOf(Op::enumerateDevices), 1);
        h.list(listed);
    }
};

TEST_P(UncheckedKeyTest, IsNotDescribedUntilAListingHasReadIt) {
    const DeviceRow key = unread(own, GetParam());
    h.list({key, other});
    Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    h.select(key.path);
    EXPECT_EQ(detail()->content(), Content::touchGate) << "the touch gate checks it first";
    ASSERT_EQ(h.bridge.latestPending(Op::verifyTouch).path, key.path);
    h.unlock(key);

    EXPECT_EQ(detail()->content(), Content::checking);
    KeyCheckView* pane = detail()->keyCheck();
    EXPECT_TRUE(pane->isVisible());
    EXPECT_FALSE(pane->checkingRow()->isHidden()) << "not said to be checked";
    EXPECT_TRUE(pane->retryButton()->isHidden());
    EXPECT_TRUE(pageCallsTo(key.path).isEmpty()) << "its pages talked to a key nothing describes";
    EXPECT_EQ(detail()->defaultActionButton(), nullptr);

    answerTheListing({key, other}, {own, other});
    EXPECT_EQ(detail()->content(), Content::tabs);
    EXPECT_TRUE(detail()->deviceInfoView()->credmanRow()->isEnabled());
    EXPECT_EQ(detail()->deviceInfoView()->hasPinText(),
              h.env.localization().localized(QStringLiteral("Common.Yes")));
    EXPECT_EQ(pageCallsTo(key.path), QList<Op>{Op::getRetryCount}) << "the PIN page reads the key now";
    EXPECT_TRUE(detail()->pinViewModel().device()->hasPin);
}

// A listing that could not read the key either: it does not answer (it hangs, or another
// program keeps it busy). The pane says so in the words of a key that does not answer, and
// Try again reads it again.
TEST_P(UncheckedKeyTest, ThatDoesNotAnswerIsSaidSoWithAWayToTryAgain) {
    const DeviceRow key = unread(own, GetParam());
    h.list({key, other});
    Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    h.unlock(key);
    answerTheListing({key, other}, {key, other});
    ASSERT_EQ(detail()->content(), Content::checking);
    KeyCheckView* pane = detail()->keyCheck();
    EXPECT_TRUE(pane->checkingRow()->isHidden());
    EXPECT_TRUE(pane->messageLabel()->isVisible());
    EXPECT_EQ(pane->messageLabel()->text(),
              h.env.localization().localized(QStringLiteral("Native.Status.FIDO_ERR_RX")));
    EXPECT_TRUE(pane->retryButton()->isVisible());
    EXPECT_TRUE(pageCallsTo(key.path).isEmpty());

    pane->retryButton()->click();
    EXPECT_FALSE(pane->checkingRow()->isHidden()) << "being checked again";
    EXPECT_TRUE(pane->retryButton()->isHidden());
    answerTheListing({key, other}, {own, other});
    EXPECT_EQ(detail()->content(), Content::tabs);
}

INSTANTIATE_TEST_SUITE_P(Keys, UncheckedKeyTest, ::testing::Values(false, true),
                         [](const auto& p) { return p.param ? "KestuCheckPending" : "NotRead"; });

// --- re-targeting and tabs ---

TEST_F(DetailViewTest, RetargetsByPathAndPinFlagAndTheTabFollowsTheModel) {
    const DeviceRow sameModel = sample::ownKey(QStringLiteral("/dev/hidraw8"), false);
    h.list({own, sameModel, other});
    h.unlock(own);
    h.unlock(sameModel);
    h.unlock(other);
    h.select(own.path);
    detail()->setSelectedTab(Tab::pin);
    const int retryQueries = h.bridge.countOf(Op::getRetryCount);

    h.select(sameModel.path);
    EXPECT_EQ(detail()->selectedTab(), Tab::pin) << "another key of the same model keeps the tab";
    EXPECT_EQ(detail()->pinViewModel().device()->path, sameModel.path);
    EXPECT_EQ(detail()->credentialsViewModel().device()->path, sameModel.path);
    EXPECT_EQ(h.bridge.countOf(Op::getRetryCount), retryQueries) << "a key without a PIN is not asked";

    // The PIN flag alone changes: re-targeted again, same tab.
    DeviceRow withPin = sameModel;
    withPin.hasPin = true;
    h.relist({own, withPin, other});
    EXPECT_EQ(h.bridge.countOf(Op::getRetryCount), retryQueries + 1);
    EXPECT_TRUE(detail()->pinViewModel().device()->hasPin);
    EXPECT_EQ(detail()->selectedTab(), Tab::pin);

    // The same listing again changes nothing.
    h.relist({own, withPin, other});
    EXPECT_EQ(h.bridge.countOf(Op::getRetryCount), retryQueries + 1);

    h.select(other.path);
    EXPECT_EQ(detail()->selectedTab(), Tab::deviceInfo) << "a key of another model starts on the information";
    EXPECT_EQ(detail()->tabPicker()->currentIndex(), 0);
}

TEST_F(DetailViewTest, ThePasskeysPageOfAKeyWithoutPinLeadsToThePinPage) {
    const DeviceRow noPin = sample::ownKey(QStringLiteral("/dev/hidraw9"), false);
    h.list({noPin});
    h.unlock(noPin);
    detail()->setSelectedTab(Tab::credentials);
    detail()->credentialsView()->pinPageButton()->click();
    drainPostedEvents();
    EXPECT_EQ(detail()->selectedTab(), Tab::pin);
    EXPECT_EQ(detail()->tabPicker()->currentIndex(), static_cast<int>(Tab::pin));
    EXPECT_EQ(h.bridge.countOf(Op::getCredentialOverview), 0);
}

// A blocked PIN comes back only with a factory reset: the PIN page and the passkeys page both
// lead to the reset page, which the pane then shows with the focus on its tabs.
TEST_F(DetailViewTest, BothPinPagesOfABlockedPinLeadToTheResetPage) {
    h.list({own});
    h.unlock(own);
    h.bridge.completeLatest(Op::getRetryCount, std::optional<BridgeResult>(FakeCoreBridge::okResult(0)));
    drainPostedEvents();
    const struct {
        Tab from;
        QPushButton* button;
    } cases[] = {{Tab::pin, detail()->pinView()->pinStateNotice()->resetButton()},
                 {Tab::credentials, detail()->credentialsView()->pinStateNotice()->resetButton()}};
    for (const auto& c : cases) {
        SCOPED_TRACE(DetailView::tabTitleKey(c.from).toStdString());
        detail()->setSelectedTab(c.from);
        drainPostedEvents();
        ASSERT_TRUE(c.button->isVisible());
        c.button->click();
        drainPostedEvents();
        EXPECT_EQ(detail()->selectedTab(), Tab::reset);
        EXPECT_EQ(detail()->tabPicker()->currentIndex(), static_cast<int>(Tab::reset));
        EXPECT_TRUE(detail()->resetView()->isVisible());
        EXPECT_TRUE(detail()->tabPicker()->hasFocus());
    }
    EXPECT_EQ(h.bridge.countOf(Op::getCredentialOverview), 0);
}

TEST_F(DetailViewTest, ClearingTheSelectionKeepsTheViewModelsOnTheLastKey) {
    h.list({own});
    h.unlock(own);
    h.select(std::nullopt);
    EXPECT_EQ(detail()->content(), Content::placeholder);
    EXPECT_EQ(detail()->lastKnownDevice()->path, own.path);
    EXPECT_EQ(detail()->pinViewModel().device()->path, own.path);
}

// A key pulled out while its page is open: the pane says that it was removed (not "select a
// key"), keeps saying so until another key is chosen or the key comes back, and wipes what
// was typed for it.
TEST_F(DetailViewTest, AKeyPulledOutIsSaidToBeRemovedUntilAnotherIsChosenOrItComesBack) {
    LocalizationManager& l10n = h.env.localization();
    h.list({own, other});
    h.unlock(own);
    detail()->setSelectedTab(Tab::pin);
    PinManagementViewModel& pin = detail()->pinViewModel();
    pin.setCurrentPin(QStringLiteral("1357"));
    pin.setNewPin(QStringLiteral("246810"));
    CredentialsViewModel& credentials = detail()->credentialsViewModel();
    credentials.setPin(QStringLiteral("2468"));

    h.relist({other});
    EXPECT_EQ(detail()->content(), Content::placeholder);
    EXPECT_EQ(placeholderText(detail()), keyRemovedText(l10n, own));
    EXPECT_TRUE(pin.currentPin().isEmpty() && pin.newPin().isEmpty()) << "typed PINs are wiped";
    EXPECT_TRUE(credentials.pin().isEmpty());

    h.relist({other, sample::legacyKey()});
    EXPECT_EQ(placeholderText(detail()), keyRemovedText(l10n, own))
        << "other keys coming and going change nothing";
    l10n.toggle();
    EXPECT_EQ(placeholderText(detail()), keyRemovedText(l10n, own)) << "in the other language";
    l10n.toggle();

    // Back under a new path: it is shown again (locked again, behind the touch gate).
    const DeviceRow back = sample::ownKey(QStringLiteral("/dev/hidraw8"));
    h.relist({other, sample::legacyKey(), back});
    EXPECT_EQ(h.view.deviceList().selectedDeviceID(), back.path);
    EXPECT_EQ(detail()->content(), Content::touchGate);

    // Pulled out again (its touch verification answers that it is gone), then another key
    // chosen: the message gives way for good.
    h.relist({other, sample::legacyKey()});
    h.bridge.completeLatest(
        Op::verifyTouch,
        std::optional<BridgeResult>(FakeCoreBridge::failure(QStringLiteral("DeviceDisconnected"))));
    drainPostedEvents();
    EXPECT_EQ(detail()->content(), Content::placeholder);
    EXPECT_EQ(placeholderText(detail()), keyRemovedText(l10n, own));
    h.unlock(other);
    h.select(std::nullopt);
    ASSERT_EQ(detail()->content(), Content::placeholder);
    EXPECT_EQ(placeholderText(detail()), l10n.localized(QStringLiteral("Detail.NoSelection")));
    h.relist({other, sample::legacyKey(), back});
    EXPECT_FALSE(h.view.deviceList().selectedDeviceID().has_value()) << "no longer followed";
}

// A key that is back is not "removed": pulled out and plugged in again, under a new path or
// its own, seen in the listing that shows it gone or in a later one, it is selected again,
// behind the touch gate. A key of its model that was listed before it went is another key.
TEST_F(DetailViewTest, AKeyThatIsBackIsSelectedAgainBehindTheTouchGate) {
    const DeviceRow key = sample::ownKey(QStringLiteral("/dev/hidraw3@0003:1209:4721.0003"));
    const DeviceRow twin = sample::ownKey(QStringLiteral("/dev/hidraw6@0003:1209:4721.0005"));
    const DeviceRow back = sample::ownKey(QStringLiteral("/dev/hidraw3@0003:1209:4721.0008"));
    const struct {
        const char* name;
        QList<QList<DeviceRow>> listings;  // after the key was pulled out; the last one shows it back
        QString selected;
    } cases[] = {
        {"a quick replug, seen by one listing", {{twin, other, back}}, back.path},
        {"back in a later listing", {{twin, other}, {other}, {twin, other, back}}, back.path},
        {"back under its own path (a listing had missed it)", {{twin, other}, {twin, other, key}}, key.path},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ContentHarness run;
        DetailView* pane = run.view.detail();
        const QString removed = keyRemovedText(run.env.localization(), key);
        run.list({key, twin, other});
        run.unlock(key);
        for (qsizetype i = 0; i + 1 < c.listings.size(); ++i) {
            run.relist(c.listings[i]);
            EXPECT_FALSE(run.view.deviceList().selectedDeviceID().has_value())
                << "its twin is not taken for it";
            EXPECT_EQ(pane->content(), Content::placeholder);
            EXPECT_EQ(placeholderText(pane), removed);
        }
        run.relist(c.listings.last());
        EXPECT_EQ(run.view.deviceList().selectedDeviceID(), c.selected);
        EXPECT_EQ(pane->content(), Content::touchGate);
        EXPECT_EQ(run.bridge.latestPending(Op::verifyTouch).path, c.selected) << "asked for a touch";
        EXPECT_FALSE(run.view.unlock().unlockedPaths().contains(c.selected));
    }
}

// A hub with two keys of one model unplugged and plugged in again: both come back in one listing
// under new paths. The key's USB port tells which one it is; where the system tells nothing
// (unknown ports, no serial numbers), neither is selected and the pane goes on saying the key
// was removed.
TEST_F(DetailViewTest, TwoKeysOfOneModelBackTogetherAreToldApartByTheirPortOrNeitherIsSelected) {
    const auto onPort = [](const char* path, const char* port) {
        DeviceRow row = sample::ownKey(QString::fromLatin1(path));
        row.portPath = QString::fromLatin1(port);
        return row;
    };
    for (const bool portsKnown : {true, false}) {
        SCOPED_TRACE(portsKnown ? "ports known" : "nothing tells them apart");
        const char* const keyPort = portsKnown ? "1-2.1" : "";
        const char* const twinPort = portsKnown ? "1-2.2" : "";
        const DeviceRow key = onPort("/dev/hidraw3@0003:1209:4721.0003", keyPort);
        const DeviceRow twin = onPort("/dev/hidraw4@0003:1209:4721.0004", twinPort);
        // The kernel may hand the nodes out the other way round.
        const DeviceRow twinBack = onPort("/dev/hidraw3@0003:1209:4721.0009", twinPort);
        const DeviceRow keyBack = onPort("/dev/hidraw4@0003:1209:4721.000A", keyPort);
        ContentHarness run;
        DetailView* pane = run.view.detail();
        run.list({key, twin, other});
        run.unlock(key);
        run.relist({other});
        run.relist({twinBack, keyBack, other});
        if (portsKnown) {
            EXPECT_EQ(run.view.deviceList().selectedDeviceID(), keyBack.path);
            EXPECT_EQ(pane->content(), Content::touchGate);
            continue;
        }
        EXPECT_FALSE(run.view.deviceList().selectedDeviceID().has_value());
        EXPECT_EQ(pane->content(), Content::placeholder);
        EXPECT_EQ(placeholderText(pane), keyRemovedText(run.env.localization(), key));
        EXPECT_EQ(run.bridge.pendingCountOf(Op::verifyTouch), 0) << "neither is asked for a touch";
        // Only one left plugged in: that one is it.
        run.relist({keyBack, other});
        EXPECT_EQ(run.view.deviceList().selectedDeviceID(), keyBack.path);
        EXPECT_EQ(pane->content(), Content::touchGate);
    }
}

// A refused Kestu key leaves the list because it is refused, not because it was pulled out.
TEST_F(DetailViewTest, ARefusedKestuKeyIsNotSaidToBeRemoved) {
    h.list({own, other});
    h.select(other.path);
    h.bridge.completeLatest(Op::verifyTouch, std::optional<BridgeResult>(FakeCoreBridge::failure(
                                                 QStringLiteral("KestuKey"), QString())));
    drainPostedEvents();
    h.list({own});
    ASSERT_EQ(detail()->content(), Content::placeholder);
    EXPECT_EQ(placeholderText(detail()),
              h.env.localization().localized(QStringLiteral("Detail.NoSelection")));
}

TEST_F(DetailViewTest, PickerFollowsTheLanguageAndKeepsTheTab) {
    h.list({own});
    h.unlock(own);
    SegmentedControl* picker = detail()->tabPicker();
    QTest::mouseClick(picker, Qt::LeftButton, {}, picker->segmentRect(2).center());
    EXPECT_EQ(detail()->selectedTab(), Tab::credentials);
    const QStringList english = picker->segments();
    h.env.localization().toggle();
    EXPECT_NE(picker->segments(), english);
    EXPECT_EQ(picker->segments().at(2), h.env.localization().localized(QStringLiteral("Tab.Credentials")));
    EXPECT_EQ(detail()->selectedTab(), Tab::credentials);
    EXPECT_EQ(picker->currentIndex(), 2);
}

TEST_F(DetailViewTest, DeviceInformationShowsCapabilitiesByTheirFlags) {
    h.list({own, other});
    h.unlock(own);
    DeviceInfoView* info = detail()->deviceInfoView();
    LocalizationManager& l10n = h.env.localization();
    EXPECT_EQ(info->pinRow()->title(), l10n.localized(QStringLiteral("DeviceInfo.BioPinProtectionTitle")));
    EXPECT_TRUE(info->credmanRow()->isEnabled());
    EXPECT_EQ(info->hasPinText(), l10n.localized(QStringLiteral("Common.Yes")));
    h.unlock(other);
    EXPECT_EQ(info->pinRow()->title(), l10n.localized(QStringLiteral("DeviceInfo.PinProtectionTitle")));
    EXPECT_EQ(info->pinRow()->description(),
              l10n.localized(QStringLiteral("DeviceInfo.PinProtectionDescription")));
    EXPECT_TRUE(info->pinRow()->isEnabled()) << "the mark follows supportsPin";
    EXPECT_FALSE(info->credmanRow()->isEnabled());
    EXPECT_EQ(info->credmanRow()->mark()->symbol(), Symbol::XmarkCircle);
    EXPECT_EQ(info->hasPinText(), l10n.localized(QStringLiteral("Common.No")));
}

// The core names a key by its path when the product name is blank, and a path carries the
// attachment's identity after the node: people read the node alone.
TEST_F(DetailViewTest, PathsAndPathNamesShowTheNodeAlone) {
    struct Case {
        const char* name;
        QString path;
        QString productName;
        QString shownName;
        QString shownPath;
    };
    const Case cases[] = {
        {"blank product name, attachment path", QStringLiteral("/dev/hidraw0@0003:3A7D:0201.0001"), QString(),
         QStringLiteral("/dev/hidraw0"), QStringLiteral("/dev/hidraw0")},
        {"named key, attachment path", QStringLiteral("/dev/hidraw4@0003:1209:4721.0002"),
         QStringLiteral("Key@Home"), QStringLiteral("Key@Home"), QStringLiteral("/dev/hidraw4")},
        {"blank product name, bare path", QStringLiteral("/dev/hidraw9"), QString(),
         QStringLiteral("/dev/hidraw9"), QStringLiteral("/dev/hidraw9")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceRow key = sample::otherKey(c.path);
        key.productName = c.productName;
        key.displayName = c.productName.isEmpty() ? c.path : c.productName;  // as the core names it
        h.relist({key});
        h.select(key.path);
        auto* sidebarList = h.view.findChild<QListWidget*>(QStringLiteral("deviceList"));
        ASSERT_NE(sidebarList, nullptr);
        ASSERT_EQ(sidebarList->count(), 1);
        EXPECT_EQ(sidebarList->item(0)->text().toStdString(), c.shownName.toStdString());
        auto* gateName =
            h.view.findChild<TouchGateView*>()->findChild<ToneLabel*>(QStringLiteral("deviceName"));
        EXPECT_EQ(gateName->text().toStdString(), c.shownName.toStdString());
        h.unlock(key);
        DeviceInfoView* info = detail()->deviceInfoView();
        EXPECT_EQ(info->findChild<ToneLabel*>(QStringLiteral("deviceName"))->text().toStdString(),
                  c.shownName.toStdString());
        EXPECT_EQ(info->findChild<ToneLabel*>(QStringLiteral("pathValue"))->text().toStdString(),
                  c.shownPath.toStdString());
    }
}

// --- guided reset and the selection lock ---

class DetailResetTest : public DetailViewTest {
protected:
    void SetUp() override {
        h.activate();
        h.list({own, other});
        h.unlock(own);
        h.answerRetryCounts();
        detail()->setSelectedTab(Tab::reset);
    }
};

TEST_F(DetailResetTest, TheResetLocksTheSelectionOnlyWhileItsCallRunsAndKeepsTheUnpluggedKeyOnScreen) {
    QListWidget* list = h.view.sidebar()->list();
    const auto locked = [&] {
        const bool byList = h.view.deviceList().isSelectionLocked();
        EXPECT_EQ(list->isEnabled(), !byList);
        return byList;
    };
    // No listing opens a key from the unplug until the reset has answered: no Refresh either.
    const auto refreshOffered = [&] { return h.view.sidebar()->refreshButton()->isEnabled(); };
    EXPECT_TRUE(refreshOffered());
    detail()->resetView()->proceedButton()->click();
    drainPostedEvents();
    EXPECT_FALSE(locked()) << "guided";
    EXPECT_FALSE(refreshOffered()) << "guided";
    EXPECT_FALSE(detail()->tabPicker()->isEnabled());

    // Unplugged: the selection goes, the pane keeps the reset tab of the last key.
    h.poll({other});
    EXPECT_FALSE(h.view.deviceList().selectedDeviceID().has_value());
    EXPECT_EQ(detail()->content(), Content::tabs);
    EXPECT_EQ(detail()->effectiveDevice()->path, own.path);
    EXPECT_EQ(reset().guidedPhase(), ResetViewModel::GuidedPhase::waitingForReplug);

    // Back under a new path: still the tabs, though that path was never touched.
    const DeviceRow back = sample::ownKey(QStringLiteral("/dev/hidraw9"));
    h.poll({other, back});
    EXPECT_EQ(detail()->content(), Content::tabs);
    EXPECT_EQ(reset().guidedPhase(), ResetViewModel::GuidedPhase::readyToContinue);
    EXPECT_EQ(reset().step(), ResetViewModel::Step::guided) << "the key found again is the key under reset";

    detail()->resetView()->continueButton()->click();
    drainPostedEvents();
    EXPECT_TRUE(locked()) << "while the reset call runs";
    EXPECT_FALSE(refreshOffered()) << "while the reset call runs";
    h.bridge.completeLatest(Op::resetDoubleTouch, std::optional<BridgeResult>(FakeCoreBridge::okResult()));
    drainPostedEvents();
    ASSERT_EQ(reset().step(), ResetViewModel::Step::result);
    EXPECT_FALSE(locked()) << "the result";
    h.poll({other, back});  // the listing owed since the key came back
    EXPECT_TRUE(refreshOffered()) << "the result";

    detail()->resetView()->resultButton()->click();
    drainPostedEvents();
    EXPECT_EQ(h.view.deviceList().selectedDeviceID(), back.path) << "the key is selected under its new path";
    EXPECT_TRUE(h.view.unlock().unlockedPaths().contains(back.path)) << "and needs no new touch";
    EXPECT_EQ(detail()->selectedTab(), Tab::deviceInfo);
    EXPECT_EQ(h.bridge.pendingCountOf(Op::enumerateDevices), 1) << "the list is refreshed";
    h.list({other, back});
    EXPECT_EQ(detail()->content(), Content::tabs);
    // Re-targeted to the new path, the reset view model is back at the warning.
    EXPECT_EQ(reset().step(), ResetViewModel::Step::warning);
    EXPECT_FALSE(locked());
}

// The sidebar answers a click on another key in every state of the reset page but one: while the
// reset call runs (it holds every key until the touches, a time-out or a pull end it). The key
// chosen is shown, and the reset page starts over for it.
TEST(DetailResetSelection, AnotherKeyCanBeChosenInEveryStateOfTheResetPageButWhileTheResetRuns) {
    const DeviceRow own = sample::ownKey();
    const DeviceRow other = sample::otherKey();
    const DeviceRow back = sample::ownKey(QStringLiteral("/dev/hidraw9"));
    using Arrange = std::function<void(ContentHarness&)>;
    const auto press = [](QPushButton* button) {
        button->click();
        drainPostedEvents();
    };
    const Arrange found = [&](ContentHarness& run) {
        press(run.view.detail()->resetView()->proceedButton());
        run.poll({other});
        run.poll({other, back});
    };
    const Arrange working = [&](ContentHarness& run) {
        found(run);
        press(run.view.detail()->resetView()->continueButton());
    };
    const auto answered = [&](std::optional<BridgeResult> answer) -> Arrange {
        return [&, answer](ContentHarness& run) {
            working(run);
            run.bridge.completeLatest(Op::resetDoubleTouch, answer);
            drainPostedEvents();
        };
    };
    const struct {
        const char* name;
        Arrange arrange;
        bool taken;
    } cases[] = {
        {"warning", [](ContentHarness&) {}, true},
        {"guided, waiting for the unplug",
         [&](ContentHarness& run) { press(run.view.detail()->resetView()->proceedButton()); }, true},
        {"guided, the key found again", found, true},
        {"working", working, false},
        {"failed", answered(FakeCoreBridge::failure(QStringLiteral("ActionTimeout"))), true},
        {"succeeded", answered(FakeCoreBridge::okResult()), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ContentHarness run;
        run.activate();
        DetailView* pane = run.view.detail();
        run.list({own, other});
        run.unlock(other);
        run.unlock(own);
        pane->setSelectedTab(Tab::reset);
        c.arrange(run);
        const std::optional<QString> before = run.view.deviceList().selectedDeviceID();

        QListWidget* rows = run.view.sidebar()->list();
        const int otherRow = int(run.view.deviceList().devices().indexOf(other));
        QTest::mouseClick(rows->viewport(), Qt::LeftButton, {},
                          rows->visualItemRect(rows->item(otherRow)).center());
        drainPostedEvents();
        if (!c.taken) {
            EXPECT_EQ(run.view.deviceList().selectedDeviceID(), before);
            EXPECT_EQ(pane->resetViewModel().step(), ResetViewModel::Step::working);
            continue;
        }
        EXPECT_EQ(run.view.deviceList().selectedDeviceID(), other.path);
        EXPECT_EQ(pane->content(), Content::tabs);
        EXPECT_EQ(pane->effectiveDevice()->path, other.path);
        EXPECT_EQ(pane->resetViewModel().step(), ResetViewModel::Step::warning);
        EXPECT_EQ(pane->resetViewModel().device()->path, other.path);
        EXPECT_FALSE(pane->resetViewModel().isEngaged());
        EXPECT_TRUE(pane->tabPicker()->isEnabled());
    }
}

// The sidebar shows which key is being reset: once the key is back, its new row stays
// selected through the ready state, the reset and its result, however the reset ends.
TEST_F(DetailResetTest, TheKeyUnderResetStaysSelectedUnderItsNewPath) {
    QListWidget* list = h.view.sidebar()->list();
    const auto selectedRow = [list]() -> QString {
        const QList<QListWidgetItem*> items = list->selectedItems();
        return items.size() == 1 ? items.first()->data(DeviceRowDelegate::PathRole).toString() : QString();
    };
    const struct {
        const char* name;
        QString pathAfterReplug;
        std::optional<BridgeResult> answer;
    } cases[] = {
        {"the reset fails", QStringLiteral("/dev/hidraw8"),
         FakeCoreBridge::failure(QStringLiteral("NotAllowed"))},
        {"the reset succeeds", QStringLiteral("/dev/hidraw9"), FakeCoreBridge::okResult()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const DeviceRow back = sample::ownKey(c.pathAfterReplug);
        detail()->resetView()->proceedButton()->click();
        drainPostedEvents();
        h.poll({other});
        h.poll({back, other});  // back at the top of the list
        EXPECT_EQ(h.view.deviceList().selectedDeviceID(), back.path) << "ready";
        EXPECT_EQ(selectedRow(), back.path) << "ready";
        EXPECT_EQ(detail()->selectedTab(), Tab::reset);

        detail()->resetView()->continueButton()->click();
        drainPostedEvents();
        ASSERT_EQ(reset().step(), ResetViewModel::Step::working);
        EXPECT_EQ(selectedRow(), back.path) << "while the key is being reset";

        h.bridge.completeLatest(Op::resetDoubleTouch, c.answer);
        drainPostedEvents();
        ASSERT_EQ(reset().step(), ResetViewModel::Step::result);
        EXPECT_EQ(selectedRow(), back.path) << "the result";

        detail()->resetView()->resultButton()->click();
        drainPostedEvents();
        // Done's refresh, or the listing owed since the key came back, reads it.
        h.list({back, other});
        h.poll({back, other});
        EXPECT_EQ(selectedRow(), back.path) << "after the result";
        EXPECT_EQ(detail()->content(), Content::tabs);
        detail()->setSelectedTab(Tab::reset);
    }
}

// A key pulled out in the middle of its reset fails the reset, in whatever form (the real road
// answers DeviceDisconnected with the reset's detail; a pull may also end in a time-out or a
// key that did not answer). The failure stays on screen while the key is away, the selection is
// free, and the key is followed like any key pulled out: back, it is selected again behind the
// touch gate, whether or not the person chose to try again meanwhile.
TEST_F(DetailResetTest, AKeyPulledOutDuringItsResetIsFollowedAndSelectedAgainBehindTheTouchGate) {
    const DeviceRow found = sample::ownKey(QStringLiteral("/dev/hidraw8"));
    const DeviceRow back = sample::ownKey(QStringLiteral("/dev/hidraw9"));
    const struct {
        const char* name;
        BridgeResult answer;
        bool tryAgainWhileAway;
    } cases[] = {
        {"disconnected, as the real road answers",
         FakeCoreBridge::failure(QStringLiteral("DeviceDisconnected"), {},
                                 QStringLiteral("-1 (FIDO_ERR_TX)")),
         false},
        {"a time-out", FakeCoreBridge::failure(QStringLiteral("ActionTimeout")), false},
        {"not answering, then try again while away",
         FakeCoreBridge::failure(QStringLiteral("Unknown"), {}, QStringLiteral("-2 (FIDO_ERR_RX)")), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ContentHarness run;
        DetailView* pane = run.view.detail();
        ResetView* page = pane->resetView();
        run.list({own, other});
        run.unlock(own);
        pane->setSelectedTab(Tab::reset);
        page->proceedButton()->click();
        drainPostedEvents();
        run.poll({other});
        run.poll({other, found});
        page->continueButton()->click();
        drainPostedEvents();
        run.bridge.completeLatest(Op::resetDoubleTouch, std::optional<BridgeResult>(c.answer));
        drainPostedEvents();
        run.poll({other});
        ASSERT_EQ(pane->resetViewModel().step(), ResetViewModel::Step::result);
        EXPECT_EQ(pane->content(), Content::tabs) << "the failure stays on screen";
        EXPECT_EQ(page->currentFace(), page->resultFace());
        EXPECT_FALSE(run.view.deviceList().isSelectionLocked());
        EXPECT_TRUE(run.view.sidebar()->list()->isEnabled());

        if (c.tryAgainWhileAway) {
            page->resultButton()->click();
            drainPostedEvents();
            EXPECT_EQ(pane->content(), Content::placeholder);
            EXPECT_EQ(placeholderText(pane), keyRemovedText(run.env.localization(), own));
        }
        run.poll({other, back});
        EXPECT_EQ(run.view.deviceList().selectedDeviceID(), back.path);
        EXPECT_EQ(pane->content(), Content::touchGate);
        EXPECT_EQ(pane->resetViewModel().step(), ResetViewModel::Step::warning);
        EXPECT_EQ(pane->resetViewModel().device()->path, back.path);
        run.unlock(back);
        EXPECT_EQ(pane->selectedTab(), Tab::reset);
        EXPECT_EQ(page->currentFace(), page->warningFace()) << "the reset starts over";
    }
}

// Found again, the key under reset accepts a reset for a few seconds only: it is sent nothing
// but the reset (no query of its PIN attempts) until the reset is done; the PIN page follows then.
TEST_F(DetailResetTest, TheKeyUnderResetIsSentNothingButTheReset) {
    const DeviceRow back = sample::ownKey(QStringLiteral("/dev/hidraw9"));
    const auto callsTo = [this](const QString& path) {
        QList<Op> ops;
        for (const FakeCoreBridge::Call& call : h.bridge.calls())
            if (call.path == path) ops.append(call.op);
        return ops;
    };
    detail()->resetView()->proceedButton()->click();
    drainPostedEvents();
    h.poll({other});
    h.poll({other, back});
    ASSERT_EQ(h.view.deviceList().selectedDeviceID(), back.path);
    EXPECT_TRUE(callsTo(back.path).isEmpty()) << "found: nothing asked";
    detail()->resetView()->continueButton()->click();
    drainPostedEvents();
    EXPECT_EQ(callsTo(back.path), QList<Op>{Op::resetDoubleTouch});

    h.bridge.completeLatest(
        Op::resetDoubleTouch,
        std::optional<BridgeResult>(FakeCoreBridge::failure(QStringLiteral("ActionTimeout"))));
    drainPostedEvents();
    EXPECT_EQ(callsTo(back.path), QList<Op>{Op::resetDoubleTouch}) << "nothing read the key yet";
    h.poll({other, back});  // the listing owed since the key came back reads it
    EXPECT_EQ(callsTo(back.path), (QList<Op>{Op::resetDoubleTouch, Op::getRetryCount}))
        << "the PIN page follows the key once its reset is done";
    EXPECT_EQ(detail()->pinViewModel().device()->path, back.path);
}

TEST_F(DetailResetTest, CancellingTheGuidedStepReturnsToTheWarning) {
    detail()->resetView()->proceedButton()->click();
    drainPostedEvents();
    ASSERT_FALSE(detail()->tabPicker()->isEnabled());
    detail()->resetView()->cancelButton()->click();
    drainPostedEvents();
    EXPECT_EQ(reset().step(), ResetViewModel::Step::warning);
    EXPECT_TRUE(detail()->tabPicker()->isEnabled());
    EXPECT_EQ(h.view.deviceList().selectedDeviceID(), own.path);
}

TEST_F(DetailResetTest, TryAgainAfterAFailureReturnsToTheWarning) {
    detail()->resetView()->proceedButton()->click();
    h.poll({other});
    h.poll({other, own});
    detail()->resetView()->continueButton()->click();
    drainPostedEvents();
    h.bridge.completeLatest(
        Op::resetDoubleTouch,
        std::optional<BridgeResult>(FakeCoreBridge::failure(QStringLiteral("ActionTimeout"))));
    drainPostedEvents();
    ASSERT_FALSE(reset().isSuccess());
    detail()->resetView()->resultButton()->click();
    drainPostedEvents();
    EXPECT_EQ(reset().step(), ResetViewModel::Step::warning);
    EXPECT_FALSE(h.view.deviceList().isSelectionLocked());
    EXPECT_EQ(h.view.deviceList().selectedDeviceID(), own.path);
}

}  // namespace
