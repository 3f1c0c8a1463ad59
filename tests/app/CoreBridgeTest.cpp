/*
 * Tests the bridge that runs each core operation off the application thread and posts its result
 * back to a caller-supplied context object. The first fixture plugs in a table of fake exports
 * that share one global record, so tests can check the arguments the core saw, the pointers it
 * answered and freed, and the PIN scratch buffers the bridge released. The second fixture drives
 * the real core against a simulated authenticator reset and reloaded before each test. Every
 * operation is started through `await`, which spins a local event loop until the completion
 * arrives. Result delivery open/close is process-wide, so a test that closes it must reopen it.
 */
#include "Security/SecurePin.h"
#include "Services/CoreBridge.h"
#include "SimulatorControl.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

// gtest picks up this overload to show QString values as quoted text in failure messages instead
// of raw bytes.
static void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace {

// Starts one bridge operation with a fresh context and runs the event loop until its
// completion has run (or a minute has passed). Nothing when it never completed.
template <typename T, typename Start>
std::optional<T> await(Start start, int timeoutMs = 60000) {
    // The completion is tied to this object, which lives only as long as the wait, so a late
    // answer after a timeout has no context to run in.
    QObject context;
    std::optional<T> out;
    QEventLoop loop;
    // The completion asserts it runs on the application thread, stores the value and stops the
    // loop.
    start(&context, [&](T value) {
        EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
        out = std::move(value);
        loop.quit();
    });
    // A completion called synchronously would already have filled `out` here; the bridge must post
    // it instead.
    EXPECT_FALSE(out.has_value()) << "completion ran inside the call that started it";
    // If this fires first, `out` stays empty and the caller gets no value.
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    // A quit issued before exec would be lost and the loop would block until the timer, so exec is
    // skipped when the value is already in.
    if (!out) loop.exec();
    return out;
}

using MaybeResult = std::optional<BridgeResult>;

// =====================================================================================
// The bridge over an export table of our own: what crosses the C boundary.
// =====================================================================================

struct FakeCore {
    // Guards every field below, since the fake exports are called from the bridge's worker
    // threads.
    std::mutex mutex;
    // Signalled when a touch enters the core or the test changes `touchesToMeet`.
    std::condition_variable changed;
    // For example {1, 1} makes the first two initialisations fail and every later one return 0.
    std::vector<int32_t> initializeAnswers;  // consumed front to back; 0 once empty
    int initializeCalls = 0;
    std::string initializeDir;
    std::string answer;  // what every operation answers (copied into a new C string)
    // When true, every operation returns a null pointer and nothing is recorded in `answered`.
    bool answerNull = false;
    // Each pointer handed to the bridge; compared with `freed` to check one release per answer.
    std::vector<void*> answered;
    std::vector<void*> freed;
    // Arguments as the core saw them during the call.
    std::vector<std::optional<std::string>> texts;
    // Each PIN argument in call order, empty when the pointer was null.
    std::vector<std::optional<std::string>> pins;
    // Rendezvous: verifyTouch waits until this many are inside at once.
    int touchesInside = 0;
    // With 0 no touch waits; with 2 the first call blocks until a second one is inside.
    int touchesToMeet = 0;
};
// Global because the exports are plain function pointers with no user data; SetUp points it at the
// fixture's record and TearDown clears it.
FakeCore* fake = nullptr;

// Caller must hold the mutex. The copy comes from strdup, which matches the std::free in fakeFree.
char* answerNow() {
    if (fake->answerNull) return nullptr;
    char* copy = strdup(fake->answer.c_str());
    fake->answered.push_back(copy);
    return copy;
}
// Keeps a null pointer apart from an empty string, so tests can tell which one crossed.
std::optional<std::string> text(const char* value) {
    return value ? std::optional<std::string>(value) : std::nullopt;
}

// Records every call and its folder, then pops the next scripted answer; a nonzero answer makes
// the bridge print its failure line.
int32_t fakeInitialize(const char* dir) {
    std::lock_guard lock(fake->mutex);
    ++fake->initializeCalls;
    fake->initializeDir = dir ? dir : "<null>";
    if (fake->initializeAnswers.empty()) return 0;
    const int32_t result = fake->initializeAnswers.front();
    fake->initializeAnswers.erase(fake->initializeAnswers.begin());
    return result;
}
// The pointer is recorded before it is freed; only its value is compared afterwards.
void fakeFree(char* value) {
    std::lock_guard lock(fake->mutex);
    fake->freed.push_back(value);
    std::free(value);
}
// Fills two slots of the export table.
char* fakeNoArguments() {
    std::lock_guard lock(fake->mutex);
    return answerNow();
}
char* fakePath(const char* path) {
    std::lock_guard lock(fake->mutex);
    fake->texts.push_back(text(path));
    return answerNow();
}
// Records the path and the timeout as text, counts itself inside, then waits up to 20 s for
// `touchesToMeet` callers to be inside at once. `touchesInside` is never lowered, so once met the
// condition stays met. An unmet wait answers null, which the bridge turns into its failure value.
char* fakeVerifyTouch(const char* path, int32_t timeoutMs) {
    std::unique_lock lock(fake->mutex);
    fake->texts.push_back(text(path));
    fake->texts.push_back(std::to_string(timeoutMs));
    ++fake->touchesInside;
    fake->changed.notify_all();
    const bool met = fake->changed.wait_for(lock, std::chrono::seconds(20),
                                            [] { return fake->touchesInside >= fake->touchesToMeet; });
    return met ? answerNow() : nullptr;
}
// Records the PIN as the core reads it; like the core after a refused argument, it
// leaves the buffer as it was.
char* fakePathPin(const char* path, char* pin) {
    std::lock_guard lock(fake->mutex);
    fake->texts.push_back(text(path));
    fake->pins.push_back(text(pin));
    return answerNow();
}
// The current PIN is recorded before the new one, which fixes the order tests read from `pins`.
char* fakeChangePin(const char* path, char* currentPin, char* newPin) {
    std::lock_guard lock(fake->mutex);
    fake->texts.push_back(text(path));
    fake->pins.push_back(text(currentPin));
    fake->pins.push_back(text(newPin));
    return answerNow();
}
// Fills three slots of the export table, each taking a path, a second text and a PIN.
char* fakePathTextPin(const char* path, const char* second, char* pin) {
    std::lock_guard lock(fake->mutex);
    fake->texts.push_back(text(path));
    fake->texts.push_back(text(second));
    fake->pins.push_back(text(pin));
    return answerNow();
}
// Records the five text arguments in order, including a null user name as an empty entry, then the
// PIN.
char* fakeRename(const char* path, const char* credentialIdHex, const char* userIdHex, const char* userName,
                 const char* newDisplayName, char* pin) {
    std::lock_guard lock(fake->mutex);
    for (const char* value : {path, credentialIdHex, userIdHex, userName, newDisplayName})
        fake->texts.push_back(text(value));
    fake->pins.push_back(text(pin));
    return answerNow();
}

// Positional initialisation, so the order must follow the CoreExports fields; several fakes fill
// more than one slot because those exports share a signature.
CoreExports fakeExports() {
    return CoreExports{&fakeInitialize,  &fakeFree,        &fakeNoArguments, &fakeNoArguments, &fakePath,
                       &fakePathPin,     &fakeChangePin,   &fakeVerifyTouch, &fakePath,        &fakePathPin,
                       &fakePathTextPin, &fakePathTextPin, &fakeRename,      &fakePathTextPin};
}

// Storage of PIN scratch copies when they were released.
std::vector<std::vector<char>> releasedPins;
// Copies the whole capacity, not only the PIN's length, so the zero check covers every byte of the
// buffer.
void recordPinRelease(const char* storage, std::size_t capacity) {
    releasedPins.emplace_back(storage, storage + capacity);
}

class CoreBridgeOverFakeCore : public ::testing::Test {
protected:
    // The default answer is a complete successful record, so operations succeed unless a test
    // overrides it.
    void SetUp() override {
        fake = &core_;
        core_.answer =
            R"({"Ok":true,"ErrorCode":"Ok","UserMessage":"","TechnicalDetail":null,"Retries":null})";
        // The list is global and outlives each test, so it is emptied before the observer is
        // installed.
        releasedPins.clear();
        SecurePin::setReleaseObserverForTesting(&recordPinRelease);
    }
    void TearDown() override {
        SecurePin::setReleaseObserverForTesting(nullptr);
        fake = nullptr;
    }
    // Every answer was released exactly once.
    void expectEveryAnswerFreedOnce() {
        std::lock_guard lock(core_.mutex);
        // Copied under the lock and sorted because answers from different threads may be freed in
        // any order; equal sorted lists mean each answer was freed once and nothing else was.
        std::vector<void*> answered = core_.answered, freed = core_.freed;
        std::sort(answered.begin(), answered.end());
        std::sort(freed.begin(), freed.end());
        EXPECT_EQ(answered, freed);
    }

    FakeCore core_;
    // Declared after `core_`, so the bridge is destroyed first, while the fake's record still
    // exists.
    CoreBridge bridge_{QStringLiteral("/opt/test/lib"), fakeExports()};
};

TEST_F(CoreBridgeOverFakeCore, FailedInitialisationPrintsItsLineAndTheCallGoesAhead) {
    // Attempts 1 and 2 get 1 and fail; attempt 3 finds the list empty, gets 0 and succeeds.
    core_.initializeAnswers = {1, 1};
    for (int attempt = 1; attempt <= 3; ++attempt) {
        testing::internal::CaptureStdout();
        auto result = await<MaybeResult>(
            [&](QObject* c, auto done) { bridge_.getRetryCount(QStringLiteral("/p"), c, done); });
        const std::string printed = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(result && *result) << "the operation runs after a failed initialisation";
        if (attempt <= 2) {
            EXPECT_EQ(printed, "[CoreBridge] veyrakey_core_initialize failed (dir: /opt/test/lib)\n");
            EXPECT_FALSE(bridge_.isInitialized());
        } else {
            EXPECT_EQ(printed, "");
            EXPECT_TRUE(bridge_.isInitialized());
        }
    }
    // A fourth call shows that initialisation is not tried again after a success, keeping the
    // count at 3.
    await<MaybeResult>([&](QObject* c, auto done) { bridge_.getRetryCount(QStringLiteral("/p"), c, done); });
    EXPECT_EQ(core_.initializeCalls, 3) << "no initialisation once one succeeded";
    EXPECT_EQ(core_.initializeDir, "/opt/test/lib");
    expectEveryAnswerFreedOnce();
}

TEST_F(CoreBridgeOverFakeCore, UndecodableOrMissingAnswersGiveTheFailureValue) {
    // A null pointer, JSON null, an empty string, cut-off JSON, a wrongly typed list and a record
    // missing fields.
    for (const char* answer :
         {static_cast<const char*>(nullptr), "null", "", "{", "[{\"Path\":1}]", "{\"Ok\":true}"}) {
        core_.answerNull = answer == nullptr;
        core_.answer = answer ? answer : "";
        const std::string label = answer ? answer : "<NULL>";
        auto devices =
            await<QList<DeviceRow>>([&](QObject* c, auto done) { bridge_.enumerateDevices(c, done); });
        ASSERT_TRUE(devices) << label;
        // The device list reports failure as an empty list; the other three operations report it
        // as no value.
        EXPECT_TRUE(devices->isEmpty()) << label;
        auto manifest = await<std::optional<QList<DeviceRow>>>(
            [&](QObject* c, auto done) { bridge_.enumerateManifest(c, done); });
        ASSERT_TRUE(manifest) << label;
        EXPECT_FALSE(manifest->has_value()) << label;
        auto overview = await<std::optional<CredentialOverviewResult>>([&](QObject* c, auto done) {
            bridge_.getCredentialOverview(QStringLiteral("/p"), std::nullopt, c, done);
        });
        ASSERT_TRUE(overview) << label;
        EXPECT_FALSE(overview->has_value()) << label;
        auto reset = await<MaybeResult>(
            [&](QObject* c, auto done) { bridge_.resetDoubleTouch(QStringLiteral("/p"), c, done); });
        ASSERT_TRUE(reset) << label;
        EXPECT_FALSE(reset->has_value()) << label;
    }
    expectEveryAnswerFreedOnce();
    // Five non-null answers times four operations give 20 frees; the null answer has nothing to
    // free.
    EXPECT_EQ(core_.freed.size(), 5u * 4u);
}

TEST_F(CoreBridgeOverFakeCore, FailedOperationRecordIsPassedOnUnchanged) {
    core_.answer =
        R"({"Ok":false,"ErrorCode":"PinInvalid","UserMessage":"m","TechnicalDetail":"d","Retries":null})";
    auto result = await<MaybeResult>([&](QObject* c, auto done) {
        bridge_.setPin(QStringLiteral("/p"), QStringLiteral("1234"), c, done);
    });
    ASSERT_TRUE(result && *result);
    EXPECT_FALSE((*result)->ok);
    EXPECT_EQ((*result)->errorCode, QStringLiteral("PinInvalid"));
    // The message joins the user message and the technical detail on a second line in brackets.
    EXPECT_EQ((*result)->displayMessage(), QStringLiteral("m\n(d)"));
}

TEST_F(CoreBridgeOverFakeCore, PinsCrossInScratchCopiesThatTheBridgeWipes) {
    const QString pin20 = QStringLiteral("12345678901234567890");
    const QString pin4 = QStringLiteral("1234");
    // Four operations carry five PINs: the 20-digit one, both PINs of the change, an absent one
    // and an empty one.
    await<std::optional<CredentialOverviewResult>>(
        [&](QObject* c, auto done) { bridge_.getCredentialOverview(QStringLiteral("/p"), pin20, c, done); });
    await<MaybeResult>([&](QObject* c, auto done) {
        bridge_.changePin(QStringLiteral("/p"), pin4, QStringLiteral("246810"), c, done);
    });
    await<std::optional<CredentialOverviewResult>>([&](QObject* c, auto done) {
        bridge_.getCredentialOverview(QStringLiteral("/p"), std::nullopt, c, done);
    });
    await<std::optional<CredentialOverviewResult>>([&](QObject* c, auto done) {
        bridge_.getCredentialOverview(QStringLiteral("/p"), QString(), c, done);
    });

    // The core saw each PIN (it does not wipe here, as after a refused argument) ...
    ASSERT_EQ(core_.pins.size(), 5u);
    EXPECT_EQ(core_.pins[0], "12345678901234567890");
    EXPECT_EQ(core_.pins[1], "1234");
    EXPECT_EQ(core_.pins[2], "246810");
    EXPECT_EQ(core_.pins[3], std::nullopt) << "no PIN crosses as a null pointer";
    EXPECT_EQ(core_.pins[4], "") << "an empty PIN crosses as an empty string";
    // ... the caller's strings are untouched ...
    EXPECT_EQ(pin20, QStringLiteral("12345678901234567890"));
    EXPECT_EQ(pin4, QStringLiteral("1234"));
    // ... and the bridge zeroed every scratch copy itself before letting it go.
    ASSERT_EQ(releasedPins.size(), 4u);
    for (const auto& storage : releasedPins)
        EXPECT_TRUE(std::all_of(storage.begin(), storage.end(), [](char c) { return c == 0; }));
}

TEST_F(CoreBridgeOverFakeCore, TextArgumentsCrossAsTheExportsExpect) {
    await<std::optional<CredentialsResult>>([&](QObject* c, auto done) {
        bridge_.getAllCredentials(QStringLiteral("/p"), {QStringLiteral("a.com"), QStringLiteral("b.org")},
                                  QStringLiteral("1234"), c, done);
    });
    await<std::optional<CredentialsResult>>([&](QObject* c, auto done) {
        bridge_.getAllCredentials(QStringLiteral("/p"), {}, std::nullopt, c, done);
    });
    await<MaybeResult>([&](QObject* c, auto done) {
        bridge_.renameCredential(QStringLiteral("/p"), QStringLiteral("0AFF"), QStringLiteral("01"),
                                 std::nullopt, QStringLiteral("Ann ✓"), QStringLiteral("1234"), c, done);
    });
    await<MaybeResult>([&](QObject* c, auto done) {
        bridge_.renameCredential(QStringLiteral("/p"), QStringLiteral("0AFF"), QStringLiteral(""),
                                 QStringLiteral("ann"), QString(), std::nullopt, c, done);
    });
    // The host list crosses as one newline-joined text, an absent user name as a null pointer, and
    // the display name as UTF-8 bytes.
    const std::vector<std::optional<std::string>> expected = {"/p",
                                                              "a.com\nb.org",  // getAllCredentials
                                                              "/p",
                                                              "",  // empty list: the empty text
                                                              "/p",
                                                              "0AFF",
                                                              "01",
                                                              std::nullopt,
                                                              "Ann \xE2\x9C\x93",  // rename, no user name
                                                              "/p",
                                                              "0AFF",
                                                              "",
                                                              "ann",
                                                              ""};  // empty texts stay texts
    EXPECT_EQ(core_.texts, expected);
    expectEveryAnswerFreedOnce();
}

TEST_F(CoreBridgeOverFakeCore, EveryCallRunsOnAThreadOfItsOwn) {
    // Both calls must be inside the core at once to be answered at all.
    core_.touchesToMeet = 2;
    QObject context;
    int completed = 0;
    QEventLoop loop;
    // The loop ends only when both completions have run.
    auto done = [&](MaybeResult result) {
        EXPECT_TRUE(result.has_value());
        if (++completed == 2) loop.quit();
    };
    bridge_.verifyTouch(QStringLiteral("/a"), 30000, &context, done);
    bridge_.verifyTouch(QStringLiteral("/b"), 30000, &context, done);
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    loop.exec();
    EXPECT_EQ(completed, 2);
}

// Counts the calls posted to the application object (where the bridge posts its answers).
class PostedCallWatcher : public QObject {
public:
    // The bridge posts its answers as queued calls on the application object, which arrive there
    // as MetaCall events.
    PostedCallWatcher() { QCoreApplication::instance()->installEventFilter(this); }
    bool eventFilter(QObject* target, QEvent* event) override {
        if (target == QCoreApplication::instance() && event->type() == QEvent::MetaCall) ++delivered;
        // Returning false lets every event go on to its normal delivery.
        return false;
    }
    int delivered = 0;
};

TEST_F(CoreBridgeOverFakeCore, CompletionIsDroppedWhenItsContextIsGone) {
    PostedCallWatcher watcher;
    bool ran = false;
    {
        QObject context;
        // The context is destroyed right after the call, before any answer can arrive.
        bridge_.getRetryCount(QStringLiteral("/p"), &context, [&](MaybeResult) { ran = true; });
    }
    // Deliver the posted answer; its completion must not run.
    QElapsedTimer timer;
    timer.start();
    // Pumps events in 50 ms slices until the posted answer has arrived or 30 s have passed.
    while (watcher.delivered == 0 && timer.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    // The answer was still delivered; only its completion is skipped.
    EXPECT_EQ(watcher.delivered, 1);
    EXPECT_FALSE(ran);
    expectEveryAnswerFreedOnce();
}

TEST(CoreBridgeFolder, PrivateFolderOnlyWhenItHoldsLibfido2) {
    QTemporaryDir install;
    const QString bin = install.filePath(QStringLiteral("bin"));
    const QString lib = install.filePath(QStringLiteral("lib/veyrakey-manager"));
    ASSERT_TRUE(QDir().mkpath(bin) && QDir().mkpath(lib));
    // With the private folder present but empty, the built-in libfido2 folder is used.
    EXPECT_EQ(CoreBridge::nativeLibDirFor(bin), QStringLiteral(VEYRAKEY_FIDO2_DIR)) << "empty private folder";

    // An empty file is enough: the folder is picked by the presence of this file name.
    QFile library(lib + QStringLiteral("/libfido2.so.1"));
    ASSERT_TRUE(library.open(QIODevice::WriteOnly));
    library.close();
    EXPECT_EQ(CoreBridge::nativeLibDirFor(bin), QDir::cleanPath(lib));
    // A default-constructed bridge uses the default library folder.
    EXPECT_EQ(CoreBridge().nativeLibDir(), CoreBridge::defaultNativeLibDir());
}

// A call that finishes after the application stopped taking results (as it does just before
// QApplication is destroyed) must not be handed to the application object: its result and
// completion are dropped on the worker thread, its answer freed. Delivery opened again
// serves the next call.
TEST_F(CoreBridgeOverFakeCore, ResultsFinishingAfterDeliveryClosedAreDroppedOnTheirThread) {
    core_.touchesToMeet = 2;  // the call waits inside the core until released
    // Captured by the completion: a use count of 1 means the completion object has been destroyed.
    auto completion = std::make_shared<int>(0);
    bool ran = false;
    {
        QObject context;
        bridge_.verifyTouch(QStringLiteral("/p"), 1000, &context,
                            [&ran, completion](MaybeResult) { ran = true; });
        {
            // Waits until the call is inside the core, so delivery closes while it is still
            // running.
            std::unique_lock lock(core_.mutex);
            ASSERT_TRUE(core_.changed.wait_for(lock, std::chrono::seconds(20),
                                               [&] { return core_.touchesInside == 1; }));
        }
        CoreBridge::closeResultDelivery();
        {
            std::lock_guard lock(core_.mutex);
            // `touchesInside` is already 1, so lowering the target releases the waiting call.
            core_.touchesToMeet = 1;
            core_.changed.notify_all();
        }
        // Dropped on the worker, the completion takes its captures with it; a completion
        // handed over would wait in the event queue, still holding them.
        QElapsedTimer waited;
        waited.start();
        while (completion.use_count() > 1 && waited.elapsed() < 20000) QThread::msleep(5);
        EXPECT_EQ(completion.use_count(), 1) << "the result was handed over after delivery closed";
        // Anything posted to the application would run here; `ran` staying false shows nothing
        // was.
        QCoreApplication::processEvents();
        EXPECT_FALSE(ran);
    }
    // The dropped result's answer is still freed.
    expectEveryAnswerFreedOnce();

    // Delivery state is process-wide, so it must be reopened for this and every later test.
    CoreBridge::openResultDelivery();
    {
        std::lock_guard lock(core_.mutex);
        core_.touchesToMeet = 0;
    }
    auto again = await<MaybeResult>(
        [&](QObject* c, auto done) { bridge_.verifyTouch(QStringLiteral("/p"), 1000, c, done); });
    EXPECT_TRUE(again && *again) << "delivery opened again serves the next call";
}

// =====================================================================================
// The bridge over the real core and the simulated authenticator.
// =====================================================================================

const char* const keyPath = "/dev/hidraw-sim0";
// Credential and user IDs as raw bytes; `credA` reads back as hexadecimal "0AFF01".
const unsigned char credA[] = {0x0A, 0xFF, 0x01};
const unsigned char credB[] = {0x0B, 0x02};
const unsigned char user1[] = {0x01};
const unsigned char user2[] = {0x02, 0x03};

class CoreBridgeOverSimulator : public ::testing::Test {
protected:
    void SetUp() override {
        // Clears every key from earlier tests, then adds one key with the PIN "246810" and two
        // credentials: one with a relying-party name and display name, one with neither.
        vksim_reset_all();
        vksim_key_config config;
        vksim_key_config_init(&config, keyPath);
        config.product = "Test Key";
        config.manufacturer = "VeyraKey Labs";
        // Both IDs have the top bit set: read back as signed 16-bit values, 0x8000 gives -32768
        // and 0xFFFF gives -1.
        config.vendor_id = 0x8000;
        config.product_id = 0xFFFF;
        config.pin = "246810";
        config.auto_touch_ms = 20;
        ASSERT_EQ(vksim_add_key(&config), 0);
        vksim_credential a{"example.com", "Example", credA, sizeof credA, user1, sizeof user1, "ann", "Ann"};
        vksim_credential b{"login.test", nullptr, credB, sizeof credB, user2, sizeof user2, "bob", nullptr};
        ASSERT_EQ(vksim_add_credential(keyPath, &a), 0);
        ASSERT_EQ(vksim_add_credential(keyPath, &b), 0);
    }

    const QString path = QString::fromLatin1(keyPath);
    const QString pin = QStringLiteral("246810");
    CoreBridge bridge{QStringLiteral(VEYRAKEY_SIM_DIR)};
};

// First in the file: the process has not loaded libfido2 yet.
TEST(CoreBridgeOverRealCore, FailedInitialisationPrintsItsLineAndStillRunsTheOperation) {
    // A missing folder makes initialisation fail; the operation still runs and the core answers it
    // with a failed record for the unknown path.
    CoreBridge bridge(QStringLiteral("/nonexistent/veyrakey-test"));
    testing::internal::CaptureStdout();
    auto result = await<MaybeResult>(
        [&](QObject* c, auto done) { bridge.getRetryCount(QStringLiteral("/dev/hidraw-none"), c, done); });
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed, "[CoreBridge] veyrakey_core_initialize failed (dir: /nonexistent/veyrakey-test)\n");
    ASSERT_TRUE(result);
    ASSERT_TRUE(result->has_value()) << "the core still answered the operation";
    EXPECT_FALSE((*result)->ok);
    EXPECT_FALSE(bridge.isInitialized());
}

TEST_F(CoreBridgeOverSimulator, ListsKeysWithTheirCapabilities) {
    auto devices = await<QList<DeviceRow>>([&](QObject* c, auto done) { bridge.enumerateDevices(c, done); });
    EXPECT_TRUE(bridge.isInitialized());
    ASSERT_TRUE(devices);
    ASSERT_EQ(devices->size(), 1);
    const DeviceRow& row = devices->first();
    EXPECT_EQ(row.path, path);
    EXPECT_EQ(row.displayName, QStringLiteral("Test Key"));
    EXPECT_EQ(row.manufacturer, QStringLiteral("VeyraKey Labs"));
    EXPECT_EQ(row.vendorId, -32768);
    EXPECT_EQ(row.productId, -1);
    EXPECT_TRUE(row.isFido2);
    EXPECT_TRUE(row.supportsCredman);
    EXPECT_TRUE(row.supportsPin);
    EXPECT_TRUE(row.hasPin);
    EXPECT_EQ(row.minPinLength, 4);
    EXPECT_TRUE(row.isVeyraKeyProduct());

    auto manifest = await<std::optional<QList<DeviceRow>>>(
        [&](QObject* c, auto done) { bridge.enumerateManifest(c, done); });
    ASSERT_TRUE(manifest && *manifest);
    ASSERT_EQ((*manifest)->size(), 1);
    EXPECT_EQ((*manifest)->first().path, path);
    // The manifest row carries a `kestuPending` value that the device list does not check.
    EXPECT_TRUE((*manifest)->first().kestuPending.has_value());
}

TEST_F(CoreBridgeOverSimulator, TouchRetriesAndPinChange) {
    auto touch = await<MaybeResult>([&](QObject* c, auto done) { bridge.verifyTouch(path, 30000, c, done); });
    ASSERT_TRUE(touch && *touch);
    EXPECT_TRUE((*touch)->ok) << (*touch)->displayMessage().toStdString();

    auto retries = await<MaybeResult>([&](QObject* c, auto done) { bridge.getRetryCount(path, c, done); });
    ASSERT_TRUE(retries && *retries);
    EXPECT_TRUE((*retries)->ok);
    // The key reports 8 remaining PIN tries.
    EXPECT_EQ((*retries)->retries, 8);

    const QString newPin = QStringLiteral("13579246");
    auto change =
        await<MaybeResult>([&](QObject* c, auto done) { bridge.changePin(path, pin, newPin, c, done); });
    ASSERT_TRUE(change && *change);
    EXPECT_TRUE((*change)->ok) << (*change)->displayMessage().toStdString();
    EXPECT_EQ(vksim_check_pin(keyPath, "13579246"), 1);
    // The caller's PIN strings keep their text after crossing.
    EXPECT_EQ(pin, QStringLiteral("246810"));
    EXPECT_EQ(newPin, QStringLiteral("13579246"));

    auto wrong = await<MaybeResult>(
        [&](QObject* c, auto done) { bridge.changePin(path, QStringLiteral("000000"), pin, c, done); });
    ASSERT_TRUE(wrong && *wrong);
    EXPECT_FALSE((*wrong)->ok);
    EXPECT_EQ((*wrong)->errorCode, QStringLiteral("PinInvalid"));
}

TEST_F(CoreBridgeOverSimulator, SetsAFirstPin) {
    // Removing the PIN first makes this a first PIN set rather than a change.
    vksim_set_pin(keyPath, nullptr);
    auto set = await<MaybeResult>(
        [&](QObject* c, auto done) { bridge.setPin(path, QStringLiteral("1234"), c, done); });
    ASSERT_TRUE(set && *set);
    EXPECT_TRUE((*set)->ok) << (*set)->displayMessage().toStdString();
    EXPECT_EQ(vksim_check_pin(keyPath, "1234"), 1);
}

TEST_F(CoreBridgeOverSimulator, CredentialOverviewListsRenameAndDelete) {
    const QString pin20 = QStringLiteral("12345678901234567890");
    vksim_set_pin(keyPath, "12345678901234567890");
    auto overview = await<std::optional<CredentialOverviewResult>>(
        [&](QObject* c, auto done) { bridge.getCredentialOverview(path, pin20, c, done); });
    EXPECT_EQ(pin20, QStringLiteral("12345678901234567890")) << "the caller's PIN keeps its text";
    ASSERT_TRUE(overview && *overview);
    const CredentialOverviewResult& o = **overview;
    ASSERT_TRUE(o.ok) << o.displayMessage().toStdString();
    EXPECT_EQ(o.existingCount, 2);
    // Two stored credentials with 23 slots left.
    EXPECT_EQ(o.remainingSlots, 23);
    ASSERT_TRUE(o.relyingParties);
    ASSERT_EQ(o.relyingParties->size(), 2);
    EXPECT_EQ(o.relyingParties->at(0).id, QStringLiteral("example.com"));
    // A relying party shows as its name with the ID in brackets when it has a name, and as the
    // bare ID otherwise.
    EXPECT_EQ(o.relyingParties->at(0).display, QStringLiteral("Example (example.com)"));
    EXPECT_EQ(o.relyingParties->at(1).display, QStringLiteral("login.test"));

    auto one = await<std::optional<CredentialsResult>>([&](QObject* c, auto done) {
        bridge.getCredentials(path, QStringLiteral("example.com"), pin20, c, done);
    });
    ASSERT_TRUE(one && *one && (*one)->credentials);
    ASSERT_EQ((*one)->credentials->size(), 1);
    const CredentialRow row = (*one)->credentials->first();
    EXPECT_EQ(row.credentialIdHex, QStringLiteral("0AFF01"));
    EXPECT_EQ(row.userIdHex, QStringLiteral("01"));
    // The row shows its display name when one is stored, and falls back to the user name, as "bob"
    // below.
    EXPECT_EQ(row.displayText(), QStringLiteral("Ann"));

    auto all = await<std::optional<CredentialsResult>>([&](QObject* c, auto done) {
        bridge.getAllCredentials(path, {QStringLiteral("example.com"), QStringLiteral("login.test")}, pin20,
                                 c, done);
    });
    ASSERT_TRUE(all && *all && (*all)->credentials);
    ASSERT_EQ((*all)->credentials->size(), 2);
    EXPECT_EQ((*all)->credentials->at(1).rpId, QStringLiteral("login.test"));
    EXPECT_EQ((*all)->credentials->at(1).displayText(), QStringLiteral("bob"));

    auto rename = await<MaybeResult>([&](QObject* c, auto done) {
        bridge.renameCredential(path, row.credentialIdHex, row.userIdHex, row.userName,
                                QStringLiteral("Anna 李"), pin20, c, done);
    });
    ASSERT_TRUE(rename && *rename);
    EXPECT_TRUE((*rename)->ok) << (*rename)->displayMessage().toStdString();
    vksim_credential_view view{};
    ASSERT_EQ(vksim_get_credential(keyPath, credA, sizeof credA, &view), 1);
    // The new name is stored as its UTF-8 bytes.
    EXPECT_STREQ(view.display_name, "Anna \xE6\x9D\x8E");

    auto remove = await<MaybeResult>([&](QObject* c, auto done) {
        // Lowercase "0b02" matches `credB`'s bytes, dropping the count from 2 to 1.
        bridge.deleteCredential(path, QStringLiteral("0b02"), pin20, c, done);
    });
    ASSERT_TRUE(remove && *remove);
    EXPECT_TRUE((*remove)->ok) << (*remove)->displayMessage().toStdString();
    EXPECT_EQ(vksim_credential_count(keyPath), 1);
}

TEST_F(CoreBridgeOverSimulator, RefusedArgumentStillLeavesNoPinBehind) {
    releasedPins.clear();
    // The fixture installs no observer, so it is set only around this one call.
    SecurePin::setReleaseObserverForTesting(&recordPinRelease);
    // Odd-length hexadecimal: the core refuses it before it reads (and wipes) the PIN.
    auto result = await<MaybeResult>(
        [&](QObject* c, auto done) { bridge.deleteCredential(path, QStringLiteral("ABC"), pin, c, done); });
    SecurePin::setReleaseObserverForTesting(nullptr);
    ASSERT_TRUE(result && *result);
    EXPECT_FALSE((*result)->ok);
    EXPECT_EQ((*result)->errorCode, QStringLiteral("Unknown"));
    EXPECT_EQ(vksim_credential_count(keyPath), 2);
    // One scratch copy, zeroed by the bridge even though the core returned before reading it.
    ASSERT_EQ(releasedPins.size(), 1u);
    EXPECT_TRUE(std::all_of(releasedPins[0].begin(), releasedPins[0].end(), [](char c) { return c == 0; }));
}

TEST_F(CoreBridgeOverSimulator, ResetsWithTwoTouches) {
    auto reset = await<MaybeResult>([&](QObject* c, auto done) { bridge.resetDoubleTouch(path, c, done); });
    ASSERT_TRUE(reset && *reset);
    EXPECT_TRUE((*reset)->ok) << (*reset)->displayMessage().toStdString();
    // A reset leaves the key with no PIN and no credentials.
    EXPECT_EQ(vksim_has_pin(keyPath), 0);
    EXPECT_EQ(vksim_credential_count(keyPath), 0);
}

}  // namespace
