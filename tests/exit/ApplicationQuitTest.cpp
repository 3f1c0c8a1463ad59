// Quitting the application while core calls are still queued ends the process at once.
#include <gtest/gtest.h>

#include "ChildProcess.h"

namespace {

using namespace std::chrono_literals;

TEST(ApplicationQuitTest, QuitWithQueuedCallsEndsTheProcessAtOnce) {
    // The bound is generous: the queued calls would hold the process for minutes.
    const auto timing =
        VeyraKeyManager::Tests::RunAndTimeExitAfterLine(VEYRAKEY_APP_QUIT_PROBE, "quitting", 20s);
    ASSERT_TRUE(timing.sawLine) << timing.output;
    ASSERT_TRUE(timing.afterLine.has_value()) << "still running 20 s after File > Quit";
    EXPECT_LT(*timing.afterLine, 2s) << "ended " << timing.afterLine->count() << " ms after File > Quit";
    EXPECT_TRUE(WIFEXITED(timing.status) && WEXITSTATUS(timing.status) == 0) << "status " << timing.status;
}

}  // namespace
