#pragma once

#include "FakeCoreBridge.h"
#include "Localization/LocalizationManager.h"
#include "Models/CredentialRow.h"
#include "Models/DeviceRow.h"
#include "Models/RelyingParty.h"
#include "Theme/ThemeManager.h"
#include "Views/PinStateNotice.h"
#include "Widgets/ToneLabel.h"

#include <QApplication>
#include <QGuiApplication>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <functional>
#include <memory>

#include <gtest/gtest.h>

// Sees every event the watched object receives, before the object handles it.
class EventProbe : public QObject {
public:
    EventProbe(QObject* watched, std::function<void(QEvent*)> seen) : seen_(std::move(seen)) {
        watched->installEventFilter(this);
    }
    bool eventFilter(QObject*, QEvent* event) override {
        seen_(event);
        return false;
    }

private:
    std::function<void(QEvent*)> seen_;
};

// Language and theme managers on a settings file of their own, for widget tests.
class ViewTestEnvironment {
public:
    explicit ViewTestEnvironment(LocalizationManager::Language language = LocalizationManager::Language::en,
                                 ThemeManager::Theme theme = ThemeManager::Theme::light) {
        auto settings = [this] {
            return std::make_unique<QSettings>(dir_.filePath(QStringLiteral("settings.ini")),
                                               QSettings::IniFormat);
        };
        settings()->setValue(QLatin1String(LocalizationManager::settingsKey),
                             LocalizationManager::rawValue(language));
        settings()->setValue(QLatin1String(ThemeManager::settingsKey), ThemeManager::rawValue(theme));
        localization_ = std::make_unique<LocalizationManager>(settings());
        theme_ = std::make_unique<ThemeManager>(settings(), [] { return ThemeManager::Theme::light; });
    }

    LocalizationManager& localization() { return *localization_; }
    ThemeManager& theme() { return *theme_; }

private:
    QTemporaryDir dir_;
    std::unique_ptr<LocalizationManager> localization_;
    std::unique_ptr<ThemeManager> theme_;
};

// Makes a shown window the active one, as a window manager would (QApplication::setActiveWindow
// is deprecated from Qt 6.5 on); true once it is.
inline bool activate(QWidget& window) {
    window.activateWindow();
    return QTest::qWaitForWindowActive(&window);
}

// What a page's PIN state notice says: shown with the text of `textKey`, or hidden when it is
// nullptr, and whether it offers the way to the reset page. When it does, its button is clicked
// and must ask for that page once, as `resetRequested` counts.
inline void expectPinStateNotice(PinStateNotice* notice, LocalizationManager& l10n, const char* textKey,
                                 bool resetButton, const QSignalSpy& resetRequested) {
    EXPECT_EQ(notice->isVisible(), textKey != nullptr);
    if (textKey) {
        EXPECT_EQ(notice->textLabel()->text(), l10n.localized(QLatin1String(textKey)));
    }
    EXPECT_EQ(notice->resetButton()->isVisible(), resetButton);
    if (resetButton) {
        const int before = resetRequested.count();
        notice->resetButton()->click();
        EXPECT_EQ(resetRequested.count(), before + 1);
    }
}

// The shown key does not answer the query of its attempts left (the latest one): a page's PIN
// state notice says that they could not be read and why, with a button to read them again.
inline void expectRetriesUnreadable(PinStateNotice* notice, LocalizationManager& l10n,
                                    FakeCoreBridge& bridge) {
    bridge.completeLatest(
        FakeCoreBridge::Op::getRetryCount,
        std::optional<BridgeResult>(FakeCoreBridge::failure(
            QStringLiteral("Unknown"), QStringLiteral("Failed"), QStringLiteral("FIDO_ERR_RX"))));
    drainPostedEvents();
    EXPECT_TRUE(notice->isVisible());
    EXPECT_EQ(notice->unreadableLabel()->text(),
              l10n.localized(QStringLiteral("Pin.RetriesUnreadable")) + QLatin1Char('\n') +
                  LocalizationManager::shared().localized(QStringLiteral("Native.Status.FIDO_ERR_RX")) +
                  QStringLiteral("\n(FIDO_ERR_RX)"));
    ASSERT_TRUE(notice->readAgainButton()->isVisible());
    EXPECT_EQ(notice->readAgainButton()->text(), l10n.localized(QStringLiteral("Common.TryAgain")));
}

