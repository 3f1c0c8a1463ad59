// Faults that only Debian's libfido2 talking to real-behaving keys brings out: a brand-new
// key without credentials, a key that answers nothing, and a key that another process holds.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "CtapCodes.h"
#include "VeyraKeyManagerCore.h"
#include "VirtualKeyTestSupport.h"

namespace {

using namespace VeyraKeyManager::VirtualKeys;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kPin = "fake-pin-77";

// Runs a core call on a thread of its own and waits at most `bound` for its answer. On
// time-out `unstick` runs (it must make the call return, e.g. by unplugging a key), the
// call is awaited and the test fails.
// Answers as the record they are.
template <class Record>
Record AnswerWithin(std::chrono::seconds bound, std::function<char*()> call,
                    const std::function<void()>& unstick, Clock::duration* took = nullptr) {
    const auto started = Clock::now();
    std::future<std::string> answer =
        std::async(std::launch::async, [call = std::move(call)] { return TakeAnswer(call()); });
    if (answer.wait_for(bound) != std::future_status::ready) {
        ADD_FAILURE() << "no answer within " << bound.count() << " s";
        unstick();
    }
    const std::string text = answer.get();
    if (took != nullptr) *took = Clock::now() - started;
    return ReadAnswer<Record>(text);
}

// --- a key without resident credentials --------------------------------------------------

// A key without a PIN refuses credential management altogether (PIN_REQUIRED), so the empty
// key here has one.
TEST_F(VirtualKeyCoreTest, OverviewOfAnEmptyKeyIsAnEmptyListWithTheCounts) {
    std::string path;
    PlugKey({.residentCapacity = 25}, &path)->SetPin(kPin);

    PinBuffer pin(kPin);
    EXPECT_EQ(
        TakeRecord<CredentialOverviewResult>(veyrakey_core_get_credential_overview(path.c_str(), pin.get())),
        (CredentialOverviewResult{.Ok = true,
                                  .ErrorCode = "Ok",
                                  .ExistingCount = 0,
                                  .RemainingSlots = 25,
                                  .RelyingParties = std::vector<RelyingPartyDto>{}}));

    // The empty list is no failure: the next call on the key is not held back by a cool-down.
    const auto started = Clock::now();
    EXPECT_TRUE(TakeRecord<BridgeResult>(veyrakey_core_get_retry_count(path.c_str())).Ok);
    EXPECT_LT(Clock::now() - started, 2000ms) << "a 2.5 s cool-down followed the empty overview";

    // The credentials of one relying party of an empty key still answer NoCredentials, which
    // the credentials screen shows as an empty list.
    PinBuffer again(kPin);
    EXPECT_EQ(
        TakeRecord<CredentialsResult>(veyrakey_core_get_credentials(path.c_str(), "example.com", again.get()))
            .ErrorCode,
        "NoCredentials");
}

// --- a key that answers nothing ----------------------------------------------------------

// A key of the maker's line (its names make it a Kestu candidate) that answers nothing when it
// is first listed is listed unchecked, as the manifest lists it; the listing gives up on it and
// holds nothing up.
TEST_F(VirtualKeyCoreTest, AHungKeyIsListedUncheckedAndHoldsNothingUp) {
    std::string hungPath, goodPath;
    auto hung = PlugKey({.product = "VeyraKey Hung"}, &hungPath);
    hung->SetResponsive(false);
    PlugKey({.product = "VeyraKey Good"}, &goodPath)->SetPin(kPin);
    const auto unplugHung = [&] { bed_->Unplug(0); };

    const DeviceRows list = AnswerWithin<DeviceRows>(
        20s, [] { return veyrakey_core_enumerate_devices(); }, unplugHung);
    EXPECT_EQ(RowsNamed(list, "VeyraKey Good").size(), 1u) << ::testing::PrintToString(list);
    EXPECT_EQ(RowsNamed(list, "VeyraKey Hung"),
              RowsNamed(TakeRecord<DeviceRows>(veyrakey_core_enumerate_manifest()), "VeyraKey Hung"));

    // Calls on the hung key give up too; calls on the good key are not held up.
    const BridgeResult hungRetries = AnswerWithin<BridgeResult>(
        20s, [&] { return veyrakey_core_get_retry_count(hungPath.c_str()); }, unplugHung);
    EXPECT_FALSE(hungRetries.Ok) << hungRetries;
    const BridgeResult goodRetries = AnswerWithin<BridgeResult>(
        20s, [&] { return veyrakey_core_get_retry_count(goodPath.c_str()); }, unplugHung);
    EXPECT_EQ(goodRetries, (BridgeResult{.Ok = true, .ErrorCode = "Ok", .Retries = 8}));
}

// --- a key of the maker's line whose check cannot run -------------------------------------

// When it is listed first: serving another program (every channel answered "busy"), hanging, or
// serving another program from the moment the listing opened it, so that its marker probe meets
// it busy.
enum class NotAnswering { Busy, Hung, BusyDuringTheProbe };

struct UncheckedCase {
    NotAnswering fault;
    KeyProfile profile;  // Kestu: holds the marker; Ctap21: an ordinary key of the line
};

void PrintTo(const UncheckedCase& c, std::ostream* out) {
    *out << (c.fault == NotAnswering::Busy   ? "Busy"
             : c.fault == NotAnswering::Hung ? "Hung"
                                             : "BusyDuringTheProbe")
         << (c.profile == KeyProfile::Kestu ? "KestuKey" : "OrdinaryKey");
}

class UncheckedMakersKeyTest : public VirtualKeyCoreTest, public testing::WithParamInterface<UncheckedCase> {
protected:
    void Fail(VirtualKey& key) {
        switch (GetParam().fault) {
            case NotAnswering::Busy:
                key.SetServingAnotherProgram(true);
                break;
            case NotAnswering::Hung:
                key.SetResponsive(false);
                break;
            case NotAnswering::BusyDuringTheProbe:
                key.ServeAnotherProgramAfterNext(CtapCommand::GetInfo);
                break;
        }
    }
    static void Recover(VirtualKey& key) {
        key.SetServingAnotherProgram(false);
        key.SetResponsive(true);
    }
    static bool IsKestu() { return GetParam().profile == KeyProfile::Kestu; }
};

// Listed, not left out (it is plugged in), but unchecked: the manifest's row, with its Kestu check
// pending and capabilities that are not the key's. Every later listing probes it again until a
// probe decides: a Kestu key is then hidden, any other key listed as checked.
TEST_P(UncheckedMakersKeyTest, IsListedUncheckedUntilAProbeDecides) {
    std::string path;
    auto key = PlugKey({.profile = GetParam().profile, .product = "VeyraKey Demo"}, &path);
    key->SetPin(kPin);
    Fail(*key);
    const DeviceRows manifest = TakeRecord<DeviceRows>(veyrakey_core_enumerate_manifest());
    ASSERT_EQ(manifest.size(), 1u);

    const DeviceRows first = AnswerWithin<DeviceRows>(
        20s, [] { return veyrakey_core_enumerate_devices(); }, [&] { bed_->Unplug(0); });
    EXPECT_EQ(first, manifest) << "not listed unchecked";
    ASSERT_EQ(first.size(), 1u);
    EXPECT_TRUE(first[0].KestuPending && first[0].ProbePending) << first[0];
    EXPECT_EQ(TakeRecord<DeviceRows>(veyrakey_core_enumerate_manifest()), manifest)
        << "the manifest still flags it";

    // A listing while it still does not answer lists it unchecked again.
    if (GetParam().fault != NotAnswering::BusyDuringTheProbe) {
        EXPECT_EQ(Listing(), manifest) << "a listing passed it without a check";
    }

    Recover(*key);
    const DeviceRows second = Listing();
    if (IsKestu()) {
        EXPECT_TRUE(second.empty()) << "a Kestu key is listed: " << ::testing::PrintToString(second);
    } else {
        ASSERT_EQ(second.size(), 1u) << ::testing::PrintToString(second);
        EXPECT_FALSE(second[0].KestuPending || second[0].ProbePending) << second[0];
        EXPECT_TRUE(second[0].HasPin) << "not the key's own capabilities: " << second[0];
        EXPECT_EQ(Listing(), second);
    }
    EXPECT_EQ(TakeRecord<DeviceRows>(veyrakey_core_enumerate_manifest()).size(), IsKestu() ? 0u : 1u);
}

// The touch gate checks an unchecked key of the line before it waits for a touch, as for any
// candidate: a Kestu key is refused without a touch.
TEST_P(UncheckedMakersKeyTest, TheTouchGateChecksItFirst) {
    std::string path;
    auto key = PlugKey({.profile = GetParam().profile, .product = "VeyraKey Demo"}, &path);
    Fail(*key);
    const DeviceRows first = AnswerWithin<DeviceRows>(
        20s, [] { return veyrakey_core_enumerate_devices(); }, [&] { bed_->Unplug(0); });
    ASSERT_EQ(first.size(), 1u);
    ASSERT_TRUE(first[0].KestuPending) << first[0];

    Recover(*key);
    key->SetAutoTouch(200ms);
    const BridgeResult touched = TakeRecord<BridgeResult>(veyrakey_core_verify_touch(path.c_str(), 10000));
    if (IsKestu()) {
        EXPECT_EQ(touched, (BridgeResult{.Ok = false, .ErrorCode = "KestuKey"}));
        EXPECT_EQ(key->Counters().presenceRequests, 0) << "a Kestu key was asked for a touch";
        EXPECT_TRUE(Listing().empty());
    } else {
        EXPECT_EQ(touched, kDone);
        const DeviceRows after = Listing();
        ASSERT_EQ(after.size(), 1u);
        EXPECT_FALSE(after[0].KestuPending || after[0].ProbePending) << after[0];
    }
}

std::vector<UncheckedCase> UncheckedCases() {
    std::vector<UncheckedCase> cases;
    for (NotAnswering fault : {NotAnswering::Busy, NotAnswering::Hung, NotAnswering::BusyDuringTheProbe})
        for (KeyProfile profile : {KeyProfile::Kestu, KeyProfile::Ctap21}) cases.push_back({fault, profile});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Keys, UncheckedMakersKeyTest, testing::ValuesIn(UncheckedCases()),
                         [](const testing::TestParamInfo<UncheckedCase>& param) {
                             return testing::PrintToString(param.param);
                         });

// --- a key whose capabilities could not be read --------------------------------------------

// A key that answers while the listing opens it and is busy when the listing reads its
// capabilities (another program's request came in between; not a key of the maker's line, so no
// probe comes first) is listed unchecked, as the manifest lists it, not with capabilities nobody
// read; nor is it remembered so for a listing that cannot open it. Once it answers, a listing
// reads its own.
TEST_F(VirtualKeyCoreTest, AKeyWhoseCapabilitiesWereNotReadIsListedUnchecked) {
    std::string path;
    auto key = PlugKey({.manufacturer = "Acme", .product = "Busy Reader", .minPinLength = 6}, &path);
    key->SetPin(kPin);
    key->ServeAnotherProgramAfterNext(CtapCommand::GetInfo);
    const DeviceRows manifest = TakeRecord<DeviceRows>(veyrakey_core_enumerate_manifest());
    ASSERT_EQ(manifest.size(), 1u);
    const auto listing = [] { return veyrakey_core_enumerate_devices(); };
    const auto recover = [&] { key->SetServingAnotherProgram(false); };

    EXPECT_EQ(AnswerWithin<DeviceRows>(20s, listing, recover), manifest)
        << "listed with capabilities nobody read";
    EXPECT_EQ(AnswerWithin<DeviceRows>(20s, listing, recover), manifest)
        << "the unread row was remembered as read";

    recover();
    const DeviceRows read = Listing();
    ASSERT_EQ(read.size(), 1u);
    EXPECT_FALSE(read[0].ProbePending) << read[0];
    EXPECT_EQ(read[0].MinPinLength, 6) << read[0];
    EXPECT_TRUE(read[0].HasPin) << read[0];
}

// The bound on hung keys does not cut waits for the user: credential management on a key
// with built-in user verification waits for the finger well past a few seconds.
TEST_F(VirtualKeyCoreTest, WaitsForTheUserOutlastTheBoundOnHungKeys) {
    std::string path;
    auto key = PlugKey({.profile = KeyProfile::BuiltInUv}, &path);
    key->AddCredential({.rpId = "example.com", .userId = {1}, .userName = "alice"});
    key->SetAutoTouch(4500ms);  // every wait for the finger, once per credential-management call
    const CredentialOverviewResult overview =
        TakeRecord<CredentialOverviewResult>(veyrakey_core_get_credential_overview(path.c_str(), nullptr));
    EXPECT_TRUE(overview.Ok) << overview;
    EXPECT_EQ(overview.ExistingCount, 1) << overview;
}

// --- a key that waits for the user holds the session gate ------------------------------------

enum class Holds { TouchWait, Reset };

class BusyGateListingTest : public VirtualKeyCoreTest, public testing::WithParamInterface<Holds> {};

// While one key waits for a touch (a touch verification, or the first touch of a reset), the
// session gate is held; a listing made then still lists every attached key, from its row of an
// earlier listing, or from what its attachment tells for a key plugged in since, without opening
// the keys it cannot probe, and answers while the touch is still awaited.
TEST_P(BusyGateListingTest, ListsEveryAttachedKeyFromWhatIsKnownWhileTheGateIsHeld) {
    std::string busyPath;
    auto busy = PlugKey({.product = "Busy Key"}, &busyPath);
    auto idle = PlugKey({.product = "Idle Key"});
    idle->SetPin(kPin);
    const DeviceRows earlier = Listing();
    ASSERT_EQ(earlier.size(), 2u) << ::testing::PrintToString(earlier);
    PlugKey({.manufacturer = "Acme", .product = "New Key"});  // no Kestu candidate: listed unprobed

    std::future<std::string> operation = std::async(std::launch::async, [&] {
        return TakeAnswer(GetParam() == Holds::TouchWait
                              ? veyrakey_core_verify_touch(busyPath.c_str(), 60000)
                              : veyrakey_core_reset_double_touch(busyPath.c_str()));
    });
    ASSERT_TRUE(busy->WaitForTouchRequest(20s));
    const int idleOpened = idle->Counters().ctapCommands[CtapCommand::GetInfo];

    const DeviceRows list = AnswerWithin<DeviceRows>(
        60s, [] { return veyrakey_core_enumerate_devices(); }, [&] { busy->SetAutoTouch(0ms); });
    EXPECT_TRUE(busy->WaitForTouchRequest(0ms)) << "the listing waited for the touch";
    EXPECT_EQ(idle->Counters().ctapCommands[CtapCommand::GetInfo], idleOpened) << "the idle key was probed";
    busy->SetAutoTouch(0ms);
    operation.get();

    ASSERT_EQ(list.size(), 3u) << ::testing::PrintToString(list);
    EXPECT_EQ(RowsNamed(list, "Busy Key"), RowsNamed(earlier, "Busy Key"));
    EXPECT_EQ(RowsNamed(list, "Idle Key"), RowsNamed(earlier, "Idle Key"));
    ASSERT_EQ(RowsNamed(list, "New Key").size(), 1u);
    EXPECT_TRUE(RowsNamed(list, "New Key")[0].IsFido2);
}

INSTANTIATE_TEST_SUITE_P(Operations, BusyGateListingTest, testing::Values(Holds::TouchWait, Holds::Reset),
                         [](const testing::TestParamInfo<Holds>& param) {
                             return param.param == Holds::TouchWait ? "TouchWait" : "Reset";
                         });

// --- a key that another process holds ----------------------------------------------------

// Another process holding the key the way libfido2 does: an exclusive flock on the node.
// The node is opened here and the child takes the lock on that description; the child makes
// raw system calls only (it is forked from a process with threads).
class KeyHolder {
public:
    explicit KeyHolder(const std::string& node) {
        const int fd = ::open(node.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) throw std::runtime_error("cannot open " + node);
        int locked[2], release[2];
        if (::pipe(locked) != 0 || ::pipe(release) != 0) throw std::runtime_error("pipe");
        child_ = ::fork();
        if (child_ == 0) {
            ::syscall(SYS_close, locked[0]);
            ::syscall(SYS_close, release[1]);
            const char ok = ::syscall(SYS_flock, fd, LOCK_EX | LOCK_NB) == 0 ? '1' : '0';
            (void)!::syscall(SYS_write, locked[1], &ok, 1);
            char byte;
            while (::syscall(SYS_read, release[0], &byte, 1) > 0) {
            }
            ::_exit(0);
        }
        ::close(locked[1]);
        ::close(release[0]);
        ::close(fd);  // the child's copy keeps the description, and so the lock
        release_ = release[1];
        char ok = '0';
        held_ = ::read(locked[0], &ok, 1) == 1 && ok == '1';
        ::close(locked[0]);
    }
    ~KeyHolder() { Release(); }
    bool Held() const { return held_; }
    void Release() {
        if (child_ <= 0) return;
        ::close(release_);
        int status = 0;
        ::waitpid(child_, &status, 0);
        child_ = -1;
    }

private:
    pid_t child_ = -1;
    int release_ = -1;
    bool held_ = false;
};

// The held key is listed at once from its row of an earlier listing; one never probed for the
// Kestu marker (its names make it a candidate) is listed unchecked, as the manifest lists it,
// until a probe can decide.
TEST_F(VirtualKeyCoreTest, AKeyAnotherProcessHoldsIsListedAtOnceFromItsEarlierRow) {
    std::string heldPath, freePath;
    PlugKey({.product = "VeyraKey Held"}, &heldPath)->SetPin(kPin);
    PlugKey({.product = "VeyraKey Free"}, &freePath);
    const DeviceRows earlier = Listing();
    ASSERT_EQ(earlier.size(), 2u) << ::testing::PrintToString(earlier);
    PlugKey({.product = "VeyraKey Unprobed"});
    auto unprobed = std::make_unique<KeyHolder>(bed_->AttachmentAt(2)->devNode);
    ASSERT_TRUE(unprobed->Held());
    auto holder = std::make_unique<KeyHolder>(heldPath.substr(0, heldPath.find('@')));
    ASSERT_TRUE(holder->Held());
    const auto releaseHeld = [&] { holder->Release(); };

    Clock::duration took{};
    const DeviceRows list = AnswerWithin<DeviceRows>(
        60s, [] { return veyrakey_core_enumerate_devices(); }, releaseHeld, &took);
    EXPECT_LT(took, 10s) << "the listing waited for the other process";
    EXPECT_EQ(RowsNamed(list, "VeyraKey Held"), RowsNamed(earlier, "VeyraKey Held"));
    EXPECT_EQ(RowsNamed(list, "VeyraKey Free"), RowsNamed(earlier, "VeyraKey Free"));
    const std::vector<DeviceRowDto> unchecked = RowsNamed(list, "VeyraKey Unprobed");
    EXPECT_EQ(unchecked,
              RowsNamed(TakeRecord<DeviceRows>(veyrakey_core_enumerate_manifest()), "VeyraKey Unprobed"));
    ASSERT_EQ(unchecked.size(), 1u) << ::testing::PrintToString(list);
    EXPECT_TRUE(unchecked[0].KestuPending) << unchecked[0];

    // Calls on the held key answer at once that another program uses the key (not that it
    // reported an internal error and wants unplugging, which would abort the other program's
    // request), with the status's name as the technical detail, in no language of the interface.
    const BridgeResult busy{
        .Ok = false,
        .ErrorCode = "Unknown",
        .UserMessage = "另一個程式正在使用這把金鑰。請先完成或關閉該程式的要求，然後再試一次。",
        .TechnicalDetail = "FIDO_ERR_CHANNEL_BUSY"};
    const BridgeResult retries = AnswerWithin<BridgeResult>(
        60s, [&] { return veyrakey_core_get_retry_count(heldPath.c_str()); }, releaseHeld, &took);
    EXPECT_LT(took, 10s) << "the retry query waited for the other process";
    EXPECT_EQ(retries, busy);
    PinBuffer pin(kPin);
    const CredentialOverviewResult overview = AnswerWithin<CredentialOverviewResult>(
        60s, [&] { return veyrakey_core_get_credential_overview(heldPath.c_str(), pin.get()); }, releaseHeld,
        &took);
    EXPECT_LT(took, 10s) << "the overview waited for the other process";
    EXPECT_EQ(Header(overview), busy);
    const BridgeResult reset = AnswerWithin<BridgeResult>(
        60s, [&] { return veyrakey_core_reset_double_touch(heldPath.c_str()); }, releaseHeld, &took);
    EXPECT_EQ(reset, busy);

    holder->Release();
    const DeviceRows again = Listing();
    EXPECT_EQ(RowsNamed(again, "VeyraKey Held").size(), 1u) << ::testing::PrintToString(again);
    EXPECT_EQ(TakeRecord<BridgeResult>(veyrakey_core_get_retry_count(heldPath.c_str())),
              (BridgeResult{.Ok = true, .ErrorCode = "Ok", .Retries = 8}));
}

}  // namespace
