// Device paths that name one attachment of a key, not just a hidraw node.
//
// Linux hands a freed /dev/hidrawN to the next key plugged in, so a bare node path can name a
// different key from one poll to the next. The paths the core reports therefore carry the
// identity sysfs gives the attachment behind the node: the hid device's name
// BUS:VENDOR:PRODUCT.INSTANCE (the last component of the link /sys/class/hidraw/hidrawN/device),
// whose instance number the kernel hands out anew at every attach:
//
//     /dev/hidraw0@0003:1050:0407.000A
//
// A session opens the node only while it still belongs to that attachment. Paths that are not
// /dev/hidrawN, and nodes for which sysfs gives no identity, stay libfido2's path unchanged.
//
// Every lookup reads sysfs afresh with plain readlink/open/stat calls on paths under the sysfs
// root (nothing is cached), so the answers follow the kernel -- and an LD_PRELOAD layer that
// redirects /sys and /dev, such as umockdev's -- from one call to the next.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace VeyraKeyManager::Native::HidrawAttachment {

// Separates the node from the attachment identity in a reported path.
inline constexpr char Separator = '@';

// The sysfs root every lookup uses: "/sys" unless a test has pointed it at a fake tree.
std::string SysfsRoot();
// Points the lookups at a fake sysfs tree; an empty root restores "/sys".
void SetSysfsRootForTesting(std::string root);

// "hidrawN" for a libfido2 path "/dev/hidrawN"; nothing for any other path.
std::optional<std::string> NodeName(std::string_view nodePath);

// The identity of the attachment that owns the node now: the last component of the link
// <sysfsRoot>/class/hidraw/<node name>/device, or, where that link is missing, the hid device
// that <sysfsRoot>/class/hidraw/<node name> lies under. Nothing when the path is not a hidraw
// node or sysfs has no such entry.
std::optional<std::string> IdentityOf(std::string_view nodePath, const std::string& sysfsRoot);
std::optional<std::string> IdentityOf(std::string_view nodePath);

// The path the core reports for libfido2's path: the node plus the identity of its current
// attachment, or the path unchanged when sysfs gives none.
std::string Decorate(std::string_view nodePath);

// A reported path taken apart: the path to hand to libfido2, and the attachment it was
// reported for (nothing for an undecorated path).
struct Target {
    std::string Node;
    std::optional<std::string> Identity;

    bool operator==(const Target&) const = default;
};
Target Split(std::string_view path);

// Before opening: the node still belongs to the attachment with this identity.
bool BelongsTo(std::string_view nodePath, std::string_view identity, const std::string& sysfsRoot);

// After opening: the node still belongs to the attachment and, where sysfs gives the node's
// device number (<sysfsRoot>/class/hidraw/<name>/dev, "MAJOR:MINOR"), the node file is that
// device. A node that has vanished in the meantime does not belong.
bool StillBelongsTo(std::string_view nodePath, std::string_view identity, const std::string& sysfsRoot);

// Whether another open of the hidraw node holds it: libfido2 keeps an exclusive flock on a
// key for as long as it has it open, and waits about 21 s for a lock held elsewhere before it
// gives up. Tried here without waiting, on a description of our own that is closed again at
// once (which drops the lock when it was had). False for paths that are not hidraw nodes and
// when the node cannot be opened or locked for another reason: the open that follows reports
// those.
bool HeldByAnotherOpener(const std::string& nodePath);

// Whether the file at nodePath is the device that a sysfs "dev" file (text "MAJOR:MINOR")
// describes. False when either cannot be read.
bool NodeMatchesDeviceNumber(const std::string& nodePath, const std::string& sysfsDevFile);

}  // namespace VeyraKeyManager::Native::HidrawAttachment
