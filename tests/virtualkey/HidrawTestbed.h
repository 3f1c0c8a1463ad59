// Emulated hidraw devices for virtual keys, on umockdev (run under its preload, e.g.
// `umockdev-wrapper`). Each plugged key gets the sysfs tree libfido2 reads:
//   /sys/devices/vkey/usbB/B-P              DEVTYPE=usb_device, busnum, manufacturer, product,
//                                           serial (only for a key with a serial number)
//     B-P:1.0                               usb_interface
//       0003:VVVV:PPPP.IIII                 "hid": HID_ID=0003:0000VVVV:0000PPPP
//         hidraw/hidrawN                    /dev/hidrawN, device -> ../../0003:VVVV:PPPP.IIII
// and a /dev/hidrawN node answering HIDIOCGRDESCSIZE/HIDIOCGRDESC with a FIDO report
// descriptor. Every plug-in gets a new instance number IIII (as the kernel numbers hid
// devices), so one node number can carry several attachments in turn; handles opened on an
// earlier attachment are dead (reads fail, writes give ENODEV), as after a real unplug.
// B-P is the USB port path: a key plugged in at a port of its own gets "1-<n>", numbered anew at
// every plug-in, unless a port is named ("1-2.3": port 3 of the hub at port 2); a replug keeps
// the port.
// Child processes inherit the emulation through the environment (LD_PRELOAD, UMOCKDEV_DIR).
//
//   HidrawTestbed::ExitUnlessPreloaded();      // exit code 77 = skipped under CTest (1 under CI)
//   HidrawTestbed bed;
//   auto key = std::make_shared<VirtualKey>();
//   auto at = bed.Plug(key);                   // at.devNode == "/dev/hidraw0"
//   bed.Unplug(at.node);  bed.Replug(at.node); // replug: same key, power cycle, new instance
//   bed.Plug(other, at.node);                  // another key on the same node number
//   bed.Plug(key, -1, "1-2.3");                // at a named USB port (at.portPath)
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "VirtualKey.h"

namespace VeyraKeyManager::VirtualKeys {

struct Attachment {
    int node = -1;         // N of /dev/hidrawN
    std::string devNode;   // "/dev/hidrawN"
    std::string hidName;   // "0003:VVVV:PPPP.IIII"
    std::string portPath;  // the USB device's place: "1-2.3"

    // The path the core reports for this attachment: the node and the hid device behind it.
    std::string reportedPath() const { return devNode + "@" + hidName; }
};

class HidrawTestbed {
public:
    // Exit code of a test that cannot run here; CTest counts it as skipped.
    static constexpr int SkipExitCode = 77;
    // Exit code of a test that cannot run here under CI (the environment variable CI set and not
    // empty): a failure, so that a green CI run means that the tests over virtual keys ran.
    static constexpr int NotRunUnderCiExitCode = 1;

    // True when the process runs under umockdev's preload. Creates no testbed.
    static bool PreloadActive();
    // True when the environment variable CI is set and not empty.
    static bool UnderCi();
    // Writes one line on standard error and exits when not under the preload: with SkipExitCode,
    // or under CI with NotRunUnderCiExitCode.
    static void ExitUnlessPreloaded();

    HidrawTestbed();
    ~HidrawTestbed();  // unplugs every key and removes the emulated tree
    HidrawTestbed(const HidrawTestbed&) = delete;
    HidrawTestbed& operator=(const HidrawTestbed&) = delete;

    // Plugs the key in at /dev/hidraw<node>; node < 0 takes the lowest free number; port: the
    // USB port path of its device (empty: a port of its own, "1-<n>"). Powers the key up (its
    // reset window opens, the PIN block of three wrong PINs is lifted). Throws std::logic_error
    // when the node or the port is taken or the key is plugged in elsewhere.
    Attachment Plug(std::shared_ptr<VirtualKey> key, int node = -1, const std::string& port = {});
    // Unplugs the key at the node (no-op when nothing is plugged there).
    void Unplug(int node);
    // Unplugs and plugs the same key in again at the same node and port: a new attachment.
    Attachment Replug(int node);

    std::shared_ptr<VirtualKey> KeyAt(int node) const;
    std::optional<Attachment> AttachmentAt(int node) const;

    struct Node;
    struct Private;

private:
    void UnplugLocked(int node);
    // The node a key may be plugged in at (node < 0: the lowest free one); throws as Plug does.
    Node& FreeNodeLocked(const std::shared_ptr<VirtualKey>& key, int node);
    std::unique_ptr<Private> d_;
};

}  // namespace VeyraKeyManager::VirtualKeys
