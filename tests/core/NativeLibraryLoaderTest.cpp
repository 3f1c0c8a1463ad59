// Loading libfido2 (here the simulated one) from a folder: the standard-error lines, retries
// after failures and the bindings. Each test expects a process in which nothing is loaded yet.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "AnswerRecords.h"
#include "SimulatorControl.h"
#include "VeyraKeyManagerCore.h"
#include "native/CoreErrors.h"
#include "native/FidoDeviceEnumerator.h"
#include "native/FidoDeviceSession.h"
#include "native/FidoNative.h"
#include "native/MacFidoErrorTextProvider.h"
#include "native/NativeLibraryLoader.h"

using namespace VeyraKeyManager::Native;

namespace {

// A fresh folder from mkdtemp, which fills in the XXXXXX of the pattern in place. The destructor
// removes the whole tree and ignores any error.
class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "vk-loader-XXXXXX").string();
        path_ = mkdtemp(pattern.data());
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Loading happens once per process and cannot be undone, so a test that finds the library already
// loaded is skipped, not run against the wrong state.
class NativeLibraryLoaderTest : public testing::Test {
protected:
    void SetUp() override {
        if (NativeLibraryLoader::IsLoaded())
            GTEST_SKIP() << "needs a process of its own (ctest runs one per test)";
    }

    // Captures standard error around one Initialize call, so a test can compare the exact line
    // written, or check that nothing was written.
    static int InitializeCapturing(const std::string& dir, std::string& errorOutput) {
        testing::internal::CaptureStderr();
        const int result = NativeLibraryLoader::Initialize(dir, false);
        errorOutput = testing::internal::GetCapturedStderr();
        return result;
    }
};

}  // namespace

// The file name is joined with exactly one "/", whether the folder ends in one or not, and also
// for the root folder alone.
TEST(NativeLibraryLoaderPath, JoinsTheFolderWithOneSeparator) {
    EXPECT_EQ(NativeLibraryLoader::LibraryPath("/opt/vk/lib"), "/opt/vk/lib/libfido2.so.1");
    EXPECT_EQ(NativeLibraryLoader::LibraryPath("/opt/vk/lib/"), "/opt/vk/lib/libfido2.so.1");
    EXPECT_EQ(NativeLibraryLoader::LibraryPath("/"), "/libfido2.so.1");
}

// A failed load returns 1, writes one line with the full file path, and leaves nothing loaded. A
// later call with the simulator's folder then loads it and returns 0 without writing anything.
TEST_F(NativeLibraryLoaderTest, MissingFileIsReportedThenTheRightFolderLoadsAndLaterFoldersAreIgnored) {
    // Changes the default library search to a name that is not installed. Without it,
    // fido_dev_info_new below could bind through the library that the default search finds (see
    // the default-search test) instead of throwing.
    FidoNative::SetDefaultSearchNameForTesting("libfido2-not-installed.so.1");
    TempDir empty;
    std::string errors;
    EXPECT_EQ(InitializeCapturing(empty.path(), errors), 1);
    EXPECT_EQ(errors, "[NativeLibraryLoader] 找不到 libfido2.so.1：" + empty.path() + "/libfido2.so.1\n");
    EXPECT_FALSE(NativeLibraryLoader::IsLoaded());
    // Calling a binding while nothing is loaded throws FidoBindingError.
    EXPECT_THROW(FidoNative::fido_dev_info_new(64), FidoBindingError);

    EXPECT_EQ(InitializeCapturing(VEYRAKEY_SIM_DIR, errors), 0);
    EXPECT_EQ(errors, "");
    EXPECT_TRUE(NativeLibraryLoader::IsLoaded());

    // Loaded once for the life of the process: another folder, even a bogus one, changes nothing.
    EXPECT_EQ(InitializeCapturing("/nonexistent/veyrakey", errors), 0);
    // Once loaded, later calls return 0 and write nothing, even for a folder that does not exist
    // or has no library.
    EXPECT_EQ(errors, "");
    EXPECT_EQ(InitializeCapturing(empty.path(), errors), 0);
    EXPECT_EQ(errors, "");
}

