#pragma once

// One person's way through the whole application, from the first start to a downloaded
// update: the real application object with its main and about windows, the real view
// models, CoreBridge and core over keys that a JourneyKeys implementation provides, and the
// real update checker against an HTTPS server on 127.0.0.1. Touches, unplugging and
// replugging go through JourneyKeys; everything else through the widgets.
//
// The steps run in order and build on each other. The first step that fails ends the
// journey; every failure carries the step's number and title in its trace, the log shows
// a "[ STEP     ]" line as each step starts, and a last failure says where it broke.

#include "App/AboutWindow.h"
#include "App/MainWindow.h"
#include "App/VeyraKeyManagerApp.h"
#include "LocalHttpsServer.h"
#include "Services/CoreBridge.h"
#include "TestBytes.h"
#include "Updates/UpdateChecker.h"
#include "Updates/UpdateViewModel.h"
#include "ViewModels/CredentialsViewModel.h"
#include "ViewModels/DeviceListViewModel.h"
#include "ViewModels/DeviceUnlockViewModel.h"
#include "ViewModels/PinManagementViewModel.h"
#include "ViewModels/ResetViewModel.h"
#include "ViewTestSupport.h"
#include "Views/ContentView.h"
#include "Views/CredentialsView.h"
#include "Views/DetailView.h"
#include "Views/DeviceInfoView.h"
#include "Views/PinManagementView.h"
#include "Views/RenameSheet.h"
#include "Views/ResetView.h"
#include "Views/RevealablePinField.h"
#include "Views/SegmentedControl.h"
#include "Views/SidebarView.h"
#include "Views/TouchGateView.h"
#include "Widgets/ToneLabel.h"

#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QWindow>

#include <gtest/gtest.h>

#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The keys of the journey as a person handles them -- plugged in, touched, pulled out and put
// back -- and what the test reads back from them to see that the application did what it
// showed. One implementation drives the simulated libfido2, one virtual keys under Debian's.
class JourneyKeys {
public:
    enum Key { Own, Other, Kestu };

    virtual ~JourneyKeys() = default;

    // The folder of the libfido2 the application's core loads.
    virtual QString libfido2Dir() const = 0;
    // Plugs in, in this order, the maker's own key "VeyraKey Bio" by "Corvalith Labs"
    // (0x1209:0x4721) without a PIN, holding the passkeys "octo" ("Octo") at github.com
    // ("GitHub", credential journey::credGit, user 0x0A) and "ann" at mail.example
    // (journey::credMail, user 0x0B); and another maker's key "Security Key NFC" by
    // "Acme Tokens" (0x5E2D:0x0C41) with a PIN.
    virtual bool plugStartingKeys() = 0;
    // Plugs in "VeyraKey Kestu" by "Corvalith Labs", holding the Kestu marker and answering
    // the silent probe only after a touch.
    virtual bool plugKestuKey() = 0;
    // The key's device path as the application lists it now.
    virtual QString path(Key key) const = 0;
    // Presses the key once the core waits for a touch on it.
    virtual bool touchWhenAsked(Key key) = 0;
    virtual bool unplug(Key key) = 0;
    // Plugs the unplugged key in again; it may come back under a new path.
    virtual bool replug(Key key) = 0;

    virtual bool pinIs(Key key, const QString& pin) const = 0;
    virtual bool hasPin(Key key) const = 0;
    virtual int retries(Key key) const = 0;
    virtual int maxRetries() const = 0;
    virtual int credentialCount(Key key) const = 0;
    // The display name of the credential with this id; nothing when the key has no such one
    // or it has no display name.
    virtual std::optional<QString> displayName(Key key, const unsigned char* credentialId,
                                               size_t size) const = 0;
};

namespace journey {

inline const unsigned char credGit[] = {0xC1, 0x01, 0x02};
inline const unsigned char credMail[] = {0xC2, 0x03};
inline const unsigned char userA[] = {0x0A};
inline const unsigned char userB[] = {0x0B};

// What a key of the other product line holds: a credential for the marker relying party
// whose user id has 32 bytes.
inline const char* const kKestuMarkerRp = "kestu-marker.corvalith.com";
inline const unsigned char kestuCredential[] = {0x4B, 0x01};

inline void typeInto(RevealablePinField* field, const QString& text) {
    field->lineEdit()->setFocus();
    QTest::keyClicks(field->lineEdit(), text);
}

}  // namespace journey

