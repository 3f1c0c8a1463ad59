// Renders every screen of the main window and the about window's update states, in both
// languages and both themes, into PNG files: scripts/screenshots sets VEYRAKEY_SCREENSHOT_DIR;
// under CTest the files go to a temporary folder and the run only proves that every face can
// be drawn. The fixtures are what the core really answers, so the pictures show what a user
// sees: keys under their attachment paths, one without a product name, and the core's own
// messages.

#include "App/AboutWindow.h"
#include "App/MainWindow.h"
#include "FakeCoreBridge.h"
#include "FakeUpdateChecker.h"
#include "ManualScheduler.h"
#include "Resources/AppResources.h"
#include "Updates/AppVersion.h"
#include "Updates/UpdateViewModel.h"
#include "ViewModels/CredentialsViewModel.h"
#include "ViewModels/DeviceListViewModel.h"
#include "ViewModels/PinManagementViewModel.h"
#include "ViewModels/ResetViewModel.h"
#include "ViewTestSupport.h"
#include "Views/ContentView.h"
#include "Views/CredentialsView.h"
#include "Views/DetailView.h"
#include "Views/PinManagementView.h"
#include "Views/RenameSheet.h"
#include "Views/ResetView.h"
#include "Views/RevealablePinField.h"
#include "Views/TouchGateView.h"

#include <QDir>
#include <QImage>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using Op = FakeCoreBridge::Op;
using Tab = DetailView::Tab;

// What the core answers. It names a key by the hidraw node and the kernel's name of the
// attachment, and a key without a product name by that path; its messages are written in
// Traditional Chinese whatever the interface's language, with libfido2's name of the status
// as the technical detail.
namespace core {

DeviceRow own() {
    return sample::ownKey(QStringLiteral("/dev/hidraw0@0003:3A7D:0201.0001"));
}
DeviceRow other() {
    return sample::otherKey(QStringLiteral("/dev/hidraw1@0003:5E2D:0C41.0002"));
}
DeviceRow legacy() {
    return sample::legacyKey(QStringLiteral("/dev/hidraw2@0003:096E:0858.0003"));
}
DeviceRow ownReplugged() {
    return sample::ownKey(QStringLiteral("/dev/hidraw4@0003:3A7D:0201.0005"));
}
DeviceRow unnamed() {
    DeviceRow row = sample::otherKey(QStringLiteral("/dev/hidraw3@0003:20A0:42B1.0004"));
    row.productName.clear();
    row.manufacturer.clear();
    row.displayName = row.path;
    return row;
}

// A maker's key the core could not read: listed from what its attachment tells.
DeviceRow unchecked() {
    DeviceRow row = sample::ownKey(QStringLiteral("/dev/hidraw6@0003:3A7D:0201.0007"));
    row.displayName = row.productName = QStringLiteral("VeyraKey Demo");
    row.probePending = true;
    row.kestuPending = true;
    row.supportsCredman = false;
    row.hasPin = false;
    row.supportsBiometrics = false;
    return row;
}

BridgeResult touchTimedOut() {
    return FakeCoreBridge::failure(QStringLiteral("ActionTimeout"),
                                   QStringLiteral("觸碰確認已逾時。\n請於 10 秒內重試並觸碰金鑰。"),
                                   QStringLiteral("FIDO_ERR_ACTION_TIMEOUT"));
}
BridgeResult pinInvalid() {
    return FakeCoreBridge::failure(QStringLiteral("PinInvalid"), QStringLiteral("PIN 輸入不正確"),
                                   QStringLiteral("FIDO_ERR_PIN_INVALID"));
}

}  // namespace core

void settle() {
    for (int i = 0; i < 8; ++i) QCoreApplication::processEvents();
}

// A refresh of the list, answered with keys; a poll tick under way, or one the refresh waits
// for, is answered with them too.
void relistWith(FakeCoreBridge& bridge, ManualScheduler& scheduler, DeviceListViewModel& list,
                const QList<DeviceRow>& keys) {
    while (answerPoll(bridge, keys)) {
    }
    const int before = bridge.countOf(Op::enumerateDevices);
    list.refresh();
    settle();
    for (int waited = 0; bridge.countOf(Op::enumerateDevices) == before && waited < 5000; waited += 50)
        pollFor(bridge, scheduler, 50, keys);
    bridge.completeLatest(Op::enumerateDevices, keys);
    settle();
}

class Shooter {
public:
    Shooter(QString dir, QString variant) : dir_(std::move(dir)), variant_(std::move(variant)) {}

