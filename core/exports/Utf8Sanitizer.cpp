/*
 * Validates and repairs UTF-8. Next reads one part from the front of the bytes: either a whole
 * well-formed sequence with its scalar value, or the longest ill-formed prefix, valued
 * kReplacement. IsWellFormed walks the parts until one fails. Sanitize returns well-formed input
 * unchanged; otherwise it re-encodes, through AppendUtf8, each value that Decode hands it.
 */
#include "exports/Utf8Sanitizer.h"

namespace VeyraKeyManager::Exports {

Utf8Sanitizer::Part Utf8Sanitizer::Next(std::string_view bytes) {
    auto byteAt = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = byteAt(0);
    // An ASCII byte is a complete part by itself, and its value is the byte.
    if (lead < 0x80) return {1, lead, true};
    // Well-formed sequences: the lead byte fixes the length and the range of the second
    // byte; every later byte is 80..BF.
    std::size_t length = 0;
    unsigned char secondLow = 0x80;
    unsigned char secondHigh = 0xBF;
    char32_t value = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
        // E0 followed by 80..9F would spend three bytes on a value below U+0800, and F0 followed
        // by 80..8F would spend four bytes on a value below U+10000, so both ranges are raised.
        if (lead == 0xE0) secondLow = 0xA0;
        if (lead == 0xED) secondHigh = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
        if (lead == 0xF0) secondLow = 0x90;
        if (lead == 0xF4) secondHigh = 0x8F;  // nothing above U+10FFFF
    } else {
        return {1, kReplacement, false};  // 80..C1 and F5..FF never start a sequence
    }
    std::size_t taken = 1;
    while (taken < length) {
        // For example, E2 82 at the end of the input gives one part covering both bytes and one
        // replacement.
        if (taken >= bytes.size()) return {taken, kReplacement, false};  // truncated sequence
        const unsigned char trail = byteAt(taken);
        const unsigned char low = taken == 1 ? secondLow : 0x80;
        const unsigned char high = taken == 1 ? secondHigh : 0xBF;
        // The offending byte is not consumed. E2 41 gives a one-byte replacement part, and 41 is
        // then read on its own as 'A'.
        if (trail < low || trail > high) return {taken, kReplacement, false};
        // For example, E2 82 AC builds 0x2, then 0x82, then 0x20AC.
        value = (value << 6) | (trail & 0x3F);
        ++taken;
    }
    return {length, value, true};
}

std::string Utf8Sanitizer::Sanitize(std::string_view bytes) {
    if (IsWellFormed(bytes)) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() + 8);
    Decode(bytes, [&](char32_t codePoint) { AppendUtf8(out, codePoint); });
    return out;
}

bool Utf8Sanitizer::IsWellFormed(std::string_view bytes) {
    while (!bytes.empty()) {
        const Part part = Next(bytes);
        if (!part.wellFormed) return false;
        bytes.remove_prefix(part.length);
    }
    return true;
}

void Utf8Sanitizer::AppendUtf8(std::string& out, char32_t codePoint) {
    // The boundaries match the lengths that Next accepts: below 0x80 one byte, below 0x800 two,
    // below 0x10000 three, otherwise four.
    if (codePoint < 0x80) {
        out.push_back(static_cast<char>(codePoint));
    } else if (codePoint < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (codePoint >> 6)));
        out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    } else if (codePoint < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (codePoint >> 12)));
        out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (codePoint >> 18)));
        out.push_back(static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    }
}

}  // namespace VeyraKeyManager::Exports
