// One path, one attachment, over emulated hidraw nodes and Debian's libfido2: the core names a
// key by its node and the hid device behind it, so a key swapped onto a freed node between two
// polls is a new key to it. The listing, the Kestu verdicts, the touch unlock and the PIN calls
// each follow the real key; a call for a path whose key has gone answers as for an unplugged
// key and never reaches the key that now sits on the node.
#include <string>
#include <vector>

#include "VeyraKeyManagerCore.h"
#include "VirtualKeyTestSupport.h"

namespace {

using namespace VeyraKeyManager::VirtualKeys;
using namespace std::chrono_literals;

// Every path of a device list, in order.
std::vector<std::string> Paths(const DeviceRows& rows) {
    std::vector<std::string> paths;
    for (const DeviceRowDto& row : rows) paths.push_back(row.Path);
    return paths;
}

std::vector<std::string> Listed() {
    return Paths(Listing());
}

std::vector<std::string> Manifest() {
    return Paths(TakeRecord<DeviceRows>(veyrakey_core_enumerate_manifest()));
}

std::string Reported(const Attachment& at) {
    return at.devNode + "@" + at.hidName;
}

BridgeResult Retries(const std::string& path) {
    return TakeRecord<BridgeResult>(veyrakey_core_get_retry_count(path.c_str()));
}

BridgeResult ChangePin(const std::string& path, const std::string& current, const std::string& next) {
    PinBuffer currentPin(current), newPin(next);
    return TakeRecord<BridgeResult>(veyrakey_core_change_pin(path.c_str(), currentPin.get(), newPin.get()));
}

BridgeResult VerifyTouch(const std::string& path, int timeoutMs) {
    return TakeRecord<BridgeResult>(veyrakey_core_verify_touch(path.c_str(), timeoutMs));
}

TEST_F(VirtualKeyCoreTest, ListingsNameEachAttachmentOfANode) {
    auto key = PlugKey({});
    const std::string first = Reported(*bed_->AttachmentAt(0));
    EXPECT_EQ(Listed(), std::vector<std::string>{first});
    EXPECT_EQ(Manifest(), std::vector<std::string>{first});

    const std::string second = Reported(bed_->Replug(0));
    ASSERT_NE(second, first);
    EXPECT_EQ(Manifest(), std::vector<std::string>{second});
    EXPECT_EQ(Listed(), std::vector<std::string>{second});
}

// What the core answers for a path whose key has gone, computed on an empty node.
struct GoneAnswers {
    BridgeResult retries, changePin, touch;
};

GoneAnswers AnswersFor(const std::string& path) {
    return {Retries(path), ChangePin(path, "fake-old-pin", "fake-new-pin"), VerifyTouch(path, 1000)};
}

// A swap on one node within a poll pause: the first key is listed and unlocked (or refused),
// then pulled out and another key (or the same one again) plugged in on the same node before
// the next listing.
enum class Swap { PlainToKestu, KestuToPlain, PlainToPlain, SameKeyBack };

struct SwapCase {
    const char* name;
    Swap swap;
};

void PrintTo(const SwapCase& c, std::ostream* out) {
    *out << c.name;
}

class VirtualKeySwapTest : public VirtualKeyCoreTest, public ::testing::WithParamInterface<SwapCase> {
protected:
    static bool FirstIsKestu() { return GetParam().swap == Swap::KestuToPlain; }
    static bool SecondIsKestu() { return GetParam().swap == Swap::PlainToKestu; }