namespace sample {

inline DeviceRow ownKey(const QString& path = QStringLiteral("/dev/hidraw3"), bool hasPin = true) {
    DeviceRow row = FakeCoreBridge::device(path, 0x1209, 0x4721, hasPin);
    row.displayName = QStringLiteral("VeyraKey Bio");
    row.productName = QStringLiteral("VeyraKey Bio");
    row.manufacturer = QStringLiteral("Corvalith Labs");
    row.isFido2 = true;
    row.supportsCredman = true;
    row.supportsPin = true;
    row.supportsBiometrics = true;
    row.minPinLength = 4;
    row.maxPinLength = 63;
    return row;
}

inline DeviceRow otherKey(const QString& path = QStringLiteral("/dev/hidraw5"), bool hasPin = false) {
    DeviceRow row = FakeCoreBridge::device(path, 0x5E2D, 0x0C41, hasPin);
    row.displayName = QStringLiteral("Security Key NFC");
    row.productName = QStringLiteral("Security Key NFC");
    row.manufacturer = QStringLiteral("Acme Tokens");
    row.isFido2 = true;
    row.supportsCredman = false;
    row.supportsPin = true;
    row.supportsBiometrics = false;
    row.minPinLength = 4;
    row.maxPinLength = 63;
    return row;
}

inline DeviceRow legacyKey(const QString& path = QStringLiteral("/dev/hidraw7")) {
    DeviceRow row = FakeCoreBridge::device(path, 0x096e, 0x0858, false);
    row.displayName = QStringLiteral("U2F Token");
    row.productName = QStringLiteral("U2F Token");
    row.manufacturer = QStringLiteral("Plain HID");
    row.isFido2 = false;
    row.supportsPin = false;
    return row;
}

inline QList<RelyingParty> parties() {
    return {
        RelyingParty{QStringLiteral("github.com"), QStringLiteral("GitHub"),
                     QStringLiteral("GitHub (github.com)")},
        RelyingParty{QStringLiteral("login.example.org"), std::nullopt, QStringLiteral("login.example.org")}};
}

inline QList<CredentialRow> credentials() {
    return {
        CredentialRow{QStringLiteral("a1b2c3d4e5f60718293a4b5c6d7e8f90"), QStringLiteral("75736572"),
                      QStringLiteral("github.com"), QStringLiteral("octo.cat"), QStringLiteral("Octo Cat")},
        CredentialRow{QStringLiteral("0f1e2d3c4b5a69788796a5b4c3d2e1f0"), QStringLiteral("7573"),
                      QStringLiteral("login.example.org"), QStringLiteral("alice@example.org"), std::nullopt},
        CredentialRow{QStringLiteral("feedfacecafebeef0011223344556677"), QStringLiteral("00"),
                      QStringLiteral("login.example.org"), std::nullopt, std::nullopt}};
}

}  // namespace sample

// The main window's content over a scripted bridge and a manual clock, shown headless.
#include "ManualScheduler.h"
#include "PollTicks.h"
#include "ViewModels/CredentialsViewModel.h"
#include "ViewModels/DeviceListViewModel.h"
#include "Views/ContentView.h"
#include "Views/DetailView.h"

class ContentHarness {
public:
    ContentHarness() : view(env.localization(), &bridge, &scheduler) {
        view.resize(1000, 700);
        view.show();
        drainPostedEvents();
    }