using Content = DetailView::Content;
using Tab = DetailView::Tab;

// Fake PINs.
const QString kFirstPin = QStringLiteral("135790");
const QString kChangedPin = QStringLiteral("246810");
const QString kWrongPin = QStringLiteral("13579246");

using journey::credGit;
using journey::typeInto;

const QString kGitRp = QStringLiteral("github.com");
const QString kMailRp = QStringLiteral("mail.example");

using TestBytes::sha256Hex;

inline QStringList labelTexts(const QList<QWidget*>& rows, const char* objectName) {
    QStringList texts;
    for (QWidget* row : rows)
        if (auto* label = row->findChild<ToneLabel*>(QLatin1String(objectName))) texts.append(label->text());
    return texts;
}

// The journey's steps over whichever keys a test file gives it (makeKeys).
class UserJourneySteps : public ::testing::Test {
protected:
    virtual std::unique_ptr<JourneyKeys> makeKeys() = 0;

    void SetUp() override;
    void TearDown() override;

    ContentView* content() const { return app->mainWindow()->content(); }
    DetailView* detail() const { return content()->detail(); }
    DeviceListViewModel& list() const { return content()->deviceList(); }
    QListWidget* sidebarRows() const { return content()->sidebar()->list(); }
    // The application words everything through the shared manager, in whichever language
    // it holds.
    LocalizationManager& localization() { return LocalizationManager::shared(); }
    QString text(const char* key) { return localization().localized(QLatin1String(key)); }

    // What the window shows, for failure messages (never a PIN).
    std::string screen() const;
    void clickSidebarRow(const QString& path);
    void chooseTab(Tab tab);

    // Moves the relying-party picker with the arrow keys to the entry of rpId and waits
    // until its credentials are shown.
    void chooseRelyingParty(const QString& rpId);

    // The credentials tab takes the next action only once it has finished the last one.
    bool credentialsSettle();
    void confirmDeleteOfRow(int row);

    // Submits the PIN tab's form, closes the success alert and waits until the window has
    // taken in the key's new state (the credentials tab starts over, the list is
    // refreshed), which happens only once the retries left have been read again.
    void submitPinForm();

public:
    // --- the steps -------------------------------------------------------------------

    void startTheApplication();
    void unlockAndReadTheKey();
    void setAFirstPin();
    void changeThePin();
    void seeTheRetriesAfterAWrongPin();
    void loadCredentialsAndFilterByRelyingParty();
    void renameACredential();
    void deleteDownToTheLastCredential();
    // The reset tab's guided step begun on the shown key and the key unplugged: the reset waits
    // for it to be plugged in again.
    void beginTheGuidedResetAndUnplug();
    // The reset tab's guided reset up to Continue: the key unplugged and plugged in again, found
    // and selected, the reset started (the core waits for the first touch).
    void startTheResetAfterAReplug();
    // The started reset's two touches given: it succeeds, and the key has no PIN.
    void touchTheResetThrough();
    void runTheGuidedReset();
    void refuseAKestuKey();
    void downloadTheUpdateFromTheAboutWindow();

protected:
    // Destroyed last: a call of the bridge may still be talking to a key.
    std::unique_ptr<JourneyKeys> keys;
    ViewTestEnvironment env;
    std::unique_ptr<CoreBridge> bridge;
    std::unique_ptr<LocalHttpsServer> server;
    std::unique_ptr<UpdateChecker> checker;
    std::unique_ptr<UpdateViewModel> updates;
    std::unique_ptr<VeyraKeyManagerApp> app;
    QMetaObject::Connection focusReturn;
    QTemporaryDir downloads;
    QStringList revealed;

    struct Step {
        const char* title;
        void (UserJourneySteps::*run)();
    };

    // Runs the steps in order; the first that fails ends the journey.
    void runTheWholeJourney();
};
