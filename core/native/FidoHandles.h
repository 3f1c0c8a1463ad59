// Owning handles for libfido2 objects: each is freed by its matching *_free on every path.
#pragma once

#include <memory>

#include "native/FidoNative.h"

namespace VeyraKeyManager::Native {

// Capacity of the device-information list (the most authenticators listed at once).
inline constexpr size_t DeviceInfoCapacity = 64;

namespace FidoHandleDeleters {

// The free functions take the handle's address and clear it; a failure to free is swallowed.
template <class T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* handle) const noexcept {
        try {
            Free(handle);
        } catch (...) {
        }
    }
};

// Frees a device handle; one that was opened is closed first by its owner (fido_dev_free does
// not close it).
inline void FreeDev(fido_dev_t* h) {
    FidoNative::fido_dev_free(&h);
}
inline void FreeDeviceInfo(fido_dev_info_t* h) {
    FidoNative::fido_dev_info_free(&h, DeviceInfoCapacity);
}
inline void FreeCborInfo(fido_cbor_info_t* h) {
    FidoNative::fido_cbor_info_free(&h);
}
inline void FreeCredmanMetadata(fido_credman_metadata_t* h) {
    FidoNative::fido_credman_metadata_free(&h);
}
inline void FreeCredmanRp(fido_credman_rp_t* h) {
    FidoNative::fido_credman_rp_free(&h);
}
inline void FreeCredmanRk(fido_credman_rk_t* h) {
    FidoNative::fido_credman_rk_free(&h);
}
inline void FreeCred(fido_cred_t* h) {
    FidoNative::fido_cred_free(&h);
}
inline void FreeAssert(fido_assert_t* h) {
    FidoNative::fido_assert_free(&h);
}

}  // namespace FidoHandleDeleters

using FidoDevHandle =
    std::unique_ptr<fido_dev_t, FidoHandleDeleters::Deleter<fido_dev_t, FidoHandleDeleters::FreeDev>>;
using DeviceInfoList =
    std::unique_ptr<fido_dev_info_t,
                    FidoHandleDeleters::Deleter<fido_dev_info_t, FidoHandleDeleters::FreeDeviceInfo>>;
using CborInfoHandle =
    std::unique_ptr<fido_cbor_info_t,
                    FidoHandleDeleters::Deleter<fido_cbor_info_t, FidoHandleDeleters::FreeCborInfo>>;
using CredmanMetadataHandle = std::unique_ptr<
    fido_credman_metadata_t,
    FidoHandleDeleters::Deleter<fido_credman_metadata_t, FidoHandleDeleters::FreeCredmanMetadata>>;
using CredmanRpHandle =
    std::unique_ptr<fido_credman_rp_t,
                    FidoHandleDeleters::Deleter<fido_credman_rp_t, FidoHandleDeleters::FreeCredmanRp>>;
using CredmanRkHandle =
    std::unique_ptr<fido_credman_rk_t,
                    FidoHandleDeleters::Deleter<fido_credman_rk_t, FidoHandleDeleters::FreeCredmanRk>>;
using CredHandle =
    std::unique_ptr<fido_cred_t, FidoHandleDeleters::Deleter<fido_cred_t, FidoHandleDeleters::FreeCred>>;
using AssertHandle =
    std::unique_ptr<fido_assert_t,
                    FidoHandleDeleters::Deleter<fido_assert_t, FidoHandleDeleters::FreeAssert>>;

}  // namespace VeyraKeyManager::Native