// Only a regular file (or a link to one) is handed to the dynamic loader: anything else under
// the library's name is reported as missing at once (a FIFO would block the loader for good).
TEST_F(NativeLibraryLoaderTest, OnlyARegularFileOrALinkToOneIsLoaded) {
    // With the default search name changed, no row can succeed through a library that is already
    // linked.
    FidoNative::SetDefaultSearchNameForTesting("libfido2-not-installed.so.1");
    struct Row {
        const char* what;
        // Creates something other than a regular file at the library's path.
        void (*make)(const std::string& file);
    };
    const Row notLoaded[] = {
        {"a folder", [](const std::string& file) { std::filesystem::create_directory(file); }},
        {"a FIFO", [](const std::string& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }},
        {"a link to a FIFO",
         [](const std::string& file) {
             ASSERT_EQ(::mkfifo((file + ".fifo").c_str(), 0600), 0);
             std::filesystem::create_symlink(file + ".fifo", file);
         }},
        {"a dangling link",
         [](const std::string& file) { std::filesystem::create_symlink(file + ".none", file); }},
    };
    // Each row uses a fresh folder and must give the same "not found" line with the full file
    // path. It must also leave nothing loaded, so the next row still tests a first load.
    for (const Row& row : notLoaded) {
        SCOPED_TRACE(row.what);
        TempDir dir;
        const std::string file = dir.path() + "/libfido2.so.1";
        row.make(file);
        std::string errors;
        EXPECT_EQ(InitializeCapturing(dir.path(), errors), 1);
        EXPECT_EQ(errors, "[NativeLibraryLoader] 找不到 libfido2.so.1：" + file + "\n");
        EXPECT_FALSE(NativeLibraryLoader::IsLoaded());
    }

    // A link to the simulator's library counts as a regular file and loads.
    TempDir linked;
    std::filesystem::create_symlink(std::string(VEYRAKEY_SIM_DIR) + "/libfido2.so.1",
                                    linked.path() + "/libfido2.so.1");
    std::string errors;
    EXPECT_EQ(InitializeCapturing(linked.path(), errors), 0) << errors;
    EXPECT_TRUE(NativeLibraryLoader::IsLoaded());
}

// Eight threads load at once through a folder ending in "/". Each must get 0 and nothing may be
// written. Every function must bind, the optional ones included, which the simulator exports.
TEST_F(NativeLibraryLoaderTest, FolderWithTrailingSeparatorLoadsAndConcurrentCallersAllSucceed) {
    std::vector<std::thread> threads;
    // Filled with -1, so a thread that never stored its result shows up as a failure.
    std::vector<int> results(8, -1);
    testing::internal::CaptureStderr();
    for (size_t i = 0; i < results.size(); ++i)
        threads.emplace_back(
            [&results, i] { results[i] = NativeLibraryLoader::Initialize(VEYRAKEY_SIM_DIR "/", false); });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    for (const int result : results) EXPECT_EQ(result, 0);
    EXPECT_TRUE(FidoNative::UnboundFunctions().empty());
}

// The dynamic loader refuses the file. The error is reported on exactly one line that starts with
// the fixed prefix and names the file, and the failure leaves no state behind, so the simulator's
// folder then loads.
TEST_F(NativeLibraryLoaderTest, FileTheDynamicLoaderRefusesIsReportedAndALaterCallTriesAgain) {
    TempDir dir;
    std::ofstream(dir.path() + "/libfido2.so.1") << "this is not a shared library\n";
    std::string errors;
    EXPECT_EQ(InitializeCapturing(dir.path(), errors), 1);
    const std::string prefix =
        "[NativeLibraryLoader] 初始化失敗：VeyraKeyManager::Native::FidoBindingError: ";
    // rfind(prefix, 0) == 0 tests that errors starts with prefix.
    EXPECT_EQ(errors.rfind(prefix, 0), 0u) << errors;
    EXPECT_NE(errors.find(dir.path() + "/libfido2.so.1"), std::string::npos) << "dlerror names the file";
    EXPECT_EQ(errors.back(), '\n');
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1);
    EXPECT_FALSE(NativeLibraryLoader::IsLoaded());

    EXPECT_EQ(InitializeCapturing(VEYRAKEY_SIM_DIR, errors), 0);
    EXPECT_EQ(errors, "");
}

// With no library loaded and none found by the default search, bindings throw, the optional
// fido_cbor_info_maxpinlen included. The error text falls back to "error 0x31", and nothing goes
// to standard error.
TEST_F(NativeLibraryLoaderTest, BindingsBeforeLoadingFailWithoutWritingAnythingWhenNoLibraryIsFound) {
    FidoNative::SetDefaultSearchNameForTesting("libfido2-not-installed.so.1");
    testing::internal::CaptureStderr();
    EXPECT_THROW(FidoDeviceEnumerator::EnumerateDevicePaths(), FidoBindingError);
    EXPECT_THROW(FidoNative::fido_cbor_info_maxpinlen(nullptr), FidoBindingError);
    EXPECT_EQ(MacFidoErrorTextProvider().GetErrorText(0x31), "error 0x31");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // A try/catch is used instead of EXPECT_THROW, so the full text of the failure can be
    // compared.
    try {
        FidoNative::fido_dev_new();
        FAIL() << "expected a binding error";
    } catch (const FidoBindingError& failure) {
        EXPECT_EQ(FullFailureText(failure),
                  "VeyraKeyManager::Native::FidoBindingError: Unable to bind 'fido_dev_new': libfido2 is not "
                  "loaded and no libfido2.so.1 was found");
    }
}