    void shot(const QString& name, QWidget* window, QWidget* dialog = nullptr) {
        settle();
        QPixmap base = window->grab();
        if (dialog) {
            // A sheet or alert: dimmed window with the dialog on top, as the user sees it.
            QPainter p(&base);
            p.setRenderHint(QPainter::Antialiasing);
            p.fillRect(base.rect(), QColor(0, 0, 0, 70));
            dialog->adjustSize();
            const QPixmap front = dialog->grab();
            const QSizeF size = QSizeF(front.size()) / front.devicePixelRatio();
            const QPointF at((base.width() / base.devicePixelRatio() - size.width()) / 2, 90);
            QPainterPath frame;
            frame.addRoundedRect(QRectF(at, size).adjusted(-1, -1, 1, 1), 10, 10);
            p.fillPath(frame.translated(0, 6), QColor(0, 0, 0, 60));
            p.setClipPath(frame);
            p.drawPixmap(at, front);
            p.setClipping(false);
            p.setPen(QPen(QColor(0, 0, 0, 90), 1));
            p.drawPath(frame);
        }
        const QString file = QDir(dir_).filePath(QStringLiteral("%1-%2.png").arg(name, variant_));
        ASSERT_TRUE(base.save(file)) << file.toStdString();
        ++count_;
    }
    int count() const { return count_; }

private:
    QString dir_;
    QString variant_;
    int count_ = 0;
};

class Screenshots
    : public ::testing::TestWithParam<std::tuple<LocalizationManager::Language, ThemeManager::Theme>> {
protected:
    QString outputDir() {
        const QString configured = qEnvironmentVariable("VEYRAKEY_SCREENSHOT_DIR");
        if (!configured.isEmpty()) {
            QDir().mkpath(configured);
            return configured;
        }
        return temp_.path();
    }
    QTemporaryDir temp_;
};

// A walk through every face of the main window over the scripted core, one step per screen
// (the numbers of the shots in each step's name order them in the folder).
class MainWindowTour {
public:
    MainWindowTour(LocalizationManager& l10n, ThemeManager& theme, Shooter& shooter)
        : theme_(theme),
          s_(shooter),
          window_(l10n, theme, &bridge_, &scheduler_),
          list_(window_.content()->deviceList()),
          detail_(window_.content()->detail()) {
        window_.resize(MainWindow::kPreferredSize);
        window_.show();
        settle();
    }

    // 01-03: the first scan, no keys, then four keys.
    void scanAndList() {
        s_.shot(QStringLiteral("01-scanning"), &window_);
        bridge_.completeOldest(Op::enumerateDevices, QList<DeviceRow>{});
        s_.shot(QStringLiteral("02-no-keys"), &window_);
        relist({own_, other_, core::legacy(), unnamed_});
        s_.shot(QStringLiteral("03-keys"), &window_);
    }

    // 04-06: the touch gate waiting, timed out, then passed.
    void touchGate() {
        list_.setSelectedDeviceID(own_.path);
        settle();
        s_.shot(QStringLiteral("04-touch-verifying"), &window_);
        bridge_.completeLatest(Op::verifyTouch, std::optional<BridgeResult>(core::touchTimedOut()));
        s_.shot(QStringLiteral("05-touch-failed"), &window_);
        bridge_.completeOldest(Op::getRetryCount, std::optional<BridgeResult>(FakeCoreBridge::okResult(8)));
        detail_->touchGate()->findChild<QPushButton*>(QStringLiteral("retryButton"))->click();
        settle();
        bridge_.completeLatest(Op::verifyTouch, std::optional<BridgeResult>(FakeCoreBridge::okResult()));
        s_.shot(QStringLiteral("06-device-info"), &window_);
    }

    // 07-11: the change form with a hint, ready, busy, refused with few retries, saved.
    void pinChange() {
        detail_->setSelectedTab(Tab::pin);
        PinManagementViewModel& pin = detail_->pinViewModel();
        pin.setCurrentPin(QStringLiteral("1234"));
        pin.setNewPin(QStringLiteral("12"));
        s_.shot(QStringLiteral("07-pin-change-hint"), &window_);
        pin.setNewPin(QStringLiteral("246810"));
        pin.setConfirmPin(QStringLiteral("246810"));
        detail_->pinView()->newField()->toggleReveal();
        s_.shot(QStringLiteral("08-pin-change-ready"), &window_);
        detail_->pinView()->submitButton()->click();
        settle();
        s_.shot(QStringLiteral("09-pin-busy"), &window_);
        bridge_.completeLatest(Op::changePin, std::optional<BridgeResult>(core::pinInvalid()));
        settle();
        bridge_.completeLatest(Op::getRetryCount, std::optional<BridgeResult>(FakeCoreBridge::okResult(2)));
        s_.shot(QStringLiteral("10-pin-failed"), &window_);
        pin.setCurrentPin(QStringLiteral("1234"));
        pin.setNewPin(QStringLiteral("246810"));
        pin.setConfirmPin(QStringLiteral("246810"));
        detail_->pinView()->submitButton()->click();
        settle();
        bridge_.completeLatest(Op::changePin, std::optional<BridgeResult>(FakeCoreBridge::okResult()));
        settle();
        s_.shot(QStringLiteral("11-pin-success"), &window_, detail_->pinView()->successAlert());
        if (auto* alert = detail_->pinView()->successAlert()) alert->accept();
        bridge_.completeLatest(Op::getRetryCount, std::optional<BridgeResult>(FakeCoreBridge::okResult(8)));
        settle();
        // The listings the saved PIN asked for.
        while (bridge_.pendingCountOf(Op::enumerateDevices) > 0)
            bridge_.completeOldest(Op::enumerateDevices,
                                   QList<DeviceRow>{own_, other_, core::legacy(), unnamed_});
        settle();
    }

