#include "native/FidoDeviceEnumerator.h"

#include "native/FidoHandles.h"
#include "native/HidrawAttachment.h"
#include "native/Utf8Text.h"

namespace VeyraKeyManager::Native {

std::vector<DeviceEntry> FidoDeviceEnumerator::EnumerateDevicePaths() {
    DeviceInfoList list(FidoNative::fido_dev_info_new(DeviceInfoCapacity));
    if (!list) return {};
    try {
        size_t found = 0;
        if (FidoNative::fido_dev_info_manifest(list.get(), DeviceInfoCapacity, &found) != FIDO_OK ||
            found == 0)
            return {};
        if (found > DeviceInfoCapacity) found = DeviceInfoCapacity;

        std::vector<DeviceEntry> entries;
        entries.reserve(found);
        for (size_t i = 0; i < found; ++i) {
            const fido_dev_info_t* info = FidoNative::fido_dev_info_ptr(list.get(), i);
            if (info == nullptr) continue;
            // A hidraw node is reported with the attachment behind it, so that a key plugged in
            // on a freed node never passes for the key that had it before. A node without one is
            // between two keys (libfido2 read it as the old key left): left out, the next listing
            // sees the new key.
            std::optional<std::string> path = HidrawAttachment::Decorate(
                Utf8Text::FromNullable(FidoNative::fido_dev_info_path_ptr(info)).value_or(""));
            if (!path) continue;
            DeviceEntry entry;
            entry.Path = std::move(*path);
            entry.ProductName = Utf8Text::FromNullable(FidoNative::fido_dev_info_product_string_ptr(info))
                                    .value_or("Unknown Device");
            entry.Manufacturer =
                Utf8Text::FromNullable(FidoNative::fido_dev_info_manufacturer_string_ptr(info)).value_or("");
            entry.VendorId = static_cast<int16_t>(FidoNative::fido_dev_info_vendor(info));
            entry.ProductId = static_cast<int16_t>(FidoNative::fido_dev_info_product(info));
            entries.push_back(std::move(entry));
        }
        return entries;
    } catch (...) {
        return {};
    }
}

}  // namespace VeyraKeyManager::Native