    // Answers every pending full listing with rows.
    void list(const QList<DeviceRow>& rows) {
        while (bridge.pendingCountOf(FakeCoreBridge::Op::enumerateDevices) > 0) {
            bridge.completeOldest(FakeCoreBridge::Op::enumerateDevices, rows);
            drainPostedEvents();
        }
        drainPostedEvents();
    }
    // A new full listing that answers rows.
    void relist(const QList<DeviceRow>& rows) {
        view.deviceList().refresh();
        drainPostedEvents();
        list(rows);
    }
    // Answers the PIN pages' pending queries of the attempts left.
    void answerRetryCounts(qint64 retries = 8) {
        while (bridge.pendingCountOf(FakeCoreBridge::Op::getRetryCount) > 0) {
            bridge.completeLatest(FakeCoreBridge::Op::getRetryCount,
                                  std::optional<BridgeResult>(FakeCoreBridge::okResult(retries)));
            drainPostedEvents();
        }
    }
    // The window becomes the active one: the list reads keys as they come.
    void activate() {
        Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationActive);
        drainPostedEvents();
    }
    // The next poll tick, and the clock moving on, as PollTicks.h answers them.
    void poll(const QList<DeviceRow>& rows) { nextPoll(bridge, scheduler, rows); }
    void pollFor(qint64 ms, const QList<DeviceRow>& rows) { ::pollFor(bridge, scheduler, ms, rows); }
    void select(const std::optional<QString>& path) {
        view.deviceList().setSelectedDeviceID(path);
        drainPostedEvents();
    }
    // Selects the key and answers its touch verification with success.
    void unlock(const DeviceRow& device) {
        select(device.path);
        bridge.completeLatest(FakeCoreBridge::Op::verifyTouch,
                              std::optional<BridgeResult>(FakeCoreBridge::okResult()));
        drainPostedEvents();
    }
    // On the unlocked key's passkeys page: opens the overview with a PIN and answers it with
    // these relying parties, then the list of all passkeys with these rows.
    void openPasskeys(const QList<RelyingParty>& parties, const QList<CredentialRow>& rows) {
        DetailView* detail = view.detail();
        detail->setSelectedTab(DetailView::Tab::credentials);
        detail->credentialsViewModel().setPin(QStringLiteral("246810"));
        detail->credentialsViewModel().loadOverview();
        drainPostedEvents();
        bridge.completeLatest(FakeCoreBridge::Op::getCredentialOverview,
                              std::optional<CredentialOverviewResult>(
                                  FakeCoreBridge::overview(rows.size(), 25 - rows.size(), parties)));
        drainPostedEvents();
        bridge.completeLatest(FakeCoreBridge::Op::getAllCredentials,
                              std::optional<CredentialsResult>(FakeCoreBridge::credentialList(rows)));
        drainPostedEvents();
    }

    ViewTestEnvironment env;
    FakeCoreBridge bridge;
    ManualScheduler scheduler;
    ContentView view;
};

// The whole main window (its toolbar included) over a scripted bridge and a manual clock, shown
// and active, with `key` listed, selected and unlocked.
#include "App/MainWindow.h"

struct UnlockedMainWindow {
    UnlockedMainWindow() {
        window.resize(1000, 720);
        window.show();
        EXPECT_TRUE(activate(window));
        drainPostedEvents();
        while (bridge.pendingCountOf(FakeCoreBridge::Op::enumerateDevices) > 0)
            bridge.completeOldest(FakeCoreBridge::Op::enumerateDevices, QList<DeviceRow>{key});
        drainPostedEvents();
        window.content()->deviceList().setSelectedDeviceID(key.path);
        drainPostedEvents();
        bridge.completeLatest(FakeCoreBridge::Op::verifyTouch,
                              std::optional<BridgeResult>(FakeCoreBridge::okResult()));
        drainPostedEvents();
    }
    DetailView* detail() const { return window.content()->detail(); }

    ViewTestEnvironment env;
    FakeCoreBridge bridge;
    ManualScheduler scheduler;
    MainWindow window{env.localization(), env.theme(), &bridge, &scheduler};
    const DeviceRow key = sample::ownKey();
};
