// A throw-away sysfs tree in a temporary folder, laid out as the kernel lays out hidraw nodes:
//   devices/virtual/<identity>/hidraw/hidrawN/{dev}
//   class/hidraw/hidrawN -> ../../devices/virtual/<identity>/hidraw/hidrawN
//   devices/virtual/<identity>/hidraw/hidrawN/device -> ../../../<identity>
// (or, for a key on USB, devices/.../usb1/<port>/<port>:1.0/<identity>/hidraw/hidrawN).
// Attach, Detach and Swap change it the way plugging and unplugging keys does.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace VeyraKeyManager::Tests {

class FakeSysfs {
public:
    FakeSysfs() {
        std::string pattern = (std::filesystem::temp_directory_path() / "vk-sysfs-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
        root_ = pattern;
    }
    ~FakeSysfs() {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    FakeSysfs(const FakeSysfs&) = delete;
    FakeSysfs& operator=(const FakeSysfs&) = delete;

    const std::string& Root() const { return root_; }

    // Gives node (e.g. "hidraw0") to the attachment named identity; devNumber ("MAJ:MIN"), when
    // not empty, is written as the node's dev attribute.
    void Attach(const std::string& node, const std::string& identity, const std::string& devNumber = "") {
        namespace fs = std::filesystem;
        const fs::path nodeDir = fs::path(root_) / "devices/virtual" / identity / "hidraw" / node;
        fs::create_directories(nodeDir);
        fs::create_directory_symlink(fs::path("../../..") / identity, nodeDir / "device");
        if (!devNumber.empty()) std::ofstream(nodeDir / "dev") << devNumber << "\n";
        fs::create_directories(fs::path(root_) / "class/hidraw");
        fs::create_directory_symlink(fs::path("../../devices/virtual") / identity / "hidraw" / node,
                                     fs::path(root_) / "class/hidraw" / node);
    }

    // Gives node to the attachment named identity on a USB device at port (its folder's name, e.g.
    // "1-2.3"), with a serial attribute when serial is not empty: the hid device under the USB
    // interface under the USB device, under a root hub (which has a busnum of its own too).
    void AttachOnUsb(const std::string& node, const std::string& identity, const std::string& port,
                     const std::string& serial = "") {
        namespace fs = std::filesystem;
        const fs::path hub = fs::path("devices/pci0000:00/0000:00:14.0/usb1");
        const fs::path usb = hub / port;
        const fs::path nodeDir = fs::path(root_) / usb / (port + ":1.0") / identity / "hidraw" / node;
        fs::create_directories(nodeDir);
        std::ofstream(fs::path(root_) / hub / "busnum") << "1\n";
        std::ofstream(fs::path(root_) / usb / "busnum") << "1\n";
        if (!serial.empty()) std::ofstream(fs::path(root_) / usb / "serial") << serial << "\n";
        fs::create_directory_symlink(fs::path("../../..") / identity, nodeDir / "device");
        fs::create_directories(fs::path(root_) / "class/hidraw");
        fs::create_directory_symlink(fs::path("../..") / usb / (port + ":1.0") / identity / "hidraw" / node,
                                     fs::path(root_) / "class/hidraw" / node);
    }

    // The key behind node leaves; the node is free again.
    void Detach(const std::string& node) {
        namespace fs = std::filesystem;
        const fs::path link = fs::path(root_) / "class/hidraw" / node;
        std::error_code ignored;
        const fs::path target = fs::read_symlink(link, ignored);
        fs::remove(link, ignored);
        if (!target.empty())
            fs::remove_all((link.parent_path() / target).parent_path().parent_path(), ignored);
    }

    // Another key takes over node between two polls.
    void Swap(const std::string& node, const std::string& newIdentity) {
        Detach(node);
        Attach(node, newIdentity);
    }

private:
    std::string root_;
};

}  // namespace VeyraKeyManager::Tests
