// The emulation itself, as the core and libfido2 see it: the sysfs identity of an attachment,
// new attachments on replug, and handles of an unplugged key.
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "VirtualKeyTestSupport.h"

namespace {

using namespace VeyraKeyManager::VirtualKeys;

// Follows the sysfs device link of hidraw node N and keeps the last path component, e.g. a link
// resolving to ".../0003:1209:BEEF.0001" gives "0003:1209:BEEF.0001"; if resolving fails it
// returns "unresolved: " plus the link, so the comparison fails and shows which link it was.
std::string ResolvedHidDevice(int node) {
    char resolved[PATH_MAX] = {};
    const std::string link = "/sys/class/hidraw/hidraw" + std::to_string(node) + "/device";
    if (realpath(link.c_str(), resolved) == nullptr) return "unresolved: " + link;
    const std::string path(resolved);
    return path.substr(path.rfind('/') + 1);
}

// The number after the dot counts every attachment made by the testbed (0001, 0002, 0003), across
// replugs and different keys, while the node name stays /dev/hidraw0.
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
    // After Unplug the node file must be gone, so access reports failure.
    EXPECT_NE(access("/dev/hidraw0", F_OK), 0);
    auto second = std::make_shared<VirtualKey>(KeyOptions{.vendorId = 0x1209, .productId = 0x0002});
    // Passing node 0 plugs the second key under the node number the first one freed.
    const Attachment c = bed.Plug(second, 0);
    EXPECT_EQ(c.hidName, "0003:1209:0002.0003");
    EXPECT_EQ(ResolvedHidDevice(0), c.hidName);
    EXPECT_EQ(bed.KeyAt(0), second);
}

TEST(VirtualKeyTestbed, HandlesOfAnUnpluggedKeyStayDead) {
    HidrawTestbed bed;
    bed.Plug(std::make_shared<VirtualKey>());
    // This descriptor belongs to the attachment that Replug replaces below.
    const int old = open("/dev/hidraw0", O_RDWR);
    ASSERT_GE(old, 0);
    bed.Replug(0);
    unsigned char report[65] = {};
    // 65 bytes is the report id byte plus one 64-byte frame; the stale handle must fail the write
    // and read nothing or fail.
    EXPECT_EQ(write(old, report, sizeof report), -1) << "a write to the earlier attachment";
    unsigned char in[64];
    EXPECT_LE(read(old, in, sizeof in), 0) << "a read from the earlier attachment";
    close(old);

    const int fresh = open("/dev/hidraw0", O_RDWR);
    ASSERT_GE(fresh, 0);
    EXPECT_EQ(write(fresh, report, sizeof report), 65);
    close(fresh);
}

// Raw CTAPHID over the node, as libfido2 frames it: report id 0 and 64 bytes out, 64 bytes in.
class RawHid {
public:
    // fd_ stays negative when open fails; ok() reports that, and the destructor closes only a
    // valid descriptor.
    explicit RawHid(const char* node) : fd_(open(node, O_RDWR)) {}
    ~RawHid() {
        if (fd_ >= 0) close(fd_);
    }
    bool ok() const { return fd_ >= 0; }
    void Send(const std::array<std::uint8_t, 64>& frame) {
        // Byte 0 stays zero as the report id; the frame follows from byte 1. A failed ASSERT here
        // returns only from Send, not from the test.
        std::array<std::uint8_t, 65> report{};
        std::copy(frame.begin(), frame.end(), report.begin() + 1);
        ASSERT_EQ(write(fd_, report.data(), report.size()), 65);
    }
    // One input report, or nullopt after timeoutMs.
    std::optional<std::array<std::uint8_t, 64>> Receive(int timeoutMs = 5000) {
        pollfd p{fd_, POLLIN, 0};
        // A timeout (0) or poll error (-1) gives nullopt, as does a read of fewer than 64 bytes.
        if (poll(&p, 1, timeoutMs) != 1) return std::nullopt;
        std::array<std::uint8_t, 64> frame{};
        if (read(fd_, frame.data(), frame.size()) != 64) return std::nullopt;
        return frame;
    }

private:
    int fd_;
};

