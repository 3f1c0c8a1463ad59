/*
 * Checks that version texts parse into versions of exactly three numbers or are refused, that
 * parsed versions order number by number, that the current version equals the build's text, and
 * that parseStrictInt64 takes only plain ASCII digits with one optional sign, within the qint64
 * range.
 */
#include "Updates/AppVersion.h"
#include "Updates/StrictInteger.h"

#include <gtest/gtest.h>

namespace {

struct ParseCase {
    const char* text;
    const char* expected;  // nullptr: does not parse
};

class AppVersionParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(AppVersionParse, ParsesOrRefuses) {
    const ParseCase& c = GetParam();
    const auto version = AppVersion::parse(QString::fromUtf8(c.text));
    if (!c.expected) {
        // The streamed message is evaluated only when the expectation fails, that is only when a
        // value exists, so dereferencing it here is never done on an empty optional.
        EXPECT_FALSE(version.has_value()) << "parsed as " << version->description().toStdString();
        return;
    }
    ASSERT_TRUE(version.has_value());
    EXPECT_EQ(version->description().toStdString(), c.expected);
    EXPECT_EQ(version->parts().size(), 3);
}

// Accepted are surrounding whitespace, one leading v or V, a sign on the first number ("-0.1"
// gives 0.1.0), and up to four numbers. Refused are five numbers, empty numbers, a sign after a
// dot, inner spaces or letters, non-ASCII digits, a hex prefix, and 2^63.
INSTANTIATE_TEST_SUITE_P(
    Table, AppVersionParse,
    ::testing::Values(ParseCase{" v1.2 ", "1.2.0"}, ParseCase{"V3", "3.0.0"}, ParseCase{"1.2.3.4", "1.2.3"},
                      ParseCase{"2.10", "2.10.0"}, ParseCase{"\n\t1.1.8\n", "1.1.8"},
                      ParseCase{"0.0.0", "0.0.0"}, ParseCase{"+1.2", "1.2.0"}, ParseCase{"-0.1", "0.1.0"},
                      ParseCase{"9223372036854775807", "9223372036854775807.0.0"},
                      ParseCase{"1.2.3.4.5", nullptr}, ParseCase{"1..2", nullptr}, ParseCase{"", nullptr},
                      ParseCase{"v", nullptr}, ParseCase{"1.-2", nullptr}, ParseCase{"1.x", nullptr},
                      ParseCase{"1.2.", nullptr}, ParseCase{".1", nullptr}, ParseCase{"vv1", nullptr},
                      ParseCase{"1. 2", nullptr}, ParseCase{"1.2 .3", nullptr}, ParseCase{"1.2a", nullptr},
                      ParseCase{"9223372036854775808", nullptr}, ParseCase{"١.٢", nullptr},
                      ParseCase{"１.2", nullptr}, ParseCase{"1,2", nullptr}, ParseCase{"0x10", nullptr}));

// Numbers compare as integers, not text, so 1.2 is below 1.10, and padding makes 1.2 equal 1.2.0.
TEST(AppVersionOrder, ComparesNumberByNumber) {
    const AppVersion a = *AppVersion::parse("1.2.0");
    const AppVersion b = *AppVersion::parse("1.10.0");
    EXPECT_LT(a, b);
    EXPECT_GT(b, a);
    EXPECT_EQ(a, *AppVersion::parse("1.2"));
    EXPECT_LT(*AppVersion::parse("1.1.8"), *AppVersion::parse("1.1.9"));
    EXPECT_LT(*AppVersion::parse("1.9.9"), *AppVersion::parse("2"));
    EXPECT_FALSE(*AppVersion::parse("1.2.3.9") < *AppVersion::parse("1.2.3"));  // fourth number dropped
}

TEST(AppVersionCurrent, IsTheBuildVersion) {
    EXPECT_EQ(AppVersion::current().description(), "1.1.8");
}

// Only digits with at most one leading sign pass, across the full range from -2^63 to 2^63-1; one
// beyond either end fails.
TEST(StrictInteger, AcceptsOnlyPlainDigitsWithOneSign) {
    struct Case {
        const char* text;
        std::optional<qint64> expected;
    };
    const Case cases[] = {
        {"0", 0},
        {"1048576", 1048576},
        {"+7", 7},
        {"-7", -7},
        {"-9223372036854775808", std::numeric_limits<qint64>::min()},
        {"9223372036854775807", std::numeric_limits<qint64>::max()},
        {"9223372036854775808", std::nullopt},
        {"-9223372036854775809", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"+-1", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"1_000", std::nullopt},
        {"12a4", std::nullopt},
        {"1e3", std::nullopt},
        {"0x10", std::nullopt},
        {"٣", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(parseStrictInt64(QString::fromUtf8(c.text)), c.expected) << c.text;
}

}  // namespace
