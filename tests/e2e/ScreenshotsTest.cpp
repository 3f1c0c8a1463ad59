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

#include <memory>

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

QString variantName(LocalizationManager::Language language, ThemeManager::Theme theme) {
    return QStringLiteral("%1-%2").arg(LocalizationManager::rawValue(language),
                                       ThemeManager::rawValue(theme));
}

// The main window over a scripted bridge and a manual clock, shown in a language and a theme.
// The view models word their messages through the shared manager: the whole window uses it
// here (its settings stay in this test process).
struct MainWindowShots {
    MainWindowShots(LocalizationManager::Language language, ThemeManager::Theme theme, const QString& dir)
        : env(language, theme), shooter(dir, variantName(language, theme)) {
        env.theme().applyToApplication();
        while (l10n.current() != language) l10n.toggle();
        window = std::make_unique<MainWindow>(l10n, env.theme(), &bridge, &scheduler);
        window->resize(1120, 720);
        window->show();
        settle();
    }

    ViewTestEnvironment env;
    LocalizationManager& l10n = LocalizationManager::shared();
    Shooter shooter;
    FakeCoreBridge bridge;
    ManualScheduler scheduler;
    std::unique_ptr<MainWindow> window;
};

TEST_P(Screenshots, EveryFace) {
    MainWindowShots shots(std::get<0>(GetParam()), std::get<1>(GetParam()), outputDir());
    auto& [env, l10n, s, bridge, scheduler, windowPointer] = shots;
    MainWindow& window = *windowPointer;
    ContentView* content = window.content();
    DeviceListViewModel& list = content->deviceList();
    DetailView* detail = content->detail();

    s.shot(QStringLiteral("01-scanning"), &window);
    bridge.completeOldest(Op::enumerateDevices, QList<DeviceRow>{});
    s.shot(QStringLiteral("02-no-keys"), &window);

    const DeviceRow own = core::own();
    const DeviceRow other = core::other();
    const DeviceRow unnamed = core::unnamed();
    list.refresh();
    settle();
    bridge.completeOldest(Op::enumerateDevices, QList<DeviceRow>{own, other, core::legacy(), unnamed});
    s.shot(QStringLiteral("03-keys"), &window);

    // Touch gate.
    list.setSelectedDeviceID(own.path);
    settle();
    s.shot(QStringLiteral("04-touch-verifying"), &window);
    bridge.completeLatest(Op::verifyTouch, std::optional<BridgeResult>(core::touchTimedOut()));
    s.shot(QStringLiteral("05-touch-failed"), &window);
    bridge.completeOldest(Op::getRetryCount, std::optional<BridgeResult>(FakeCoreBridge::okResult(8)));
    detail->touchGate()->findChild<QPushButton*>(QStringLiteral("retryButton"))->click();
    settle();
    bridge.completeLatest(Op::verifyTouch, std::optional<BridgeResult>(FakeCoreBridge::okResult()));
    s.shot(QStringLiteral("06-device-info"), &window);

    // PIN: change form with a hint, then few retries and a failure.
    detail->setSelectedTab(Tab::pin);
    PinManagementViewModel& pin = detail->pinViewModel();
    pin.setCurrentPin(QStringLiteral("1234"));
    pin.setNewPin(QStringLiteral("12"));
    s.shot(QStringLiteral("07-pin-change-hint"), &window);
    pin.setNewPin(QStringLiteral("246810"));
    pin.setConfirmPin(QStringLiteral("246810"));
    detail->pinView()->newField()->toggleReveal();
    s.shot(QStringLiteral("08-pin-change-ready"), &window);
    detail->pinView()->submitButton()->click();
    settle();
    s.shot(QStringLiteral("09-pin-busy"), &window);
    bridge.completeLatest(Op::changePin, std::optional<BridgeResult>(core::pinInvalid()));
    settle();
    bridge.completeLatest(Op::getRetryCount, std::optional<BridgeResult>(FakeCoreBridge::okResult(2)));
    s.shot(QStringLiteral("10-pin-failed"), &window);
    pin.setCurrentPin(QStringLiteral("1234"));
    pin.setNewPin(QStringLiteral("246810"));
    pin.setConfirmPin(QStringLiteral("246810"));
    detail->pinView()->submitButton()->click();
    settle();
    bridge.completeLatest(Op::changePin, std::optional<BridgeResult>(FakeCoreBridge::okResult()));
    settle();
    s.shot(QStringLiteral("11-pin-success"), &window, detail->pinView()->successAlert());
    if (auto* alert = detail->pinView()->successAlert()) alert->accept();
    bridge.completeLatest(Op::getRetryCount, std::optional<BridgeResult>(FakeCoreBridge::okResult(8)));
    settle();
    while (bridge.pendingCountOf(Op::enumerateDevices) > 0)
        bridge.completeOldest(Op::enumerateDevices, QList<DeviceRow>{own, other, core::legacy(), unnamed});
    settle();

    // Credentials.
    detail->setSelectedTab(Tab::credentials);
    CredentialsViewModel& creds = detail->credentialsViewModel();
    s.shot(QStringLiteral("12-credentials-pin"), &window);
    creds.setPin(QStringLiteral("0000"));
    creds.loadOverview();
    settle();
    bridge.completeLatest(Op::getCredentialOverview,
                          std::optional<CredentialOverviewResult>(FakeCoreBridge::overviewFailure(
                              QStringLiteral("PinInvalid"), QStringLiteral("PIN 輸入不正確"))));
    settle();
    bridge.completeLatest(Op::getRetryCount, std::optional<BridgeResult>(FakeCoreBridge::okResult(7)));
    s.shot(QStringLiteral("13-credentials-pin-failed"), &window);
    creds.setPin(QStringLiteral("246810"));
    creds.loadOverview();
    settle();
    bridge.completeLatest(Op::getCredentialOverview, std::optional<CredentialOverviewResult>(
                                                         FakeCoreBridge::overview(3, 22, sample::parties())));
    settle();
    bridge.completeLatest(Op::getAllCredentials, std::optional<CredentialsResult>(
                                                     FakeCoreBridge::credentialList(sample::credentials())));
    s.shot(QStringLiteral("14-credentials-all"), &window);
    creds.selectRp(QStringLiteral("login.example.org"));
    s.shot(QStringLiteral("15-credentials-one-party"), &window);
    CredentialsView* credentialsView = detail->credentialsView();
    credentialsView->beginRename(sample::credentials().at(1));
    s.shot(QStringLiteral("16-rename-sheet"), &window, credentialsView->renameSheet());
    credentialsView->renameSheet()->okButton()->click();
    settle();
    s.shot(QStringLiteral("17-rename-working"), &window, credentialsView->renameSheet());
    bridge.completeLatest(Op::renameCredential, std::optional<BridgeResult>(FakeCoreBridge::okResult()));
    settle();
    bridge.completeLatest(Op::getCredentials,
                          std::optional<CredentialsResult>(FakeCoreBridge::credentialList(
                              {sample::credentials().at(1), sample::credentials().at(2)})));
    settle();
    bridge.completeLatest(Op::getCredentialOverview, std::optional<CredentialOverviewResult>(
                                                         FakeCoreBridge::overview(3, 22, sample::parties())));
    settle();
    credentialsView->beginDelete(sample::credentials().at(2));
    s.shot(QStringLiteral("18-delete-confirm"), &window, credentialsView->deleteAlert());
    if (auto* alert = credentialsView->deleteAlert()) alert->reject();
    settle();

    // Reset.
    detail->setSelectedTab(Tab::reset);
    ResetViewModel& reset = detail->resetViewModel();
    s.shot(QStringLiteral("19-reset-warning"), &window);
    reset.proceedToGuided();
    s.shot(QStringLiteral("20-reset-unplug"), &window);
    list.refresh();
    settle();
    bridge.completeOldest(Op::enumerateDevices, QList<DeviceRow>{other});
    s.shot(QStringLiteral("21-reset-replug"), &window);
    const DeviceRow replugged = core::ownReplugged();
    list.refresh();
    settle();
    bridge.completeOldest(Op::enumerateDevices, QList<DeviceRow>{other, replugged});
    s.shot(QStringLiteral("22-reset-ready"), &window);
    reset.startReset();
    settle();
    scheduler.advanceBy(3000);
    s.shot(QStringLiteral("23-reset-working"), &window);
    bridge.completeLatest(Op::resetDoubleTouch, std::optional<BridgeResult>(core::touchTimedOut()));
    s.shot(QStringLiteral("24-reset-failed"), &window);
    detail->resetView()->resultButton()->click();
    settle();
    reset.proceedToGuided();
    list.refresh();
    settle();
    bridge.completeOldest(Op::enumerateDevices, QList<DeviceRow>{other});
    list.refresh();
    settle();
    bridge.completeOldest(Op::enumerateDevices, QList<DeviceRow>{other, replugged});
    reset.startReset();
    settle();
    bridge.completeLatest(Op::resetDoubleTouch, std::optional<BridgeResult>(FakeCoreBridge::okResult()));
    s.shot(QStringLiteral("25-reset-done"), &window);

    // The key without a product name: its touch gate, then its information.
    detail->setSelectedTab(Tab::deviceInfo);
    list.refresh();
    settle();
    bridge.completeOldest(Op::enumerateDevices, QList<DeviceRow>{other, replugged, unnamed});
    list.setSelectedDeviceID(unnamed.path);
    settle();
    s.shot(QStringLiteral("26-unnamed-key-touch"), &window);
    bridge.completeLatest(Op::verifyTouch, std::optional<BridgeResult>(FakeCoreBridge::okResult()));
    s.shot(QStringLiteral("27-unnamed-key-info"), &window);

    // A wide window: the information form stops at its maximum width, centred.
    list.setSelectedDeviceID(replugged.path);
    window.resize(1700, 760);
    s.shot(QStringLiteral("28-wide-window"), &window);
    // The other theme, switched while the window is open.
    env.theme().toggle();
    s.shot(QStringLiteral("29-theme-switched"), &window);

    EXPECT_EQ(s.count(), 29);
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
    MainWindowShots shots(std::get<0>(GetParam()), std::get<1>(GetParam()), outputDir());
    auto& [env, l10n, s, bridge, scheduler, windowPointer] = shots;
    MainWindow& window = *windowPointer;
    DeviceListViewModel& list = window.content()->deviceList();
    DetailView* detail = window.content()->detail();
    const DeviceRow own = core::own();
    const DeviceRow other = core::other();
    const DeviceRow legacy = core::legacy();
    bridge.completeOldest(Op::enumerateDevices, QList<DeviceRow>{own, other, legacy});
    settle();
    const auto unlock = [&](const DeviceRow& key) {
        list.setSelectedDeviceID(key.path);
        settle();
        bridge.completeLatest(Op::verifyTouch, std::optional<BridgeResult>(FakeCoreBridge::okResult()));
        settle();
    };

    // A key without a PIN, then one without PIN support.
    unlock(other);
    detail->setSelectedTab(Tab::credentials);
    s.shot(QStringLiteral("flow-01-passkeys-without-pin"), &window);
    detail->credentialsView()->pinPageButton()->click();
    s.shot(QStringLiteral("flow-02-pin-page-without-pin"), &window);
    unlock(legacy);
    detail->setSelectedTab(Tab::pin);
    s.shot(QStringLiteral("flow-03-pin-unsupported"), &window);

    // A wrong current PIN: kept, selected and masked again, with the attempts left at once.
    unlock(own);
    bridge.completeLatest(Op::getRetryCount, std::optional<BridgeResult>(FakeCoreBridge::okResult(8)));
    detail->setSelectedTab(Tab::pin);
    PinManagementViewModel& pin = detail->pinViewModel();
    pin.setCurrentPin(QStringLiteral("1357"));
    pin.setNewPin(QStringLiteral("246810"));
    pin.setConfirmPin(QStringLiteral("246810"));
    detail->pinView()->currentField()->toggleReveal();
    detail->pinView()->submitButton()->click();
    settle();
    bridge.completeLatest(Op::changePin, std::optional<BridgeResult>(core::pinInvalid()));
    s.shot(QStringLiteral("flow-04-pin-wrong-kept"), &window);
    bridge.completeLatest(Op::getRetryCount, std::optional<BridgeResult>(FakeCoreBridge::okResult(7)));
    settle();

    // Reset: found again (and selected), then too late.
    detail->setSelectedTab(Tab::reset);
    ResetViewModel& reset = detail->resetViewModel();
    reset.proceedToGuided();
    const auto relist = [&](const QList<DeviceRow>& rows) {
        list.refresh();
        settle();
        bridge.completeOldest(Op::enumerateDevices, rows);
        settle();
    };
    relist({other, legacy});
    const DeviceRow replugged = core::ownReplugged();
    relist({replugged, other, legacy});
    s.shot(QStringLiteral("flow-05-reset-ready-selected"), &window);
    scheduler.advanceBy(ResetViewModel::kResetWindowMs);
    s.shot(QStringLiteral("flow-06-reset-too-late"), &window);
    relist({other, legacy});
    const DeviceRow again = sample::ownKey(QStringLiteral("/dev/hidraw5@0003:3A7D:0201.0006"));
    relist({other, legacy, again});
    reset.startReset();
    settle();
    bridge.completeLatest(
        Op::resetDoubleTouch,
        std::optional<BridgeResult>(FakeCoreBridge::failure(
            QStringLiteral("NotAllowed"), QStringLiteral("操作被裝置拒絕。"), QStringLiteral("0x30"))));
    s.shot(QStringLiteral("flow-07-reset-failed-selected"), &window);
    l10n.toggle();
    s.shot(QStringLiteral("flow-08-reset-failed-language-switched"), &window);
    l10n.toggle();
    detail->resetView()->resultButton()->click();
    settle();

    // The key pulled out while its page is open.
    detail->setSelectedTab(Tab::deviceInfo);
    relist({other, legacy});
    s.shot(QStringLiteral("flow-09-key-removed"), &window);

    EXPECT_EQ(s.count(), 9);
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