    // 12-18: the PIN gate, a refused PIN, the passkeys of all sites and of one, renaming and
    // deleting.
    void passkeys() {
        detail_->setSelectedTab(Tab::credentials);
        CredentialsViewModel& creds = detail_->credentialsViewModel();
        s_.shot(QStringLiteral("12-credentials-pin"), &window_);
        creds.setPin(QStringLiteral("0000"));
        creds.loadOverview();
        settle();
        bridge_.completeLatest(Op::getCredentialOverview,
                               std::optional<CredentialOverviewResult>(FakeCoreBridge::overviewFailure(
                                   QStringLiteral("PinInvalid"), QStringLiteral("PIN 輸入不正確"))));
        settle();
        bridge_.completeLatest(Op::getRetryCount, std::optional<BridgeResult>(FakeCoreBridge::okResult(7)));
        s_.shot(QStringLiteral("13-credentials-pin-failed"), &window_);
        creds.setPin(QStringLiteral("246810"));
        creds.loadOverview();
        settle();
        answerOverview();
        bridge_.completeLatest(
            Op::getAllCredentials,
            std::optional<CredentialsResult>(FakeCoreBridge::credentialList(sample::credentials())));
        s_.shot(QStringLiteral("14-credentials-all"), &window_);
        creds.selectRp(QStringLiteral("login.example.org"));
        s_.shot(QStringLiteral("15-credentials-one-party"), &window_);

        CredentialsView* page = detail_->credentialsView();
        page->beginRename(sample::credentials().at(1));
        s_.shot(QStringLiteral("16-rename-sheet"), &window_, page->renameSheet());
        page->renameSheet()->okButton()->click();
        settle();
        s_.shot(QStringLiteral("17-rename-working"), &window_, page->renameSheet());
        bridge_.completeLatest(Op::renameCredential, std::optional<BridgeResult>(FakeCoreBridge::okResult()));
        settle();
        bridge_.completeLatest(Op::getCredentials,
                               std::optional<CredentialsResult>(FakeCoreBridge::credentialList(
                                   {sample::credentials().at(1), sample::credentials().at(2)})));
        settle();
        answerOverview();
        page->beginDelete(sample::credentials().at(2));
        s_.shot(QStringLiteral("18-delete-confirm"), &window_, page->deleteAlert());
        if (auto* alert = page->deleteAlert()) alert->reject();
        settle();
    }

    // 19-25: the guided reset from its warning through unplug and replug to a failed and a
    // successful reset. The list follows the poll's manifests from the unplug on.
    void reset() {
        detail_->setSelectedTab(Tab::reset);
        ResetViewModel& reset = detail_->resetViewModel();
        s_.shot(QStringLiteral("19-reset-warning"), &window_);
        reset.proceedToGuided();
        s_.shot(QStringLiteral("20-reset-unplug"), &window_);
        poll({other_});
        s_.shot(QStringLiteral("21-reset-replug"), &window_);
        poll({other_, replugged_});
        s_.shot(QStringLiteral("22-reset-ready"), &window_);
        pollFor(bridge_, scheduler_, 1000, {other_, replugged_});
        reset.startReset();
        settle();
        pollFor(bridge_, scheduler_, 1000, {other_, replugged_});
        s_.shot(QStringLiteral("23-reset-working"), &window_);
        bridge_.completeLatest(Op::resetDoubleTouch, std::optional<BridgeResult>(core::touchTimedOut()));
        s_.shot(QStringLiteral("24-reset-failed"), &window_);
        relist({other_, replugged_});  // the key read again
        detail_->resetView()->resultButton()->click();
        settle();
        // A listing under way as the guidance starts (a refresh): Continue waits for it.
        while (answerPoll(bridge_, {other_, replugged_})) {
        }
        list_.refresh();
        settle();
        reset.proceedToGuided();
        poll({other_});
        poll({other_, replugged_});
        s_.shot(QStringLiteral("24a-reset-waiting-for-a-listing"), &window_);
        bridge_.completeOldest(Op::enumerateDevices, QList<DeviceRow>{other_, replugged_});
        settle();
        reset.startReset();
        settle();
        // Touched in time, then the time for the first touch is up while the key waits for the
        // second touch.
        pollFor(bridge_, scheduler_, ResetViewModel::kFirstTouchByMs, {other_, replugged_});
        s_.shot(QStringLiteral("23a-reset-first-touch-time-up"), &window_);
        bridge_.completeLatest(Op::resetDoubleTouch, std::optional<BridgeResult>(FakeCoreBridge::okResult()));
        s_.shot(QStringLiteral("25-reset-done"), &window_);
    }

