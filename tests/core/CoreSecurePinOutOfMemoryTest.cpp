// The PIN holder's intermediate decoded text must be wiped before its memory goes back to the
// heap, also when the holder's own buffer cannot be allocated. This program owns malloc and
// free: it can fail a chosen allocation and look into every block before it is released.
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <span>
#include <string_view>

#include "native/SecurePin.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VEYRAKEY_OWN_MALLOC 0
#else
#define VEYRAKEY_OWN_MALLOC 1
#endif

#if VEYRAKEY_OWN_MALLOC
namespace {
// On this thread: the n-th allocation from now fails (0: none fails).
thread_local int failAllocationNumber = 0;
// On this thread: released blocks are searched for this byte pattern.
thread_local const void* watchedPattern = nullptr;
thread_local std::size_t watchedLength = 0;
thread_local bool patternReleased = false;
}  // namespace

extern "C" void* __libc_malloc(std::size_t size);
extern "C" void __libc_free(void* block);

extern "C" void* malloc(std::size_t size) {
    if (failAllocationNumber > 0 && --failAllocationNumber == 0) return nullptr;
    return __libc_malloc(size);
}

extern "C" void free(void* block) {
    if (block != nullptr && watchedPattern != nullptr &&
        memmem(block, malloc_usable_size(block), watchedPattern, watchedLength) != nullptr) {
        patternReleased = true;
    }
    __libc_free(block);
}
#endif

namespace {

using VeyraKeyManager::Native::Security::SecurePin;

#if VEYRAKEY_OWN_MALLOC
// The PIN "246810" as the UTF-16 code units the holder keeps.
constexpr char16_t kPinUnits[] = u"246810";
constexpr std::size_t kPinUnitBytes = (sizeof kPinUnits) - sizeof(char16_t);

struct WatchReleases {
    WatchReleases() {
        patternReleased = false;
        watchedLength = kPinUnitBytes;
        watchedPattern = kPinUnits;
    }
    ~WatchReleases() {
        watchedPattern = nullptr;
        failAllocationNumber = 0;
    }
};
#endif

TEST(CoreSecurePinOutOfMemoryTest, ReleasedBlocksAreSearchedForThePin) {
#if !VEYRAKEY_OWN_MALLOC
    GTEST_SKIP() << "the sanitiser owns malloc";
#else
    // The seam itself: an unwiped block holding the PIN's code units is noticed.
    WatchReleases watch;
    auto* block = new char16_t[8]();
    std::memcpy(block, kPinUnits, kPinUnitBytes);
    delete[] block;
    EXPECT_TRUE(patternReleased);
#endif
}

TEST(CoreSecurePinOutOfMemoryTest, DecodedTextIsWipedWhenThePinBufferCannotBeAllocated) {
#if !VEYRAKEY_OWN_MALLOC
    GTEST_SKIP() << "the sanitiser owns malloc";
#else
    constexpr std::string_view pin = "246810";
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(pin.data()), pin.size());
    {
        WatchReleases watch;
        // First allocation: the decoded text; second: the holder's own buffer, which fails.
        failAllocationNumber = 2;
        EXPECT_THROW(SecurePin::FromUtf8Bytes(bytes), std::bad_alloc);
        EXPECT_FALSE(patternReleased);
    }
    {
        // And on the ordinary way through, nothing but the holder keeps the PIN.
        WatchReleases watch;
        SecurePin holder = SecurePin::FromUtf8Bytes(bytes);
        EXPECT_FALSE(patternReleased);
        holder.Dispose();
        EXPECT_FALSE(patternReleased);
    }
#endif
}

}  // namespace
