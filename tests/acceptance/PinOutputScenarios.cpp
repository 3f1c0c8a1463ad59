// Walks every path that carries a PIN, through the exported C functions and through the view
// models over the real bridge, on the simulated authenticator: right, wrong, too short, too long
// and blocked PINs, first PIN, change, credential overview, listings, rename and delete, and a
// bridge whose core cannot be initialised (it prints a line of its own). Logging of every Qt
// category is switched on by the test. The PINs come from the command line:
//   PinOutputScenarios <first PIN> <second PIN> <third PIN> <wrong PIN> <too short PIN> <too long PIN>
// CheckNoPinInOutput.cmake runs it and fails when any of them (as text or in hexadecimal)
// appears on standard output or standard error.
#include "Models/DeviceRow.h"
#include "Services/CoreBridge.h"
#include "ViewModels/CredentialsViewModel.h"
#include "ViewModels/PinManagementViewModel.h"

#include "SimulatorControl.h"
#include "VeyraKeyManagerCore.h"

#include <QApplication>
#include <QDeadlineTimer>

#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

const char* const kKey = "sim://pin-output";
int failures = 0;

// Says what went wrong: the step's name and the message the application showed (which must
// not hold a PIN either).
void expect(bool condition, const char* step, const std::optional<QString>& shown = std::nullopt) {
    if (!condition) {
        std::fprintf(stderr, "step did not behave as expected: %s (%s)\n", step,
                     shown.value_or(QString()).toLocal8Bit().constData());
        ++failures;
    }
}

