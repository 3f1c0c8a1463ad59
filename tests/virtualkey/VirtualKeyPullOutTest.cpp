// Keys pulled out in the middle of an operation, and the factory reset around a replug, over
// Debian's libfido2: a touch wait whose key goes away (its answer, its end, the CPU it takes),
// a listing that loses a key while it talks to it, the key's reset window counted from the
// replug, and the Kestu refusals of the reset.
#include <sys/resource.h>

#include <chrono>
#include <future>
#include <thread>

#include "VeyraKeyManagerCore.h"
#include "VirtualKeyTestSupport.h"

namespace {

using namespace VeyraKeyManager::VirtualKeys;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

double CpuMs() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
}

long long MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// A touch wait whose key is pulled out: libfido2 reports the failed read as "not touched", so
// the core itself notices that the key is gone and ends the wait as a lost key (not as a touch
// that did not come), within a slice or two rather than at the end of its 30 s (while it waits,
// no other key can be used). It must not burn the CPU meanwhile either; and a key plugged in
// again is a new attachment that the wait never reaches.
TEST_F(VirtualKeyCoreTest, ATouchWaitWhoseKeyIsPulledOutEndsSoonAsALostKeyWithoutSpinning) {
    constexpr int kTimeoutMs = 30000;
    std::string path;
    auto key = PlugKey({}, &path);
    auto touch = std::async(std::launch::async, [&] {
        return TakeRecord<BridgeResult>(veyrakey_core_verify_touch(path.c_str(), kTimeoutMs));
    });
    ASSERT_TRUE(key->WaitForTouchRequest(10s));
    const double cpuBefore = CpuMs();
    const auto unplugged = Clock::now();
    bed_->Unplug(0);

    ASSERT_EQ(touch.wait_for(40s), std::future_status::ready) << "the wait never ended";
    const long long afterUnplugMs = MsSince(unplugged);
    const double cpuMs = CpuMs() - cpuBefore;
    const BridgeResult answer = touch.get();
    EXPECT_EQ(answer.ErrorCode, "DeviceDisconnected") << answer;
    EXPECT_LT(afterUnplugMs, 5000) << "the wait went on for a key that is gone";
    // Polling a vanished key in 200 ms slices costs next to nothing; spinning costs a core.
    EXPECT_LT(cpuMs, 100.0 + 0.3 * static_cast<double>(afterUnplugMs))
        << cpuMs << " ms CPU in " << afterUnplugMs << " ms after the unplug";
}

TEST_F(VirtualKeyCoreTest, AKeyPluggedBackDuringATouchWaitIsNotReachedByIt) {
    std::string path;
    auto key = PlugKey({}, &path);
    auto touch = std::async(std::launch::async, [&] {
        return TakeRecord<BridgeResult>(veyrakey_core_verify_touch(path.c_str(), 2500));
    });
    ASSERT_TRUE(key->WaitForTouchRequest(10s));
    bed_->Replug(0);
    const int requestsAfterReplug = key->Counters().presenceRequests;
    key->Touch();  // kept by the replugged key: nobody asks it for a touch
    ASSERT_EQ(touch.wait_for(15s), std::future_status::ready);
    // The attachment the wait was for is gone (a new one took the node): a lost key.
    EXPECT_EQ(touch.get().ErrorCode, "DeviceDisconnected") << "a touch of the new attachment counted";
    EXPECT_EQ(key->Counters().presenceRequests, requestsAfterReplug);
    EXPECT_FALSE(key->IsWaitingForTouch());
}

