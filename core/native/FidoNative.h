// Bindings of the libfido2 functions the core uses. The library is loaded at run time by
// NativeLibraryLoader. Until then a call binds to the libfido2.so.1 that the dynamic linker's
// default search finds, if any; with no library found, or for a function the library lacks, a
// call fails with FidoBindingError. Three newer functions are optional and fall back to
// neutral values.
#pragma once

#include <fido.h>
#include <fido/credman.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "native/CoreErrors.h"

// Every libfido2 function the core needs, apart from the three optional ones below.
#define VEYRAKEY_FIDO2_REQUIRED_FUNCTIONS(X) \
    X(fido_init)                             \
    X(fido_strerr)                           \
    X(fido_dev_info_new)                     \
    X(fido_dev_info_manifest)                \
    X(fido_dev_info_ptr)                     \
    X(fido_dev_info_path)                    \
    X(fido_dev_info_manufacturer_string)     \
    X(fido_dev_info_product_string)          \
    X(fido_dev_info_vendor)                  \
    X(fido_dev_info_product)                 \
    X(fido_dev_info_free)                    \
    X(fido_dev_new)                          \
    X(fido_dev_open)                         \
    X(fido_dev_close)                        \
    X(fido_dev_free)                         \
    X(fido_dev_cancel)                       \
    X(fido_dev_is_fido2)                     \
    X(fido_dev_is_winhello)                  \
    X(fido_dev_supports_credman)             \
    X(fido_dev_supports_pin)                 \
    X(fido_dev_has_pin)                      \
    X(fido_dev_supports_uv)                  \
    X(fido_dev_set_timeout)                  \
    X(fido_cbor_info_new)                    \
    X(fido_dev_get_cbor_info)                \
    X(fido_cbor_info_minpinlen)              \
    X(fido_cbor_info_rk_remaining)           \
    X(fido_cbor_info_uv_modality)            \
    X(fido_cbor_info_versions_len)           \
    X(fido_cbor_info_versions_ptr)           \
    X(fido_cbor_info_options_len)            \
    X(fido_cbor_info_options_name_ptr)       \
    X(fido_cbor_info_options_value_ptr)      \
    X(fido_cbor_info_free)                   \
    X(fido_dev_set_pin)                      \
    X(fido_dev_get_retry_count)              \
    X(fido_credman_metadata_new)             \
    X(fido_credman_get_dev_metadata)         \
    X(fido_credman_rk_existing)              \
    X(fido_credman_rk_remaining)             \
    X(fido_credman_metadata_free)            \
    X(fido_credman_rp_new)                   \
    X(fido_credman_get_dev_rp)               \
    X(fido_credman_rp_count)                 \
    X(fido_credman_rp_id)                    \
    X(fido_credman_rp_name)                  \
    X(fido_credman_rp_free)                  \
    X(fido_credman_rk_new)                   \
    X(fido_credman_get_dev_rk)               \
    X(fido_credman_rk_count)                 \
    X(fido_credman_rk)                       \
    X(fido_credman_rk_free)                  \
    X(fido_credman_del_dev_rk)               \
    X(fido_credman_set_dev_rk)               \
    X(fido_cred_new)                         \
    X(fido_cred_free)                        \
    X(fido_cred_id_ptr)                      \
    X(fido_cred_id_len)                      \
    X(fido_cred_user_id_ptr)                 \
    X(fido_cred_user_id_len)                 \
    X(fido_cred_user_name)                   \
    X(fido_cred_display_name)                \
    X(fido_cred_set_id)                      \
    X(fido_cred_set_user)                    \
    X(fido_dev_reset)                        \
    X(fido_dev_get_touch_begin)              \
    X(fido_dev_get_touch_status)             \
    X(fido_assert_new)                       \
    X(fido_assert_free)                      \
    X(fido_assert_set_clientdata_hash)       \
    X(fido_assert_set_rp)                    \
    X(fido_assert_set_up)                    \
    X(fido_dev_get_assert)                   \
    X(fido_assert_count)                     \
    X(fido_assert_id_ptr)                    \
    X(fido_assert_id_len)                    \
    X(fido_assert_user_id_ptr)               \
    X(fido_assert_user_id_len)               \
    X(fido_assert_sig_ptr)                   \
    X(fido_assert_sig_len)

// Functions that libfido2 1.12 lacks (and its header does not declare).
#define VEYRAKEY_FIDO2_OPTIONAL_FUNCTIONS(X) \
    X(fido_cbor_info_maxpinlen)              \
    X(fido_assert_authdata_raw_ptr)          \
    X(fido_assert_authdata_raw_len)

