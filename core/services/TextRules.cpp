/*
 * Implements the shared text rules over UTF-8 bytes. FoldCase decodes each sequence with DecodeAt,
 * maps the code point through FoldCodePoint (a search of the sorted fold-run table), and
 * re-encodes it with AppendUtf8; bytes that do not decode are copied unchanged. The three
 * IgnoreCase comparisons compare folded texts, and EqualsIgnoreCase first tries a byte-wise ASCII
 * shortcut. IsBlank decodes on its own and stops at the first character outside the white-space
 * set.
 */
#include "services/TextRules.h"

#include <algorithm>

namespace VeyraKeyManager::Core::TextRules {
namespace {

// Unicode simple case folding, as runs of code points that fold by one offset.
struct FoldRun {
    // A run covers first to last. Within it, only every stride-th code point counted from first
    // folds, by adding offset.
    char32_t first;
    char32_t last;
    std::uint8_t stride;
    std::int32_t offset;
};

// The lookup below needs the runs sorted by first and not overlapping, since it only examines the
// last run that starts at or below the code point.
constexpr FoldRun kFoldRuns[] = {
#include "services/CaseFoldingTable.inc"
};

char32_t FoldCodePoint(char32_t cp) {
    // ASCII skips the search, and only A to Z change, by 32: 'K' (0x4B) becomes 'k' (0x6B).
    if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') ? cp + 32 : cp;
    // upper_bound returns the first run whose first is above cp, so stepping back one gives the
    // only candidate run.
    const auto* run = std::upper_bound(std::begin(kFoldRuns), std::end(kFoldRuns), cp,
                                       [](char32_t value, const FoldRun& r) { return value < r.first; });
    // Here cp lies below every run, so nothing folds it.
    if (run == std::begin(kFoldRuns)) return cp;
    --run;
    // Take an imagined run with first 0x100, last 0x12F, stride 2 and offset 1: 0x102 folds to
    // 0x103, while 0x103 is off the stride and stays as it is.
    if (cp > run->last || (cp - run->first) % run->stride != 0) return cp;
    return static_cast<char32_t>(static_cast<std::int32_t>(cp) + run->offset);
}

// Encodes a code point as one to four UTF-8 bytes, choosing the length from the size of the value.
void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Length of the well-formed UTF-8 sequence at text[i] and its code point; 0 when the bytes
// there are no well-formed sequence (they are then kept as they are).
std::size_t DecodeAt(std::string_view text, std::size_t i, char32_t& cp) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    char32_t min = 0;
    if (lead < 0x80) {
        cp = lead;
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        cp = lead & 0x1F;
        length = 2;
        min = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        cp = lead & 0x0F;
        length = 3;
        min = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        cp = lead & 0x07;
        length = 4;
        min = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is not well formed.
    if (i + length > text.size()) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (next & 0x3F);
    }
    // Rejects overlong forms, values past U+10FFFF and UTF-16 surrogates. For example, E0 80 80
    // decodes to 0, below the 0x800 minimum for three bytes.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return length;
}

bool IsAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

char FoldAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool IsWhiteSpaceCodePoint(char32_t cp) {
    switch (cp) {
        case 0x09:
        case 0x0A:
        case 0x0B:
        case 0x0C:
        case 0x0D:
        case 0x20:
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
            return true;
        default:
            return cp >= 0x2000 && cp <= 0x200A;
    }
}

}  // namespace

// An empty text is blank because the loop never runs. Unlike DecodeAt, this decoding checks only
// the lead and continuation bit patterns and the length.
bool IsBlank(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        char32_t cp = 0;
        std::size_t length = 0;
        if (lead < 0x80) {
            cp = lead;
            length = 1;
        } else if ((lead & 0xE0) == 0xC0) {
            cp = lead & 0x1F;
            length = 2;
        } else if ((lead & 0xF0) == 0xE0) {
            cp = lead & 0x0F;
            length = 3;
        } else if ((lead & 0xF8) == 0xF0) {
            cp = lead & 0x07;
            length = 4;
        } else {
            return false;  // not a white-space character
        }
        // A sequence cut off by the end of the text makes the text not blank.
        if (i + length > text.size()) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (next & 0x3F);
        }
        if (!IsWhiteSpaceCodePoint(cp)) return false;
        i += length;
    }
    return true;
}

bool IsNullOrWhiteSpace(const std::optional<std::string>& text) {
    return !text.has_value() || IsBlank(*text);
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
    // Byte-wise shortcut when both texts are ASCII: folding keeps ASCII lengths, so unequal sizes
    // answer at once.
    if (IsAscii(a) && IsAscii(b)) {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
                   return FoldAscii(x) == FoldAscii(y);
               });
    }
    // Otherwise both texts are folded in full, because two texts that match after folding need not
    // have equal byte lengths.
    return FoldCase(a) == FoldCase(b);
}

bool ContainsIgnoreCase(std::string_view haystack, std::string_view needle) {
    // An empty needle matches any haystack, and this return skips folding the haystack.
    if (needle.empty()) return true;
    return FoldCase(haystack).find(FoldCase(needle)) != std::string::npos;
}

bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix) {
    return FoldCase(text).starts_with(FoldCase(prefix));
}

std::string FoldCase(std::string_view text) {
    std::string folded;
    folded.reserve(text.size());
    // i advances by each sequence's length, or by one byte when the bytes there do not decode.
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        const std::size_t length = DecodeAt(text, i, cp);
        if (length == 0) {
            folded.push_back(text[i]);  // not UTF-8: the byte compares as it is
            ++i;
            continue;
        }
        AppendUtf8(folded, FoldCodePoint(cp));
        i += length;
    }
    return folded;
}

// Reserves two characters per byte; an empty vector gives an empty string.
std::string ToUpperHex(const std::vector<std::uint8_t>& bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (const std::uint8_t b : bytes) {
        hex.push_back(kDigits[b >> 4]);
        hex.push_back(kDigits[b & 0x0F]);
    }
    return hex;
}

}  // namespace VeyraKeyManager::Core::TextRules