    // 26-27: the key without a product name, at its touch gate and then its information.
    void keyWithoutAName() {
        detail_->setSelectedTab(Tab::deviceInfo);
        relist({other_, replugged_, unnamed_});
        list_.setSelectedDeviceID(unnamed_.path);
        settle();
        s_.shot(QStringLiteral("26-unnamed-key-touch"), &window_);
        bridge_.completeLatest(Op::verifyTouch, std::optional<BridgeResult>(FakeCoreBridge::okResult()));
        s_.shot(QStringLiteral("27-unnamed-key-info"), &window_);
    }

    // 28-29: a wide window, whose information form stops at its maximum width, centred; then
    // the other theme, switched while the window is open.
    void wideWindowAndTheOtherTheme() {
        list_.setSelectedDeviceID(replugged_.path);
        window_.resize(kWideWindow);
        s_.shot(QStringLiteral("28-wide-window"), &window_);
        theme_.toggle();
        s_.shot(QStringLiteral("29-theme-switched"), &window_);
    }

private:
    static constexpr QSize kWideWindow{1700, 760};

    // A new full listing, answered with these keys (the poll ticks before it too).
    void relist(const QList<DeviceRow>& keys) { relistWith(bridge_, scheduler_, list_, keys); }
    // The next poll tick shows these keys.
    void poll(const QList<DeviceRow>& keys) {
        nextPoll(bridge_, scheduler_, keys);
        settle();
    }
    void answerOverview() {
        bridge_.completeLatest(
            Op::getCredentialOverview,
            std::optional<CredentialOverviewResult>(FakeCoreBridge::overview(3, 22, sample::parties())));
        settle();
    }

    ThemeManager& theme_;
    Shooter& s_;
    FakeCoreBridge bridge_;
    ManualScheduler scheduler_;
    MainWindow window_;
    DeviceListViewModel& list_;
    DetailView* detail_;
    const DeviceRow own_ = core::own();
    const DeviceRow other_ = core::other();
    const DeviceRow unnamed_ = core::unnamed();
    const DeviceRow replugged_ = core::ownReplugged();
};

QString variantName(LocalizationManager::Language language, ThemeManager::Theme theme) {
    return QStringLiteral("%1-%2").arg(LocalizationManager::rawValue(language),
                                       ThemeManager::rawValue(theme));
}

// The application in a test's language and theme, with the shared localization manager in that
// language: the view models word their messages through it, so the whole window uses it (its
// settings stay in this test process).
struct MainWindowVariant {
    MainWindowVariant(LocalizationManager::Language language, ThemeManager::Theme theme)
        : env(language, theme), l10n(LocalizationManager::shared()) {
        env.theme().applyToApplication();
        while (l10n.current() != language) l10n.toggle();
    }
    ViewTestEnvironment env;
    LocalizationManager& l10n;
};

// The main window over a scripted core and a manual scheduler, shown at its preferred size or
// at its smallest.
struct ScriptedWindow {
    enum class Size { preferred, smallest };

    explicit ScriptedWindow(MainWindowVariant& variant, Size size = Size::preferred)
        : window(variant.l10n, variant.env.theme(), &bridge, &scheduler),
          list(window.content()->deviceList()),
          detail(window.content()->detail()) {
        if (size == Size::preferred) window.resize(MainWindow::kPreferredSize);
        window.show();
        if (size == Size::smallest) window.resize(window.minimumSizeHint());
        settle();
    }

    // Selects the key and passes its touch gate; with retries, answers the attempts left too.
    void unlock(const DeviceRow& key, std::optional<qint64> retries = std::nullopt) {
        list.setSelectedDeviceID(key.path);
        settle();
        bridge.completeLatest(Op::verifyTouch, std::optional<BridgeResult>(FakeCoreBridge::okResult()));
        if (retries)
            bridge.completeLatest(Op::getRetryCount,
                                  std::optional<BridgeResult>(FakeCoreBridge::okResult(*retries)));
        settle();
    }

    FakeCoreBridge bridge;
    ManualScheduler scheduler;
    MainWindow window;
    DeviceListViewModel& list;
    DetailView* detail;
};

TEST_P(Screenshots, EveryFace) {
    const auto [language, theme] = GetParam();
    MainWindowVariant variant(language, theme);
    Shooter s(outputDir(), variantName(language, theme));

    MainWindowTour tour(variant.l10n, variant.env.theme(), s);
    tour.scanAndList();
    tour.touchGate();
    tour.pinChange();
    tour.passkeys();
    tour.reset();
    tour.keyWithoutAName();
    tour.wideWindowAndTheOtherTheme();

    EXPECT_EQ(s.count(), 31);
}