namespace VeyraKeyManager::Native {

namespace FidoOptionalTypes {
using fido_cbor_info_maxpinlen = uint64_t (*)(const fido_cbor_info_t*);
using fido_assert_authdata_raw_ptr = const unsigned char* (*)(const fido_assert_t*, size_t);
using fido_assert_authdata_raw_len = size_t (*)(const fido_assert_t*, size_t);
}  // namespace FidoOptionalTypes

// Addresses of the bound functions; a null slot is a function the library lacks.
struct FidoFunctionTable {
#define VEYRAKEY_FIDO2_SLOT(name) decltype(&::name) name = nullptr;
    VEYRAKEY_FIDO2_REQUIRED_FUNCTIONS(VEYRAKEY_FIDO2_SLOT)
#undef VEYRAKEY_FIDO2_SLOT
#define VEYRAKEY_FIDO2_OPTIONAL_SLOT(name) FidoOptionalTypes::name name = nullptr;
    VEYRAKEY_FIDO2_OPTIONAL_FUNCTIONS(VEYRAKEY_FIDO2_OPTIONAL_SLOT)
#undef VEYRAKEY_FIDO2_OPTIONAL_SLOT
};

class FidoNative {
public:
    FidoNative() = delete;

    static constexpr size_t RequiredFunctionCount = 80;
    static constexpr size_t OptionalFunctionCount = 3;

    // Resolves every function from a dlopen handle (missing ones stay null).
    static FidoFunctionTable Resolve(void* libraryHandle) noexcept;
    // Makes a resolved table the process-wide bindings (done by the loader once it succeeded).
    static void Install(const FidoFunctionTable& table);
    // The installed bindings, or null when libfido2 is not loaded.
    static const FidoFunctionTable* Installed() noexcept;
    // What a call binds to: the installed bindings once the loader has loaded libfido2, before
    // that the library the default search finds by its file name (null when none is found).
    static const FidoFunctionTable* Bindings() noexcept;
    // For tests: the file name the default search looks for (a name that does not exist
    // stands for a system without libfido2).
    static void SetDefaultSearchNameForTesting(const std::string& fileName);
    // Names of the functions the installed table lacks (required and optional).
    static std::vector<std::string> UnboundFunctions();

    // One forwarding function per required libfido2 function: FidoNative::fido_dev_open(dev, path).
#define VEYRAKEY_FIDO2_WRAPPER(name)                              \
    template <class... Args>                                      \
    static auto name(Args... args) {                              \
        return Require(&FidoFunctionTable::name, #name)(args...); \
    }
    VEYRAKEY_FIDO2_REQUIRED_FUNCTIONS(VEYRAKEY_FIDO2_WRAPPER)
#undef VEYRAKEY_FIDO2_WRAPPER

    // The seven text functions under the names that say they return a raw text pointer.
    static const char* fido_dev_info_path_ptr(const fido_dev_info_t* di) {
        return fido_dev_info_path(di);
    }
    static const char* fido_dev_info_manufacturer_string_ptr(const fido_dev_info_t* di) {
        return fido_dev_info_manufacturer_string(di);
    }
    static const char* fido_dev_info_product_string_ptr(const fido_dev_info_t* di) {
        return fido_dev_info_product_string(di);
    }
    static const char* fido_credman_rp_id_ptr(const fido_credman_rp_t* rp, size_t i) {
        return fido_credman_rp_id(rp, i);
    }
    static const char* fido_credman_rp_name_ptr(const fido_credman_rp_t* rp, size_t i) {
        return fido_credman_rp_name(rp, i);
    }
    static const char* fido_cred_user_name_ptr(const fido_cred_t* cred) {
        return fido_cred_user_name(cred);
    }
    static const char* fido_cred_display_name_ptr(const fido_cred_t* cred) {
        return fido_cred_display_name(cred);
    }

    // Optional functions: 0 when the library lacks fido_cbor_info_maxpinlen, no raw
    // authenticator data when it lacks the fido_assert_authdata_raw pair.
    static uint64_t fido_cbor_info_maxpinlen(const fido_cbor_info_t* ci);
    static const unsigned char* fido_assert_authdata_raw_ptr(const fido_assert_t* assert, size_t index);
    static size_t fido_assert_authdata_raw_len(const fido_assert_t* assert, size_t index);

    // libfido2's text for a status code; "error 0x.." when it gives none or cannot be called.
    static std::string fido_strerr_safe(int code) noexcept;

private:
    template <class Function>
    static Function Require(Function FidoFunctionTable::*slot, const char* name) {
        const FidoFunctionTable* table = Bindings();
        if (table == nullptr) ThrowNotLoaded(name);
        Function function = table->*slot;
        if (function == nullptr) ThrowMissing(name);
        return function;
    }
    [[noreturn]] static void ThrowNotLoaded(const char* name);
    [[noreturn]] static void ThrowMissing(const char* name);
};

}  // namespace VeyraKeyManager::Native
