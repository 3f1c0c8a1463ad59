// A program must not wait for the core's queued calls when it ends: returning from main with
// touch checks and a retry query still queued on the session gate, or quitting the application
// with core calls queued, ends the process at once.
#include <gtest/gtest.h>

#include "ChildProcess.h"

namespace {

using namespace std::chrono_literals;

struct ExitCase {
    const char* name;
    const char* probe;  // the program, which prints `line` when it starts to end
    const char* line;
    const char* moment;  // for the failure message
};

void PrintTo(const ExitCase& c, std::ostream* os) {
    *os << c.name;
}

class Exit : public ::testing::TestWithParam<ExitCase> {};

TEST_P(Exit, DoesNotWaitForQueuedCalls) {
    const ExitCase& c = GetParam();
    // The bound is generous: the queued calls would hold the process for a minute or more.
    const auto timing = VeyraKeyManager::Tests::RunAndTimeExitAfterLine(c.probe, c.line, 20s);
    ASSERT_TRUE(timing.sawLine) << timing.output;
    ASSERT_TRUE(timing.afterLine.has_value()) << "still running 20 s after " << c.moment;
    EXPECT_LT(*timing.afterLine, 2s) << "ended " << timing.afterLine->count() << " ms after " << c.moment;
    EXPECT_TRUE(WIFEXITED(timing.status) && WEXITSTATUS(timing.status) == 0) << "status " << timing.status;
}

INSTANTIATE_TEST_SUITE_P(ExitTest, Exit,
                         ::testing::Values(ExitCase{"coreReturningFromMain", VEYRAKEY_CORE_EXIT_PROBE,
                                                    "returning", "main returned"},
                                           ExitCase{"applicationQuit", VEYRAKEY_APP_QUIT_PROBE, "quitting",
                                                    "File > Quit"}),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
