// UTF-8 decoding that replaces each maximal ill-formed subpart with U+FFFD.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace VeyraKeyManager::Native {

class Utf8Text {
public:
    Utf8Text() = delete;

    static constexpr char32_t ReplacementCharacter = 0xFFFD;

    // Decodes one code point at the start of bytes (which must not be empty). Returns the
    // code point (U+FFFD for an ill-formed subpart) and sets consumed to the bytes it took.
    static char32_t DecodeOne(std::span<const uint8_t> bytes, size_t& consumed) noexcept;

    // Well-formed UTF-8 with every ill-formed subpart replaced by U+FFFD.
    static std::string Sanitize(std::string_view text);
    // A NUL-terminated text from libfido2: nothing for a null pointer, else the sanitised text.
    static std::optional<std::string> FromNullable(const char* text);

    // Writes the UTF-8 form of a code point (a surrogate becomes U+FFFD) into out; returns its length.
    static size_t Encode(char32_t codePoint, uint8_t out[4]) noexcept;
};

}  // namespace VeyraKeyManager::Native
