#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace VeyraKeyManager::Exports {

// Reads arbitrary bytes as UTF-8 without ever failing: every maximal ill-formed subpart
// becomes one U+FFFD (the Unicode Standard's recommended practice, as in Table 3-8). Used by
// the argument decoding of the exported functions and by the JSON writer, so that a text
// reaches a document exactly as it was decoded at the boundary.
class Utf8Sanitizer {
public:
    static constexpr char32_t kReplacement = 0xFFFD;

    // Calls onCodePoint(char32_t) for every scalar value of the bytes, in order.
    template <class Sink>
    static void Decode(std::string_view bytes, Sink&& onCodePoint);

    // The bytes as well-formed UTF-8 (unchanged when they already are).
    static std::string Sanitize(std::string_view bytes);

    static bool IsWellFormed(std::string_view bytes);

    static void AppendUtf8(std::string& out, char32_t codePoint);

private:
    struct Part {
        std::size_t length;  // at least 1
        char32_t codePoint;  // U+FFFD for an ill-formed part
        bool wellFormed;
    };
    // The well-formed sequence, or the maximal ill-formed subpart, that starts bytes (not empty).
    static Part Next(std::string_view bytes);
};

template <class Sink>
void Utf8Sanitizer::Decode(std::string_view bytes, Sink&& onCodePoint) {
    while (!bytes.empty()) {
        auto lead = static_cast<unsigned char>(bytes.front());
        if (lead < 0x80) {
            onCodePoint(static_cast<char32_t>(lead));
            bytes.remove_prefix(1);
            continue;
        }
        const Part part = Next(bytes);
        bytes.remove_prefix(part.length);
        onCodePoint(part.codePoint);
    }
}

}  // namespace VeyraKeyManager::Exports
