// The exported functions seen from several threads and on the failures that reach their
// catch-all, over the simulated authenticator.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "../simulator/SimulatorControl.h"
#include "AnswerRecords.h"
#include "CoreAnswer.h"
#include "VeyraKeyManagerCore.h"

namespace {

using namespace std::chrono_literals;

using VeyraKeyManager::Exports::BridgeResult;
using VeyraKeyManager::Exports::DeviceRows;
using VeyraKeyManager::Exports::TakeRecord;

const BridgeResult kOkResult{.Ok = true, .ErrorCode = "Ok"};

class ExportsTest : public ::testing::Test {
protected:
    void SetUp() override {
        vksim_reset_all();
        ASSERT_EQ(veyrakey_core_initialize(VEYRAKEY_SIM_DIR), 0);
    }
    void TearDown() override { vksim_reset_all(); }

    static void AddKey(const char* path, const char* product, const char* pin = nullptr) {
        vksim_key_config config;
        vksim_key_config_init(&config, path);
        config.product = product;
        config.pin = pin;
        ASSERT_EQ(vksim_add_key(&config), 0);
    }
};

TEST_F(ExportsTest, SecondDeviceCallWaitsUntilTheFirstReleasesTheGate) {
    AddKey("sim://exports-key-20", "Simulated Key");
    AddKey("sim://exports-key-21", "Simulated Key", "1234");

    auto touch = std::async(std::launch::async, [] {
        return TakeRecord<BridgeResult>(veyrakey_core_verify_touch("sim://exports-key-20", 20000));
    });
    ASSERT_EQ(vksim_wait_for_touch_request("sim://exports-key-20", 10000), 1);
    auto retries = std::async(std::launch::async, [] {
        return TakeRecord<BridgeResult>(veyrakey_core_get_retry_count("sim://exports-key-21"));
    });

    // The touch wait holds the only session; the retry query queues behind it.
    EXPECT_EQ(retries.wait_for(300ms), std::future_status::timeout);
    EXPECT_EQ(vksim_open_devices(), 1);
    EXPECT_EQ(vksim_call_count_on("sim://exports-key-21", "fido_dev_open"), 0);

    ASSERT_EQ(vksim_touch("sim://exports-key-20"), 0);
    ASSERT_EQ(touch.wait_for(30s), std::future_status::ready);
    ASSERT_EQ(retries.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(touch.get(), kOkResult);
    EXPECT_EQ(retries.get(), (BridgeResult{.Ok = true, .ErrorCode = "Ok", .Retries = 8}));
    EXPECT_EQ(vksim_open_devices(), 0);
}

// A cancelled Kestu probe is the one failure the services let through: it must end in the
// fallback document and one diagnostic line, with the session closed.
struct CancelledProbeCase {
    const char* operation;
    char* (*call)(const char* path);
};

class CancelledProbeTest : public ExportsTest, public ::testing::WithParamInterface<CancelledProbeCase> {};

TEST_P(CancelledProbeTest, AnswersTheFallbackDocument) {
    AddKey("sim://exports-key-30", "Corvalith Key");
    ASSERT_EQ(vksim_fail_calls("fido_dev_get_assert", "sim://exports-key-30", 0x2D, -1), 0);

    ::testing::internal::CaptureStderr();
    const BridgeResult answer = TakeRecord<BridgeResult>(GetParam().call("sim://exports-key-30"));
    const std::string lines = ::testing::internal::GetCapturedStderr();

    const std::string fullText =
        "VeyraKeyManager::Native::FidoOperationCancelled: The operation was canceled.";
    EXPECT_EQ(answer, (BridgeResult{.Ok = false,
                                    .ErrorCode = "Unknown",
                                    .UserMessage = "The operation was canceled.",
                                    .TechnicalDetail = fullText}));
    EXPECT_EQ(lines,
              "[VeyraKeyManagerCore] " + std::string(GetParam().operation) + " failed: " + fullText + "\n");
    EXPECT_EQ(vksim_open_devices(), 0);
    EXPECT_GE(vksim_call_count_on("sim://exports-key-30", "fido_dev_get_assert"), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Operations, CancelledProbeTest,
    ::testing::Values(
        CancelledProbeCase{"VerifyTouch",
                           [](const char* path) { return veyrakey_core_verify_touch(path, 1000); }},
        CancelledProbeCase{"ResetDoubleTouch",
                           [](const char* path) { return veyrakey_core_reset_double_touch(path); }}),
    [](const auto& testCase) { return std::string(testCase.param.operation); });

// A Kestu key whose first marker probe could not run (libfido2 gave no assertion object, which no
// key can bring about) is listed unchecked, as the manifest lists it, and the next listing probes
// it again and leaves it out.
TEST_F(ExportsTest, AMakersKeyWhoseProbeFailedIsListedUncheckedAndProbedAgain) {
    constexpr const char* kPath = "sim://exports-key-50";
    AddKey(kPath, "VeyraKey Kestu");
    const std::vector<unsigned char> credentialId{0x4B, 0x01}, userId(32, 0x11);
    const vksim_credential marker{.rp_id = "kestu-marker.corvalith.com",
                                  .rp_name = nullptr,
                                  .cred_id = credentialId.data(),
                                  .cred_id_len = credentialId.size(),
                                  .user_id = userId.data(),
                                  .user_id_len = userId.size(),
                                  .user_name = nullptr,
                                  .display_name = nullptr};
    ASSERT_EQ(vksim_add_credential(kPath, &marker), 0);
    ASSERT_EQ(vksim_fail_calls("fido_assert_new", nullptr, 0, 1), 0);

    const DeviceRows manifest = TakeRecord<DeviceRows>(veyrakey_core_enumerate_manifest());
    ASSERT_EQ(manifest.size(), 1u);
    EXPECT_TRUE(manifest[0].KestuPending && manifest[0].ProbePending);
    EXPECT_EQ(TakeRecord<DeviceRows>(veyrakey_core_enumerate_devices()), manifest);
    EXPECT_EQ(TakeRecord<DeviceRows>(veyrakey_core_enumerate_manifest()), manifest);

    EXPECT_TRUE(TakeRecord<DeviceRows>(veyrakey_core_enumerate_devices()).empty());
    EXPECT_TRUE(TakeRecord<DeviceRows>(veyrakey_core_enumerate_manifest()).empty());
    EXPECT_EQ(vksim_call_count_on(kPath, "fido_dev_get_assert"), 1) << "one probe ran, the failed one none";
}

TEST_F(ExportsTest, InitializeRefusesAFolderWithoutLibfido2OnlyUntilLoaded) {
    // Already loaded by SetUp: any folder answers 0 without loading anything.
    EXPECT_EQ(veyrakey_core_initialize("/nonexistent"), 0);
    EXPECT_EQ(veyrakey_core_initialize(""), 1);
    EXPECT_EQ(veyrakey_core_initialize(nullptr), 1);
    EXPECT_EQ(veyrakey_core_ping(), 42);
    veyrakey_core_free_string(nullptr);
}

// A key pulled out during a touch wait: libfido2 then answers every poll at once with "not
// touched". The wait must still poll at most once per 200 ms slice instead of spinning on the
// CPU (and on the session gate), and ends as a lost key once libfido2's manifest no longer lists
// the key (its path names no hidraw node).
TEST_F(ExportsTest, TouchWaitOnAPulledOutKeyPollsOncePerSlice) {
    constexpr const char* kPath = "sim://exports-key-40";
    AddKey(kPath, "Simulated Key");
    const auto cpuNow = [] {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        return std::chrono::seconds(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
               std::chrono::microseconds(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
    };

    const auto cpuBefore = cpuNow();
    auto touch = std::async(std::launch::async,
                            [] { return TakeRecord<BridgeResult>(veyrakey_core_verify_touch(kPath, 3000)); });
    ASSERT_EQ(vksim_wait_for_touch_request(kPath, 10000), 1);
    std::this_thread::sleep_for(200ms);
    ASSERT_EQ(vksim_unplug(kPath), 0);
    ASSERT_EQ(touch.wait_for(30s), std::future_status::ready);
    const BridgeResult answer = touch.get();
    const auto cpu = cpuNow() - cpuBefore;

    EXPECT_LE(vksim_call_count("fido_dev_get_touch_status"), 16);
    EXPECT_LT(cpu, 300ms) << "CPU time of the wait: "
                          << std::chrono::duration_cast<std::chrono::milliseconds>(cpu).count() << " ms";
    EXPECT_EQ(answer, (BridgeResult{.Ok = false,
                                    .ErrorCode = "DeviceDisconnected",
                                    .UserMessage = "無法與裝置通訊，請確認金鑰已確實插入，然後重試。",
                                    .TechnicalDetail = "FIDO_ERR_TX"}));
}

// The hexadecimal checks count characters: one "é" is an odd count, "aé" an even one with a
// character that is no digit.
TEST_F(ExportsTest, HexIdsAreJudgedOnCharactersNotBytes) {
    AddKey("sim://exports-key-41", "Simulated Key");
    const auto userMessage = [](const char* credentialIdHex) {
        return TakeRecord<BridgeResult>(
                   veyrakey_core_delete_credential("sim://exports-key-41", credentialIdHex, nullptr))
            .UserMessage;
    };
    const std::string odd = "The input is not a valid hex string as its length is not a multiple of 2.";
    const std::string nonHex = "The input is not a valid hex string as it contains a non-hex character.";
    EXPECT_EQ(userMessage("\xC3\xA9"), odd);
    EXPECT_EQ(userMessage("a\xC3\xA9"), nonHex);
    EXPECT_EQ(vksim_call_count_on("sim://exports-key-41", "fido_dev_open"), 0);
}

}  // namespace
