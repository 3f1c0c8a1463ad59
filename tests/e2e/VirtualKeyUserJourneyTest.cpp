// The user's journey (UserJourneySteps.h) over virtual CTAP 2.1 keys on emulated hidraw nodes
// and Debian's unmodified libfido2: the application's core loads the system's libfido2, which
// finds the keys as /dev/hidrawN. Runs under umockdev's preload (outside it, exit 77: skipped).

#include <map>

#include <QToolButton>

#include "HidrawTestbed.h"
#include "TestApplication.h"
#include "UserJourneySteps.h"
#include "Views/StatusBarView.h"
#include "VirtualKey.h"

namespace {

using namespace std::chrono_literals;
using VeyraKeyManager::VirtualKeys::Attachment;
using VeyraKeyManager::VirtualKeys::Credential;
using VeyraKeyManager::VirtualKeys::HidrawTestbed;
using VeyraKeyManager::VirtualKeys::KeyOptions;
using VeyraKeyManager::VirtualKeys::KeyProfile;
using VeyraKeyManager::VirtualKeys::VirtualKey;

class VirtualKeys final : public JourneyKeys {
public:
    QString libfido2Dir() const override { return QStringLiteral(VEYRAKEY_REAL_FIDO2_DIR); }

    bool plugStartingKeys() override {
        auto own = std::make_shared<VirtualKey>(KeyOptions{.manufacturer = "Corvalith Labs",
                                                           .product = "VeyraKey Bio",
                                                           .vendorId = 0x1209,
                                                           .productId = 0x4721,
                                                           .serial = "VK-JOURNEY-1"});
        own->AddCredential({.rpId = "github.com",
                            .rpName = "GitHub",
                            .userId = bytes(journey::userA, sizeof journey::userA),
                            .userName = "octo",
                            .displayName = "Octo",
                            .credentialId = bytes(journey::credGit, sizeof journey::credGit)});
        own->AddCredential({.rpId = "mail.example",
                            .userId = bytes(journey::userB, sizeof journey::userB),
                            .userName = "ann",
                            .credentialId = bytes(journey::credMail, sizeof journey::credMail)});
        auto other = std::make_shared<VirtualKey>(KeyOptions{.manufacturer = "Acme Tokens",
                                                             .product = "Security Key NFC",
                                                             .vendorId = 0x5E2D,
                                                             .productId = 0x0C41,
                                                             .serial = "VK-JOURNEY-2"});
        other->SetPin("8642");
        plug(Own, own);
        plug(Other, other);
        return true;
    }

    bool plugKestuKey() override {
        plug(Kestu, std::make_shared<VirtualKey>(KeyOptions{.profile = KeyProfile::Kestu,
                                                            .manufacturer = "Corvalith Labs",
                                                            .product = "VeyraKey Kestu",
                                                            .serial = "VK-JOURNEY-3",
                                                            .silentAssertionStatus = 0x2B}));
        return true;
    }

    QString path(Key key) const override {
        const std::optional<Attachment> at = bed_.AttachmentAt(nodes_.at(key));
        return at ? QString::fromStdString(at->reportedPath()) : QString();
    }

    bool touchWhenAsked(Key key) override {
        if (!keys_.at(key)->WaitForTouchRequest(20s)) return false;
        keys_.at(key)->Touch();
        return true;
    }

    // Waits until the core waits for a touch on the key, without touching it.
    bool waitForTouchRequest(Key key) { return keys_.at(key)->WaitForTouchRequest(20s); }
    // Waits until the key's wait for a touch has ended.
    bool waitUntilTouchTaken(Key key) { return keys_.at(key)->WaitUntilNotWaitingForTouch(5s); }

    bool unplug(Key key) override {
        bed_.Unplug(nodes_.at(key));
        return true;
    }

    // Back in the same USB port.
    bool replug(Key key) override {
        bed_.Plug(keys_.at(key), nodes_.at(key), ports_.at(key));
        return true;
    }

    bool pinIs(Key key, const QString& pin) const override { return keys_.at(key)->PinIs(pin.toStdString()); }
    bool hasPin(Key key) const override { return keys_.at(key)->HasPin(); }
    int retries(Key key) const override { return keys_.at(key)->Counters().pinRetries; }
    int maxRetries() const override { return 8; }
    int credentialCount(Key key) const override { return int(keys_.at(key)->Credentials().size()); }

    std::optional<QString> displayName(Key key, const unsigned char* credentialId,
                                       size_t size) const override {
        for (const Credential& credential : keys_.at(key)->Credentials())
            if (credential.credentialId == bytes(credentialId, size))
                return credential.displayName ? std::optional(QString::fromStdString(*credential.displayName))
                                              : std::nullopt;
        return std::nullopt;
    }

    // Pulls the key out and plugs another in on its node before the next poll.
    void swap(Key key, std::shared_ptr<VirtualKey> next) {
        bed_.Unplug(nodes_.at(key));
        bed_.Plug(next, nodes_.at(key));
        keys_[key] = std::move(next);
    }

    const KeyOptions& options(Key key) const { return keys_.at(key)->Options(); }
    QString portPath(Key key) const { return QString::fromStdString(ports_.at(key)); }

