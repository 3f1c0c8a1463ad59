// The user's journey (UserJourneySteps.h) over virtual CTAP 2.1 keys on emulated hidraw nodes
// and Debian's unmodified libfido2: the application's core loads the system's libfido2, which
// finds the keys as /dev/hidrawN. Runs under umockdev's preload (outside it, exit 77: skipped).

#include <QApplication>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <map>

#include "HidrawTestbed.h"
#include "UserJourneySteps.h"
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
                                                             .vendorId = 0x1050,
                                                             .productId = 0x0407,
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
        return at ? QString::fromStdString(at->devNode + "@" + at->hidName) : QString();
    }

    bool touchWhenAsked(Key key) override {
        if (!keys_.at(key)->WaitForTouchRequest(20s)) return false;
        keys_.at(key)->Touch();
        return true;
    }

    bool unplug(Key key) override {
        bed_.Unplug(nodes_.at(key));
        return true;
    }

    bool replug(Key key) override {
        bed_.Plug(keys_.at(key), nodes_.at(key));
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

private:
    static std::vector<std::uint8_t> bytes(const unsigned char* data, size_t size) {
        return std::vector<std::uint8_t>(data, data + size);
    }

    void plug(Key key, std::shared_ptr<VirtualKey> virtualKey) {
        nodes_[key] = bed_.Plug(virtualKey).node;
        keys_[key] = std::move(virtualKey);
    }

    HidrawTestbed bed_;
    std::map<Key, int> nodes_;
    std::map<Key, std::shared_ptr<VirtualKey>> keys_;
};

class UserJourneyOverVirtualKeys : public UserJourneySteps {
protected:
    std::unique_ptr<JourneyKeys> makeKeys() override { return std::make_unique<VirtualKeys>(); }
};

TEST_F(UserJourneyOverVirtualKeys, FromFirstStartToADownloadedUpdate) {
    runTheWholeJourney();
}

// A key that stops answering must not hold the suite for CTest's whole time-out.
constexpr unsigned kWatchdogSeconds = 240;

void onWatchdog(int) {
    static const char message[] = "virtual-key journey: no end after 240 s, stopped by its watchdog\n";
    (void)!write(STDERR_FILENO, message, sizeof message - 1);
    _exit(1);
}

}  // namespace

// As the application tests' main (a QApplication, settings and standard folders of the test's
// own), after the check that the umockdev preload is there.
int main(int argc, char** argv) {
    bool listing = false;
    for (int i = 1; i < argc; ++i) listing = listing || std::strcmp(argv[i], "--gtest_list_tests") == 0;
    if (!listing) {
        HidrawTestbed::ExitUnlessPreloaded();
        signal(SIGALRM, onWatchdog);
        alarm(kWatchdogSeconds);
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(QStringLiteral("VeyraKeyManagerTests"));
    QCoreApplication::setApplicationName(QStringLiteral("VeyraKeyManagerTests"));
    QTemporaryDir settingsHome;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsHome.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsHome.path());
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