// Passkeys with names of about 110 characters, in the smallest window: shortened rows with their
// buttons in view, and the confirmations naming them.
TEST_P(Screenshots, LongPasskeyNamesInTheSmallestWindow) {
    const auto [language, theme] = GetParam();
    MainWindowVariant variant(language, theme);
    Shooter s(outputDir(), variantName(language, theme));

    ScriptedWindow w(variant, ScriptedWindow::Size::smallest);
    const DeviceRow own = core::own();
    w.bridge.completeOldest(Op::enumerateDevices, QList<DeviceRow>{own});
    settle();
    w.list.setSelectedDeviceID(own.path);
    settle();
    w.bridge.completeLatest(Op::verifyTouch, std::optional<BridgeResult>(FakeCoreBridge::okResult()));
    w.detail->setSelectedTab(Tab::credentials);
    CredentialsViewModel& passkeys = w.detail->credentialsViewModel();
    passkeys.setPin(QStringLiteral("246810"));
    passkeys.loadOverview();
    settle();
    const QString site =
        QStringLiteral("accounts.northern-hemisphere-cooperative-savings-and-loan-association.") +
        QStringLiteral("example.com");
    const QString user = QStringLiteral("alexandra.konstantinopoulou-wetherspoon.treasury-operations-") +
                         QStringLiteral("department@northern-hemisphere-cooperative.example");
    const QList<CredentialRow> rows{
        CredentialRow{QStringLiteral("a1b2c3d4e5f60718293a4b5c6d7e8f90"), QStringLiteral("75"), site, user,
                      QStringLiteral("Alexandra Konstantinopoulou-Wetherspoon, Treasury Operations, ") +
                          QStringLiteral("Northern Hemisphere Cooperative Savings")},
        sample::credentials().at(0)};
    w.bridge.completeLatest(Op::getCredentialOverview,
                            std::optional<CredentialOverviewResult>(FakeCoreBridge::overview(
                                2, 23,
                                {RelyingParty{site, QStringLiteral("Northern Hemisphere Cooperative Savings"),
                                              QStringLiteral("Northern Hemisphere Cooperative Savings (") +
                                                  site + QLatin1Char(')')},
                                 sample::parties().at(0)})));
    settle();
    w.bridge.completeLatest(Op::getAllCredentials,
                            std::optional<CredentialsResult>(FakeCoreBridge::credentialList(rows)));
    s.shot(QStringLiteral("long-1-passkeys"), &w.window);
    CredentialsView* page = w.detail->credentialsView();
    page->beginDelete(rows.first());
    s.shot(QStringLiteral("long-2-delete-confirm"), &w.window, page->deleteAlert());
    if (auto* alert = page->deleteAlert()) alert->reject();
    settle();
    page->beginRename(rows.first());
    s.shot(QStringLiteral("long-3-rename-sheet"), &w.window, page->renameSheet());

    EXPECT_EQ(s.count(), 3);
}

// The about window in each state of the update control.
TEST_P(Screenshots, AboutWindowUpdateStates) {
    const auto [language, theme] = GetParam();
    ViewTestEnvironment env(language, theme);
    env.theme().applyToApplication();
    LocalizationManager& l10n = env.localization();
    Shooter s(outputDir(), variantName(language, theme));
    const UpdateInfo offer{
        *AppVersion::parse("1.2.0"),
        QUrl(QStringLiteral("https://updates.veyrakey.com/VeyraKeyManager_1.2.0_amd64.deb")),
        QString(64, u'a'), QStringLiteral("VeyraKeyManager_1.2.0_amd64.deb"), 48'000'000};

    FakeUpdateChecker checker;
    ManualScheduler scheduler;
    UpdateViewModel updates(&checker, &scheduler, [](const QString&) {});
    // The application's icon, as the application sets it for all of its windows.
    if (const auto& image = AppResources::productImage()) QApplication::setWindowIcon(QIcon(*image));
    AboutWindow window(l10n, updates);
    window.show();
    s.shot(QStringLiteral("about-1-idle"), &window);
    updates.check();
    s.shot(QStringLiteral("about-2-checking"), &window);
    checker.finishCheck({std::nullopt, std::nullopt});
    s.shot(QStringLiteral("about-3-up-to-date"), &window);
    scheduler.advanceBy(UpdateViewModel::kTransientMs);
    updates.check();
    checker.finishCheck({std::nullopt, UpdateError::network});
    s.shot(QStringLiteral("about-4-check-failed"), &window);
    scheduler.advanceBy(UpdateViewModel::kTransientMs);
    updates.check();
    checker.finishCheck({offer, std::nullopt});
    s.shot(QStringLiteral("about-5-available"), &window);
    updates.download();
    checker.pendingProgress(0.42);
    s.shot(QStringLiteral("about-6-downloading"), &window);
    checker.finishDownload({QString(), UpdateError::network});
    s.shot(QStringLiteral("about-7-download-failed"), &window);
    updates.download();
    checker.finishDownload(
        {QStringLiteral("/home/user/Downloads/VeyraKeyManager_1.2.0_amd64.deb"), std::nullopt});
    s.shot(QStringLiteral("about-8-downloaded"), &window);

    EXPECT_EQ(s.count(), 8);
}

