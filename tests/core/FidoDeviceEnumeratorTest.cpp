// The device manifest over simulated keys.
#include <future>

#include "NativeSimulatorFixture.h"
#include "native/FidoDeviceEnumerator.h"
#include "native/FidoDeviceSession.h"
#include "native/MacFidoDeviceEnumeratorAdapter.h"

using namespace VeyraKeyManager::Native;
using VeyraKeyManager::Tests::NativeSimulatorTest;

using FidoDeviceEnumeratorTest = NativeSimulatorTest;

// The adapter turns a null product into "Unknown Device" and a null manufacturer into "", but
// keeps an empty product as is. The simulator's default ids and manufacturer show through where
// the config leaves them. Ids come back as signed 16-bit values: 0xFFFF becomes -1 and 0x8000
// becomes -32768.
TEST_F(FidoDeviceEnumeratorTest, ListsKeysInManifestOrderWithMissingStringsAndSignedIds) {
    AddKey("/sim/plain", [](vksim_key_config& c) {
        c.product = "VeyraKey Bio";
        c.manufacturer = "Veyra";
        c.vendor_id = 0x1209;
        c.product_id = 0x0001;
    });
    AddKey("/sim/nameless", [](vksim_key_config& c) {
        c.product = nullptr;
        c.manufacturer = nullptr;
    });
    AddKey("/sim/high-ids", [](vksim_key_config& c) {
        c.product = "";
        c.vendor_id = 0xFFFF;
        c.product_id = 0x8000;
    });

    const std::vector<DeviceEntry> expected = {
        {"/sim/plain", "VeyraKey Bio", "Veyra", 0x1209, 0x0001},
        {"/sim/nameless", "Unknown Device", "", 0x1209, 0x0001},
        {"/sim/high-ids", "", "Simulator", -1, -32768},
    };
    EXPECT_EQ(MacFidoDeviceEnumeratorAdapter().EnumerateDevicePaths(), expected);
}

// Each failing step must still yield an empty list and leave no live dev_info object, so whatever
// was allocated before the failure is freed. After a reset with no keys attached, the result is
// empty as well.
TEST_F(FidoDeviceEnumeratorTest, FailuresAfterTheListExistsGiveAnEmptyListAndFreeIt) {
    AddKey("/sim/a");
    struct Case {
        const char* function;
        int status;
    };
    const Case cases[] = {
        {"fido_dev_info_new", 0},        // no list at all
        {"fido_dev_info_manifest", -1},  // the manifest call fails
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.function);
        ASSERT_EQ(vksim_fail_next(c.function, c.status), 0);
        EXPECT_TRUE(FidoDeviceEnumerator::EnumerateDevicePaths().empty());
        EXPECT_EQ(vksim_live_objects_of("dev_info"), 0);
    }
    vksim_reset_all();
    EXPECT_TRUE(FidoDeviceEnumerator::EnumerateDevicePaths().empty()) << "no key attached";
}

// Of 70 attached keys, only the first 64 in manifest order come back: key0 through key63.
TEST_F(FidoDeviceEnumeratorTest, ListsAtMost64Keys) {
    for (int i = 0; i < 70; ++i) AddKey("/sim/key" + std::to_string(i));
    const auto entries = FidoDeviceEnumerator::EnumerateDevicePaths();
    ASSERT_EQ(entries.size(), 64u);
    EXPECT_EQ(entries.front().Path, "/sim/key0");
    EXPECT_EQ(entries.back().Path, "/sim/key63");
}

// Enumeration must not wait on the session gate. With /sim/a held open on this thread, the listing
// still finishes within 10 seconds and reports both keys.
TEST_F(FidoDeviceEnumeratorTest, RunsWhileAnotherThreadHoldsASession) {
    AddKey("/sim/a");
    AddKey("/sim/b");
    FidoDeviceSession session("/sim/a", -1);
    auto listing =
        std::async(std::launch::async, [] { return FidoDeviceEnumerator::EnumerateDevicePaths(); });
    ASSERT_EQ(listing.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(listing.get().size(), 2u);
}
