// Feeds arbitrary bytes to the UTF-8 sanitiser shared by argument decoding and the JSON writer.
// Besides the sanitizers' findings it checks that the result is well-formed UTF-8, that
// well-formed input comes back unchanged, that sanitising twice changes nothing, that one
// decoding step never reads past the end nor stands still, and that the JSON writer turns the
// text into a quoted pure-ASCII string.
#include "exports/JsonWriter.h"
#include "native/Utf8Text.h"

#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

using VeyraKeyManager::Native::Utf8Text;

namespace {

// Well-formed UTF-8 by the definition of the Unicode standard (table 3-7).
bool isWellFormed(std::string_view text) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    size_t i = 0;
    const size_t n = text.size();
    auto in = [&](size_t at, unsigned lo, unsigned hi) { return at < n && s[at] >= lo && s[at] <= hi; };
    while (i < n) {
        const unsigned c = s[i];
        if (c <= 0x7F) {
            i += 1;
            continue;
        }
        if (c >= 0xC2 && c <= 0xDF && in(i + 1, 0x80, 0xBF)) {
            i += 2;
            continue;
        }
        if (c == 0xE0 && in(i + 1, 0xA0, 0xBF) && in(i + 2, 0x80, 0xBF)) {
            i += 3;
            continue;
        }
        if (((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) && in(i + 1, 0x80, 0xBF) &&
            in(i + 2, 0x80, 0xBF)) {
            i += 3;
            continue;
        }
        if (c == 0xED && in(i + 1, 0x80, 0x9F) && in(i + 2, 0x80, 0xBF)) {
            i += 3;
            continue;
        }
        if (c == 0xF0 && in(i + 1, 0x90, 0xBF) && in(i + 2, 0x80, 0xBF) && in(i + 3, 0x80, 0xBF)) {
            i += 4;
            continue;
        }
        if (c >= 0xF1 && c <= 0xF3 && in(i + 1, 0x80, 0xBF) && in(i + 2, 0x80, 0xBF) &&
            in(i + 3, 0x80, 0xBF)) {
            i += 4;
            continue;
        }
        if (c == 0xF4 && in(i + 1, 0x80, 0x8F) && in(i + 2, 0x80, 0xBF) && in(i + 3, 0x80, 0xBF)) {
            i += 4;
            continue;
        }
        return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    const std::string once = Utf8Text::Sanitize(input);
    if (!isWellFormed(once)) std::abort();
    if (isWellFormed(input) && once != input) std::abort();
    if (Utf8Text::Sanitize(once) != once) std::abort();

    std::span<const uint8_t> rest(data, size);
    while (!rest.empty()) {
        size_t consumed = 0;
        const char32_t codePoint = Utf8Text::DecodeOne(rest, consumed);
        if (consumed == 0 || consumed > rest.size() || codePoint > 0x10FFFF) std::abort();
        if (codePoint >= 0xD800 && codePoint <= 0xDFFF) std::abort();
        rest = rest.subspan(consumed);
    }

    const std::string quoted = VeyraKeyManager::Exports::JsonWriter::Quote(input);
    if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"') std::abort();
    for (const char c : quoted)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7F) std::abort();
    return 0;
}
