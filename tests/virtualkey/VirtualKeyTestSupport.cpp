#include "VirtualKeyTestSupport.h"

#include <signal.h>
#include <unistd.h>

#include <cstring>

#include "VeyraKeyManagerCore.h"

namespace VeyraKeyManager::VirtualKeys {

void PrintTo(KeyProfile profile, std::ostream* out) {
    switch (profile) {
        case KeyProfile::Ctap21:
            *out << "Ctap21";
            return;
        case KeyProfile::Ctap20:
            *out << "Ctap20";
            return;
        case KeyProfile::Ctap20WithoutPin:
            *out << "Ctap20WithoutPin";
            return;
        case KeyProfile::BuiltInUv:
            *out << "BuiltInUv";
            return;
        case KeyProfile::U2fOnly:
            *out << "U2fOnly";
            return;
        case KeyProfile::Kestu:
            *out << "Kestu";
            return;
    }
}

PinBuffer::PinBuffer(const std::string& pin) : buffer_(new char[pin.size() + 1]), size_(pin.size() + 1) {
    std::memcpy(buffer_.get(), pin.c_str(), size_);
}

PinBuffer::~PinBuffer() {
    explicit_bzero(buffer_.get(), size_);
}

std::vector<DeviceRowDto> RowsNamed(const DeviceRows& rows, const std::string& productName) {
    std::vector<DeviceRowDto> named;
    for (const DeviceRowDto& row : rows)
        if (row.ProductName == productName) named.push_back(row);
    return named;
}

DeviceRows Listing() {
    return TakeRecord<DeviceRows>(veyrakey_core_enumerate_devices());
}

void VirtualKeyCoreTest::SetUp() {
    bed_ = std::make_unique<HidrawTestbed>();
    ASSERT_EQ(veyrakey_core_initialize(VEYRAKEY_REAL_FIDO2_DIR), 0);
}

void VirtualKeyCoreTest::TearDown() {
    bed_.reset();
}

std::shared_ptr<VirtualKey> VirtualKeyCoreTest::PlugKey(KeyOptions options, std::string* path) {
    auto key = std::make_shared<VirtualKey>(std::move(options));
    const Attachment at = bed_->Plug(key);
    if (path != nullptr) *path = at.reportedPath();
    return key;
}

}  // namespace VeyraKeyManager::VirtualKeys

namespace {

// A key that stops answering must not hold a test for CTest's whole time-out: each test of a
// program gets 120 s (the watchdog is wound up again when the next one starts).
constexpr unsigned kWatchdogSeconds = 120;

void OnWatchdog(int) {
    static const char message[] = "virtual key test: no end after 120 s, stopped by its watchdog\n";
    (void)!write(STDERR_FILENO, message, sizeof message - 1);
    _exit(1);
}

class WatchdogPerTest : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override { alarm(kWatchdogSeconds); }
};

}  // namespace

// A test program may define this to run as a child process of its own tests: started with
// "--child" as its first argument, main hands over to it instead of running the tests.
extern "C" int veyrakey_virtualkey_child_main(int argc, char** argv) __attribute__((weak));

// A test program may define this to run its tests in a setting of its own (the application's
// tests run them inside a QApplication); without it they run as they are.
extern "C" int veyrakey_virtualkey_tests_main(int argc, char** argv) __attribute__((weak));

// Every test program over virtual keys starts here: outside the preload it exits 77 (CTest:
// skipped), except when only listing its tests.
int main(int argc, char** argv) {
    bool listing = false;
    for (int i = 1; i < argc; ++i) listing = listing || std::strcmp(argv[i], "--gtest_list_tests") == 0;
    if (!listing) {
        VeyraKeyManager::VirtualKeys::HidrawTestbed::ExitUnlessPreloaded();
        signal(SIGALRM, OnWatchdog);
        alarm(kWatchdogSeconds);
        ::testing::UnitTest::GetInstance()->listeners().Append(new WatchdogPerTest);
    }
    if (argc >= 2 && std::strcmp(argv[1], "--child") == 0 && veyrakey_virtualkey_child_main != nullptr)
        return veyrakey_virtualkey_child_main(argc, argv);
    if (veyrakey_virtualkey_tests_main != nullptr) return veyrakey_virtualkey_tests_main(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
