// The emulation itself, as the core and libfido2 see it: the sysfs identity of an attachment,
// new attachments on replug, and handles of an unplugged key.
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include "VirtualKeyTestSupport.h"

namespace {

using namespace VeyraKeyManager::VirtualKeys;

std::string ResolvedHidDevice(int node) {
    char resolved[PATH_MAX] = {};
    const std::string link = "/sys/class/hidraw/hidraw" + std::to_string(node) + "/device";
    if (realpath(link.c_str(), resolved) == nullptr) return "unresolved: " + link;
    const std::string path(resolved);
    return path.substr(path.rfind('/') + 1);
}

TEST(VirtualKeyTestbed, EachAttachmentHasItsOwnHidDeviceNameBehindTheNode) {
    HidrawTestbed bed;
    auto first = std::make_shared<VirtualKey>(KeyOptions{.vendorId = 0x1209, .productId = 0xBEEF});
    const Attachment a = bed.Plug(first);
    EXPECT_EQ(a.devNode, "/dev/hidraw0");
    EXPECT_EQ(a.hidName, "0003:1209:BEEF.0001");
    EXPECT_EQ(ResolvedHidDevice(0), a.hidName);

    const Attachment b = bed.Replug(0);
    EXPECT_EQ(b.devNode, "/dev/hidraw0");
    EXPECT_EQ(b.hidName, "0003:1209:BEEF.0002");
    EXPECT_EQ(ResolvedHidDevice(0), b.hidName);

    // Another key on the same node number.
    bed.Unplug(0);
    EXPECT_NE(access("/dev/hidraw0", F_OK), 0);
    auto second = std::make_shared<VirtualKey>(KeyOptions{.vendorId = 0x1209, .productId = 0x0002});
    const Attachment c = bed.Plug(second, 0);
    EXPECT_EQ(c.hidName, "0003:1209:0002.0003");
    EXPECT_EQ(ResolvedHidDevice(0), c.hidName);
    EXPECT_EQ(bed.KeyAt(0), second);
}

TEST(VirtualKeyTestbed, HandlesOfAnUnpluggedKeyStayDead) {
    HidrawTestbed bed;
    bed.Plug(std::make_shared<VirtualKey>());
    const int old = open("/dev/hidraw0", O_RDWR);
    ASSERT_GE(old, 0);
    bed.Replug(0);
    unsigned char report[65] = {};
    EXPECT_EQ(write(old, report, sizeof report), -1) << "a write to the earlier attachment";
    unsigned char in[64];
    EXPECT_LE(read(old, in, sizeof in), 0) << "a read from the earlier attachment";
    close(old);

    const int fresh = open("/dev/hidraw0", O_RDWR);
    ASSERT_GE(fresh, 0);
    EXPECT_EQ(write(fresh, report, sizeof report), 65);
    close(fresh);
}

}  // namespace
