// The core's PIN holder and the authenticator information record.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "native/CborInfo.h"
#include "native/SecurePin.h"

using namespace VeyraKeyManager::Native;
using Security::SecurePin;
using Security::SecurePinBytes;

namespace {

std::vector<uint8_t> Bytes(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

// Builds a holder from the bytes and reads it back. A null block (empty input) gives an empty
// vector; otherwise the single trailing zero is checked and stripped.
std::vector<uint8_t> RoundTrip(const std::vector<uint8_t>& input) {
    const SecurePin pin = SecurePin::FromUtf8Bytes(input);
    const SecurePinBytes out = pin.ToUtf8NullTerminated();
    if (out.IsNull()) return {};
    EXPECT_EQ(out.Data()[out.Size() - 1], 0) << "terminated by one 0 byte";
    return std::vector<uint8_t>(out.Data(), out.Data() + out.Size() - 1);
}

// Records what the wipe hook saw: whether every byte was zero when the buffer was released.
struct WipeRecord {
    // These counters are shared by every test and never reset, so only
    // HandedOutBytesAreZeroedBeforeTheyAreFreed installs the observer, and it relies on calls
    // starting at 0. allZero is ANDed across all calls.
    static inline int calls = 0;
    static inline bool allZero = true;
    static void Observe(const uint8_t* data, size_t size) {
        ++calls;
        for (size_t i = 0; i < size; ++i) allZero = allZero && data[i] == 0;
    }
};

}  // namespace

TEST(SecurePin, Utf8RoundTripsAndReplacesIllFormedSubparts) {
    struct Case {
        const char* label;
        std::vector<uint8_t> input;
        std::vector<uint8_t> expected;
    };
    // Replacement follows the maximal-subpart rule. E2 82 is a valid prefix and gives one U+FFFD.
    // C0 AF gives two, because C0 never starts a sequence. The surrogate ED A0 80 gives three, so
    // the case yields five replacements in all.
    const std::vector<Case> cases = {
        {"ASCII digits", Bytes("1234"), Bytes("1234")},
        {"non-ASCII", Bytes("pä€😀"), Bytes("pä€😀")},
        {"lone continuation byte", {'1', 0x80, '2'}, {'1', 0xEF, 0xBF, 0xBD, '2'}},
        {"truncated three-byte sequence is one replacement", {0xE2, 0x82, '4'}, {0xEF, 0xBF, 0xBD, '4'}},
        {"overlong and surrogate encodings",
         {0xC0, 0xAF, 0xED, 0xA0, 0x80},
         {0xEF, 0xBF, 0xBD, 0xEF, 0xBF, 0xBD, 0xEF, 0xBF, 0xBD, 0xEF, 0xBF, 0xBD, 0xEF, 0xBF, 0xBD}},
        {"truncated at the end", {'9', 0xF0, 0x9F, 0x98}, {'9', 0xEF, 0xBF, 0xBD}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(RoundTrip(c.input), c.expected);
    }
}

// An empty input and a default-constructed holder are both empty and hand out a null block.
// Dispose empties a holder, a repeated Dispose is harmless, and a moved-from holder is left empty.
TEST(SecurePin, EmptyAndDisposedPinsGiveNoBytesAndDisposeWipes) {
    const SecurePin empty = SecurePin::FromUtf8Bytes({});
    EXPECT_TRUE(empty.IsEmpty());
    EXPECT_TRUE(empty.ToUtf8NullTerminated().IsNull());
    EXPECT_TRUE(SecurePin().IsEmpty());

    SecurePin pin = SecurePin::FromUtf8Bytes(Bytes("246810"));
    EXPECT_FALSE(pin.IsEmpty());
    EXPECT_EQ(pin.Length(), 6u);
    pin.Dispose();
    EXPECT_TRUE(pin.IsEmpty());
    EXPECT_TRUE(pin.ToUtf8NullTerminated().IsNull());
    pin.Dispose();  // a second call does nothing
    EXPECT_TRUE(pin.IsEmpty());

    SecurePin moved = SecurePin::FromUtf8Bytes(Bytes("1234"));
    SecurePin target = std::move(moved);
    EXPECT_TRUE(moved.IsEmpty());
    EXPECT_EQ(target.Length(), 4u);
}

// Only one release may be seen: the moved-to block at the end of the scope. The move itself frees
// nothing and leaves the source null, and the observer checks the bytes after they are zeroed.
TEST(SecurePin, HandedOutBytesAreZeroedBeforeTheyAreFreed) {
    SecurePinBytes::SetWipeObserverForTesting(&WipeRecord::Observe);
    {
        const SecurePin pin = SecurePin::FromUtf8Bytes(Bytes("1234"));
        SecurePinBytes bytes = pin.ToUtf8NullTerminated();
        ASSERT_STREQ(bytes.CStr(), "1234");
        SecurePinBytes movedTo = std::move(bytes);  // moving hands over, nothing freed yet
        EXPECT_EQ(WipeRecord::calls, 0);
        EXPECT_TRUE(bytes.IsNull());
    }
    // The observer is removed before the asserts so that later releases in other tests do not
    // change the counts.
    SecurePinBytes::SetWipeObserverForTesting(nullptr);
    EXPECT_EQ(WipeRecord::calls, 1);
    EXPECT_TRUE(WipeRecord::allZero);
}

TEST(CborInfo, BiometricsFollowOptionsAndBiometricModalityBits) {
    struct Case {
        uint64_t modality;
        bool bioEnroll;
        bool uv;
        bool biometricModality;
        bool indicates;
    };
    // The modality bits 0x002 and 0x100 count as biometric, while 0x004 does not, even with high
    // bits set. IndicatesBiometrics is also true when only the bioEnroll or uv option is set.
    const Case cases[] = {
        {0x000, false, false, false, false},
        {0x002, false, false, true, true},    // fingerprint
        {0x004, false, false, false, false},  // passcode only
        {0x100, false, false, true, true},    // handprint
        {0xFFFFFFFF00000000ull | 0x004, false, false, false, false},
        {0x000, true, false, false, true},
        {0x000, false, true, false, true},
    };
    for (const Case& c : cases) {
        CborInfo info;
        info.UvModality = c.modality;
        info.OptionBioEnroll = c.bioEnroll;
        info.OptionUv = c.uv;
        SCOPED_TRACE(testing::Message()
                     << std::hex << c.modality << " bio=" << c.bioEnroll << " uv=" << c.uv);
        EXPECT_EQ(info.HasBiometricModality(), c.biometricModality);
        EXPECT_EQ(info.IndicatesBiometrics(), c.indicates);
    }
}
