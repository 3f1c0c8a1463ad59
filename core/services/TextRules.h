// Small text rules shared by the models and the services. Texts are UTF-8.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace VeyraKeyManager::Core::TextRules {

// True for a missing text, an empty one, or one made only of white-space characters
// (ASCII and the Unicode space separators, line and paragraph separators).
bool IsNullOrWhiteSpace(const std::optional<std::string>& text);
bool IsBlank(std::string_view text);

// Ordinal comparison without regard to case: code points are compared after Unicode simple
// case folding ("K", "k" and the Kelvin sign are one letter); bytes that are not UTF-8 compare
// as they are. FoldCase gives the folded text.
bool EqualsIgnoreCase(std::string_view a, std::string_view b);
bool ContainsIgnoreCase(std::string_view haystack, std::string_view needle);
bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix);
std::string FoldCase(std::string_view text);

// Two upper-case hexadecimal digits per byte, no prefix, no separators.
std::string ToUpperHex(const std::vector<std::uint8_t>& bytes);

}  // namespace VeyraKeyManager::Core::TextRules
