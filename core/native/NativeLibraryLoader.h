// Loads libfido2 once per process from the folder the application names.
#pragma once

#include <string>

namespace VeyraKeyManager::Native {

class NativeLibraryLoader {
public:
    NativeLibraryLoader() = delete;

    // 0 when libfido2 is loaded (now or by an earlier call, whatever folder is passed then),
    // 1 on failure, after one line on standard error. Never throws; callers on several threads
    // run one after the other. A failed call leaves nothing marked loaded, so a later call tries again.
    static int Initialize(const std::string& directory, bool debug) noexcept;

    static bool IsLoaded() noexcept;

    // Makes the flags libfido2 was initialised with hold on the calling thread too: libfido2
    // keeps the one that stops it from taking a FIDO2 key whose authenticator information did
    // not come (it serves another program's request, or hangs) for a U2F key that supports no
    // PIN per thread. Called by every thread before it opens a key; once per thread.
    static void ApplyFlagsOnThisThread();

    // The folder joined with the library's file name (one separator, none added after a trailing one).
    static std::string LibraryPath(const std::string& directory);
};

}  // namespace VeyraKeyManager::Native
