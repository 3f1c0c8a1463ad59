// The user's journey (UserJourneySteps.h) over the simulated libfido2 and its in-memory keys,
// driven through the simulator's control functions.

#include "EndToEndSupport.h"
#include "SimulatorControl.h"
#include "UserJourneySteps.h"

namespace {

// Device paths of the four simulated keys; the own key starts at kFreshPath and, once replugged,
// is found at kReplugPath.
constexpr const char* kFreshPath = "/dev/hidraw-journey-fresh";
constexpr const char* kOtherPath = "/dev/hidraw-journey-other";
constexpr const char* kReplugPath = "/dev/hidraw-journey-back";
constexpr const char* kKestuPath = "/dev/hidraw-journey-kestu";

class SimulatedKeys final : public JourneyKeys {
public:
    // The simulator is reset when these keys are made and again when they go, so keys and
    // credentials from one test do not carry into the next.
    SimulatedKeys() { vksim_reset_all(); }
    ~SimulatedKeys() override { vksim_reset_all(); }

    QString libfido2Dir() const override { return QStringLiteral(VEYRAKEY_SIM_DIR); }

    bool plugStartingKeys() override {
        // A null PIN plugs the own key without a PIN; the other key gets the PIN "8642" below.
        if (!e2e::addKey(kFreshPath, "VeyraKey Bio", "Corvalith Labs", 0x1209, 0x4721, nullptr)) return false;
        vksim_credential git{"github.com",     "GitHub",
                             journey::credGit, sizeof journey::credGit,
                             journey::userA,   sizeof journey::userA,
                             "octo",           "Octo"};
        // No relying-party name and no display name are given, so displayName answers nothing for
        // this credential.
        vksim_credential mail{"mail.example",
                              nullptr,
                              journey::credMail,
                              sizeof journey::credMail,
                              journey::userB,
                              sizeof journey::userB,
                              "ann",
                              nullptr};
        // Short-circuits: the other key is plugged only after both credentials were stored, and
        // any failing step makes the whole call false.
        return vksim_add_credential(kFreshPath, &git) == 0 && vksim_add_credential(kFreshPath, &mail) == 0 &&
               e2e::addKey(kOtherPath, "Security Key NFC", "Acme Tokens", 0x5E2D, 0x0C41, "8642");
    }

    bool plugKestuKey() override {
        vksim_key_config kestu;
        vksim_key_config_init(&kestu, kKestuPath);
        kestu.product = "VeyraKey Kestu";
        kestu.manufacturer = "Corvalith Labs";
        kestu.silent_assert_status = 0x2B;
        if (vksim_add_key(&kestu) != 0) return false;
        // The marker credential's user id has 32 bytes, each 0x11.
        const std::vector<unsigned char> userId(32, 0x11);
        vksim_credential marker{journey::kKestuMarkerRp,
                                nullptr,
                                journey::kestuCredential,
                                sizeof journey::kestuCredential,
                                userId.data(),
                                userId.size(),
                                nullptr,
                                nullptr};
        return vksim_add_credential(kKestuPath, &marker) == 0;
    }

    QString path(Key key) const override { return QString::fromLatin1(at(key)); }

    bool touchWhenAsked(Key key) override {
        bool asked = false;
        // Asks the simulator in 50 ms waits for up to 20 s; asked keeps the last answer, so a wait
        // that never comes returns false without touching the key.
        waitUntil([&] { return (asked = vksim_wait_for_touch_request(at(key), 50) == 1); }, 20000);
        return asked && vksim_touch(at(key)) == 0;
    }

    bool unplug(Key key) override { return vksim_unplug(at(key)) == 0; }

    bool replug(Key key) override {
        // Only the own key can be replugged, always from kFreshPath to kReplugPath; setting
        // ownReplugged_ makes at() and path() follow it to its new path.
        if (key != Own || vksim_replug(kFreshPath, kReplugPath) != 0) return false;
        ownReplugged_ = true;
        return true;
    }

    bool pinIs(Key key, const QString& pin) const override {
        // Only an answer of 1 counts as a match; any other answer is false.
        return vksim_check_pin(at(key), pin.toLatin1().constData()) == 1;
    }
    bool hasPin(Key key) const override { return vksim_has_pin(at(key)) == 1; }
    int retries(Key key) const override { return vksim_get_retries(at(key)); }
    int maxRetries() const override { return VKSIM_MAX_PIN_RETRIES; }
    int credentialCount(Key key) const override { return vksim_credential_count(at(key)); }

    std::optional<QString> displayName(Key key, const unsigned char* credentialId,
                                       size_t size) const override {
        vksim_credential_view stored{};
        if (vksim_get_credential(at(key), credentialId, size, &stored) != 1 || !stored.has_display_name)
            return std::nullopt;
        return QString::fromUtf8(stored.display_name);
    }

private:
    // Turns a Key into the path the simulator knows it by now, which for Own depends on whether it
    // was replugged.
    const char* at(Key key) const {
        switch (key) {
            case Own:
                return ownReplugged_ ? kReplugPath : kFreshPath;
            case Other:
                return kOtherPath;
            case Kestu:
                return kKestuPath;
        }
        return "";
    }

    bool ownReplugged_ = false;
};

class UserJourney : public UserJourneySteps {
protected:
    // Gives the shared journey steps the simulated keys.
    std::unique_ptr<JourneyKeys> makeKeys() override { return std::make_unique<SimulatedKeys>(); }
};

// Runs every step in order over the simulated libfido2; the first failing step ends the test.
TEST_F(UserJourney, FromFirstStartToADownloadedUpdate) {
    runTheWholeJourney();
}

}  // namespace