bool waitUntil(const std::function<bool()>& condition) {
    QDeadlineTimer deadline(30'000);
    while (!condition()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// A PIN buffer the core may wipe, as the bridge passes it.
struct PinBuffer {
    explicit PinBuffer(const std::string& pin) : bytes(pin.begin(), pin.end()) { bytes.push_back('\0'); }
    char* data() { return bytes.data(); }
    std::vector<char> bytes;
};

// Calls an export and echoes its whole answer on standard output, as a careless caller would;
// the answers themselves must not carry a PIN either.
bool answerOk(char* answer) {
    if (answer == nullptr) return false;
    std::printf("%s\n", answer);
    const bool ok = std::strstr(answer, "\"Ok\":true") != nullptr;
    veyrakey_core_free_string(answer);
    return ok;
}

void addKeyWithCredentials() {
    vksim_key_config config;
    vksim_key_config_init(&config, kKey);
    config.min_pin_length = 6;
    vksim_add_key(&config);
    const unsigned char id1[] = {0xA1, 0xB2}, id2[] = {0xC3, 0xD4}, user[] = {0x01, 0x02};
    vksim_credential credential{"one.example", "One", id1, sizeof id1, user, sizeof user, "ada", "Ada"};
    vksim_add_credential(kKey, &credential);
    credential = vksim_credential{"two.example", nullptr, id2, sizeof id2, user, sizeof user, "bob", nullptr};
    vksim_add_credential(kKey, &credential);
}

void exportScenarios(const std::string& first, const std::string& second, const std::string& wrong,
                     const std::string& tooShort, const std::string& tooLong) {
    expect(veyrakey_core_initialize(VEYRAKEY_SIM_DIR) == 0, "initialise the core");
    {
        PinBuffer pin(tooShort);
        expect(!answerOk(veyrakey_core_set_pin(kKey, pin.data())), "first PIN too short");
    }
    {
        PinBuffer pin(tooLong);
        expect(!answerOk(veyrakey_core_set_pin(kKey, pin.data())), "first PIN too long");
    }
    {
        PinBuffer pin(first);
        expect(answerOk(veyrakey_core_set_pin(kKey, pin.data())), "first PIN");
    }
    {
        PinBuffer pin(second);
        expect(!answerOk(veyrakey_core_set_pin(kKey, pin.data())), "first PIN twice");
    }
    {
        PinBuffer current(wrong), next(second);
        expect(!answerOk(veyrakey_core_change_pin(kKey, current.data(), next.data())),
               "change with a wrong PIN");
    }
    {
        PinBuffer current(first), next(tooShort);
        expect(!answerOk(veyrakey_core_change_pin(kKey, current.data(), next.data())),
               "change to a short PIN");
    }
    {
        PinBuffer current(first), next(second);
        expect(answerOk(veyrakey_core_change_pin(kKey, current.data(), next.data())), "change");
    }
    expect(answerOk(veyrakey_core_get_retry_count(kKey)), "retries");
    {
        PinBuffer pin(wrong);
        expect(!answerOk(veyrakey_core_get_credential_overview(kKey, pin.data())), "overview, wrong PIN");
    }
    {
        PinBuffer pin(second);
        expect(answerOk(veyrakey_core_get_credential_overview(kKey, pin.data())), "overview");
    }
    {
        PinBuffer pin(second);
        expect(answerOk(veyrakey_core_get_credentials(kKey, "one.example", pin.data())), "list one");
    }
    {
        PinBuffer pin(second);
        expect(answerOk(veyrakey_core_get_all_credentials(kKey, "one.example\ntwo.example", pin.data())),
               "list all");
    }
    {
        PinBuffer pin(second);
        expect(
            answerOk(veyrakey_core_rename_credential(kKey, "A1B2", "0102", "ada", "Ada Renamed", pin.data())),
            "rename");
    }
    {
        PinBuffer pin(wrong);
        expect(!answerOk(veyrakey_core_delete_credential(kKey, "C3D4", pin.data())), "delete, wrong PIN");
    }
    {
        PinBuffer pin(second);
        expect(answerOk(veyrakey_core_delete_credential(kKey, "C3D4", pin.data())), "delete");
    }
    // Wrong PINs until the key blocks PIN calls until it is replugged.
    for (int attempt = 0; attempt < 3; ++attempt) {
        PinBuffer pin(wrong);
        expect(!answerOk(veyrakey_core_get_credential_overview(kKey, pin.data())), "overview while blocking");
    }
    vksim_unplug(kKey);
    expect(vksim_replug(kKey, nullptr) == 0, "replug the key");
}

DeviceRow keyRow(bool hasPin) {
    DeviceRow row;
    row.path = QString::fromLatin1(kKey);
    row.displayName = row.productName = QStringLiteral("Simulated Key");
    row.isFido2 = row.supportsPin = row.supportsCredman = true;
    row.hasPin = hasPin;
    row.minPinLength = 6;
    row.maxPinLength = 63;
    return row;
}

void viewModelScenarios(ICoreBridge& bridge, const QString& second, const QString& wrong,
                        const QString& fresh) {
    PinManagementViewModel pin(&bridge);
    pin.load(keyRow(true));
    waitUntil([&] { return !pin.isBusy(); });
    pin.setCurrentPin(wrong);
    pin.setNewPin(fresh);
    pin.setConfirmPin(fresh + QStringLiteral("0"));  // a confirmation that differs
    pin.setConfirmPin(fresh);
    bool done = false;
    pin.submit({}, [&] { done = true; });
    expect(waitUntil([&] { return done; }) && pin.isError(), "view model: change with a wrong PIN",
           pin.statusMessage());
    pin.setCurrentPin(second);
    pin.setNewPin(fresh);
    pin.setConfirmPin(fresh);
    done = false;
    pin.submit({}, [&] { done = true; });
    expect(waitUntil([&] { return done; }) && !pin.isError(), "view model: change", pin.statusMessage());

    CredentialsViewModel credentials(&bridge);
    credentials.load(keyRow(true));
    credentials.setPin(wrong);
    done = false;
    credentials.loadOverview([&] { done = true; });
    expect(waitUntil([&] { return done; }) && credentials.isError(), "view model: overview, wrong PIN",
           credentials.statusMessage());
    credentials.setPin(fresh);
    done = false;
    credentials.loadOverview([&] { done = true; });
    expect(waitUntil([&] { return done; }) && credentials.hasLoadedOverview(), "view model: overview",
           credentials.statusMessage());
    if (!credentials.credentials().isEmpty()) {
        done = false;
        credentials.rename(credentials.credentials().first(), QStringLiteral("Renamed Again"),
                           [&] { done = true; });
        expect(waitUntil([&] { return done; }) && !credentials.isError(), "view model: rename",
               credentials.statusMessage());
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 7) {
        std::fprintf(stderr,
                     "usage: PinOutputScenarios <first> <second> <third> <wrong> <too short> <too long>\n");
        return 2;
    }
    QApplication application(argc, argv);
    const std::string first = argv[1], second = argv[2], fresh = argv[3], wrong = argv[4], tooShort = argv[5],
                      tooLong = argv[6];

    addKeyWithCredentials();
    exportScenarios(first, second, wrong, tooShort, tooLong);

    CoreBridge bridge(QStringLiteral(VEYRAKEY_SIM_DIR));
    viewModelScenarios(bridge, QString::fromStdString(second), QString::fromStdString(wrong),
                       QString::fromStdString(fresh));

    // A bridge whose folder holds no libfido2 reports its failed start on standard output and
    // still runs the call.
    CoreBridge broken(QStringLiteral("/nonexistent/veyrakey-pin-output"));
    bool done = false;
    broken.changePin(QString::fromLatin1(kKey), QString::fromStdString(wrong), QString::fromStdString(first),
                     &application, [&](std::optional<BridgeResult>) { done = true; });
    expect(waitUntil([&] { return done; }), "bridge without libfido2");

    vksim_reset_all();
    std::fprintf(stderr, "%s\n", failures == 0 ? "every PIN scenario ran" : "some PIN scenarios misbehaved");
    return failures == 0 ? 0 : 1;
}
