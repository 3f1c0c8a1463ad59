#include "native/FidoNative.h"

#include <dlfcn.h>

#include <atomic>
#include <mutex>

#include "native/CtapStatusNames.h"
#include "native/FidoErrorText.h"
#include "native/ProcessLifetime.h"
#include "native/Utf8Text.h"

namespace VeyraKeyManager::Native {

namespace {

#define VEYRAKEY_FIDO2_COUNT(name) +1
static_assert(0 VEYRAKEY_FIDO2_REQUIRED_FUNCTIONS(VEYRAKEY_FIDO2_COUNT) == FidoNative::RequiredFunctionCount);
static_assert(0 VEYRAKEY_FIDO2_OPTIONAL_FUNCTIONS(VEYRAKEY_FIDO2_COUNT) == FidoNative::OptionalFunctionCount);
#undef VEYRAKEY_FIDO2_COUNT

// Published once, never freed: the library is never unloaded.
std::atomic<const FidoFunctionTable*> g_installed{nullptr};
ProcessLifetime<std::mutex> g_installMutex;

}  // namespace

FidoFunctionTable FidoNative::Resolve(void* libraryHandle) noexcept {
    FidoFunctionTable table;
    if (libraryHandle == nullptr) return table;
#define VEYRAKEY_FIDO2_RESOLVE(name) \
    table.name = reinterpret_cast<decltype(table.name)>(dlsym(libraryHandle, #name));
    VEYRAKEY_FIDO2_REQUIRED_FUNCTIONS(VEYRAKEY_FIDO2_RESOLVE)
    VEYRAKEY_FIDO2_OPTIONAL_FUNCTIONS(VEYRAKEY_FIDO2_RESOLVE)
#undef VEYRAKEY_FIDO2_RESOLVE
    return table;
}

void FidoNative::Install(const FidoFunctionTable& table) {
    // A table that was published before stays allocated: other threads may still read it.
    std::lock_guard lock(g_installMutex.get());
    g_installed.store(new FidoFunctionTable(table), std::memory_order_release);
}

const FidoFunctionTable* FidoNative::Installed() noexcept {
    return g_installed.load(std::memory_order_acquire);
}

std::vector<std::string> FidoNative::UnboundFunctions() {
    std::vector<std::string> missing;
    const FidoFunctionTable* table = Installed();
    const FidoFunctionTable empty;
    const FidoFunctionTable& t = table ? *table : empty;
#define VEYRAKEY_FIDO2_CHECK(name) \
    if (t.name == nullptr) missing.emplace_back(#name);
    VEYRAKEY_FIDO2_REQUIRED_FUNCTIONS(VEYRAKEY_FIDO2_CHECK)
    VEYRAKEY_FIDO2_OPTIONAL_FUNCTIONS(VEYRAKEY_FIDO2_CHECK)
#undef VEYRAKEY_FIDO2_CHECK
    return missing;
}

void FidoNative::ThrowNotLoaded(const char* name) {
    throw FidoBindingError(std::string("Unable to bind '") + name + "': libfido2 is not loaded");
}

void FidoNative::ThrowMissing(const char* name) {
    throw FidoBindingError(std::string("Unable to find an entry point named '") + name + "' in libfido2");
}

uint64_t FidoNative::fido_cbor_info_maxpinlen(const fido_cbor_info_t* ci) {
    const FidoFunctionTable* table = Installed();
    if (table == nullptr) ThrowNotLoaded("fido_cbor_info_maxpinlen");
    return table->fido_cbor_info_maxpinlen ? table->fido_cbor_info_maxpinlen(ci) : 0;
}

const unsigned char* FidoNative::fido_assert_authdata_raw_ptr(const fido_assert_t* assert, size_t index) {
    const FidoFunctionTable* table = Installed();
    if (table == nullptr) ThrowNotLoaded("fido_assert_authdata_raw_ptr");
    return table->fido_assert_authdata_raw_ptr ? table->fido_assert_authdata_raw_ptr(assert, index) : nullptr;
}

size_t FidoNative::fido_assert_authdata_raw_len(const fido_assert_t* assert, size_t index) {
    const FidoFunctionTable* table = Installed();
    if (table == nullptr) ThrowNotLoaded("fido_assert_authdata_raw_len");
    return table->fido_assert_authdata_raw_len ? table->fido_assert_authdata_raw_len(assert, index) : 0;
}

std::string FidoNative::fido_strerr_safe(int code) noexcept {
    try {
        if (const char* text = fido_strerr(code)) {
            if (auto decoded = Utf8Text::FromNullable(text)) return std::move(*decoded);
        }
        return FidoErrorText::Fallback(code);
    } catch (...) {
        try {
            return FidoErrorText::Fallback(code);
        } catch (...) {
            return {};
        }
    }
}

}  // namespace VeyraKeyManager::Native