// The listing opens each key in turn and waits for a key that does not answer (for as long as
// the core's bound on opening allows); pulling that key out ends the wait at once, and the
// listing goes on without it.
TEST_F(VirtualKeyCoreTest, AKeyPulledOutWhileTheListingTalksToItIsLeftOut) {
    auto first = PlugKey({.product = "VeyraKey First"});
    auto hung = PlugKey({.product = "VeyraKey Hung"});
    auto third = PlugKey({.manufacturer = "Example Devices", .product = "Third Key", .serial = "VK-0003"});
    hung->SetResponsive(false);
    auto listing = std::async(std::launch::async, [] { return Listing(); });
    // The listing reaches the hung key after the first one.
    const auto deadline = Clock::now() + 10s;
    while (first->Counters().ctapCommands.count(CtapCommand::GetInfo) == 0 && Clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    std::this_thread::sleep_for(500ms);
    ASSERT_EQ(listing.wait_for(0s), std::future_status::timeout)
        << "the listing did not wait for the hung key";
    const auto unplugged = Clock::now();
    bed_->Unplug(1);
    ASSERT_EQ(listing.wait_for(15s), std::future_status::ready) << "the listing never ended";
    EXPECT_LT(MsSince(unplugged), 5000);
    const DeviceRows list = listing.get();
    EXPECT_EQ(RowsNamed(list, "VeyraKey First").size(), 1u) << ::testing::PrintToString(list);
    EXPECT_TRUE(RowsNamed(list, "VeyraKey Hung").empty()) << ::testing::PrintToString(list);
    EXPECT_EQ(RowsNamed(list, "Third Key").size(), 1u) << ::testing::PrintToString(list);
    // The next listing is undisturbed.
    const DeviceRows again = Listing();
    EXPECT_EQ(RowsNamed(again, "Third Key").size(), 1u) << ::testing::PrintToString(again);
}

// The key allows a reset only for a while after power-up (here 4 s instead of 10 s, to keep
// the test short). The two-touch reset sends the reset command after the first touch and a
// 1 s pause, so it is that moment that must fall into the window.
struct ReplugResetCase {
    const char* name;
    std::chrono::milliseconds waitAfterReplug;
    std::chrono::milliseconds firstTouchAfter;
    bool succeeds;
};

void PrintTo(const ReplugResetCase& c, std::ostream* out) {
    *out << c.name;
}

class VirtualKeyReplugResetTest : public VirtualKeyCoreTest,
                                  public ::testing::WithParamInterface<ReplugResetCase> {};

TEST_P(VirtualKeyReplugResetTest, TheResetWindowCountsFromTheReplug) {
    std::string oldPath;
    auto key = PlugKey({.resetWindow = 4000ms}, &oldPath);
    key->SetPin("fake-pin");
    key->AddCredential({.rpId = "example.com", .userId = {1}, .userName = "alice"});
    key->ExpireResetWindow();  // plugged in long ago

    const Attachment again = bed_->Replug(0);
    const std::string path = again.devNode + "@" + again.hidName;
    std::this_thread::sleep_for(GetParam().waitAfterReplug);
    key->SetAutoTouch(GetParam().firstTouchAfter);
    const BridgeResult answer = TakeRecord<BridgeResult>(veyrakey_core_reset_double_touch(path.c_str()));
    key->SetAutoTouch(std::nullopt);
    if (GetParam().succeeds) {
        EXPECT_EQ(answer, kDone);
        EXPECT_FALSE(key->HasPin());
        EXPECT_TRUE(key->Credentials().empty());
    } else {
        EXPECT_EQ(answer.ErrorCode, "NotAllowed") << answer;
        EXPECT_TRUE(key->PinIs("fake-pin"));
        EXPECT_EQ(key->Credentials().size(), 1u);
    }
    EXPECT_EQ(key->Counters().ctapCommands.at(CtapCommand::Reset), 1);
}

INSTANTIATE_TEST_SUITE_P(Timing, VirtualKeyReplugResetTest,
                         ::testing::Values(ReplugResetCase{"StartedAtOnceAndTouchedAtOnce", 0ms, 200ms, true},
                                           ReplugResetCase{"FirstTouchSoLateThatTheResetComesAfterTheWindow",
                                                           0ms, 3200ms, false},
                                           ReplugResetCase{"StartedAfterTheWindow", 4200ms, 200ms, false}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(VirtualKeyCoreTest, AResetForThePathBeforeAReplugDoesNotReachTheRepluggedKey) {
    auto key = PlugKey({});
    const Attachment at = *bed_->AttachmentAt(0);
    const std::string oldPath = at.devNode + "@" + at.hidName;
    const DeviceRows listed = Listing();
    ASSERT_EQ(listed.size(), 1u);
    ASSERT_EQ(listed[0].Path, oldPath);
    key->SetPin("fake-pin");
    key->SetAutoTouch(200ms);
    bed_->Replug(0);
    const BridgeResult answer = TakeRecord<BridgeResult>(veyrakey_core_reset_double_touch(oldPath.c_str()));
    EXPECT_FALSE(answer.Ok) << answer;
    EXPECT_EQ(key->Counters().presenceRequests, 0);
    EXPECT_EQ(key->Counters().ctapCommands.count(CtapCommand::Reset), 0u);
    EXPECT_TRUE(key->PinIs("fake-pin"));
}

TEST_F(VirtualKeyCoreTest, AKeyPulledOutWhileTheResetWaitsForTheSecondTouchKeepsItsState) {
    std::string path;
    auto key = PlugKey({}, &path);
    key->SetPin("fake-pin");
    key->Touch();  // the first touch; the second one never comes
    auto reset = std::async(std::launch::async, [&] {
        return TakeRecord<BridgeResult>(veyrakey_core_reset_double_touch(path.c_str()));
    });
    // The reset command itself waits for the second touch.
    const auto deadline = Clock::now() + 15s;
    while (key->Counters().ctapCommands.count(CtapCommand::Reset) == 0 && Clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(key->WaitForTouchRequest(5s));
    const auto unplugged = Clock::now();
    bed_->Unplug(0);
    ASSERT_EQ(reset.wait_for(20s), std::future_status::ready);
    const BridgeResult answer = reset.get();
    EXPECT_EQ(answer.ErrorCode, "DeviceDisconnected") << answer;
    EXPECT_LT(MsSince(unplugged), 3000) << "the failed read ends the reset at once";

    EXPECT_TRUE(key->PinIs("fake-pin")) << "the key reset itself without the second touch";
}

// The reset probes every key afresh for the Kestu marker, without a touch: a Kestu key is
// refused, and so is one whose probe cannot decide; neither is asked for a touch or reset.
struct KestuResetCase {
    const char* name;
    std::uint8_t silentAssertionStatus;
    const char* errorCode;
    const char* detail;
};

void PrintTo(const KestuResetCase& c, std::ostream* out) {
    *out << c.name;
}

class VirtualKeyKestuResetTest : public VirtualKeyCoreTest,
                                 public ::testing::WithParamInterface<KestuResetCase> {};

TEST_P(VirtualKeyKestuResetTest, TheResetIsRefusedBeforeAnyTouch) {
    std::string path;
    auto key = PlugKey(
        {.profile = KeyProfile::Kestu, .silentAssertionStatus = GetParam().silentAssertionStatus}, &path);
    key->SetPin("fake-pin");
    key->SetAutoTouch(200ms);
    const BridgeResult answer = TakeRecord<BridgeResult>(veyrakey_core_reset_double_touch(path.c_str()));
    EXPECT_EQ(answer.ErrorCode, GetParam().errorCode) << answer;
    EXPECT_EQ(answer.TechnicalDetail, GetParam().detail);
    const KeyCounters counters = key->Counters();
    EXPECT_EQ(counters.ctapCommands.count(CtapCommand::Reset), 0u);
    EXPECT_EQ(counters.presenceRequests, 0) << "asked for a touch";
    EXPECT_TRUE(key->PinIs("fake-pin"));
    EXPECT_EQ(key->Credentials().size(), 1u) << "the marker credential is gone";
}

INSTANTIATE_TEST_SUITE_P(Probe, VirtualKeyKestuResetTest,
                         ::testing::Values(KestuResetCase{"KestuKey", 0, "KestuKeyBlocked", "KESTU_KEY"},
                                           KestuResetCase{"UndecidedWithoutATouch",
                                                          CtapStatus::UnsupportedOption,
                                                          "KestuKeyUnconfirmed", "KESTU_KEY_UNCONFIRMED"}),
                         [](const auto& p) { return std::string(p.param.name); });

// The manifest lists without opening: a candidate not yet probed is pending, a key the listing
// found to be a Kestu key is left out, one it found not to be is no longer pending, and one it
// could not decide (it asks for a touch) stays pending, in the listing as well.
TEST_F(VirtualKeyCoreTest, TheManifestFollowsTheListingsKestuVerdicts) {
    PlugKey({.profile = KeyProfile::Kestu, .product = "VeyraKey Kestu"});
    PlugKey({.profile = KeyProfile::Kestu,
             .product = "VeyraKey Touchy",
             .silentAssertionStatus = CtapStatus::UnsupportedOption});
    PlugKey({.product = "VeyraKey Plain"});
    const DeviceRows before = TakeRecord<DeviceRows>(veyrakey_core_enumerate_manifest());
    for (const char* name : {"VeyraKey Kestu", "VeyraKey Touchy", "VeyraKey Plain"}) {
        const std::vector<DeviceRowDto> rows = RowsNamed(before, name);
        ASSERT_EQ(rows.size(), 1u) << ::testing::PrintToString(before);
        EXPECT_TRUE(rows[0].KestuPending) << name;
    }

    const DeviceRows listed = Listing();
    const DeviceRows after = TakeRecord<DeviceRows>(veyrakey_core_enumerate_manifest());
    EXPECT_TRUE(RowsNamed(after, "VeyraKey Kestu").empty()) << ::testing::PrintToString(after);
    for (const auto& [name, pending] :
         {std::pair{"VeyraKey Touchy", true}, std::pair{"VeyraKey Plain", false}}) {
        const std::vector<DeviceRowDto> rows = RowsNamed(after, name);
        ASSERT_EQ(rows.size(), 1u) << ::testing::PrintToString(after);
        EXPECT_EQ(rows[0].KestuPending, pending) << name;
        ASSERT_EQ(RowsNamed(listed, name).size(), 1u) << ::testing::PrintToString(listed);
        EXPECT_EQ(RowsNamed(listed, name)[0].KestuPending, pending) << name;
    }
}

}  // namespace