// Builds an initialization frame: big-endian channel id, command, big-endian total length, then at
// most 57 payload bytes. total may exceed the payload when continuations follow, e.g. 256 gives
// f[5]=0x01, f[6]=0x00.
std::array<std::uint8_t, 64> Frame(std::uint32_t cid, std::uint8_t cmd, std::vector<std::uint8_t> payload,
                                   std::size_t total = 0) {
    std::array<std::uint8_t, 64> f{};
    f[0] = static_cast<std::uint8_t>(cid >> 24);
    f[1] = static_cast<std::uint8_t>(cid >> 16);
    f[2] = static_cast<std::uint8_t>(cid >> 8);
    f[3] = static_cast<std::uint8_t>(cid);
    f[4] = cmd;
    if (total == 0) total = payload.size();
    f[5] = static_cast<std::uint8_t>(total >> 8);
    f[6] = static_cast<std::uint8_t>(total);
    std::copy(payload.begin(), payload.begin() + static_cast<long>(std::min<std::size_t>(payload.size(), 57)),
              f.begin() + 7);
    return f;
}

// Reads four big-endian bytes starting at the given offset.
std::uint32_t Cid(const std::array<std::uint8_t, 64>& f, std::size_t at = 0) {
    return (std::uint32_t{f[at]} << 24) | (std::uint32_t{f[at + 1]} << 16) | (std::uint32_t{f[at + 2]} << 8) |
           f[at + 3];
}

TEST(VirtualKeyCtapHid, InitPingAndErrorsOverTheRawNode) {
    HidrawTestbed bed;
    auto key = std::make_shared<VirtualKey>();
    bed.Plug(key);
    RawHid hid("/dev/hidraw0");
    ASSERT_TRUE(hid.ok());

    // INIT on the broadcast channel gives a new channel, the nonce back and CBOR + WINK.
    const std::vector<std::uint8_t> nonce{1, 2, 3, 4, 5, 6, 7, 8};
    hid.Send(Frame(0xFFFFFFFF, CtapHidCommand::Init, nonce));
    auto init = hid.Receive();
    ASSERT_TRUE(init.has_value());
    EXPECT_EQ(Cid(*init), 0xFFFFFFFFu);
    EXPECT_EQ((*init)[4], CtapHidCommand::Init);
    EXPECT_TRUE(std::equal(nonce.begin(), nonce.end(), init->begin() + 7));
    // The reply payload is the 8-byte nonce at bytes 7 to 14, the new channel id at 15 to 18, then
    // four version bytes and the capability flags at byte 23.
    const std::uint32_t cid = Cid(*init, 15);
    EXPECT_EQ((*init)[23] & 0x05, 0x05);

    // PING of every byte value in several frames comes back byte for byte (the node is raw).
    std::vector<std::uint8_t> all(256);
    for (int i = 0; i < 256; ++i) all[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(255 - i);
    hid.Send(Frame(cid, CtapHidCommand::Ping, all, all.size()));
    // 57 bytes go in the first frame and 59 in each continuation: offsets 57, 116, 175, 234 with
    // sequence 0 to 3, the last carrying 22 bytes.
    for (std::size_t offset = 57, seq = 0; offset < all.size(); offset += 59, ++seq) {
        std::array<std::uint8_t, 64> cont = Frame(cid, static_cast<std::uint8_t>(seq), {});
        const std::size_t n = std::min<std::size_t>(59, all.size() - offset);
        std::copy(all.begin() + static_cast<long>(offset), all.begin() + static_cast<long>(offset + n),
                  cont.begin() + 5);
        hid.Send(cont);
    }
    std::vector<std::uint8_t> echoed;
    // Frames arrive padded to 64 bytes, so the gathered bytes overshoot (57 + 4 × 59 = 293) and
    // are trimmed to 256.
    for (auto f = hid.Receive(); f; f = echoed.size() < all.size() ? hid.Receive() : std::nullopt) {
        const bool first = echoed.empty();
        echoed.insert(echoed.end(), f->begin() + (first ? 7 : 5), f->end());
    }
    echoed.resize(all.size());
    EXPECT_EQ(echoed, all);

    // A continuation out of sequence, and an unknown command, are errors on the channel.
    hid.Send(Frame(cid, CtapHidCommand::Ping, std::vector<std::uint8_t>(60, 1), 100));
    hid.Send(Frame(cid, 0x05, {}));
    auto seqError = hid.Receive();
    ASSERT_TRUE(seqError.has_value());
    EXPECT_EQ((*seqError)[4], CtapHidCommand::Error);
    EXPECT_EQ((*seqError)[7], CtapHidError::InvalidSequence);
    hid.Send(Frame(cid, 0xB3, {}));
    auto unknown = hid.Receive();
    ASSERT_TRUE(unknown.has_value());
    EXPECT_EQ((*unknown)[7], CtapHidError::InvalidCommand);
}

}  // namespace
