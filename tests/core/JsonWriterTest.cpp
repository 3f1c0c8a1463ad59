// The documents of the exported functions, byte for byte: escaping, number forms, key order,
// nulls, and ill-formed UTF-8 turned into U+FFFD.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "exports/BridgeJson.h"
#include "exports/JsonWriter.h"
#include "native/Utf8Text.h"

using namespace VeyraKeyManager::Exports;

namespace {

struct EscapeCase {
    const char* name;
    std::string input;
    // Expected output is given without the surrounding quotes, which the test adds.
    std::string written;  // the JSON string literal without its quotes
};

// Lets gtest print a failing parameter by its name instead of dumping its raw bytes.
void PrintTo(const EscapeCase& c, std::ostream* os) {
    *os << c.name;
}

class JsonEscapingTest : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(JsonEscapingTest, WritesTheExpectedLiteral) {
    const EscapeCase& c = GetParam();
    // Quote returns the literal with both quotation marks included.
    EXPECT_EQ(JsonWriter::Quote(c.input), "\"" + c.written + "\"");
}

INSTANTIATE_TEST_SUITE_P(
    Characters, JsonEscapingTest,
    ::testing::Values(
        // printable ASCII passes, solidus included
        EscapeCase{"PrintableAscii", "Az09 /!#$%()*,-.:;=?@[]^_{|}~", "Az09 /!#$%()*,-.:;=?@[]^_{|}~"},
        // two-character escapes
        EscapeCase{"ShortEscapes", "\b\t\n\f\r\\", "\\b\\t\\n\\f\\r\\\\"},
        // HTML-sensitive characters and the quotation mark
        EscapeCase{"HtmlSensitive", "\"&'+<>`", "\\u0022\\u0026\\u0027\\u002B\\u003C\\u003E\\u0060"},
        // other control characters and DEL
        EscapeCase{"OtherControls", std::string("\x00\x01\x07\x0B\x0E\x1F\x7F", 7),
                   "\\u0000\\u0001\\u0007\\u000B\\u000E\\u001F\\u007F"},
        // BMP characters, upper-case hex
        EscapeCase{"Bmp", "\xC3\xA9\xEF\xBC\x9A", "\\u00E9\\uFF1A"},
        EscapeCase{"TraditionalChinese", "PIN \xE8\xBC\xB8\xE5\x85\xA5\xE4\xB8\x8D\xE6\xAD\xA3\xE7\xA2\xBA",
                   "PIN \\u8F38\\u5165\\u4E0D\\u6B63\\u78BA"},
        // above U+FFFF: the surrogate pair
        EscapeCase{"Emoji", "\xF0\x9F\x98\x80", "\\uD83D\\uDE00"},
        EscapeCase{"LastScalar", "\xF4\x8F\xBF\xBF", "\\uDBFF\\uDFFF"},
        // a surrogate encoded in UTF-8 is ill-formed: one U+FFFD per maximal subpart
        EscapeCase{"EncodedSurrogate", "a\xED\xA0\x80z", "a\\uFFFD\\uFFFD\\uFFFDz"},
        // the Unicode Standard's example of maximal subparts
        EscapeCase{"MaximalSubparts", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
                   "a\\uFFFD\\uFFFD\\uFFFDb\\uFFFDc\\uFFFD\\uFFFDd"},
        // overlong, beyond U+10FFFF, stray bytes, truncated at the end
        EscapeCase{"Overlong", "\xC0\xAF", "\\uFFFD\\uFFFD"},
        EscapeCase{"OverlongThreeBytes", "\xE0\x80\x80", "\\uFFFD\\uFFFD\\uFFFD"},
        EscapeCase{"AboveMaximum", "\xF4\x90\x80\x80", "\\uFFFD\\uFFFD\\uFFFD\\uFFFD"},
        EscapeCase{"StrayBytes", "\xFF\xFE", "\\uFFFD\\uFFFD"},
        EscapeCase{"Truncated", "x\xF0\x9F\x98", "x\\uFFFD"},
        // a real U+FFFD stays one
        EscapeCase{"ReplacementCharacter", "\xEF\xBF\xBD", "\\uFFFD"}, EscapeCase{"Empty", "", ""}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// Reads a written literal back into code points: the writer must lose nothing but the
// ill-formed bytes, which the sanitiser turns into U+FFFD.
std::u32string Unescape(const std::string& literal) {
    std::u32string out;
    std::vector<char32_t> units;
    // Starts at 1 and stops before the last character to skip the two quotation marks Quote adds.
    for (std::size_t i = 1; i + 1 < literal.size(); ++i) {
        const char c = literal[i];
        EXPECT_LT(static_cast<unsigned char>(c), 0x80);
        if (c != '\\') {
            out.push_back(static_cast<char32_t>(c));
            continue;
        }
        const char kind = literal[++i];
        switch (kind) {
            case 'b':
                out.push_back(U'\b');
                break;
            case 't':
                out.push_back(U'\t');
                break;
            case 'n':
                out.push_back(U'\n');
                break;
            case 'f':
                out.push_back(U'\f');
                break;
            case 'r':
                out.push_back(U'\r');
                break;
            case '\\':
                out.push_back(U'\\');
                break;
            case 'u': {
                const std::string hex = literal.substr(i + 1, 4);
                // Hex digits must be upper case, matching the expected literals.
                EXPECT_EQ(hex.find_first_not_of("0123456789ABCDEF"), std::string::npos) << hex;
                char32_t unit = static_cast<char32_t>(std::stoul(hex, nullptr, 16));
                i += 4;
                if (unit >= 0xD800 && unit <= 0xDBFF) {
                    EXPECT_EQ(literal.substr(i + 1, 2), "\\u");
                    const char32_t low =
                        static_cast<char32_t>(std::stoul(literal.substr(i + 3, 4), nullptr, 16));
                    // Skips the six characters of the second escape, backslash, u and four digits.
                    i += 6;
                    unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                }
                out.push_back(unit);
                break;
            }
            default:
                ADD_FAILURE() << "unexpected escape " << kind;
        }
    }
    return out;
}

// Decodes text that is already well formed one code point at a time, to compare with Unescape.
std::u32string CodePoints(const std::string& wellFormed) {
    std::u32string out;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(wellFormed.data());
    std::size_t offset = 0;
    while (offset < wellFormed.size()) {
        // Starts at one so the loop always advances even if DecodeOne leaves it unchanged.
        std::size_t consumed = 1;
        out.push_back(VeyraKeyManager::Native::Utf8Text::DecodeOne(
            {bytes + offset, wellFormed.size() - offset}, consumed));
        offset += consumed;
    }
    return out;
}

TEST(JsonWriterTest, AnyBytesRoundTripToTheSanitisedTextInPlainAscii) {
    // A fixed seed keeps the 2000 random inputs the same on every run, so a failure can be
    // reproduced.
    std::mt19937 random(20261216);
    std::uniform_int_distribution<int> length(0, 40);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int round = 0; round < 2000; ++round) {
        std::string input(static_cast<std::size_t>(length(random)), '\0');
        for (char& c : input) c = static_cast<char>(byte(random));
        const std::string literal = JsonWriter::Quote(input);
        // Property: whatever bytes go in, unescaping the literal yields exactly the code points of
        // the sanitised text.
        ASSERT_EQ(Unescape(literal), CodePoints(VeyraKeyManager::Native::Utf8Text::Sanitize(input)));
    }
}

TEST(JsonWriterTest, NumbersInDecimalForm) {
    JsonWriter writer;
    writer.BeginArray();
    for (std::int64_t value : {std::int64_t{0}, std::int64_t{-1}, std::int64_t{8}, std::int64_t{INT64_MIN},
                               std::int64_t{INT64_MAX}}) {
        writer.Number(value);
    }
    // An empty optional number is written as null in place.
    writer.Number(std::optional<std::int64_t>{});
    writer.EndArray();
    // The extremes are written in full decimal, INT64_MIN included, with commas only between
    // elements.
    EXPECT_EQ(writer.Take(), "[0,-1,8,-9223372036854775808,9223372036854775807,null]");
}

TEST(JsonWriterTest, SeparatorsInNestedContainers) {
    JsonWriter writer;
    writer.BeginObject();
    writer.Key("a");
    writer.BeginArray();
    writer.BeginObject();
    writer.EndObject();
    writer.BeginArray();
    writer.EndArray();
    writer.Null();
    writer.EndArray();
    writer.Key("b");
    writer.Boolean(false);
    writer.EndObject();
    // No comma after a key, none after an opening bracket, and one between siblings even when they
    // are empty containers.
    EXPECT_EQ(writer.Take(), R"j({"a":[{},[],null],"b":false})j");
}

TEST(JsonWriterTest, RefusesATextLongerThanTheLimitAndWritesNothing) {
    JsonWriter writer;
    writer.BeginArray();
    // ASCII characters are one UTF-16 unit each, so this text is exactly one unit over the limit.
    const std::string tooLong(JsonWriter::kMaxStringUtf16Units + 1, 'a');
    EXPECT_THROW(writer.String(tooLong), std::length_error);
    // After the throw the buffer holds only the opening bracket, so a refused string leaves no
    // partial output.
    EXPECT_EQ(writer.Text(), "[");
}

// --- the documents ---

TEST(BridgeJsonTest, RetryCountDocument) {
    // Fields in order: ok flag, error code, user message, technical detail and retry count.
    const std::string document = BridgeJson::Write(BridgeResult{true, "Ok", "", std::nullopt, 8});
    EXPECT_EQ(document,
              R"j({"Ok":true,"ErrorCode":"Ok","UserMessage":"","TechnicalDetail":null,"Retries":8})j");
    // The byte count pins the document to no whitespace and nothing after the closing brace.
    EXPECT_EQ(document.size(), 80u);
}

TEST(BridgeJsonTest, FailedResultKeepsDetailLinesAndWritesNullRetries) {
    const BridgeResult result{
        false, "ActionTimeout",
        "\xE8\xA7\xB8\xE7\xA2\xB0\xE7\xA2\xBA\xE8\xAA\x8D\xE5\xB7\xB2\xE9\x80\xBE\xE6\x99\x82\xE3\x80"
        "\x82\n",
        "line 1\r\nline 2", std::nullopt};
    // An empty retry count is written as null, and the keys keep the same order as in a success.
    EXPECT_EQ(
        BridgeJson::Write(result),
        R"j({"Ok":false,"ErrorCode":"ActionTimeout","UserMessage":"\u89F8\u78B0\u78BA\u8A8D\u5DF2\u903E\u6642\u3002\n",)j"
        R"j("TechnicalDetail":"line 1\r\nline 2","Retries":null})j");
}

TEST(BridgeJsonTest, OverviewDocuments) {
    // A name of blanks is written as given, and only an absent name becomes null.
    CredentialOverviewResult withCounts{
        true,
        "Ok",
        "",
        std::nullopt,
        3,
        22,
        std::vector<RelyingPartyDto>{{"example.com", "Example", "Example (example.com)"},
                                     {"login.test", std::nullopt, "login.test"},
                                     {"blank.test", "  ", "blank.test"}}};
    EXPECT_EQ(
        BridgeJson::Write(withCounts),
        R"j({"Ok":true,"ErrorCode":"Ok","UserMessage":"","TechnicalDetail":null,"ExistingCount":3,)j"
        R"j("RemainingSlots":22,"RelyingParties":[{"Id":"example.com","Name":"Example",)j"
        R"j("Display":"Example (example.com)"},{"Id":"login.test","Name":null,"Display":"login.test"},)j"
        R"j({"Id":"blank.test","Name":"  ","Display":"blank.test"}]})j");

    // An empty list is written as [] while the counts, being absent, are null.
    CredentialOverviewResult noMetadata{
        true, "Ok", "", std::nullopt, std::nullopt, std::nullopt, std::vector<RelyingPartyDto>{}};
    EXPECT_EQ(BridgeJson::Write(noMetadata),
              R"j({"Ok":true,"ErrorCode":"Ok","UserMessage":"","TechnicalDetail":null,"ExistingCount":null,)j"
              R"j("RemainingSlots":null,"RelyingParties":[]})j");

    // An absent list is written as null, distinct from the empty list above.
    CredentialOverviewResult failed{false,        "PinRequired", "PIN",       "error 0x36",
                                    std::nullopt, std::nullopt,  std::nullopt};
    EXPECT_EQ(BridgeJson::Write(failed),
              R"j({"Ok":false,"ErrorCode":"PinRequired","UserMessage":"PIN","TechnicalDetail":"error 0x36",)j"
              R"j("ExistingCount":null,"RemainingSlots":null,"RelyingParties":null})j");
}

TEST(BridgeJsonTest, CredentialsDocuments) {
    CredentialsResult listed{
        true, "Ok", "", std::nullopt,
        std::vector<CredentialRowDto>{{"0AFF", "", "example.com", "alice", std::nullopt},
                                      {"01", "02", "example.com", std::nullopt, "Al <3"}}};
    EXPECT_EQ(
        BridgeJson::Write(listed),
        R"j({"Ok":true,"ErrorCode":"Ok","UserMessage":"","TechnicalDetail":null,"Credentials":[)j"
        R"j({"CredentialIdHex":"0AFF","UserIdHex":"","RpId":"example.com","UserName":"alice","DisplayName":null},)j"
        R"j({"CredentialIdHex":"01","UserIdHex":"02","RpId":"example.com","UserName":null,)j"
        R"j("DisplayName":"Al \u003C3"}]})j");
    EXPECT_EQ(
        BridgeJson::Write(CredentialsResult{true, "Ok", "", std::nullopt, std::vector<CredentialRowDto>{}}),
        R"j({"Ok":true,"ErrorCode":"Ok","UserMessage":"","TechnicalDetail":null,"Credentials":[]})j");
    EXPECT_EQ(
        BridgeJson::Write(CredentialsResult{false, "Unknown", "m", "t", std::nullopt}),
        R"j({"Ok":false,"ErrorCode":"Unknown","UserMessage":"m","TechnicalDetail":"t","Credentials":null})j");
}

TEST(BridgeJsonTest, DeviceListDocuments) {
    // An empty device list is just "[]".
    EXPECT_EQ(BridgeJson::Write(std::vector<DeviceRowDto>{}), "[]");
    // The ids are signed 16-bit: 0x8000 becomes -32768 and 0xFFFF becomes -1; the second row omits
    // port path and serial number, which come out as empty strings.
    const std::vector<DeviceRowDto> rows{
        {"/dev/hidraw3", "Key \"A\"", "Key \"A\"", "Maker & Co", static_cast<std::int16_t>(0x8000),
         static_cast<std::int16_t>(0xFFFF), true, true, true, false, true, 63, 4, false, false, "1-2.3",
         "SN<1>"},
        {"/dev/hidraw4", "/dev/hidraw4", " ", "", 0x7FFF, 1, true, false, false, true, false, 0, 0, true,
         true}};
    EXPECT_EQ(
        BridgeJson::Write(rows),
        R"j([{"Path":"/dev/hidraw3","DisplayName":"Key \u0022A\u0022","ProductName":"Key \u0022A\u0022",)j"
        R"j("Manufacturer":"Maker \u0026 Co","VendorId":-32768,"ProductId":-1,"IsFido2":true,)j"
        R"j("SupportsCredman":true,"SupportsPin":true,"SupportsBiometrics":false,"HasPin":true,)j"
        R"j("MaxPinLength":63,"MinPinLength":4,"KestuPending":false,"ProbePending":false,)j"
        R"j("PortPath":"1-2.3","SerialNumber":"SN\u003C1\u003E"},)j"
        R"j({"Path":"/dev/hidraw4","DisplayName":"/dev/hidraw4","ProductName":" ","Manufacturer":"",)j"
        R"j("VendorId":32767,"ProductId":1,"IsFido2":true,"SupportsCredman":false,"SupportsPin":false,)j"
        R"j("SupportsBiometrics":true,"HasPin":false,"MaxPinLength":0,"MinPinLength":0,"KestuPending":true,)j"
        R"j("ProbePending":true,"PortPath":"","SerialNumber":""}])j");
}

}  // namespace