// The flows around one key: the reset's ready state and its expiry (the key under reset
// selected in the sidebar), a failed reset worded again after a language switch, a key
// without a PIN on its passkeys and PIN pages, a key without PIN support, a wrong current PIN
// kept for correction, and a key pulled out while its page is open.
TEST_P(Screenshots, KeyFlows) {
    const auto [language, theme] = GetParam();
    MainWindowVariant variant(language, theme);
    LocalizationManager& l10n = variant.l10n;
    Shooter s(outputDir(), variantName(language, theme));
    ScriptedWindow w(variant);
    const DeviceRow own = core::own();
    const DeviceRow other = core::other();
    const DeviceRow legacy = core::legacy();
    w.bridge.completeOldest(Op::enumerateDevices, QList<DeviceRow>{own, other, legacy});
    settle();

    // A key without a PIN, then one without PIN support.
    w.unlock(other);
    w.detail->setSelectedTab(Tab::credentials);
    s.shot(QStringLiteral("flow-01-passkeys-without-pin"), &w.window);
    w.detail->setSelectedTab(Tab::pin);  // its passkeys page offers no way: it has no passkey management
    s.shot(QStringLiteral("flow-02-pin-page-without-pin"), &w.window);
    w.unlock(legacy);
    w.detail->setSelectedTab(Tab::pin);
    s.shot(QStringLiteral("flow-03-pin-unsupported"), &w.window);
    w.detail->setSelectedTab(Tab::reset);  // a key that speaks only U2F has no factory reset
    s.shot(QStringLiteral("flow-03a-reset-unsupported"), &w.window);

    // A wrong current PIN: kept, selected and masked again, with the attempts left at once.
    w.unlock(own);
    w.bridge.completeLatest(Op::getRetryCount, std::optional<BridgeResult>(FakeCoreBridge::okResult(8)));
    w.detail->setSelectedTab(Tab::pin);
    PinManagementViewModel& pin = w.detail->pinViewModel();
    pin.setCurrentPin(QStringLiteral("1357"));
    pin.setNewPin(QStringLiteral("246810"));
    pin.setConfirmPin(QStringLiteral("246810"));
    w.detail->pinView()->currentField()->toggleReveal();
    w.detail->pinView()->submitButton()->click();
    settle();
    w.bridge.completeLatest(Op::changePin, std::optional<BridgeResult>(core::pinInvalid()));
    s.shot(QStringLiteral("flow-04-pin-wrong-kept"), &w.window);
    w.bridge.completeLatest(Op::getRetryCount, std::optional<BridgeResult>(FakeCoreBridge::okResult(7)));
    settle();

    // Reset: found again (and selected), then too late. From the unplug on the list follows the
    // poll's manifests.
    w.detail->setSelectedTab(Tab::reset);
    ResetViewModel& reset = w.detail->resetViewModel();
    reset.proceedToGuided();
    const auto relist = [&](const QList<DeviceRow>& rows) {
        relistWith(w.bridge, w.scheduler, w.list, rows);
    };
    const auto poll = [&](const QList<DeviceRow>& rows) {
        nextPoll(w.bridge, w.scheduler, rows);
        settle();
    };
    poll({other, legacy});
    const DeviceRow replugged = core::ownReplugged();
    poll({replugged, other, legacy});
    s.shot(QStringLiteral("flow-05-reset-ready-selected"), &w.window);
    pollFor(w.bridge, w.scheduler, ResetViewModel::kContinueOfferedMs, {replugged, other, legacy});
    s.shot(QStringLiteral("flow-06-reset-too-late"), &w.window);
    poll({other, legacy});
    const DeviceRow again = sample::ownKey(QStringLiteral("/dev/hidraw5@0003:3A7D:0201.0006"));
    // Back while another key still waits for its touch: Continue waits for it.
    w.list.beginTouchWait();
    poll({other, legacy, again});
    s.shot(QStringLiteral("flow-06a-reset-waiting-for-a-touch-elsewhere"), &w.window);
    w.list.endTouchWait();
    reset.startReset();
    settle();
    pollFor(w.bridge, w.scheduler, 2000, {other, legacy, again});
    s.shot(QStringLiteral("flow-06b-reset-counting-the-seconds-for-the-touch"), &w.window);
    w.bridge.completeLatest(
        Op::resetDoubleTouch,
        std::optional<BridgeResult>(FakeCoreBridge::failure(
            QStringLiteral("NotAllowed"), QStringLiteral("操作被裝置拒絕。"), QStringLiteral("0x30"))));
    s.shot(QStringLiteral("flow-07-reset-failed-selected"), &w.window);
    l10n.toggle();
    s.shot(QStringLiteral("flow-08-reset-failed-language-switched"), &w.window);
    l10n.toggle();
    relist({other, legacy, again});  // the key read again
    w.detail->resetView()->resultButton()->click();
    settle();

    // The key pulled out while its page is open.
    w.detail->setSelectedTab(Tab::deviceInfo);
    relist({other, legacy});
    s.shot(QStringLiteral("flow-09-key-removed"), &w.window);
    // Plugged in again: selected again, behind the touch gate.
    relist({other, legacy, sample::ownKey(QStringLiteral("/dev/hidraw5@0003:3A7D:0201.0009"))});
    s.shot(QStringLiteral("flow-10-key-back-selected"), &w.window);

    // Its reset, the key pulled out during the touches: the failure stays said while it is away,
    // with the key's name, and the sidebar takes clicks.
    w.unlock(*w.list.selectedDevice());
    w.detail->setSelectedTab(Tab::reset);
    reset.proceedToGuided();
    poll({other, legacy});
    const DeviceRow foundForReset = sample::ownKey(QStringLiteral("/dev/hidraw5@0003:3A7D:0201.000A"));
    poll({other, legacy, foundForReset});
    reset.startReset();
    settle();
    poll({other, legacy});
    w.bridge.completeLatest(Op::resetDoubleTouch,
                            std::optional<BridgeResult>(FakeCoreBridge::failure(
                                QStringLiteral("DeviceDisconnected"), QStringLiteral("無法與裝置通訊。"),
                                QStringLiteral("-1 (FIDO_ERR_TX)"))));
    settle();
    s.shot(QStringLiteral("flow-11-reset-key-pulled-out"), &w.window);
    // Back, then on a hub with another key of its model that nothing tells it from: a new reset
    // cannot tell which of the two to reset.
    const DeviceRow hubA = sample::ownKey(QStringLiteral("/dev/hidraw5@0003:3A7D:0201.000B"));
    relist({other, legacy, hubA});
    w.unlock(hubA);
    w.detail->setSelectedTab(Tab::reset);
    reset.proceedToGuided();
    poll({other, legacy});
    poll({other, legacy, sample::ownKey(QStringLiteral("/dev/hidraw5@0003:3A7D:0201.000D")),
          sample::ownKey(QStringLiteral("/dev/hidraw6@0003:3A7D:0201.000E"))});
    s.shot(QStringLiteral("flow-12-reset-cannot-tell-which-key"), &w.window);
    // A key the core listed unchecked (a maker's key it could not read), let through by the touch
    // gate: nothing is said of what it supports while it is being checked, then the listing
    // could not read it either.
    DeviceRow unread = core::unchecked();
    poll({other, legacy, unread});
    w.unlock(unread);
    s.shot(QStringLiteral("flow-13-key-being-checked"), &w.window);
    // (The calls still talking to the keys before end first: a listing beside them could not
    // tell whether the key answers.)
    while (w.bridge.pendingCountOf(Op::verifyTouch) > 0)
        w.bridge.completeOldest(Op::verifyTouch, std::optional<BridgeResult>(core::touchTimedOut()));
    while (w.bridge.pendingCountOf(Op::getRetryCount) > 0)
        w.bridge.completeOldest(Op::getRetryCount, std::optional<BridgeResult>(FakeCoreBridge::okResult(8)));
    relist({other, legacy, unread});
    s.shot(QStringLiteral("flow-14-key-not-answering"), &w.window);

    EXPECT_EQ(s.count(), 17);
}

