// The boundary conversions of the exported functions: C arguments in (texts, PIN buffers,
// hexadecimal ids, joined relying-party ids), records out.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "exports/BridgeErrors.h"
#include "exports/BridgeSupport.h"

using namespace VeyraKeyManager::Exports;
using VeyraKeyManager::Core::Models::CredentialMetadata;
using VeyraKeyManager::Core::Models::CredentialOverview;
using VeyraKeyManager::Core::Models::FidoDeviceInfo;
using VeyraKeyManager::Core::Models::RelyingParty;
using VeyraKeyManager::Core::Models::ResidentCredential;
using VeyraKeyManager::Core::Results::FidoResult;
using VeyraKeyManager::Native::Interop::FidoNativeError;

namespace {

// Converts the holder back to text for comparison; a null byte block (an empty holder) becomes an
// empty string, so the "empty" case compares "" instead of building a std::string from a null
// pointer.
std::string PinText(const VeyraKeyManager::Native::Security::SecurePin& pin) {
    const auto bytes = pin.ToUtf8NullTerminated();
    return bytes.IsNull() ? std::string() : std::string(bytes.CStr());
}

// ReadRequiredUtf8 must throw ArgumentNullError for a null text, and its message names the
// parameter passed as the second argument; FAIL is reached only if nothing is thrown.
TEST(ReadRequiredUtf8Test, NullIsRefusedWithTheParameterName) {
    try {
        BridgeSupport::ReadRequiredUtf8(nullptr, "rpId");
        FAIL() << "no failure";
    } catch (const ArgumentNullError& failure) {
        EXPECT_STREQ(failure.what(), "Value cannot be null. (Parameter 'rpId')");
    }
}

// "Required" refuses only null, so an empty text comes back as it is. Ill-formed bytes turn into
// U+FFFD (EF BF BD): the lone 0xFF gives one, and the truncated E2 82 at the end also gives just
// one. ReadOptionalUtf8 maps null to nullopt and passes well-formed text through unchanged.
TEST(ReadRequiredUtf8Test, EmptyAndIllFormedTextsAreRead) {
    EXPECT_EQ(BridgeSupport::ReadRequiredUtf8("", "path"), "");
    // The literals are split because "\xFFb" would be read as one longer hex escape; "\xFF" "b"
    // keeps the 'b' as its own character.
    EXPECT_EQ(BridgeSupport::ReadRequiredUtf8("a\xFF"
                                              "b\xE2\x82",
                                              "path"),
              "a\xEF\xBF\xBD"
              "b\xEF\xBF\xBD");
    EXPECT_EQ(BridgeSupport::ReadOptionalUtf8(nullptr), std::nullopt);
    EXPECT_EQ(BridgeSupport::ReadOptionalUtf8("\xC3\xA9"), "\xC3\xA9");
}

// One buffer handed to ReadPinAndZero, with the holder length and UTF-8 text it must yield.
struct PinCase {
    const char* name;
    std::string buffer;     // bytes before the NUL
    // Counted in UTF-16 units, not bytes: "é😀" is 6 UTF-8 bytes but 3 units, because é is one unit
    // and the emoji is a surrogate pair.
    std::size_t pinLength;  // UTF-16 code units of the holder
    std::string pinUtf8;    // what the holder gives back
};

// Lets gtest print a failing case by its name rather than as raw struct bytes.
void PrintTo(const PinCase& c, std::ostream* os) {
    *os << c.name;
}

class ReadPinAndZeroTest : public ::testing::TestWithParam<PinCase> {};

TEST_P(ReadPinAndZeroTest, ReadsThePinAndWipesEveryByteButLeavesTheNul) {
    const PinCase& c = GetParam();
    std::vector<char> buffer(c.buffer.begin(), c.buffer.end());
    buffer.push_back('\0');
    // The 'Z' after the NUL shows that reading and wiping stop at the first NUL; touching any byte
    // beyond it would change the sentinel.
    buffer.push_back('Z');  // beyond the NUL: never touched
    auto pin = BridgeSupport::ReadPinAndZero(buffer.data());
    ASSERT_TRUE(pin.has_value());
    EXPECT_EQ(pin->Length(), c.pinLength);
    EXPECT_EQ(PinText(*pin), c.pinUtf8);
    // i runs up to and including the NUL's index, so every PIN byte must now be zero and the
    // terminator must still be zero.
    for (std::size_t i = 0; i <= c.buffer.size(); ++i) EXPECT_EQ(buffer[i], '\0') << "byte " << i;
    EXPECT_EQ(buffer.back(), 'Z');
}

INSTANTIATE_TEST_SUITE_P(
    Buffers, ReadPinAndZeroTest,
    ::testing::Values(PinCase{"digits", "1234", 4, "1234"},
                      PinCase{"nonAscii", "\xC3\xA9\xF0\x9F\x98\x80", 3, "\xC3\xA9\xF0\x9F\x98\x80"},
                      PinCase{"illFormedByte", "\xFF", 1, "\xEF\xBF\xBD"}, PinCase{"empty", "", 0, ""}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// Only a null pointer gives no holder; an empty string gives an empty one.
TEST(ReadPinAndZeroNullTest, NullGivesNoHolder) {
    EXPECT_FALSE(BridgeSupport::ReadPinAndZero(nullptr).has_value());
}

// The block is released with std::free, so AllocUtf8 must allocate it in a malloc-compatible way.
// Comparing 3 bytes includes the closing NUL, and an empty text still gets a block holding just
// that NUL.
TEST(AllocUtf8Test, CopiesTheTextWithAClosingNul) {
    char* block = BridgeSupport::AllocUtf8("[]");
    EXPECT_EQ(std::memcmp(block, "[]", 3), 0);
    std::free(block);
    block = BridgeSupport::AllocUtf8("");
    EXPECT_EQ(block[0], '\0');
    std::free(block);
}

// failure holds the exact HexFormatError message expected; bytes is only compared when failure is
// null.
struct HexCase {
    std::string text;
    std::vector<std::uint8_t> bytes;
    const char* failure;  // nullptr when it decodes
};

void PrintTo(const HexCase& c, std::ostream* os) {
    *os << '"' << c.text << '"';
}

class DecodeHexTest : public ::testing::TestWithParam<HexCase> {};

// A success case compares the decoded bytes; a failure case must throw HexFormatError with the
// exact message. Any other exception type escapes the catch and fails the test.
TEST_P(DecodeHexTest, DecodesOrRefuses) {
    const HexCase& c = GetParam();
    if (c.failure == nullptr) {
        EXPECT_EQ(BridgeSupport::DecodeHex(c.text), c.bytes);
        return;
    }
    try {
        BridgeSupport::DecodeHex(c.text);
        FAIL() << "decoded " << c.text;
    } catch (const HexFormatError& failure) {
        EXPECT_STREQ(failure.what(), c.failure);
    }
}

// The length check comes before the digit check: "é" is both odd and non-hex, yet it is refused
// with kOdd.
const char* const kOdd = "The input is not a valid hex string as its length is not a multiple of 2.";
const char* const kNonHex = "The input is not a valid hex string as it contains a non-hex character.";

INSTANTIATE_TEST_SUITE_P(Texts, DecodeHexTest,
                         ::testing::Values(HexCase{"", {}, nullptr}, HexCase{"0aFF", {0x0A, 0xFF}, nullptr},
                                           HexCase{"00Ab9f", {0x00, 0xAB, 0x9F}, nullptr},
                                           HexCase{"abc", {}, kOdd}, HexCase{"a", {}, kOdd},
                                           HexCase{"0g", {}, kNonHex}, HexCase{"0x00", {}, kNonHex},
                                           HexCase{"0a 0", {}, kNonHex}, HexCase{" 0a ", {}, kNonHex},
                                           HexCase{"0a-b", {}, kNonHex},
                                           // Length and digits are judged on characters, not bytes.
                                           HexCase{"\xC3\xA9", {}, kOdd}, HexCase{"a\xC3\xA9", {}, kNonHex},
                                           HexCase{"\xC3\xA9\xC3\xA9\xC3\xA9", {}, kOdd},
                                           HexCase{"\xF0\x9F\x98\x80", {}, kOdd},
                                           HexCase{"\xF0\x9F\x98\x80"
                                                   "a",
                                                   {},
                                                   kNonHex}),
                         [](const auto& testCase) { return "text" + std::to_string(testCase.index); });

// Only '\n' splits. Empty lines are dropped, including the one after a trailing newline. '\r' and
// surrounding spaces stay in the line, duplicates are kept, and "" or "\n\n" gives an empty list.
TEST(SplitLinesTest, SplitsAtLineFeedsOnly) {
    using Lines = std::vector<std::string>;
    EXPECT_EQ(BridgeSupport::SplitLines("a.com\n\nb.com\n"), (Lines{"a.com", "b.com"}));
    EXPECT_EQ(BridgeSupport::SplitLines("a.com\r\nb.com"), (Lines{"a.com\r", "b.com"}));
    EXPECT_EQ(BridgeSupport::SplitLines(" a.com \nx\nx"), (Lines{" a.com ", "x", "x"}));
    EXPECT_EQ(BridgeSupport::SplitLines(""), Lines{});
    EXPECT_EQ(BridgeSupport::SplitLines("\n\n"), Lines{});
}

// ToBridgeResult copies Ok, the error's enum name as ErrorCode, the message and the detail, and
// never sets Retries. Success maps to "Ok" with an empty message and no detail.
TEST(ResultMappingTest, BridgeResultCarriesTheHeaderAndNoRetries) {
    const FidoResult<> blocked(false, FidoNativeError::PinBlocked, "blocked", "detail");
    EXPECT_EQ(BridgeSupport::ToBridgeResult(blocked),
              (BridgeResult{false, "PinBlocked", "blocked", "detail", {}}));
    EXPECT_EQ(BridgeSupport::ToBridgeResult(FidoResult<>::Success()), (BridgeResult{true, "Ok", "", {}, {}}));
}

// A count of 0 on success is still a value, not absence. The failure 0x31 maps to "PinInvalid" and
// gets a TechnicalDetail even though Fail was given none, while Retries stays absent.
TEST(ResultMappingTest, RetriesOnlyOnSuccess) {
    EXPECT_EQ(BridgeSupport::ToRetryCountResult(FidoResult<std::int32_t>::Success(0)).Retries, 0);
    const BridgeResult failed = BridgeSupport::ToRetryCountResult(FidoResult<std::int32_t>::Fail(0x31));
    EXPECT_EQ(failed.ErrorCode, "PinInvalid");
    EXPECT_TRUE(failed.TechnicalDetail.has_value());
    EXPECT_FALSE(failed.Retries.has_value());
}

// Display is "Name (id)" only when the name has non-blank text. A blank "  " or missing name falls
// back to the id, while Name keeps the original "  ". Counts 2 and 23 come from the metadata.
TEST(ResultMappingTest, OverviewCountsComeTogetherOrNotAtAll) {
    const CredentialOverview listed{
        CredentialMetadata{2, 23},
        {RelyingParty{"a.com", "A"}, RelyingParty{"b.com", "  "}, RelyingParty{"c.com", std::nullopt}}};
    const CredentialOverviewResult full =
        BridgeSupport::ToOverviewResult(FidoResult<CredentialOverview>::Success(listed));
    EXPECT_EQ(full, (CredentialOverviewResult{
                        true,
                        "Ok",
                        "",
                        {},
                        2,
                        23,
                        std::vector<RelyingPartyDto>{
                            {"a.com", "A", "A (a.com)"}, {"b.com", "  ", "b.com"}, {"c.com", {}, "c.com"}}}));

    // A default overview yields no counts, but on success the relying-party list is present even
    // when empty.
    const CredentialOverviewResult bare =
        BridgeSupport::ToOverviewResult(FidoResult<CredentialOverview>::Success(CredentialOverview{}));
    EXPECT_EQ(bare, (CredentialOverviewResult{true, "Ok", "", {}, {}, {}, std::vector<RelyingPartyDto>{}}));

    // Failure 0x36 maps to "PinRequired" with the detail "d" passed through, and all three payload
    // fields stay absent.
    const CredentialOverviewResult failed =
        BridgeSupport::ToOverviewResult(FidoResult<CredentialOverview>::Fail(0x36, std::string("d")));
    EXPECT_EQ(failed.ErrorCode, "PinRequired");
    EXPECT_EQ(failed.TechnicalDetail, "d");
    EXPECT_FALSE(failed.ExistingCount || failed.RemainingSlots || failed.RelyingParties);
}

// Ids are printed as uppercase hex ({0x0A, 0xFF} gives "0AFF"), and a missing display name becomes
// an absent field. On failure (0x2E gives "NoCredentials") the list is absent, not empty.
TEST(ResultMappingTest, CredentialRowsInHexAndEmptyListStaysAList) {
    using List = std::vector<ResidentCredential>;
    const List credentials{ResidentCredential{{0x0A, 0xFF}, "a.com", "alice", std::nullopt, {0x01}}};
    EXPECT_EQ(BridgeSupport::ToCredentialsResult(FidoResult<List>::Success(credentials)).Credentials,
              (std::vector<CredentialRowDto>{{"0AFF", "01", "a.com", "alice", {}}}));
    EXPECT_EQ(BridgeSupport::ToCredentialsResult(FidoResult<List>::Success({})).Credentials,
              std::vector<CredentialRowDto>{});
    const CredentialsResult failed = BridgeSupport::ToCredentialsResult(FidoResult<List>::Fail(0x2E));
    EXPECT_EQ(failed.ErrorCode, "NoCredentials");
    EXPECT_FALSE(failed.Credentials.has_value());
}

// Ids stay signed 16-bit: 0x8000 becomes -32768 and 0xFFFF becomes -1. The blank product name
// makes DisplayName fall back to the path, ProductName is kept as "   ", and the unset
// manufacturer is "". The booleans follow the printed field order: IsFido2, SupportsCredman,
// SupportsPin, SupportsBiometrics, HasPin.
TEST(ResultMappingTest, DeviceRowsKeepSignedIdsAndFallBackToThePath) {
    FidoDeviceInfo device;
    device.Path = "/dev/hidraw7";
    device.ProductName = "   ";
    device.VendorId = static_cast<std::int16_t>(0x8000);
    device.ProductId = static_cast<std::int16_t>(0xFFFF);
    device.IsFido2 = true;
    device.Capabilities.SupportsBiometrics = true;
    device.Capabilities.MaxPinLength = 63;
    device.Capabilities.MinPinLength = 4;
    device.KestuPending = true;
    device.ProbePending = true;
    const DeviceRowDto row = DeviceRowDto::From(device);
    EXPECT_EQ(row, (DeviceRowDto{"/dev/hidraw7", "/dev/hidraw7", "   ", "", -32768, -1, true, false, false,
                                 true, false, 63, 4, true, true}));
}

// Fallback gives Ok false, "Unknown", the given message and detail, and no payload.
TEST(ResultMappingTest, FallbackHasOnlyTheHeader) {
    EXPECT_EQ(BridgeSupport::Fallback<CredentialsResult>("m", "T: m"),
              (CredentialsResult{false, "Unknown", "m", "T: m", {}}));
}

// The bridge records' diagnostic text form, which is also what a failing assertion shows.
TEST(BridgeRecordsTest, RecordsPrintInTheirTextForm) {
    // An absent optional prints nothing after "= ", so it shows as "Retries =  ".
    EXPECT_EQ(testing::PrintToString(BridgeResult{false, "PinInvalid", "wrong", "FIDO_ERR_PIN_INVALID", {}}),
              "BridgeResult { Ok = false, ErrorCode = PinInvalid, UserMessage = wrong, "
              "TechnicalDetail = FIDO_ERR_PIN_INVALID, Retries =  }");
    EXPECT_EQ(
        testing::PrintToString(CredentialOverviewResult{
            true, "Ok", "", {}, 1, 24, std::vector<RelyingPartyDto>{{"a.com", {}, "a.com"}}}),
        "CredentialOverviewResult { Ok = true, ErrorCode = Ok, UserMessage = , TechnicalDetail = , "
        "ExistingCount = 1, RemainingSlots = 24, RelyingParties = [RelyingPartyDto { Id = a.com, Name = , "
        "Display = a.com }] }");
    EXPECT_EQ(
        testing::PrintToString(CredentialsResult{
            true, "Ok", "", {}, std::vector<CredentialRowDto>{{"0AFF", "01", "a.com", "bob", {}}}}),
        "CredentialsResult { Ok = true, ErrorCode = Ok, UserMessage = , TechnicalDetail = , Credentials = "
        "[CredentialRowDto { CredentialIdHex = 0AFF, UserIdHex = 01, RpId = a.com, UserName = bob, "
        "DisplayName =  }] }");
    // Fields left out of an aggregate, here PortPath and SerialNumber, still print, with empty
    // values.
    EXPECT_EQ(
        testing::PrintToString(DeviceRowDto{"/dev/hidraw7", "Key", "Key", "Maker", -32768, -1, true, false,
                                            true, false, true, 63, 4, false, false}),
        "DeviceRowDto { Path = /dev/hidraw7, DisplayName = Key, ProductName = Key, Manufacturer = Maker, "
        "VendorId = -32768, ProductId = -1, IsFido2 = true, SupportsCredman = false, SupportsPin = true, "
        "SupportsBiometrics = false, HasPin = true, MaxPinLength = 63, MinPinLength = 4, "
        "KestuPending = false, ProbePending = false, PortPath = , SerialNumber =  }");
}

}  // namespace
