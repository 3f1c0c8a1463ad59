// A key swapped for another on the same hidraw node, through the exported functions: the
// simulated keys sit at /dev/hidraw paths, and a fake sysfs tree says which attachment owns
// the node.
#include <gtest/gtest.h>

#include <fido.h>

#include <algorithm>
#include <string>

#include "../simulator/SimulatorControl.h"
#include "AnswerRecords.h"
#include "CoreAnswer.h"
#include "FakeSysfs.h"
#include "VeyraKeyManagerCore.h"
#include "native/HidrawAttachment.h"
#include "services/KestuKeyDetector.h"

namespace {

using VeyraKeyManager::Core::Kestu::KestuKeyDetector;
using VeyraKeyManager::Native::HidrawAttachment::SetSysfsRootForTesting;
using VeyraKeyManager::Tests::FakeSysfs;

constexpr const char* kNode = "/dev/hidraw0";
constexpr const char* kFirst = "0003:5E2D:0C41.000A";
constexpr const char* kSecond = "0003:5E2D:0C41.000B";
const std::string kFirstPath = std::string(kNode) + "@" + kFirst;
const std::string kSecondPath = std::string(kNode) + "@" + kSecond;

using VeyraKeyManager::Exports::BridgeResult;
using VeyraKeyManager::Exports::CredentialOverviewResult;
using VeyraKeyManager::Exports::DeviceRowDto;
using VeyraKeyManager::Exports::DeviceRows;
using VeyraKeyManager::Exports::Header;
using VeyraKeyManager::Exports::TakeRecord;

bool Lists(const DeviceRows& rows, const std::string& path) {
    return std::any_of(rows.begin(), rows.end(), [&](const DeviceRowDto& row) { return row.Path == path; });
}

class AttachmentSwapTest : public ::testing::Test {
protected:
    void SetUp() override {
        vksim_reset_all();
        ASSERT_EQ(veyrakey_core_initialize(VEYRAKEY_SIM_DIR), 0);
        SetSysfsRootForTesting(sysfs.Root());
    }
    void TearDown() override {
        SetSysfsRootForTesting("");
        EXPECT_EQ(vksim_open_devices(), 0);
        vksim_reset_all();
    }

    // A key with the USB ids the identities below name (5E2D:0C41), or others.
    static void PlugPlain(const char* product = "VeyraKey Plain", int vendorId = 0x5E2D,
                          int productId = 0x0C41) {
        vksim_key_config config;
        vksim_key_config_init(&config, kNode);
        config.node_in_fake_sysfs = 1;
        config.product = product;
        config.vendor_id = vendorId;
        config.product_id = productId;
        config.pin = "1234";
        ASSERT_EQ(vksim_add_key(&config), 0);
    }
    static void PlugKestu() {
        PlugPlain("VeyraKey Kestu");
        const std::string rp(KestuKeyDetector::MarkerRpId);
        const unsigned char credId[] = {0x4B, 0x01};
        const std::vector<unsigned char> userId(KestuKeyDetector::MarkerUserIdLength, 0x11);
        vksim_credential credential{};
        credential.rp_id = rp.c_str();
        credential.cred_id = credId;
        credential.cred_id_len = sizeof credId;
        credential.user_id = userId.data();
        credential.user_id_len = userId.size();
        ASSERT_EQ(vksim_add_credential(kNode, &credential), 0);
    }
    // The key on the node leaves and the next one plugged in gets the same node.
    void Unplug() {
        ASSERT_EQ(vksim_unplug(kNode), 0);
        sysfs.Detach("hidraw0");
    }