    // The twin's port on the hub comes before the key's, and so does its row in libfido2's listing.
    static constexpr const char* kTwinPort = "1-9.1";

    // Plugs in a key of key's model on a hub, key moved to the port beside it: the same names and
    // serial number (keys of a model that all report one serial number), a PIN of its own.
    std::shared_ptr<VirtualKey> plugTwinOnAHub(Key key) {
        bed_.Unplug(nodes_.at(key));
        ports_[key] = "1-9.2";
        replug(key);
        twin_ = std::make_shared<VirtualKey>(options(key));
        twin_->SetPin("97531");
        twinNode_ = bed_.Plug(twin_, -1, kTwinPort).node;
        return twin_;
    }
    // The hub unplugged and plugged in again between two polls: both keys come back, the twin
    // first, so that the kernel may hand it the node the key had.
    void replugTheHub(Key key) {
        bed_.Unplug(nodes_.at(key));
        bed_.Unplug(twinNode_);
        twinNode_ = bed_.Plug(twin_, -1, kTwinPort).node;
        nodes_[key] = bed_.Plug(keys_.at(key), -1, ports_.at(key)).node;
    }
    QString twinPath() const {
        const std::optional<Attachment> at = bed_.AttachmentAt(twinNode_);
        return at ? QString::fromStdString(at->reportedPath()) : QString();
    }

    VirtualKey& key(Key which) const { return *keys_.at(which); }

    // Plugs in a third key that hangs: it answers nothing, not even the opening of a channel,
    // so every listing waits on it for libfido2's I/O limit and lists it unchecked.
    QString plugHungKey() {
        hung_ = std::make_shared<VirtualKey>(KeyOptions{.manufacturer = "Acme Tokens",
                                                        .product = "Hung Key",
                                                        .vendorId = 0x5E2D,
                                                        .productId = 0x0C99,
                                                        .serial = "VK-JOURNEY-HUNG"});
        hung_->SetResponsive(false);
        return QString::fromStdString(bed_.Plug(hung_).reportedPath());
    }

private:
    static std::vector<std::uint8_t> bytes(const unsigned char* data, size_t size) {
        return std::vector<std::uint8_t>(data, data + size);
    }

    void plug(Key key, std::shared_ptr<VirtualKey> virtualKey) {
        const Attachment at = bed_.Plug(virtualKey);
        nodes_[key] = at.node;
        ports_[key] = at.portPath;
        keys_[key] = std::move(virtualKey);
    }

