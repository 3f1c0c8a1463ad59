// When the heap is exhausted even the fallback answer cannot be made: the exported function
// must still return (NULL) instead of letting a failure escape into its C caller.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "VeyraKeyManagerCore.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VEYRAKEY_OWN_MALLOC 0
#else
#define VEYRAKEY_OWN_MALLOC 1
#endif

#if VEYRAKEY_OWN_MALLOC
namespace {
// Allocations on this thread fail while set.
thread_local bool failAllocations = false;
}  // namespace

extern "C" void* __libc_malloc(std::size_t size);

// Every malloc of the program (operator new included) comes here first.
extern "C" void* malloc(std::size_t size) {
    if (failAllocations) return nullptr;
    return __libc_malloc(size);
}
#endif

namespace {

TEST(ExportsOutOfMemoryTest, AnswersNullWhenNoAnswerCanBeAllocated) {
#if !VEYRAKEY_OWN_MALLOC
    GTEST_SKIP() << "the address sanitiser owns malloc";
#else
    ASSERT_EQ(veyrakey_core_ping(), 42);  // set-up done while memory is still there

    ::testing::internal::CaptureStderr();
    failAllocations = true;
    char* retryAnswer = veyrakey_core_get_retry_count(nullptr);
    char* listAnswer = veyrakey_core_enumerate_devices();
    failAllocations = false;
    const std::string lines = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(retryAnswer, nullptr);
    EXPECT_EQ(listAnswer, nullptr);
    EXPECT_EQ(lines,
              "[VeyraKeyManagerCore] GetRetryCount failed: std::bad_alloc: std::bad_alloc\n"
              "[VeyraKeyManagerCore] EnumerateDevices failed: std::bad_alloc: std::bad_alloc\n");

    // With memory back, the same call answers its fallback document again.
    char* answer = veyrakey_core_get_retry_count(nullptr);
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(std::string(answer).rfind(R"({"Ok":false,"ErrorCode":"Unknown",)", 0), 0u);
    veyrakey_core_free_string(answer);
#endif
}

}  // namespace