    FakeSysfs sysfs;
};

// A node that libfido2 lists but sysfs gives no attachment for is between two keys (the old
// one left, the next one is not yet there): its row is left out.
TEST_F(AttachmentSwapTest, ListingsReportTheAttachmentAndLeaveOutANodeWithoutOne) {
    PlugPlain();
    EXPECT_TRUE(TakeRecord<DeviceRows>(veyrakey_core_enumerate_manifest()).empty())
        << "no sysfs entry: left out";
    EXPECT_TRUE(TakeRecord<DeviceRows>(veyrakey_core_enumerate_devices()).empty())
        << "no sysfs entry: left out";
    sysfs.Attach("hidraw0", kFirst);
    const DeviceRows manifest = TakeRecord<DeviceRows>(veyrakey_core_enumerate_manifest());
    const DeviceRows full = TakeRecord<DeviceRows>(veyrakey_core_enumerate_devices());
    EXPECT_TRUE(Lists(manifest, kFirstPath)) << ::testing::PrintToString(manifest);
    EXPECT_TRUE(Lists(full, kFirstPath)) << ::testing::PrintToString(full);
    // Every device call takes the path as reported.
    EXPECT_EQ(TakeRecord<BridgeResult>(veyrakey_core_get_retry_count(kFirstPath.c_str())),
              (BridgeResult{.Ok = true, .ErrorCode = "Ok", .Retries = 8}));
}

TEST_F(AttachmentSwapTest, AKestuKeyOnTheNodeOfAPlainKeyIsProbedAndHidden) {
    PlugPlain();
    sysfs.Attach("hidraw0", kFirst);
    ASSERT_TRUE(
        Lists(TakeRecord<DeviceRows>(veyrakey_core_enumerate_devices()), kFirstPath));  // verdict: not Kestu

    Unplug();
    PlugKestu();
    sysfs.Attach("hidraw0", kSecond);
    EXPECT_EQ(TakeRecord<DeviceRows>(veyrakey_core_enumerate_devices()), DeviceRows{})
        << "the plain key's verdict is not inherited";
    EXPECT_EQ(TakeRecord<DeviceRows>(veyrakey_core_enumerate_manifest()), DeviceRows{});
}

TEST_F(AttachmentSwapTest, APlainKeyOnTheNodeOfAKestuKeyIsListed) {
    PlugKestu();
    sysfs.Attach("hidraw0", kFirst);
    ASSERT_EQ(TakeRecord<DeviceRows>(veyrakey_core_enumerate_devices()), DeviceRows{});
    ASSERT_EQ(TakeRecord<DeviceRows>(veyrakey_core_enumerate_manifest()), DeviceRows{});

    // Swapped within one poll pause: no listing saw the node empty.
    ASSERT_EQ(vksim_unplug(kNode), 0);
    PlugPlain();
    sysfs.Swap("hidraw0", kSecond);
    EXPECT_TRUE(Lists(TakeRecord<DeviceRows>(veyrakey_core_enumerate_manifest()), kSecondPath));
    EXPECT_TRUE(Lists(TakeRecord<DeviceRows>(veyrakey_core_enumerate_devices()), kSecondPath));
}

TEST_F(AttachmentSwapTest, CallsForAKeyThatLeftNeverReachTheKeyNowOnItsNode) {
    PlugPlain();
    sysfs.Attach("hidraw0", kFirst);
    ASSERT_TRUE(Lists(TakeRecord<DeviceRows>(veyrakey_core_enumerate_manifest()), kFirstPath));

    // What a key that is no longer attached answers.
    const BridgeResult gone{.Ok = false,
                            .ErrorCode = "DeviceDisconnected",
                            .UserMessage = "無法與裝置通訊，請確認金鑰已確實插入，然後重試。",
                            .TechnicalDetail = "FIDO_ERR_TX"};

    ASSERT_EQ(vksim_unplug(kNode), 0);
    PlugPlain();
    sysfs.Swap("hidraw0", kSecond);
    vksim_clear_call_log();
    struct Call {
        const char* name;
        BridgeResult (*call)(const char* path);  // the answer's common fields
    };
    const Call calls[] = {
        {"retry count",
         [](const char* p) { return TakeRecord<BridgeResult>(veyrakey_core_get_retry_count(p)); }},
        {"touch",
         [](const char* p) { return TakeRecord<BridgeResult>(veyrakey_core_verify_touch(p, 2000)); }},
        {"overview",
         [](const char* p) {
             return Header(
                 TakeRecord<CredentialOverviewResult>(veyrakey_core_get_credential_overview(p, nullptr)));
         }},
        {"reset",
         [](const char* p) { return TakeRecord<BridgeResult>(veyrakey_core_reset_double_touch(p)); }},
    };
    for (const Call& c : calls) {
        SCOPED_TRACE(c.name);
        BridgeResult answer = c.call(kFirstPath.c_str());
        if (std::string(c.name) == "reset") {
            EXPECT_EQ(answer.TechnicalDetail, "-1 (FIDO_ERR_TX)");
            answer.TechnicalDetail = gone.TechnicalDetail;
        }
        EXPECT_EQ(answer, gone);
    }
    EXPECT_EQ(vksim_call_count_on(kNode, "fido_dev_open"), 0) << "the new key is never opened";
    EXPECT_EQ(vksim_touch_request_count(kNode), 0);

    // The key now on the node answers under its own path.
    EXPECT_EQ(TakeRecord<BridgeResult>(veyrakey_core_get_retry_count(kSecondPath.c_str())),
              (BridgeResult{.Ok = true, .ErrorCode = "Ok", .Retries = 8}));
}

TEST_F(AttachmentSwapTest, ANodeThatVanishesWhileOpeningIsClosedAgainAndAnswersAsGone) {
    PlugPlain();
    // sysfs numbers the node, but no such device file exists: the check after opening fails.
    sysfs.Attach("hidraw0", kFirst, "1:3");  // /dev/null's number, never a hidraw node's
    // libfido2 cannot open a node that has gone (FIDO_ERR_INTERNAL): the key left.
    ASSERT_EQ(vksim_fail_calls("fido_dev_open", kNode, FIDO_ERR_INTERNAL, 1), 0);
    const BridgeResult gone = TakeRecord<BridgeResult>(veyrakey_core_get_retry_count(kFirstPath.c_str()));
    EXPECT_EQ(gone.ErrorCode, "DeviceDisconnected") << gone;
    vksim_clear_call_log();
    EXPECT_EQ(TakeRecord<BridgeResult>(veyrakey_core_get_retry_count(kFirstPath.c_str())), gone);
    EXPECT_EQ(vksim_call_count_on(kNode, "fido_dev_open"), 1);
    EXPECT_EQ(vksim_call_count_on(kNode, "fido_dev_close"), 1);
    EXPECT_EQ(vksim_call_count_on(kNode, "fido_dev_get_retry_count"), 0);
}

// libfido2 reads a node's row (ids and names) before the core reads the node's attachment from
// sysfs. A key swapped on the node in between gives a row of the old key under the new key's
// attachment: the attachment's ids say so, and the row is left out of that listing -- also when
// the old key was no Kestu candidate by its name and the new one is, which would have shown the
// new key unprobed. The next listing, with the new key's own row, probes and hides it.
TEST_F(AttachmentSwapTest, ARowWhoseIdsAreNotItsAttachmentsIsLeftOutAndTheNextListingProbes) {
    PlugPlain("Plain Key", 0x1209, 0x0001);  // the row libfido2 read: another maker's key
    sysfs.Attach("hidraw0", kSecond);        // the node's attachment now: a 5E2D:0C41 key
    EXPECT_EQ(TakeRecord<DeviceRows>(veyrakey_core_enumerate_manifest()), DeviceRows{});
    EXPECT_EQ(TakeRecord<DeviceRows>(veyrakey_core_enumerate_devices()), DeviceRows{});

    ASSERT_EQ(vksim_unplug(kNode), 0);
    PlugKestu();  // libfido2 now reads the new key's row
    vksim_clear_call_log();
    EXPECT_EQ(TakeRecord<DeviceRows>(veyrakey_core_enumerate_devices()), DeviceRows{})
        << "a Kestu key listed";
    EXPECT_GT(vksim_call_count_on(kNode, "fido_dev_get_assert"), 0) << "the new key was not probed";
    EXPECT_EQ(TakeRecord<DeviceRows>(veyrakey_core_enumerate_manifest()), DeviceRows{});
}

}  // namespace
