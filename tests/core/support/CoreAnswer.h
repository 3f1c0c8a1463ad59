// Reading answers of the core's C interface in tests.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "VeyraKeyManagerCore.h"

// Takes an answer of the core over and frees it; a missing answer fails the test.
inline std::string TakeAnswer(char* answer) {
    EXPECT_NE(answer, nullptr);
    if (answer == nullptr) return {};
    std::string text(answer);
    veyrakey_core_free_string(answer);
    return text;
}
