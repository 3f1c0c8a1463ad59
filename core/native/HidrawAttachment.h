// Device paths that name one attachment of a key, not just a hidraw node.
//
// Linux hands a freed /dev/hidrawN to the next key plugged in, so a bare node path can name a
// different key from one poll to the next. The paths the core reports therefore carry the
// identity sysfs gives the attachment behind the node: the hid device's name
// BUS:VENDOR:PRODUCT.INSTANCE (the last component of the link /sys/class/hidraw/hidrawN/device),
// whose instance number the kernel hands out anew at every attach:
//
//     /dev/hidraw0@0003:5E2D:0C41.000A
//
// A session opens the node only while it still belongs to that attachment; a session opened
// through a bare /dev/hidrawN binds to the attachment on the node when it opens. A listed node
// for which sysfs gives no identity is between two keys and left out. Paths that are not
// /dev/hidrawN stay libfido2's path unchanged.
//
// Every lookup reads sysfs afresh with plain readlink/open/stat calls on paths under the sysfs
// root (nothing is cached), so the answers follow the kernel -- and an LD_PRELOAD layer that
// redirects /sys and /dev, such as umockdev's -- from one call to the next.
#pragma once

#include <cstdint>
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
// <sysfsRoot>/class/hidraw/<node name>/device (the kernel links every hidraw node to its hid
// device). Nothing when the path is not a hidraw node or sysfs has no such entry.
std::optional<std::string> IdentityOf(std::string_view nodePath, const std::string& sysfsRoot);
std::optional<std::string> IdentityOf(std::string_view nodePath);

// The path the core reports for libfido2's path: a hidraw node plus the identity of its current
// attachment (nothing when sysfs gives none: the node is between two keys), any other path
// unchanged.
std::optional<std::string> Decorate(std::string_view nodePath);

// The USB device a hidraw node's hid device hangs under, as sysfs shows it: what tells two keys
// of one model apart. Empty texts when the node has no USB device above it (another bus, no
// sysfs) or the device has no serial number.
struct UsbDevice {
    // The device's place in the USB tree, the name of its sysfs folder: bus, then the port on
    // each hub down to it ("1-2.3": bus 1, port 2 of the root hub, port 3 of the hub there).
    std::string PortPath;
    // The device's serial number (its "serial" attribute, as the key reports it).
    std::string SerialNumber;

    bool operator==(const UsbDevice&) const = default;
};
// Reads the node's entry in <sysfsRoot>/class/hidraw, follows it to the node's folder and goes up
// from there to the first folder with a "busnum" attribute: the USB device.
UsbDevice UsbDeviceOf(std::string_view nodePath, const std::string& sysfsRoot);
UsbDevice UsbDeviceOf(std::string_view nodePath);

// Whether an identity BUS:VENDOR:PRODUCT.INSTANCE names these USB vendor and product ids.
bool IdentityNamesIds(std::string_view identity, uint16_t vendorId, uint16_t productId);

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

// Whether the exclusive flock that libfido2 takes on a key it opens is held by another open of
// the hidraw node (libfido2 would wait about 21 s for it before it gives up). Tried without
// waiting, on a description of our own that is closed again at once (which drops the lock when
// it was had). False for paths that are not hidraw nodes and when the node cannot be opened or
// locked for another reason: the open that follows reports those.
bool ExclusiveLockHeldElsewhere(const std::string& nodePath);

// Where the attachment a session is about to open stands.
enum class Presence { Attached, Gone, Busy };

// Before a session opens its node: a bare hidraw node is first bound to the attachment on it
// now (target.Identity is filled in; a node that sysfs gives no attachment for has no key on
// it: gone); then whether that attachment is on its node and free, gone, or held by another
// opener.
Presence CheckBeforeOpening(Target& target);

// After opening, and while the session lasts: the node still belongs to the target's attachment
// (StillBelongsTo). True for a target without identity (nothing to tell by); false when the
// check itself fails.
bool StillAttached(const Target& target) noexcept;

// Whether the file at nodePath is the device that a sysfs "dev" file (text "MAJOR:MINOR")
// describes. False when either cannot be read.
bool NodeMatchesDeviceNumber(const std::string& nodePath, const std::string& sysfsDevFile);

}  // namespace VeyraKeyManager::Native::HidrawAttachment
