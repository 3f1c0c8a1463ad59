// Renders every screen of the main window, in both languages and both themes, into
// PNG files: scripts/screenshots sets VEYRAKEY_SCREENSHOT_DIR; under CTest the files
// go to a temporary folder and the run only proves that every face can be drawn.

#include "App/MainWindow.h"
#include "FakeCoreBridge.h"
#include "ManualScheduler.h"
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

TEST_P(Screenshots, EveryFace) {
    const auto [language, theme] = GetParam();
    ViewTestEnvironment env(language, theme);
    env.theme().applyToApplication();
    // The view models word their messages through the shared manager: the whole window
    // uses it here (its settings stay in this test process).
    LocalizationManager& l10n = LocalizationManager::shared();
    while (l10n.current() != language) l10n.toggle();
    const QString variant =
        QStringLiteral("%1-%2").arg(LocalizationManager::rawValue(language), ThemeManager::rawValue(theme));
    Shooter s(outputDir(), variant);

    FakeCoreBridge bridge;
    ManualScheduler scheduler;
    MainWindow window(l10n, env.theme(), &bridge, &scheduler);
    window.resize(1120, 720);
    window.show();
    settle();
    ContentView* content = window.content();
    DeviceListViewModel& list = content->deviceList();
    DetailView* detail = content->detail();

    s.shot(QStringLiteral("01-scanning"), &window);
    bridge.completeOldest(Op::enumerateDevices, QList<DeviceRow>{});
    s.shot(QStringLiteral("02-no-keys"), &window);

    const DeviceRow own = sample::ownKey();
    const DeviceRow other = sample::otherKey();
    list.refresh();
    settle();
    bridge.completeOldest(Op::enumerateDevices, QList<DeviceRow>{own, other, sample::legacyKey()});
    s.shot(QStringLiteral("03-keys"), &window);

    // Touch gate.
    list.setSelectedDeviceID(own.path);
    settle();
    s.shot(QStringLiteral("04-touch-verifying"), &window);
    bridge.completeLatest(Op::verifyTouch, std::optional<BridgeResult>(FakeCoreBridge::failure(
                                               QStringLiteral("ActionTimeout"),
                                               QStringLiteral("The key was not touched in time."),
                                               QStringLiteral("FIDO_ERR_ACTION_TIMEOUT (0x3A)"))));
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
    bridge.completeLatest(Op::changePin,
                          std::optional<BridgeResult>(FakeCoreBridge::failure(
                              QStringLiteral("PinInvalid"), QStringLiteral("The PIN is incorrect."),
                              QStringLiteral("FIDO_ERR_PIN_INVALID (0x31)"))));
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
        bridge.completeOldest(Op::enumerateDevices, QList<DeviceRow>{own, other, sample::legacyKey()});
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
                              QStringLiteral("PinInvalid"), QStringLiteral("The PIN is incorrect."))));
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
    const DeviceRow replugged = sample::ownKey(QStringLiteral("/dev/hidraw9"));
    list.refresh();
    settle();
    bridge.completeOldest(Op::enumerateDevices, QList<DeviceRow>{other, replugged});
    s.shot(QStringLiteral("22-reset-ready"), &window);
    reset.startReset();
    settle();
    scheduler.advanceBy(3000);
    s.shot(QStringLiteral("23-reset-working"), &window);
    bridge.completeLatest(Op::resetDoubleTouch,
                          std::optional<BridgeResult>(FakeCoreBridge::failure(
                              QStringLiteral("ActionTimeout"), QStringLiteral("Timed out"),
                              QStringLiteral("FIDO_ERR_ACTION_TIMEOUT (0x3A)"))));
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

    // A wide window: the information form stops at its maximum width, centred.
    detail->setSelectedTab(Tab::deviceInfo);
    window.resize(1700, 760);
    s.shot(QStringLiteral("26-wide-window"), &window);
    // The other theme, switched while the window is open.
    env.theme().toggle();
    s.shot(QStringLiteral("27-theme-switched"), &window);

    EXPECT_EQ(s.count(), 27);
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
