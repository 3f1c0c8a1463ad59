/*
 * Decodes and re-encodes UTF-8 one code point at a time. DecodeOne checks the lead byte and
 * narrows the range allowed for the second byte, which rejects overlong forms, surrogates and
 * values above U+10FFFF. Sanitize copies each well-formed sequence through unchanged and writes
 * the three bytes of U+FFFD for each ill-formed subpart. Encode produces the 1 to 4 byte forms.
 */
#include "native/Utf8Text.h"

namespace VeyraKeyManager::Native {

char32_t Utf8Text::DecodeOne(std::span<const uint8_t> bytes, size_t& consumed) noexcept {
    // Reads bytes[0] without a check, so the caller must pass a non-empty span.
    const uint8_t lead = bytes[0];
    consumed = 1;
    if (lead < 0x80) return lead;

    size_t needed = 0;
    char32_t value = 0;
    uint8_t low = 0x80;
    uint8_t high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        needed = 1;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        needed = 2;
        value = lead & 0x0F;
        // E0 needs A0..BF next, which rules out overlong forms below U+0800; ED needs 80..9F,
        // which rules out the surrogates D800..DFFF.
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        needed = 3;
        value = lead & 0x07;
        // F0 needs 90..BF next, which rules out overlong forms below U+10000; F4 needs 80..8F,
        // which caps the result at U+10FFFF.
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        // Covers stray continuation bytes 80..BF, the overlong leads C0 and C1, and F5..FF;
        // consumed stays 1.
        return ReplacementCharacter;
    }

    for (size_t i = 1; i <= needed; ++i) {
        // consumed still counts only the bytes accepted so far, so a truncated or broken sequence
        // becomes one U+FFFD and decoding resumes at the offending byte. For example, E2 82 41
        // yields U+FFFD with consumed 2, then 'A'.
        if (i >= bytes.size()) return ReplacementCharacter;
        const uint8_t next = bytes[i];
        if (next < low || next > high) return ReplacementCharacter;
        // Only the second byte has a narrowed range; later continuation bytes accept the full
        // 80..BF.
        low = 0x80;
        high = 0xBF;
        value = (value << 6) | (next & 0x3F);
        consumed = i + 1;
    }
    return value;
}

std::string Utf8Text::Sanitize(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    size_t offset = 0;
    while (offset < bytes.size()) {
        size_t consumed = 0;
        const char32_t codePoint = DecodeOne(bytes.subspan(offset), consumed);
        // A literal U+FFFD in the input is re-encoded to the same three bytes, so the output does
        // not change.
        if (codePoint == ReplacementCharacter) {
            uint8_t encoded[4];
            out.append(reinterpret_cast<const char*>(encoded), Encode(codePoint, encoded));
        } else {
            out.append(text.substr(offset, consumed));
        }
        offset += consumed;
    }
    return out;
}

std::optional<std::string> Utf8Text::FromNullable(const char* text) {
    if (text == nullptr) return std::nullopt;
    return Sanitize(std::string_view(text));
}

size_t Utf8Text::Encode(char32_t codePoint, uint8_t out[4]) noexcept {
    // Input of this kind is replaced rather than encoded, so the output is always valid UTF-8. As
    // an example of the three-byte branch, 0x20AC gives E2 82 AC.
    if ((codePoint >= 0xD800 && codePoint <= 0xDFFF) || codePoint > 0x10FFFF)
        codePoint = ReplacementCharacter;
    if (codePoint < 0x80) {
        out[0] = static_cast<uint8_t>(codePoint);
        return 1;
    }
    if (codePoint < 0x800) {
        out[0] = static_cast<uint8_t>(0xC0 | (codePoint >> 6));
        out[1] = static_cast<uint8_t>(0x80 | (codePoint & 0x3F));
        return 2;
    }
    if (codePoint < 0x10000) {
        out[0] = static_cast<uint8_t>(0xE0 | (codePoint >> 12));
        out[1] = static_cast<uint8_t>(0x80 | ((codePoint >> 6) & 0x3F));
        out[2] = static_cast<uint8_t>(0x80 | (codePoint & 0x3F));
        return 3;
    }
    out[0] = static_cast<uint8_t>(0xF0 | (codePoint >> 18));
    out[1] = static_cast<uint8_t>(0x80 | ((codePoint >> 12) & 0x3F));
    out[2] = static_cast<uint8_t>(0x80 | ((codePoint >> 6) & 0x3F));
    out[3] = static_cast<uint8_t>(0x80 | (codePoint & 0x3F));
    return 4;
}

}  // namespace VeyraKeyManager::Native