// What the PIN allows, said before anyone types: one attempt left, a PIN blocked (PIN page and
// passkeys page, each with the way to the reset page), PIN entry blocked until replugged; a
// key without passkey management and one without a PIN on their passkeys pages; an ordinary
// site named whole in the delete confirmation and the rename sheet; attempts left that a key
// that does not answer could not give, on the PIN and passkeys pages.
TEST_P(Screenshots, PinStatesAndSites) {
    const auto [language, theme] = GetParam();
    MainWindowVariant variant(language, theme);
    Shooter s(outputDir(), variantName(language, theme));
    ScriptedWindow w(variant);
    const DeviceRow own = core::own();
    const DeviceRow other = core::other();
    const DeviceRow noPin = sample::ownKey(QStringLiteral("/dev/hidraw4@0003:3A7D:0201.0005"), false);
    const DeviceRow blocked = sample::ownKey(QStringLiteral("/dev/hidraw5@0003:3A7D:0201.0006"));
    const DeviceRow silent = sample::ownKey(QStringLiteral("/dev/hidraw6@0003:3A7D:0201.0007"));
    w.bridge.completeOldest(Op::enumerateDevices, QList<DeviceRow>{own, other, noPin, blocked, silent});
    settle();

    w.unlock(own, 1);
    w.detail->setSelectedTab(Tab::pin);
    s.shot(QStringLiteral("pin-01-last-attempt"), &w.window);
    w.detail->setSelectedTab(Tab::credentials);
    s.shot(QStringLiteral("pin-02-passkeys-last-attempt"), &w.window);
    w.detail->setSelectedTab(Tab::pin);
    PinManagementViewModel& pin = w.detail->pinViewModel();
    pin.setCurrentPin(QStringLiteral("1357"));
    pin.setNewPin(QStringLiteral("246810"));
    pin.setConfirmPin(QStringLiteral("246810"));
    w.detail->pinView()->submitButton()->click();
    settle();
    w.bridge.completeLatest(Op::changePin, std::optional<BridgeResult>(FakeCoreBridge::failure(
                                               QStringLiteral("PinBlocked"), QStringLiteral("PIN 已被鎖定"),
                                               QStringLiteral("FIDO_ERR_PIN_BLOCKED"))));
    w.bridge.completeLatest(Op::getRetryCount, std::optional<BridgeResult>(FakeCoreBridge::okResult(0)));
    s.shot(QStringLiteral("pin-03-blocked"), &w.window);
    w.detail->setSelectedTab(Tab::credentials);
    s.shot(QStringLiteral("pin-04-passkeys-blocked"), &w.window);

    w.unlock(blocked, 8);
    w.detail->setSelectedTab(Tab::credentials);
    CredentialsViewModel& passkeys = w.detail->credentialsViewModel();
    passkeys.setPin(QStringLiteral("0000"));
    passkeys.loadOverview();
    settle();
    w.bridge.completeLatest(Op::getCredentialOverview,
                            std::optional<CredentialOverviewResult>(FakeCoreBridge::overviewFailure(
                                QStringLiteral("PinAuthBlocked"), QStringLiteral("PIN 驗證暫時遭到封鎖"),
                                QStringLiteral("FIDO_ERR_PIN_AUTH_BLOCKED"))));
    settle();
    w.bridge.completeLatest(Op::getRetryCount, std::optional<BridgeResult>(FakeCoreBridge::okResult(5)));
    s.shot(QStringLiteral("pin-05-passkeys-blocked-until-replug"), &w.window);
    w.detail->setSelectedTab(Tab::pin);
    s.shot(QStringLiteral("pin-06-blocked-until-replug"), &w.window);

    w.unlock(other);
    w.detail->setSelectedTab(Tab::credentials);
    s.shot(QStringLiteral("pin-07-passkeys-unsupported"), &w.window);
    w.unlock(noPin);
    w.detail->setSelectedTab(Tab::credentials);
    s.shot(QStringLiteral("pin-08-passkeys-without-pin"), &w.window);

    // The demo's site, of an ordinary length, in the confirmations.
    w.list.setSelectedDeviceID(own.path);  // unlocked already
    settle();
    w.bridge.completeLatest(Op::getRetryCount, std::optional<BridgeResult>(FakeCoreBridge::okResult(8)));
    settle();
    passkeys.setPin(QStringLiteral("246810"));
    passkeys.loadOverview();
    settle();
    const RelyingParty site{QStringLiteral("login.example.org"), QStringLiteral("Example Login"),
                            QStringLiteral("Example Login (login.example.org)")};
    const CredentialRow row{QStringLiteral("a1b2c3d4e5f60718293a4b5c6d7e8f90"), QStringLiteral("75"), site.id,
                            QStringLiteral("alice"), QStringLiteral("Alice")};
    w.bridge.completeLatest(Op::getCredentialOverview,
                            std::optional<CredentialOverviewResult>(FakeCoreBridge::overview(1, 24, {site})));
    settle();
    w.bridge.completeLatest(Op::getAllCredentials,
                            std::optional<CredentialsResult>(FakeCoreBridge::credentialList({row})));
    settle();
    CredentialsView* page = w.detail->credentialsView();
    page->beginDelete(row);
    s.shot(QStringLiteral("pin-09-delete-confirm-site"), &w.window, page->deleteAlert());
    if (auto* alert = page->deleteAlert()) alert->reject();
    settle();
    page->beginRename(row);
    s.shot(QStringLiteral("pin-10-rename-sheet-site"), &w.window, page->renameSheet());
    if (RenameSheet* sheet = page->renameSheet()) sheet->cancelButton()->click();
    settle();

    w.unlock(silent);
    w.bridge.completeLatest(Op::getRetryCount, std::optional<BridgeResult>(FakeCoreBridge::notAnswering()));
    w.detail->setSelectedTab(Tab::pin);
    s.shot(QStringLiteral("pin-11-retries-unreadable"), &w.window);
    w.detail->setSelectedTab(Tab::credentials);
    s.shot(QStringLiteral("pin-12-passkeys-retries-unreadable"), &w.window);

    EXPECT_EQ(s.count(), 12);
}

INSTANTIATE_TEST_SUITE_P(
    LanguagesAndThemes, Screenshots,
    ::testing::Combine(::testing::Values(LocalizationManager::Language::en,
                                         LocalizationManager::Language::zhHant),
                       ::testing::Values(ThemeManager::Theme::light, ThemeManager::Theme::dark)),
    [](const auto& testCase) {
        return std::string(std::get<0>(testCase.param) == LocalizationManager::Language::en ? "en"
                                                                                            : "zhHant") +
               (std::get<1>(testCase.param) == ThemeManager::Theme::light ? "Light" : "Dark");
    });

}  // namespace
