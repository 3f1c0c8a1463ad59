// A program must not wait for the core's queued calls when it ends: returning from main with
// touch checks and a retry query still queued on the session gate ends the process at once.
#include <gtest/gtest.h>

#include "ChildProcess.h"

namespace {

using namespace std::chrono_literals;

TEST(CoreExitTest, ReturningFromMainDoesNotWaitForQueuedCalls) {
    // The bound is generous: the queued calls would hold the program for a minute.
    const auto timing =
        VeyraKeyManager::Tests::RunAndTimeExitAfterLine(VEYRAKEY_CORE_EXIT_PROBE, "returning", 20s);
    ASSERT_TRUE(timing.sawLine) << timing.output;
    ASSERT_TRUE(timing.afterLine.has_value()) << "still running 20 s after main returned";
    EXPECT_LT(*timing.afterLine, 2s) << "ended " << timing.afterLine->count() << " ms after main returned";
    EXPECT_TRUE(WIFEXITED(timing.status) && WEXITSTATUS(timing.status) == 0) << "status " << timing.status;
}

}  // namespace
