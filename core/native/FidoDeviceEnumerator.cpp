#include "native/FidoDeviceEnumerator.h"

#include "native/FidoHandles.h"
#include "native/HidrawAttachment.h"
#include "native/Utf8Text.h"

namespace VeyraKeyManager::Native {

namespace {

// Reads libfido2's manifest into a list it owns; nothing when the call fails or finds no device.
// Only a failure of fido_dev_info_new reaches the caller.
struct Manifest {
    DeviceInfoList list;
    size_t found = 0;
};

std::optional<Manifest> ReadManifest() {
    Manifest manifest{DeviceInfoList(FidoNative::fido_dev_info_new(DeviceInfoCapacity))};
    if (!manifest.list) return std::nullopt;
    try {
        if (FidoNative::fido_dev_info_manifest(manifest.list.get(), DeviceInfoCapacity, &manifest.found) !=
            FIDO_OK)
            return std::nullopt;
    } catch (...) {
        return std::nullopt;
    }
    if (manifest.found > DeviceInfoCapacity) manifest.found = DeviceInfoCapacity;
    return manifest;
}

}  // namespace

std::vector<DeviceEntry> FidoDeviceEnumerator::EnumerateDevicePaths() {
    std::optional<Manifest> manifest = ReadManifest();
    if (!manifest) return {};
    try {
        std::vector<DeviceEntry> entries;
        entries.reserve(manifest->found);
        for (size_t i = 0; i < manifest->found; ++i) {
            const fido_dev_info_t* info = FidoNative::fido_dev_info_ptr(manifest->list.get(), i);
            if (info == nullptr) continue;
            const std::string fido2Path =
                Utf8Text::FromNullable(FidoNative::fido_dev_info_path_ptr(info)).value_or("");
            const auto vendorId = static_cast<uint16_t>(FidoNative::fido_dev_info_vendor(info));
            const auto productId = static_cast<uint16_t>(FidoNative::fido_dev_info_product(info));
            // A hidraw node is reported with the attachment behind it, so that a key plugged in
            // on a freed node never passes for the key that had it before. A node without one is
            // between two keys (libfido2 read it as the old key left), and one whose attachment
            // names other ids than this row has a new key on it since libfido2 read the row (the
            // row's names are the old key's): both are left out, the next listing sees the new
            // key with its own names.
            std::optional<std::string> path = HidrawAttachment::Decorate(fido2Path);
            if (!path) continue;
            const HidrawAttachment::Target target = HidrawAttachment::Split(*path);
            if (target.Identity && !HidrawAttachment::IdentityNamesIds(*target.Identity, vendorId, productId))
                continue;
            DeviceEntry entry;
            entry.Path = std::move(*path);
            entry.ProductName = Utf8Text::FromNullable(FidoNative::fido_dev_info_product_string_ptr(info))
                                    .value_or("Unknown Device");
            entry.Manufacturer =
                Utf8Text::FromNullable(FidoNative::fido_dev_info_manufacturer_string_ptr(info)).value_or("");
            entry.VendorId = static_cast<int16_t>(vendorId);
            entry.ProductId = static_cast<int16_t>(productId);
            // What tells two keys of one model apart (nothing for a path that is no hidraw node).
            HidrawAttachment::UsbDevice usb = HidrawAttachment::UsbDeviceOf(target.Node);
            entry.PortPath = std::move(usb.PortPath);
            entry.SerialNumber = std::move(usb.SerialNumber);
            entries.push_back(std::move(entry));
        }
        return entries;
    } catch (...) {
        return {};
    }
}

std::optional<bool> FidoDeviceEnumerator::ListsPath(const std::string& fido2Path) noexcept {
    try {
        std::optional<Manifest> manifest = ReadManifest();
        if (!manifest) return std::nullopt;
        for (size_t i = 0; i < manifest->found; ++i) {
            const fido_dev_info_t* info = FidoNative::fido_dev_info_ptr(manifest->list.get(), i);
            if (info == nullptr) continue;
            const char* path = FidoNative::fido_dev_info_path_ptr(info);
            if (path != nullptr && fido2Path == path) return true;
        }
        return false;
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace VeyraKeyManager::Native
