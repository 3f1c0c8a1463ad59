/*
 * Binds libfido2 at run time. Resolve fills a FidoFunctionTable through dlsym, and Install
 * publishes a heap copy of it through an atomic pointer. Bindings gives each wrapper call the
 * installed table or, before anything is installed, a table from a lazy dlopen of the default file
 * name. Tables are never freed, so a pointer once returned stays valid on any thread.
 */
#include "native/FidoNative.h"

#include <dlfcn.h>

#include <atomic>
#include <mutex>
#include <string>

#include "VeyraKeyManagerCore.h"
#include "native/CtapStatusNames.h"
#include "native/FidoErrorText.h"
#include "native/ProcessLifetime.h"
#include "native/Utf8Text.h"

namespace VeyraKeyManager::Native {

namespace {

// Each listed name expands to +1, so the sum is the list's length. Adding or removing a name
// without changing RequiredFunctionCount or OptionalFunctionCount stops the build.
#define VEYRAKEY_FIDO2_COUNT(name) +1
static_assert(0 VEYRAKEY_FIDO2_REQUIRED_FUNCTIONS(VEYRAKEY_FIDO2_COUNT) == FidoNative::RequiredFunctionCount);
static_assert(0 VEYRAKEY_FIDO2_OPTIONAL_FUNCTIONS(VEYRAKEY_FIDO2_COUNT) == FidoNative::OptionalFunctionCount);
#undef VEYRAKEY_FIDO2_COUNT

// Published once, never freed: the library is never unloaded.
std::atomic<const FidoFunctionTable*> g_installed{nullptr};
ProcessLifetime<std::mutex> g_installMutex;

// Before the loader has loaded libfido2: the library the default search found, once found.
std::atomic<const FidoFunctionTable*> g_defaultSearch{nullptr};
struct DefaultSearch {
    std::mutex mutex;
    std::string fileName = VEYRAKEY_FIDO2_LIBRARY_FILE_NAME;
};
ProcessLifetime<DefaultSearch> g_defaultSearchState;

// Looks libfido2 up by its file name as the dynamic linker does for a program. A search that
// finds nothing is tried again by the next call; a library found is kept (never unloaded).
const FidoFunctionTable* DefaultSearchBindings() noexcept {
    // The acquire load pairs with the release store below, so a reader that sees the pointer also
    // sees the resolved slots.
    if (const FidoFunctionTable* found = g_defaultSearch.load(std::memory_order_acquire)) return found;
    try {
        DefaultSearch& search = g_defaultSearchState.get();
        std::lock_guard lock(search.mutex);
        // Checked again under the lock, so threads that race past the first check dlopen and
        // allocate only once.
        if (const FidoFunctionTable* found = g_defaultSearch.load(std::memory_order_acquire)) return found;
        // RTLD_NOW binds the library's symbols at load and RTLD_LOCAL keeps them out of the global
        // namespace. The handle is never closed.
        void* handle = ::dlopen(search.fileName.c_str(), RTLD_NOW | RTLD_LOCAL);
        // Nothing is cached, so every later call searches again.
        if (handle == nullptr) return nullptr;
        // A library that lacks some functions is still kept; their slots stay null and their
        // wrappers throw FidoBindingError.
        const auto* table = new FidoFunctionTable(FidoNative::Resolve(handle));
        g_defaultSearch.store(table, std::memory_order_release);
        return table;
    } catch (...) {
        // A failed allocation or lock reads as no library found.
        return nullptr;
    }
}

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

const FidoFunctionTable* FidoNative::Bindings() noexcept {
    // Once a table is installed, the default search is no longer consulted.
    if (const FidoFunctionTable* installed = Installed()) return installed;
    return DefaultSearchBindings();
}

void FidoNative::SetDefaultSearchNameForTesting(const std::string& fileName) {
    DefaultSearch& search = g_defaultSearchState.get();
    std::lock_guard lock(search.mutex);
    search.fileName = fileName;
    // Clearing the cache under the lock makes the next Bindings call search for the new name. A
    // table found earlier stays allocated.
    g_defaultSearch.store(nullptr, std::memory_order_release);
}

std::vector<std::string> FidoNative::UnboundFunctions() {
    std::vector<std::string> missing;
    const FidoFunctionTable* table = Installed();
    // With nothing installed, every slot of this empty table is null, so all 83 names are listed.
    // A table from the default search is not checked.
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
    throw FidoBindingError(std::string("Unable to bind '") + name +
                           "': libfido2 is not loaded and no " VEYRAKEY_FIDO2_LIBRARY_FILE_NAME " was found");
}

void FidoNative::ThrowMissing(const char* name) {
    throw FidoBindingError(std::string("Unable to find an entry point named '") + name + "' in libfido2");
}

uint64_t FidoNative::fido_cbor_info_maxpinlen(const fido_cbor_info_t* ci) {
    const FidoFunctionTable* table = Bindings();
    if (table == nullptr) ThrowNotLoaded("fido_cbor_info_maxpinlen");
    // With no library at all this throws; a library that lacks the function gives 0.
    return table->fido_cbor_info_maxpinlen ? table->fido_cbor_info_maxpinlen(ci) : 0;
}

const unsigned char* FidoNative::fido_assert_authdata_raw_ptr(const fido_assert_t* assert, size_t index) {
    const FidoFunctionTable* table = Bindings();
    if (table == nullptr) ThrowNotLoaded("fido_assert_authdata_raw_ptr");
    return table->fido_assert_authdata_raw_ptr ? table->fido_assert_authdata_raw_ptr(assert, index) : nullptr;
}

size_t FidoNative::fido_assert_authdata_raw_len(const fido_assert_t* assert, size_t index) {
    const FidoFunctionTable* table = Bindings();
    if (table == nullptr) ThrowNotLoaded("fido_assert_authdata_raw_len");
    return table->fido_assert_authdata_raw_len ? table->fido_assert_authdata_raw_len(assert, index) : 0;
}

std::string FidoNative::fido_strerr_safe(int code) noexcept {
    try {
        // This calls the wrapper, which throws FidoBindingError when the function is unbound. That
        // failure, a null text and a text that does not decode all end in Fallback.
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