    // Names that make every key a Kestu candidate, so that each is probed.
    static KeyOptions Options(bool kestu, const char* product) {
        return {.profile = kestu ? KeyProfile::Kestu : KeyProfile::Ctap21, .product = product};
    }
};

TEST_P(VirtualKeySwapTest, EveryCallFollowsTheKeyNowOnTheNode) {
    const Swap swap = GetParam().swap;
    auto first = PlugKey(Options(FirstIsKestu(), "VeyraKey First"));
    first->SetPin("fake-first");
    const std::string oldPath = Reported(*bed_->AttachmentAt(0));

    // The first key's verdict, and its unlock.
    if (FirstIsKestu()) {
        EXPECT_TRUE(Listed().empty()) << "a Kestu key is listed";
    } else {
        EXPECT_EQ(Listed(), std::vector<std::string>{oldPath});
        first->TouchAfter(200ms);
        EXPECT_EQ(VerifyTouch(oldPath, 10000), kDone);
        EXPECT_EQ(Retries(oldPath).Retries, 8);
    }

    // The swap, with no listing in between.
    std::shared_ptr<VirtualKey> second = first;
    if (swap == Swap::SameKeyBack) {
        bed_->Unplug(0);
    } else {
        bed_->Unplug(0);
        second = std::make_shared<VirtualKey>(Options(SecondIsKestu(), "VeyraKey Second"));
        second->SetPin("fake-second");
    }
    const GoneAnswers gone = AnswersFor(oldPath);
    const std::string newPath = Reported(bed_->Plug(second, 0));
    ASSERT_NE(newPath, oldPath);
    const KeyCounters before = second->Counters();

    // Calls for the old path answer as for a key that is gone and leave the new key alone.
    EXPECT_EQ(VerifyTouch(oldPath, 1000), gone.touch);
    EXPECT_EQ(Retries(oldPath), gone.retries);
    EXPECT_EQ(ChangePin(oldPath, "fake-first", "fake-changed"), gone.changePin);
    EXPECT_FALSE(gone.retries.Ok) << gone.retries;
    EXPECT_FALSE(gone.changePin.Ok) << gone.changePin;
    EXPECT_FALSE(gone.touch.Ok) << gone.touch;
    const KeyCounters after = second->Counters();
    EXPECT_EQ(after.channelsAllocated, before.channelsAllocated) << "the new key was opened";
    EXPECT_EQ(after.ctapCommands, before.ctapCommands);
    EXPECT_EQ(after.presenceRequests, before.presenceRequests);
    EXPECT_EQ(after.pinRetries, 8);
    EXPECT_TRUE(second->PinIs(second == first ? "fake-first" : "fake-second"));

    // Before any listing: the touch unlock of the new path probes the new key afresh.
    if (SecondIsKestu()) {
        EXPECT_EQ(VerifyTouch(newPath, 5000).ErrorCode, "KestuKey")
            << "the first key's verdict was inherited";
    } else {
        second->TouchAfter(200ms);
        EXPECT_EQ(VerifyTouch(newPath, 10000), kDone);
    }

    // The listings, twice: the new key under its new path, a Kestu key never.
    for (int refresh = 0; refresh < 2; ++refresh) {
        SCOPED_TRACE(refresh == 0 ? "first listing after the swap" : "refreshed listing");
        EXPECT_EQ(Listed(), SecondIsKestu() ? std::vector<std::string>{} : std::vector<std::string>{newPath});
    }
    if (!SecondIsKestu()) {
        EXPECT_EQ(Retries(newPath).Retries, 8);
        const std::string pin = second == first ? "fake-first" : "fake-second";
        EXPECT_EQ(ChangePin(newPath, pin, "fake-changed"), kDone);
        EXPECT_TRUE(second->PinIs("fake-changed"));
    }
}

INSTANTIATE_TEST_SUITE_P(Swaps, VirtualKeySwapTest,
                         ::testing::Values(SwapCase{"PlainKeyThenKestuKey", Swap::PlainToKestu},
                                           SwapCase{"KestuKeyThenPlainKey", Swap::KestuToPlain},
                                           SwapCase{"PlainKeyThenAnotherPlainKey", Swap::PlainToPlain},
                                           SwapCase{"TheSameKeyUnpluggedAndPluggedBack", Swap::SameKeyBack}),
                         [](const auto& p) { return std::string(p.param.name); });

// A Kestu key that only a touch can confirm is listed until its touch probe finds the marker;
// the key plugged in on its node afterwards is listed again and unlocks.
TEST_F(VirtualKeyCoreTest, AnOrdinaryKeyOnTheNodeOfARefusedKestuKeyIsListedAndUnlocks) {
    auto touchy = PlugKey({.profile = KeyProfile::Kestu,
                           .product = "VeyraKey Touchy",
                           .silentAssertionStatus = CtapStatus::UnsupportedOption});
    const std::string kestuPath = Reported(*bed_->AttachmentAt(0));
    EXPECT_EQ(Listed(), std::vector<std::string>{kestuPath}) << "undecided without a touch";
    touchy->TouchAfter(300ms);
    EXPECT_EQ(VerifyTouch(kestuPath, 10000).ErrorCode, "KestuKey");
    EXPECT_TRUE(Listed().empty());

    bed_->Unplug(0);
    auto plain = std::make_shared<VirtualKey>(KeyOptions{.product = "VeyraKey Plain"});
    const std::string plainPath = Reported(bed_->Plug(plain, 0));
    EXPECT_EQ(Listed(), std::vector<std::string>{plainPath});
    EXPECT_EQ(Listed(), std::vector<std::string>{plainPath}) << "after a refresh";
    plain->TouchAfter(200ms);
    EXPECT_EQ(VerifyTouch(plainPath, 10000), kDone);
    EXPECT_EQ(VerifyTouch(kestuPath, 1000).ErrorCode, Retries(kestuPath).ErrorCode)
        << "the Kestu key's path answers as for a key that is gone";
}

}  // namespace
