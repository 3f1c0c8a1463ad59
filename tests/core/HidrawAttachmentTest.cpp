// Paths that name one attachment of a key, over a fake sysfs tree.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <fstream>

#include "FakeSysfs.h"
#include "native/HidrawAttachment.h"

namespace {

using namespace VeyraKeyManager::Native;
using VeyraKeyManager::Tests::FakeSysfs;

// Both identities share the same vendor and product fields and differ only after the dot, so the
// cases model two keys of one model taking turns on the same node.
constexpr const char* kFirst = "0003:5E2D:0C41.000A";
constexpr const char* kSecond = "0003:5E2D:0C41.000B";

class HidrawAttachmentTest : public ::testing::Test {
protected:
    // Points the process-wide sysfs root at this fixture's fake tree before each test, so every
    // static HidrawAttachment call reads it instead of the real tree.
    void SetUp() override { HidrawAttachment::SetSysfsRootForTesting(sysfs.Root()); }
    // Clears the override again so the root set by this test, or by a case that replaced it, does
    // not carry over into later tests.
    void TearDown() override { HidrawAttachment::SetSysfsRootForTesting(""); }

    // Tree for tests that arrange everything once; table-driven tests build a fresh one per case
    // instead.
    FakeSysfs sysfs;
};

TEST_F(HidrawAttachmentTest, ReportedPathFollowsTheAttachmentBehindTheNode) {
    struct Case {
        const char* name;
        void (*arrange)(FakeSysfs&);
        const char* libfido2Path;
        const char* reported;        // what the enumerator reports for libfido2Path (nullptr: left out)
        bool firstKeyStillAttached;  // the node still belongs to the first key's attachment
    };
    // Decorate gives nullopt when a hidraw node has no attachment under the root, and hands back
    // any path it cannot parse as a hidraw node unchanged; in neither case does the first key
    // count as attached.
    const Case cases[] = {
        {"same node, same attachment", [](FakeSysfs& s) { s.Attach("hidraw0", kFirst); }, "/dev/hidraw0",
         "/dev/hidraw0@0003:5E2D:0C41.000A", true},
        {"another key took the node", [](FakeSysfs& s) { s.Attach("hidraw0", kSecond); }, "/dev/hidraw0",
         "/dev/hidraw0@0003:5E2D:0C41.000B", false},
        {"node gone", [](FakeSysfs& s) { s.Attach("hidraw1", kFirst); }, "/dev/hidraw0", nullptr, false},
        {"no sysfs at all",
         [](FakeSysfs&) { HidrawAttachment::SetSysfsRootForTesting("/nonexistent-sysfs"); }, "/dev/hidraw0",
         nullptr, false},
        {"not a hidraw node", [](FakeSysfs& s) { s.Attach("hidraw0", kFirst); }, "/sim/hidraw0",
         "/sim/hidraw0", false},
        {"hidraw name without number", [](FakeSysfs& s) { s.Attach("hidraw0", kFirst); }, "/dev/hidraw",
         "/dev/hidraw", false},
        {"empty path", [](FakeSysfs& s) { s.Attach("hidraw0", kFirst); }, "", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh tree per case, and the root is set before arrange runs, because the "no sysfs at
        // all" case overrides the root from inside arrange and must win.
        FakeSysfs fresh;
        HidrawAttachment::SetSysfsRootForTesting(fresh.Root());
        c.arrange(fresh);
        // For a live node the result is the node path, an "@" and the identity read from sysfs,
        // e.g. "/dev/hidraw0" becomes "/dev/hidraw0@0003:5E2D:0C41.000A".
        const std::optional<std::string> reported = HidrawAttachment::Decorate(c.libfido2Path);
        EXPECT_EQ(reported.has_value(), c.reported != nullptr);
        if (reported) {
            EXPECT_EQ(*reported, c.reported);
            // A reported path always takes apart into libfido2's path again.
            EXPECT_EQ(HidrawAttachment::Split(*reported).Node, c.libfido2Path);
        }
        // Read back after arrange so each case checks membership against the root it actually
        // ended with, including the nonexistent one.
        const std::string root = HidrawAttachment::SysfsRoot();
        // BelongsTo and StillBelongsTo agree in every case here; the last test shows where the
        // extra check of StillBelongsTo makes them differ.
        EXPECT_EQ(HidrawAttachment::BelongsTo(c.libfido2Path, kFirst, root), c.firstKeyStillAttached);
        EXPECT_EQ(HidrawAttachment::StillBelongsTo(c.libfido2Path, kFirst, root), c.firstKeyStillAttached);
    }
}

// What tells two keys of one model apart: the place of the USB device the node's hid device
// hangs under, and its serial number.
TEST_F(HidrawAttachmentTest, TheUsbDeviceAboveANodeGivesItsPortPathAndSerialNumber) {
    using UsbDevice = HidrawAttachment::UsbDevice;
    struct Case {
        const char* name;
        void (*arrange)(FakeSysfs&);
        const char* libfido2Path;
        // Port path first, serial number second; an empty UsbDevice means nothing was found above
        // the node.
        UsbDevice expected;
    };
    // The serial number is read as text: a missing one is empty, and a byte that is not UTF-8
    // comes back as the UTF-8 replacement character; a node with no USB parent, a missing node and
    // a non-hidraw path all yield the empty value.
    const Case cases[] = {
        {"on a hub port, with a serial number",
         [](FakeSysfs& s) { s.AttachOnUsb("hidraw0", kFirst, "1-2.3", "VK-0001"); },
         "/dev/hidraw0",
         {"1-2.3", "VK-0001"}},
        {"without a serial number",
         [](FakeSysfs& s) { s.AttachOnUsb("hidraw2", kFirst, "3-1"); },
         "/dev/hidraw2",
         {"3-1", ""}},
        {"a serial number that is not UTF-8",
         [](FakeSysfs& s) { s.AttachOnUsb("hidraw0", kFirst, "1-4", "SN\xFF"); },
         "/dev/hidraw0",
         {"1-4", "SN\xEF\xBF\xBD"}},
        {"no USB device above it", [](FakeSysfs& s) { s.Attach("hidraw0", kFirst); }, "/dev/hidraw0", {}},
        {"node gone", [](FakeSysfs& s) { s.AttachOnUsb("hidraw1", kFirst, "1-2"); }, "/dev/hidraw0", {}},
        {"not a hidraw node",
         [](FakeSysfs& s) { s.AttachOnUsb("hidraw0", kFirst, "1-2"); },
         "/sim/hidraw0",
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSysfs fresh;
        // Same order as above: root first, then arrange, so each case sees only its own tree.
        HidrawAttachment::SetSysfsRootForTesting(fresh.Root());
        c.arrange(fresh);
        EXPECT_EQ(HidrawAttachment::UsbDeviceOf(c.libfido2Path), c.expected);
    }
}

TEST_F(HidrawAttachmentTest, SwappingTheKeyOnANodeChangesItsPathAndUnplugDropsTheIdentity) {
    sysfs.Attach("hidraw0", kFirst);
    // Taken before and after the swap on one unchanged node name, so only the identity part of the
    // path can differ.
    const std::optional<std::string> before = HidrawAttachment::Decorate("/dev/hidraw0");
    sysfs.Swap("hidraw0", kSecond);
    const std::optional<std::string> after = HidrawAttachment::Decorate("/dev/hidraw0");
    ASSERT_TRUE(before && after);
    EXPECT_NE(before, after);
    // The node name alone no longer proves the first key is there; membership follows the identity
    // now in sysfs.
    EXPECT_FALSE(HidrawAttachment::BelongsTo("/dev/hidraw0", kFirst, sysfs.Root()));
    EXPECT_TRUE(HidrawAttachment::BelongsTo("/dev/hidraw0", kSecond, sysfs.Root()));
    // The identity is compared without regard to case, like every other path comparison.
    EXPECT_TRUE(HidrawAttachment::BelongsTo("/dev/hidraw0", "0003:5E2D:0C41.000b", sysfs.Root()));
    // With the node detached the key is between attachments, and Decorate reports no path at all
    // rather than a stale one.
    sysfs.Detach("hidraw0");
    EXPECT_EQ(HidrawAttachment::Decorate("/dev/hidraw0"), std::nullopt) << "between two keys";
}

// Split separates a path only when it is "/dev/hidraw", digits, "@" and a full four-field identity
// ending the string; anything else comes back whole as Node with no identity.
TEST_F(HidrawAttachmentTest, OnlyANodeFollowedByAKernelIdentityIsTakenApart) {
    using Target = HidrawAttachment::Target;
    struct Case {
        const char* path;
        Target expected;
    };
    // The second case shows the field after the dot may run to five hex digits; an empty identity,
    // one missing its dot field, trailing text, or a non-hidraw prefix all leave the path whole.
    const Case cases[] = {
        {"/dev/hidraw12@0003:5E2D:0C41.000A", {"/dev/hidraw12", "0003:5E2D:0C41.000A"}},
        {"/dev/hidraw0@0005:046D:B33E.10000", {"/dev/hidraw0", "0005:046D:B33E.10000"}},
        {"/dev/hidraw0", {"/dev/hidraw0", std::nullopt}},
        {"/dev/hidraw0@", {"/dev/hidraw0@", std::nullopt}},
        {"/dev/hidraw0@0003:5E2D:0C41", {"/dev/hidraw0@0003:5E2D:0C41", std::nullopt}},
        {"/dev/hidraw0@0003:5E2D:0C41.000A/x", {"/dev/hidraw0@0003:5E2D:0C41.000A/x", std::nullopt}},
        {"/sim/key@0003:5E2D:0C41.000A", {"/sim/key@0003:5E2D:0C41.000A", std::nullopt}},
        {"pcsc://slot0", {"pcsc://slot0", std::nullopt}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(HidrawAttachment::Split(c.path), c.expected);
    }
}

// The identity names the USB vendor and product of the key behind the node, which a listing row
// must carry too.
TEST_F(HidrawAttachmentTest, AnIdentityNamesTheVendorAndProductIds) {
    // IdentityNamesIds checks the two middle hex fields of the identity against the ids, ignoring
    // case, and needs the full four-field form.
    struct Case {
        const char* identity;
        uint16_t vendorId, productId;
        bool names;
    };
    // Only ids equal in both fields match; a changed product or vendor, a short identity or an
    // empty string each give false.
    const Case cases[] = {
        {"0003:5E2D:0C41.000A", 0x5E2D, 0x0C41, true},
        {"0003:5e2d:0c41.000a", 0x5E2D, 0x0C41, true},
        {"0005:046D:B33E.10000", 0x046D, 0xB33E, true},
        {"0003:5E2D:0C41.000A", 0x5E2D, 0x0C42, false},
        {"0003:5E2D:0C41.000A", 0x1209, 0x0C41, false},
        {"0003:5E2D:0C41", 0x5E2D, 0x0C41, false},
        {"", 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.identity);
        EXPECT_EQ(HidrawAttachment::IdentityNamesIds(c.identity, c.vendorId, c.productId), c.names);
    }
}

TEST_F(HidrawAttachmentTest, NodeMustBeTheDeviceThatSysfsNumbers) {
    struct stat devNull {};
    // /dev/null is a real device node, so its device number stands in for the number sysfs would
    // list for a hidraw node.
    ASSERT_EQ(::stat("/dev/null", &devNull), 0);
    const std::string own =
        std::to_string(major(devNull.st_rdev)) + ":" + std::to_string(minor(devNull.st_rdev));
    // The same major with the minor moved by 7, so the number cannot equal /dev/null's: if stat
    // gives 1:3 this is "1:10".
    const std::string other =
        std::to_string(major(devNull.st_rdev)) + ":" + std::to_string(minor(devNull.st_rdev) + 7);
    const std::string devFile = sysfs.Root() + "/dev";
    struct Case {
        const char* name;
        std::string devText;
        std::string node;
        bool matches;
    };
    const Case cases[] = {
        {"same device number", own + "\n", "/dev/null", true},
        {"another device", other + "\n", "/dev/null", false},
        {"node vanished", own + "\n", sysfs.Root() + "/no-such-node", false},
        {"unreadable number", "garbage\n", "/dev/null", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The dev file is truncated and rewritten per case, and the temporary stream closes at the
        // end of the statement, so the text is flushed before it is read.
        std::ofstream(devFile, std::ios::trunc) << c.devText;
        // True only when the node exists and its device number equals the "major:minor" text in
        // the file; unparsable text counts as a mismatch.
        EXPECT_EQ(HidrawAttachment::NodeMatchesDeviceNumber(c.node, devFile), c.matches);
    }
    // A dev file that does not exist also counts as a mismatch.
    EXPECT_FALSE(HidrawAttachment::NodeMatchesDeviceNumber("/dev/null", sysfs.Root() + "/missing"));
}

TEST_F(HidrawAttachmentTest, AfterOpeningANodeThatSysfsNumbersMustStillExist) {
    // sysfs gives the node a device number, but /dev/hidraw7 is not there (or no longer).
    sysfs.Attach("hidraw7", kFirst, "242:7");
    // BelongsTo goes by sysfs alone and accepts; StillBelongsTo also needs the node in /dev to
    // carry the number sysfs lists, which fails since it is absent.
    EXPECT_TRUE(HidrawAttachment::BelongsTo("/dev/hidraw7", kFirst, sysfs.Root()));
    EXPECT_FALSE(HidrawAttachment::StillBelongsTo("/dev/hidraw7", kFirst, sysfs.Root()));
}

}  // namespace