    HidrawTestbed bed_;
    std::map<Key, int> nodes_;
    std::map<Key, std::string> ports_;
    std::shared_ptr<VirtualKey> twin_;
    int twinNode_ = -1;
    std::map<Key, std::shared_ptr<VirtualKey>> keys_;
    std::shared_ptr<VirtualKey> hung_;
};

class UserJourneyOverVirtualKeys : public UserJourneySteps {
protected:
    std::unique_ptr<JourneyKeys> makeKeys() override { return std::make_unique<VirtualKeys>(); }
    VirtualKeys& virtualKeys() { return static_cast<VirtualKeys&>(*keys); }
    // The application started, the key unlocked and read, its guided reset begun, the key
    // unplugged and plugged in again.
    void replugTheKeyUnderReset() {
        startTheApplication();
        ASSERT_FALSE(HasFatalFailure());
        unlockAndReadTheKey();
        ASSERT_FALSE(HasFatalFailure());
        beginTheGuidedResetAndUnplug();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(keys->replug(JourneyKeys::Own));
    }
};

TEST_F(UserJourneyOverVirtualKeys, FromFirstStartToADownloadedUpdate) {
    runTheWholeJourney();
}

// A key pulled out and plugged in again between two polls is a new attachment on its node: the
// poll that sees it gone sees it back, and the pane shows it again behind the touch gate, never
// "removed" while it is listed.
TEST_F(UserJourneyOverVirtualKeys, AKeyRepluggedBetweenTwoPollsIsSelectedAgainBehindTheTouchGate) {
    startTheApplication();
    ASSERT_FALSE(HasFatalFailure());
    unlockAndReadTheKey();
    ASSERT_FALSE(HasFatalFailure());
    const QString before = keys->path(JourneyKeys::Own);
    ASSERT_TRUE(keys->unplug(JourneyKeys::Own));
    ASSERT_TRUE(keys->replug(JourneyKeys::Own));
    const QString after = keys->path(JourneyKeys::Own);
    ASSERT_NE(after, before);

    ASSERT_TRUE(waitUntil([&] {
        const QStringList listed = pathsOf(list().devices());
        return !listed.contains(before) && listed.contains(after) && !list().isBusy();
    })) << screen();
    EXPECT_EQ(list().selectedDeviceID(), after);
    EXPECT_EQ(detail()->content(), Content::touchGate) << screen();
    EXPECT_FALSE(content()->unlock().unlockedPaths().contains(after));
    ASSERT_TRUE(keys->touchWhenAsked(JourneyKeys::Own));
    ASSERT_TRUE(waitUntil([&] { return detail()->content() == Content::tabs; })) << screen();
}

// A key pulled out while its reset waits for a touch fails the reset, in whatever form libfido2
// gives the pull. The failure is said, the sidebar answers clicks, and the key is followed like
// any key pulled out: once it is back it is selected again, behind the touch gate, and its reset
// page starts over -- unless another key was chosen meanwhile.
struct PulledDuringTheReset {
    const char* name;
    int touchesBeforeThePull;  // the pull comes during the wait for touch number this + 1
    bool otherKeyChosen;       // the person chooses the other key while the failure is shown
    bool alone;                // the key under reset is the only key plugged in
};

class AKeyPulledOutDuringItsReset : public UserJourneyOverVirtualKeys,
                                    public ::testing::WithParamInterface<PulledDuringTheReset> {};

TEST_P(AKeyPulledOutDuringItsReset, IsFollowedAndSelectedAgainBehindTheTouchGate) {
    const PulledDuringTheReset& c = GetParam();
    startTheApplication();
    ASSERT_FALSE(HasFatalFailure());
    if (c.alone) {
        const QString other = keys->path(JourneyKeys::Other);
        ASSERT_TRUE(keys->unplug(JourneyKeys::Other));
        ASSERT_TRUE(waitUntil([&] { return !pathsOf(list().devices()).contains(other); })) << screen();
    }
    unlockAndReadTheKey();
    ASSERT_FALSE(HasFatalFailure());
    startTheResetAfterAReplug();
    ASSERT_FALSE(HasFatalFailure());
    ResetView* reset = detail()->resetView();
    ResetViewModel& model = detail()->resetViewModel();
    const QString underReset = keys->path(JourneyKeys::Own);
    auto& virtualKeys = static_cast<VirtualKeys&>(*keys);
    for (int touch = 0; touch < c.touchesBeforeThePull; ++touch) {
        ASSERT_TRUE(keys->touchWhenAsked(JourneyKeys::Own)) << "no touch asked for";
        ASSERT_TRUE(virtualKeys.waitUntilTouchTaken(JourneyKeys::Own));
    }
    ASSERT_TRUE(virtualKeys.waitForTouchRequest(JourneyKeys::Own)) << "the reset never waited for a touch";
    ASSERT_TRUE(keys->unplug(JourneyKeys::Own));

    ASSERT_TRUE(waitUntil([&] { return model.step() == ResetViewModel::Step::result; }, 30000)) << screen();
    EXPECT_FALSE(model.isSuccess());
    // What the core answers for the pull on this road, as the page words it.
    EXPECT_EQ(model.resultMessage(),
              text("Native.Error.DeviceDisconnected") + QStringLiteral("\n-1 (FIDO_ERR_TX)"));
    EXPECT_FALSE(list().isSelectionLocked()) << "a failed reset left the selection locked";
    ASSERT_TRUE(waitUntil([&] { return !pathsOf(list().devices()).contains(underReset); })) << screen();
    EXPECT_EQ(detail()->content(), Content::tabs) << screen();
    EXPECT_EQ(reset->currentFace(), reset->resultFace()) << "the failure is no longer said " << screen();
    // Said with the key's name until it is back or another key is chosen.
    EXPECT_TRUE(reset->keyAwayLabel()->isVisible());
    EXPECT_EQ(reset->keyAwayLabel()->text(), text("Reset.KeyUnplugged").arg(QStringLiteral("VeyraKey Bio")));
    EXPECT_TRUE(sidebarRows()->isEnabled());

    const QString other = c.alone ? QString() : keys->path(JourneyKeys::Other);
    if (c.otherKeyChosen) {
        clickSidebarRow(other);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(detail()->content(), Content::touchGate) << "the other key opened without its touch";
        // Its touch, so that no touch wait keeps the listing from opening the key that comes back.
        ASSERT_TRUE(keys->touchWhenAsked(JourneyKeys::Other));
        ASSERT_TRUE(waitUntil([&] { return detail()->content() == Content::tabs; })) << screen();
    }
    ASSERT_TRUE(keys->replug(JourneyKeys::Own));
    const QString back = keys->path(JourneyKeys::Own);
    ASSERT_TRUE(waitUntil([&] { return pathsOf(list().devices()).contains(back) && !list().isBusy(); }))
        << screen();
    if (c.otherKeyChosen) {
        EXPECT_EQ(list().selectedDeviceID(), other) << "the key that came back took the selection";
        return;
    }
    EXPECT_EQ(list().selectedDeviceID(), back) << "the key that came back is not selected " << screen();
    EXPECT_EQ(detail()->content(), Content::touchGate) << screen();
    ASSERT_TRUE(keys->touchWhenAsked(JourneyKeys::Own));
    ASSERT_TRUE(waitUntil([&] { return detail()->content() == Content::tabs; })) << screen();
    EXPECT_EQ(detail()->selectedTab(), Tab::reset);
    EXPECT_EQ(reset->currentFace(), reset->warningFace()) << "the reset does not start over";
    EXPECT_TRUE(detail()->tabPicker()->isEnabled());
}

INSTANTIATE_TEST_SUITE_P(
    Pulls, AKeyPulledOutDuringItsReset,
    ::testing::Values(PulledDuringTheReset{"DuringTheFirstTouchThenBack", 0, false, false},
                      PulledDuringTheReset{"DuringTheSecondTouchWhileAnotherKeyIsChosen", 1, true, false},
                      PulledDuringTheReset{"AloneDuringTheFirstTouchThenBack", 0, false, true}),
    [](const auto& p) { return std::string(p.param.name); });

// The rows carry what the system tells of each key's USB device: its port path and serial number.
TEST_F(UserJourneyOverVirtualKeys, RowsCarryTheUsbPortPathAndSerialNumberOfEachKey) {
    startTheApplication();
    ASSERT_FALSE(HasFatalFailure());
    auto& virtualKeys = static_cast<VirtualKeys&>(*keys);
    for (const JourneyKeys::Key key : {JourneyKeys::Own, JourneyKeys::Other}) {
        const DeviceRow* row = DeviceRow::findByPath(list().devices(), keys->path(key));
        ASSERT_NE(row, nullptr);
        EXPECT_FALSE(row->portPath.isEmpty());
        EXPECT_EQ(row->portPath, virtualKeys.portPath(key));
        EXPECT_EQ(row->serialNumber, QString::fromStdString(virtualKeys.options(key).serial));
    }
}

// Two keys of one model on a hub that is unplugged and plugged in again during the key's reset:
// both come back in one listing, under new paths, with one serial number between them. Their
// USB ports tell which one is the key under reset: it is reset, and the other key is never asked
// for a touch.
TEST_F(UserJourneyOverVirtualKeys, AResetFindsItsKeyByItsPortWhenTwoKeysOfItsModelComeBackTogether) {
    startTheApplication();
    ASSERT_FALSE(HasFatalFailure());
    auto& virtualKeys = static_cast<VirtualKeys&>(*keys);
    const std::shared_ptr<VirtualKey> twin = virtualKeys.plugTwinOnAHub(JourneyKeys::Own);
    ASSERT_TRUE(waitUntil([&] {
        return pathsOf(list().devices()).contains(virtualKeys.twinPath()) &&
               pathsOf(list().devices()).contains(keys->path(JourneyKeys::Own)) && !list().isBusy();
    })) << screen();
    unlockAndReadTheKey();
    ASSERT_FALSE(HasFatalFailure());
    chooseTab(Tab::reset);
    ResetView* reset = detail()->resetView();
    ResetViewModel& model = detail()->resetViewModel();
    reset->proceedButton()->click();
    const QString before = keys->path(JourneyKeys::Own);

    virtualKeys.replugTheHub(JourneyKeys::Own);
    const QString back = keys->path(JourneyKeys::Own);
    ASSERT_NE(back, before);
    ASSERT_TRUE(waitUntil([&] { return reset->continueButton()->isEnabled(); }))
        << "the key was not told from its twin; phase " << int(model.guidedPhase()) << " " << screen();
    EXPECT_EQ(model.resetPath(), back);
    EXPECT_EQ(list().selectedDeviceID(), back);
    reset->continueButton()->click();
    ASSERT_TRUE(keys->touchWhenAsked(JourneyKeys::Own)) << "no first touch asked for";
    ASSERT_TRUE(keys->touchWhenAsked(JourneyKeys::Own)) << "no second touch asked for";
    ASSERT_TRUE(waitUntil([&] { return model.step() == ResetViewModel::Step::result; }, 30000));
    EXPECT_TRUE(model.isSuccess()) << model.resultMessage().value_or(QString()).toStdString();
    EXPECT_EQ(keys->credentialCount(JourneyKeys::Own), 0);
    EXPECT_EQ(twin->Counters().presenceRequests, 0) << "the twin was asked for a touch";
    EXPECT_TRUE(twin->PinIs("97531")) << "the twin was reset";
}

// While one key waits up to 30 s for its touch, the sidebar follows the other key pulled out and
// plugged in again: the list follows the manifest, which opens no key and waits for nothing. The
// key that came back is read by the listing owed once the touch wait has ended.
TEST_F(UserJourneyOverVirtualKeys, TheSidebarFollowsPullOutsAndPlugInsDuringATouchWait) {
    startTheApplication();
    ASSERT_FALSE(HasFatalFailure());
    const QString own = keys->path(JourneyKeys::Own);
    clickSidebarRow(keys->path(JourneyKeys::Other));
    ASSERT_TRUE(virtualKeys().key(JourneyKeys::Other).WaitForTouchRequest(20s)) << "no touch wait";
    ASSERT_TRUE(content()->unlock().isVerifying());

    ASSERT_TRUE(keys->unplug(JourneyKeys::Own));
    ASSERT_TRUE(waitUntil([&] { return !pathsOf(list().devices()).contains(own); }, 8000))
        << "the key pulled out stays listed during the touch wait " << screen();
    EXPECT_EQ(sidebarRows()->count(), 1);
    EXPECT_EQ(content()->statusBar()->statusText(), text("Status.Connected").arg(1));
    EXPECT_TRUE(content()->unlock().isVerifying()) << "the wait ended before the list followed";

    const int openedBefore = virtualKeys().key(JourneyKeys::Own).Counters().channelsAllocated;
    ASSERT_TRUE(keys->replug(JourneyKeys::Own));
    const QString back = keys->path(JourneyKeys::Own);
    ASSERT_TRUE(waitUntil([&] { return pathsOf(list().devices()).contains(back); }, 8000))
        << "the key plugged in is not listed during the touch wait " << screen();
    EXPECT_TRUE(content()->unlock().isVerifying());
    EXPECT_EQ(list().keyCheck(back), DeviceListViewModel::KeyCheck::checking)
        << "listed from the manifest, nothing read from it yet";
    EXPECT_EQ(virtualKeys().key(JourneyKeys::Own).Counters().channelsAllocated, openedBefore)
        << "the key plugged in was opened during the touch wait";

    ASSERT_TRUE(keys->touchWhenAsked(JourneyKeys::Other));
    ASSERT_TRUE(waitUntil([&] {
        return list().keyCheck(back) == DeviceListViewModel::KeyCheck::checked && !list().isRefreshing();
    })) << "the owed listing never read the key "
        << screen();
    EXPECT_EQ(detail()->content(), Content::tabs);
}

// The working face counts the time truly left for the first touch, from the same estimate of the
// plug-in that offers Continue: pressed at the last moment it is offered and touched half a second
// later, the reset still reaches the key within its window.
TEST_F(UserJourneyOverVirtualKeys, ContinueAtTheLastMomentLeavesTimeForATouch) {
    replugTheKeyUnderReset();
    ASSERT_FALSE(HasFatalFailure());
    ResetView* reset = detail()->resetView();
    ResetViewModel& model = detail()->resetViewModel();
    ASSERT_TRUE(waitUntil([&] { return reset->continueButton()->isEnabled(); })) << screen();
    const qint64 lastOffered = *list().newKeysPluggedInAfterMs() + ResetViewModel::kContinueOfferedMs - 150;
    ASSERT_TRUE(waitUntil([&] { return Scheduler::system()->nowMs() >= lastOffered; }, 15000));
    ASSERT_TRUE(reset->continueButton()->isEnabled()) << "Continue went before its time";
    reset->continueButton()->click();
    ASSERT_TRUE(model.touchSecondsLeft().has_value());
    EXPECT_LE(*model.touchSecondsLeft(), (ResetViewModel::kTimeToTouchMs + 999) / 1000 + 1);
    EXPECT_EQ(reset->countdownLabel()->text(), QString::number(*model.touchSecondsLeft()));

    // A person takes half a second to touch.
    ASSERT_TRUE(virtualKeys().waitForTouchRequest(JourneyKeys::Own)) << "the reset never asked for a touch";
    QTest::qWait(500);
    touchTheResetThrough();
}

// Once the time for the first touch is up the page says so, with no number, and asks for another
// unplug and replug if the key was not touched. The person unplugs it at once, which ends the
// reset's wait for the touch, or a while later, after the core's own wait has ended in a time-out
// (the key left plugged in meanwhile): either way the reset did not go through, and the guidance
// goes on from the unplug to a reset that goes through.
class AfterTheTimeForTheFirstTouch : public UserJourneyOverVirtualKeys,
                                     public ::testing::WithParamInterface<bool> {};

TEST_P(AfterTheTimeForTheFirstTouch, AnUnplugAndReplugLeadOn) {
    const bool afterTheCoresWait = GetParam();
    startTheApplication();
    ASSERT_FALSE(HasFatalFailure());
    unlockAndReadTheKey();
    ASSERT_FALSE(HasFatalFailure());
    startTheResetAfterAReplug();
    ASSERT_FALSE(HasFatalFailure());
    ResetView* reset = detail()->resetView();
    ResetViewModel& model = detail()->resetViewModel();
    ASSERT_TRUE(waitUntil([&] { return model.isFirstTouchTimeUp(); }, 15000)) << screen();
    EXPECT_EQ(reset->currentFace(), reset->workingFace());
    EXPECT_FALSE(reset->countdownLabel()->isVisible());
    EXPECT_TRUE(reset->timeUpLabel()->isVisible());
    if (afterTheCoresWait) {
        ASSERT_TRUE(waitUntil([&] { return model.step() != ResetViewModel::Step::working; }, 15000))
            << "the core's wait for the touch never ended " << screen();
        EXPECT_EQ(model.step(), ResetViewModel::Step::guided) << "the time-out was shown as the result";
        EXPECT_EQ(model.guidedPhase(), ResetViewModel::GuidedPhase::waitingForUnplug);
    }

    ASSERT_TRUE(keys->unplug(JourneyKeys::Own));
    ASSERT_TRUE(waitUntil([&] {
        return model.guidedPhase() == ResetViewModel::GuidedPhase::waitingForReplug &&
               model.step() == ResetViewModel::Step::guided;
    })) << "step "
        << int(model.step()) << " " << screen();
    EXPECT_EQ(reset->currentFace(), reset->guidedFace());
    ASSERT_TRUE(keys->replug(JourneyKeys::Own));
    ASSERT_TRUE(waitUntil([&] { return reset->continueButton()->isEnabled(); })) << screen();
    reset->continueButton()->click();
    touchTheResetThrough();
}

INSTANTIATE_TEST_SUITE_P(Unplugged, AfterTheTimeForTheFirstTouch, ::testing::Values(false, true),
                         [](const auto& p) { return std::string(p.param ? "AfterTheCoresWait" : "AtOnce"); });

// A reset that went through "Too late" keeps its result: the face stays after the listing owed
// since the key came back has read it, until Done; then the pages say what the reset left.
TEST_F(UserJourneyOverVirtualKeys, AResetRetriedAfterTooLateKeepsItsResult) {
    replugTheKeyUnderReset();
    ASSERT_FALSE(HasFatalFailure());
    ResetView* reset = detail()->resetView();
    ResetViewModel& model = detail()->resetViewModel();
    ASSERT_TRUE(waitUntil([&] { return model.isTooLate(); }, 15000)) << screen();
    EXPECT_FALSE(reset->continueButton()->isEnabled());
    ASSERT_TRUE(keys->unplug(JourneyKeys::Own));
    ASSERT_TRUE(
        waitUntil([&] { return model.guidedPhase() == ResetViewModel::GuidedPhase::waitingForReplug; }));
    ASSERT_TRUE(keys->replug(JourneyKeys::Own));
    ASSERT_TRUE(waitUntil([&] { return reset->continueButton()->isEnabled(); })) << screen();
    reset->continueButton()->click();
    touchTheResetThrough();
    ASSERT_FALSE(HasFatalFailure());

    const QString back = keys->path(JourneyKeys::Own);
    ASSERT_TRUE(waitUntil([&] {
        return list().keyCheck(back) == DeviceListViewModel::KeyCheck::checked && !list().isRefreshing();
    })) << "the key was never read again "
        << screen();
    EXPECT_EQ(detail()->content(), Content::tabs) << screen();
    EXPECT_EQ(reset->currentFace(), reset->resultFace()) << "the result went before Done";
    EXPECT_TRUE(model.isSuccess());
    reset->resultButton()->click();
    EXPECT_EQ(detail()->selectedTab(), Tab::deviceInfo);
    ASSERT_TRUE(waitUntil([&] {
        return detail()->content() == Content::tabs &&
               detail()->deviceInfoView()->hasPinText() == text("Common.No");
    })) << screen();
}

// A key that hangs beside the key under reset: each full listing opens every key and waits on the
// hung one for seconds, holding the device gate that the reset waits for. From the unplug until the
// reset has answered no listing opens a key and Refresh is not offered; a listing already under way
// when the guidance starts does not hold back the manifest that finds the key, and Continue waits
// for it to end. The reset reaches the key within its window.
TEST_F(UserJourneyOverVirtualKeys, AHungKeyBesideTheKeyUnderResetCostsTheResetNoneOfItsWindow) {
    startTheApplication();
    ASSERT_FALSE(HasFatalFailure());
    const QString hung = virtualKeys().plugHungKey();
    ASSERT_TRUE(waitUntil([&] { return pathsOf(list().devices()).contains(hung) && !list().isRefreshing(); }))
        << screen();
    ASSERT_EQ(list().keyCheck(hung), DeviceListViewModel::KeyCheck::notAnswering);
    unlockAndReadTheKey();
    ASSERT_FALSE(HasFatalFailure());
    chooseTab(Tab::reset);
    ResetView* reset = detail()->resetView();
    ResetViewModel& model = detail()->resetViewModel();
    QToolButton* refresh = content()->sidebar()->refreshButton();

    // The guidance starts while a listing that reads the hung key again has passed the other key
    // and waits on the hung one.
    const auto otherOpened = [&] {
        return virtualKeys().key(JourneyKeys::Other).Counters().channelsAllocated;
    };
    const int otherBefore = otherOpened();
    ASSERT_TRUE(waitUntil([&] { return list().isListingInFlight() && otherOpened() > otherBefore; }, 30000))
        << "no listing tried the hung key again";
    reset->proceedButton()->click();
    EXPECT_FALSE(refresh->isEnabled()) << "Refresh offered during the guided reset";
    const int otherAtTheStart = otherOpened();
    ASSERT_TRUE(keys->unplug(JourneyKeys::Own));
    ASSERT_TRUE(waitUntil([&] {
        return model.guidedPhase() == ResetViewModel::GuidedPhase::waitingForReplug;
    })) << screen();
    const int openedBefore = virtualKeys().key(JourneyKeys::Own).Counters().channelsAllocated;
    ASSERT_TRUE(keys->replug(JourneyKeys::Own));
    ASSERT_TRUE(waitUntil([&] {
        return model.guidedPhase() == ResetViewModel::GuidedPhase::readyToContinue;
    })) << screen();
    ASSERT_TRUE(waitUntil([&] { return reset->continueButton()->isEnabled(); }))
        << "Continue never offered: too late " << model.isTooLate() << " " << screen();
    EXPECT_FALSE(refresh->isEnabled());
    EXPECT_EQ(virtualKeys().key(JourneyKeys::Own).Counters().channelsAllocated, openedBefore)
        << "a listing opened the key under reset";
    reset->continueButton()->click();
    ASSERT_TRUE(virtualKeys().waitForTouchRequest(JourneyKeys::Own)) << "the reset never asked for a touch";
    EXPECT_EQ(otherOpened(), otherAtTheStart) << "a listing opened the keys during the guided reset";
    EXPECT_FALSE(refresh->isEnabled());
    touchTheResetThrough();
}

// A touch wait on another key, left behind when the key was chosen again, holds the device gate
// for up to 30 s: a reset started meanwhile would wait for it past the key's window. Continue waits
// for that call to end, and the reset offered then reaches the key.
TEST_F(UserJourneyOverVirtualKeys, ContinueWaitsForATouchWaitLeftOnAnotherKey) {
    startTheApplication();
    ASSERT_FALSE(HasFatalFailure());
    unlockAndReadTheKey();
    ASSERT_FALSE(HasFatalFailure());
    clickSidebarRow(keys->path(JourneyKeys::Other));
    ASSERT_TRUE(virtualKeys().key(JourneyKeys::Other).WaitForTouchRequest(20s)) << "no touch wait";
    clickSidebarRow(keys->path(JourneyKeys::Own));
    ASSERT_TRUE(waitUntil([&] { return detail()->content() == Content::tabs; })) << screen();

    beginTheGuidedResetAndUnplug();
    ASSERT_FALSE(HasFatalFailure());
    ResetView* reset = detail()->resetView();
    ResetViewModel& model = detail()->resetViewModel();
    ASSERT_TRUE(keys->replug(JourneyKeys::Own));
    ASSERT_TRUE(waitUntil([&] {
        return model.guidedPhase() == ResetViewModel::GuidedPhase::readyToContinue;
    })) << screen();
    EXPECT_FALSE(reset->continueButton()->isEnabled())
        << "Continue offered while the other key's touch wait holds the device gate";
    EXPECT_TRUE(model.isWaitingForTouchElsewhere());

    ASSERT_TRUE(keys->touchWhenAsked(JourneyKeys::Other));
    ASSERT_TRUE(waitUntil([&] { return reset->continueButton()->isEnabled(); }, 8000))
        << "Continue not offered once the touch wait ended " << screen();
    reset->continueButton()->click();
    touchTheResetThrough();
}

// Three wrong PINs in a row pause PIN entry until the key is replugged, and the key does not say
// so when asked for its attempts left: the pause stays with the key however often another key is
// chosen in between, on the PIN page and the passkeys page alike. Plugged in again, the key takes
// PINs again.
TEST_F(UserJourneyOverVirtualKeys, PausedPinEntryStaysWithTheKeyUntilItIsReplugged) {
    startTheApplication();
    ASSERT_FALSE(HasFatalFailure());
    const auto open = [&](JourneyKeys::Key key) {
        clickSidebarRow(keys->path(key));
        if (detail()->content() == Content::touchGate) {
            ASSERT_TRUE(keys->touchWhenAsked(key));
        }
        ASSERT_TRUE(waitUntil([&] { return detail()->content() == Content::tabs; })) << screen();
    };
    PinManagementView* pin = detail()->pinView();
    PinManagementViewModel& model = detail()->pinViewModel();
    // The PIN page of the shown key once its attempts left are read.
    const auto pinPage = [&] {
        chooseTab(Tab::pin);
        ASSERT_TRUE(waitUntil([&] { return pin->retriesLabel()->isVisible() && !model.isBusy(); }))
            << screen();
    };
    const auto paused = [&](QWidget* entry, PinStateNotice* notice) {
        return !entry->isVisible() && notice->isVisible() &&
               notice->textLabel()->text() == text("Pin.BlockedUntilReplug");
    };

    open(JourneyKeys::Other);
    ASSERT_FALSE(HasFatalFailure());
    pinPage();
    ASSERT_FALSE(HasFatalFailure());
    typeInto(pin->currentField(), kWrongPin);
    typeInto(pin->newField(), kChangedPin);
    typeInto(pin->confirmField(), kChangedPin);
    for (int wrong = 1; wrong <= 3; ++wrong) {
        SCOPED_TRACE(wrong);
        ASSERT_TRUE(waitUntil([&] { return pin->submitButton()->isEnabled(); })) << screen();
        pin->submitButton()->click();
        ASSERT_TRUE(
            waitUntil([&] { return keys->retries(JourneyKeys::Other) == keys->maxRetries() - wrong; }));
        ASSERT_TRUE(waitUntil([&] { return !model.isBusy() && !list().isBusy(); })) << screen();
    }
    ASSERT_TRUE(waitUntil([&] { return paused(pin->currentField(), pin->pinStateNotice()); }))
        << pin->statusLabel()->text().toStdString() << " " << screen();

    // Another key, then this one again: the same attachment, still paused.
    open(JourneyKeys::Own);
    ASSERT_FALSE(HasFatalFailure());
    open(JourneyKeys::Other);
    ASSERT_FALSE(HasFatalFailure());
    pinPage();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(paused(pin->currentField(), pin->pinStateNotice())) << screen();
    EXPECT_FALSE(pin->submitButton()->isVisible());
    chooseTab(Tab::credentials);
    CredentialsView* passkeys = detail()->credentialsView();
    EXPECT_TRUE(paused(passkeys->pinField(), passkeys->pinStateNotice())) << screen();

    // Replugged: a new attachment, selected again behind the touch gate, that takes PINs.
    const QString before = keys->path(JourneyKeys::Other);
    ASSERT_TRUE(keys->unplug(JourneyKeys::Other));
    ASSERT_TRUE(keys->replug(JourneyKeys::Other));
    ASSERT_NE(keys->path(JourneyKeys::Other), before);
    ASSERT_TRUE(waitUntil([&] { return list().selectedDeviceID() == keys->path(JourneyKeys::Other); }))
        << screen();
    ASSERT_TRUE(keys->touchWhenAsked(JourneyKeys::Other));
    ASSERT_TRUE(waitUntil([&] { return detail()->content() == Content::tabs; })) << screen();
    pinPage();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(pin->currentField()->isVisible()) << screen();
    EXPECT_FALSE(pin->pinStateNotice()->isVisible())
        << pin->pinStateNotice()->textLabel()->text().toStdString();
    EXPECT_EQ(pin->retriesLabel()->text(), text("Pin.RetriesRemaining").arg(keys->maxRetries() - 3));
}

// The unlock belongs to the key, not to its node: another key of the same model (or a Kestu
// key with the same names) swapped onto the unlocked key's node between two polls is listed
// under a path of its own, and is not unlocked -- it asks for its own touch, or is not listed.
// Another serial number says it is another key: it is not selected in the gone key's place. A
// model whose keys all report one serial number tells nothing more than the attachment: the key
// swapped in is taken for the key back, locked.
enum class Swapped { sameModelOtherSerial, sameModelSameSerial, kestuKeyWithTheSameNames };

class KeySwappedUnderTheWindow : public UserJourneyOverVirtualKeys,
                                 public ::testing::WithParamInterface<Swapped> {};

TEST_P(KeySwappedUnderTheWindow, IsNotUnlockedByTheTouchOfTheKeyBefore) {
    const bool kestu = GetParam() == Swapped::kestuKeyWithTheSameNames;
    startTheApplication();
    ASSERT_FALSE(HasFatalFailure());
    unlockAndReadTheKey();
    ASSERT_FALSE(HasFatalFailure());
    auto& virtualKeys = static_cast<VirtualKeys&>(*keys);
    const QString before = keys->path(JourneyKeys::Own);
    ASSERT_TRUE(content()->unlock().unlockedPaths().contains(before));

    KeyOptions same = virtualKeys.options(JourneyKeys::Own);
    if (GetParam() != Swapped::sameModelSameSerial) same.serial = "VK-JOURNEY-SWAPPED";
    if (kestu) same.profile = KeyProfile::Kestu;
    auto next = std::make_shared<VirtualKey>(same);
    virtualKeys.swap(JourneyKeys::Own, next);
    const QString after = keys->path(JourneyKeys::Own);
    ASSERT_NE(after, before);

    content()->sidebar()->refreshButton()->click();
    ASSERT_TRUE(waitUntil([&] {
        const QStringList listed = pathsOf(list().devices());
        return !listed.contains(before) && listed.contains(after) != kestu && !list().isBusy();
    })) << screen();
    EXPECT_FALSE(content()->unlock().unlockedPaths().contains(before)) << "the gone key stays unlocked";
    EXPECT_FALSE(content()->unlock().unlockedPaths().contains(after)) << "the new key inherited the unlock";
    EXPECT_NE(list().selectedDeviceID(), before);
    if (kestu) {
        EXPECT_EQ(next->Counters().presenceRequests, 0);
        return;
    }
    if (GetParam() == Swapped::sameModelOtherSerial) {
        EXPECT_FALSE(list().selectedDeviceID().has_value()) << "another key taken for the key that left";
        EXPECT_EQ(detail()->content(), Content::placeholder) << screen();
        return;
    }
    EXPECT_EQ(list().selectedDeviceID(), after);
    EXPECT_EQ(detail()->content(), Content::touchGate) << "the new key opened without its own touch";
    ASSERT_TRUE(keys->touchWhenAsked(JourneyKeys::Own));
    ASSERT_TRUE(waitUntil([&] { return detail()->content() == Content::tabs; })) << screen();
    EXPECT_TRUE(content()->unlock().unlockedPaths().contains(after));
}

INSTANTIATE_TEST_SUITE_P(Keys, KeySwappedUnderTheWindow,
                         ::testing::Values(Swapped::sameModelOtherSerial, Swapped::sameModelSameSerial,
                                           Swapped::kestuKeyWithTheSameNames),
                         [](const auto& p) {
                             switch (p.param) {
                                 case Swapped::sameModelOtherSerial:
                                     return "SameModelOtherSerialNumber";
                                 case Swapped::sameModelSameSerial:
                                     return "SameModelSameSerialNumber";
                                 case Swapped::kestuKeyWithTheSameNames:
                                     break;
                             }
                             return "KestuKeyWithTheSameNames";
                         });

}  // namespace

// The virtual-key tests' main (preload check, watchdog) runs the journey as the application
// tests run: in a QApplication, with settings and standard folders of the test's own.
extern "C" int veyrakey_virtualkey_tests_main(int argc, char** argv) {
    return runTestsInApplication(argc, argv);
}