// This program is linked with the simulated libfido2.so.1, so the default library search finds
// it: before any folder was given, the exported functions already reach its keys.
TEST_F(NativeLibraryLoaderTest, BindingsBeforeLoadingUseTheLibraryTheDefaultSearchFinds) {
    // The simulator state is shared by the default-searched library and the loaded one, so the key
    // added here is seen by both.
    vksim_reset_all();
    vksim_key_config config;
    vksim_key_config_init(&config, "/dev/hidraw-default-search");
    ASSERT_EQ(vksim_add_key(&config), 0);

    testing::internal::CaptureStderr();
    // Goes through the exported enumerate function, whose result TakeRecord turns into device
    // rows.
    const auto manifest = VeyraKeyManager::Exports::TakeRecord<VeyraKeyManager::Exports::DeviceRows>(
        veyrakey_core_enumerate_manifest());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_EQ(manifest.size(), 1u);
    EXPECT_EQ(manifest[0].Path, "/dev/hidraw-default-search");
    // Bindings through the default search do not count as a load: Initialize afterwards still
    // loads, and it sees the same one key.
    EXPECT_FALSE(NativeLibraryLoader::IsLoaded());

    std::string errors;
    EXPECT_EQ(InitializeCapturing(VEYRAKEY_SIM_DIR, errors), 0) << errors;
    EXPECT_EQ(FidoDeviceEnumerator::EnumerateDevicePaths().size(), 1u);
    // Removes the key, so it cannot show up in later checks in this process.
    vksim_reset_all();
}

TEST_F(NativeLibraryLoaderTest, LibraryWithoutTheNewerFunctionsLoadsWithNeutralFallbacks) {
    std::string errors;
    // This library lacks the three newer functions. UnboundFunctions lists exactly them, in this
    // order, and each falls back to zero or null instead of throwing.
    ASSERT_EQ(InitializeCapturing(VEYRAKEY_SIM112_DIR, errors), 0) << errors;
    EXPECT_EQ(FidoNative::UnboundFunctions(),
              (std::vector<std::string>{"fido_cbor_info_maxpinlen", "fido_assert_authdata_raw_ptr",
                                        "fido_assert_authdata_raw_len"}));
    EXPECT_EQ(FidoNative::fido_cbor_info_maxpinlen(nullptr), 0u);
    EXPECT_EQ(FidoNative::fido_assert_authdata_raw_ptr(nullptr, 0), nullptr);
    EXPECT_EQ(FidoNative::fido_assert_authdata_raw_len(nullptr, 0), 0u);

    // Through a session: no maximum PIN length, assertions without raw authenticator data.
    vksim_reset_all();
    vksim_key_config config;
    vksim_key_config_init(&config, "/sim/old");
    ASSERT_EQ(vksim_add_key(&config), 0);
    // One credential is enough to get one assertion through a real session.
    const std::vector<uint8_t> credId = {0x0C}, userId = {0x01};
    vksim_credential credential{};
    credential.rp_id = "example.com";
    credential.cred_id = credId.data();
    credential.cred_id_len = credId.size();
    credential.user_id = userId.data();
    credential.user_id_len = userId.size();
    ASSERT_EQ(vksim_add_credential("/sim/old", &credential), 0);
    {
        FidoDeviceSession session("/sim/old", -1);
        // The missing maxpinlen function makes the reported maximum 0. value() throws if no info
        // came back at all.
        EXPECT_EQ(session.GetCborInfo().value().MaxPinLength, 0);
        std::vector<AssertionResult> results;
        ASSERT_EQ(
            session.GetAssertion({"example.com", std::vector<uint8_t>(32, 1), false, 1000}, results, {}), 0);
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0].CredentialId, credId);
        // Without the raw authdata functions, the assertion still succeeds but carries no raw
        // authenticator data.
        EXPECT_TRUE(results[0].AuthDataRaw.empty());
    }
    EXPECT_EQ(vksim_live_objects(), 0);
    vksim_reset_all();
}
