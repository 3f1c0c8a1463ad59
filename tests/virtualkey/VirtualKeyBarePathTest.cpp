// A caller that names a key by its bare hidraw node (/dev/hidrawN, without the attachment the
// listing reports): the session binds to the key on the node when it opens, and no Kestu verdict
// is kept under the node, so a key that takes the node over is judged for itself.
#include <chrono>
#include <future>

#include "CtapCodes.h"
#include "VeyraKeyManagerCore.h"
#include "VirtualKeyTestSupport.h"

namespace {

using namespace VeyraKeyManager::VirtualKeys;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kBareNode = "/dev/hidraw0";

std::string VerifyTouch(int timeoutMs) {
    return TakeRecord<BridgeResult>(veyrakey_core_verify_touch(kBareNode, timeoutMs)).ErrorCode;
}

// "VeyraKey" in the product name makes a key a Kestu candidate, so that it is probed.
TEST_F(VirtualKeyCoreTest, AKestuKeyThatTakesOverABareNodeIsProbedAndRefused) {
    auto plain = PlugKey({.product = "VeyraKey Plain"});
    plain->SetAutoTouch(100ms);
    ASSERT_EQ(VerifyTouch(5000), "Ok");

    bed_->Unplug(0);
    auto kestu =
        std::make_shared<VirtualKey>(KeyOptions{.profile = KeyProfile::Kestu, .product = "VeyraKey Pro"});
    kestu->SetAutoTouch(100ms);
    bed_->Plug(kestu, 0);
    EXPECT_EQ(VerifyTouch(5000), "KestuKey") << "the plain key's verdict was reused";
    EXPECT_GT(kestu->Counters().ctapCommands[CtapCommand::GetAssertion], 0)
        << "the key on the node was not probed";
}

// A touch wait through the bare node ends within a slice or two when the key is pulled out, as
// one through the listed path does (as a lost key), instead of holding every other key until its
// time-out.
TEST_F(VirtualKeyCoreTest, ATouchWaitThroughABareNodeEndsSoonWhenItsKeyIsPulledOut) {
    auto key = PlugKey({.product = "Plain Key"});
    auto touch = std::async(std::launch::async, [] { return VerifyTouch(15000); });
    ASSERT_TRUE(key->WaitForTouchRequest(10s));
    const auto unplugged = Clock::now();
    bed_->Unplug(0);
    ASSERT_EQ(touch.wait_for(20s), std::future_status::ready) << "the wait never ended";
    EXPECT_LT(Clock::now() - unplugged, 2s) << "the wait went on for a key that is gone";
    EXPECT_EQ(touch.get(), "DeviceDisconnected");
}

}  // namespace
