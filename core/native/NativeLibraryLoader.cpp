#include "native/NativeLibraryLoader.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <mutex>

#include "VeyraKeyManagerCore.h"
#include "native/CoreErrors.h"
#include "native/FidoNative.h"
#include "native/ProcessLifetime.h"

namespace VeyraKeyManager::Native {

namespace {

ProcessLifetime<std::mutex> g_loaderMutex;
std::atomic<bool> g_loaded{false};
// The flags libfido2 was initialised with.
std::atomic<int> g_initFlags{0};

void WriteErrorLine(const std::string& line) noexcept {
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

// A regular file, or a link to one: the dynamic loader would block for good on a FIFO.
bool IsRegularFile(const std::string& path) noexcept {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

void NativeLibraryLoader::ApplyFlagsOnThisThread() {
    thread_local bool applied = false;
    if (applied) return;
    FidoNative::fido_init(g_initFlags.load());
    applied = true;
}

std::string NativeLibraryLoader::LibraryPath(const std::string& directory) {
    std::string path = directory;
    if (path.empty() || path.back() != '/') path += '/';
    path += VEYRAKEY_FIDO2_LIBRARY_FILE_NAME;
    return path;
}

bool NativeLibraryLoader::IsLoaded() noexcept {
    return g_loaded.load(std::memory_order_acquire);
}

int NativeLibraryLoader::Initialize(const std::string& directory, bool debug) noexcept {
    try {
        std::lock_guard lock(g_loaderMutex.get());
        if (g_loaded.load(std::memory_order_acquire)) return 0;
        try {
            const std::string path = LibraryPath(directory);
            if (!IsRegularFile(path)) {
                WriteErrorLine("[NativeLibraryLoader] 找不到 " VEYRAKEY_FIDO2_LIBRARY_FILE_NAME "：" + path);
                return 1;
            }
            // Never closed: the bindings keep pointing into it for the life of the process.
            void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (handle == nullptr) {
                const char* reason = ::dlerror();
                throw FidoBindingError(reason ? reason : ("Unable to load " + path));
            }
            const FidoFunctionTable table = FidoNative::Resolve(handle);
            if (table.fido_init == nullptr)
                throw FidoBindingError("Unable to find an entry point named 'fido_init' in " + path);
            // A FIDO2 key whose authenticator information does not come while it is opened (it
            // serves another program's request, or hangs) fails to open, instead of being taken
            // for a U2F key that supports no PIN and no credential management.
            const int flags = (debug ? FIDO_DEBUG : 0) | FIDO_DISABLE_U2F_FALLBACK;
            table.fido_init(flags);
            g_initFlags.store(flags);
            FidoNative::Install(table);
            g_loaded.store(true, std::memory_order_release);
            return 0;
        } catch (const std::exception& failure) {
            WriteErrorLine("[NativeLibraryLoader] 初始化失敗：" + FullFailureText(failure));
            return 1;
        } catch (...) {
            WriteErrorLine("[NativeLibraryLoader] 初始化失敗：" + FullFailureText(std::current_exception()));
            return 1;
        }
    } catch (...) {
        return 1;
    }
}

}  // namespace VeyraKeyManager::Native
