#include "exports/JsonWriter.h"

#include <array>
#include <charconv>
#include <span>
#include <stdexcept>

#include "native/Utf8Text.h"

namespace VeyraKeyManager::Exports {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

void appendUnicodeEscape(std::string& out, unsigned unit) {
    const char escape[6] = {'\\',
                            'u',
                            kHexDigits[(unit >> 12) & 0xF],
                            kHexDigits[(unit >> 8) & 0xF],
                            kHexDigits[(unit >> 4) & 0xF],
                            kHexDigits[unit & 0xF]};
    out.append(escape, sizeof escape);
}

// How each ASCII character is written: 0 = as itself, 'u' = \u escape, otherwise the letter
// of its two-character escape.
constexpr std::array<char, 128> makeAsciiTable() {
    std::array<char, 128> table{};
    for (int c = 0; c < 128; ++c) table[c] = (c < 0x20 || c == 0x7F) ? 'u' : 0;
    for (char c : {'"', '&', '\'', '+', '<', '>', '`'}) table[static_cast<unsigned char>(c)] = 'u';
    table['\b'] = 'b';
    table['\t'] = 't';
    table['\n'] = 'n';
    table['\f'] = 'f';
    table['\r'] = 'r';
    table['\\'] = '\\';
    return table;
}

constexpr std::array<char, 128> kAsciiTable = makeAsciiTable();

// Calls onCodePoint for every scalar value of the bytes, ill-formed parts read as U+FFFD.
template <class Sink>
void DecodeUtf8(std::string_view utf8, Sink&& onCodePoint) {
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(utf8.data()),
                                              utf8.size());
    std::size_t offset = 0;
    while (offset < bytes.size()) {
        std::size_t consumed = 1;
        onCodePoint(Native::Utf8Text::DecodeOne(bytes.subspan(offset), consumed));
        offset += consumed;
    }
}

// Counts two units for each value above U+FFFF. For example, "é" (2 bytes) counts 1, and a 4-byte
// emoji counts 2.
std::size_t utf16Length(std::string_view utf8) {
    std::size_t units = 0;
    DecodeUtf8(utf8, [&](char32_t codePoint) { units += codePoint > 0xFFFF ? 2 : 1; });
    return units;
}

}  // namespace

// A key sets afterKey_, so its value follows the colon with no comma. BeginObject and BeginArray
// clear needComma_, so the first member gets none either, which gives {"a":1,"b":2}.
void JsonWriter::Separate() {
    if (afterKey_) {
        afterKey_ = false;
    } else if (needComma_) {
        out_.push_back(',');
    }
}

void JsonWriter::BeginObject() {
    Separate();
    out_.push_back('{');
    needComma_ = false;
}

// Setting needComma_ makes the next sibling of this object get a comma.
void JsonWriter::EndObject() {
    out_.push_back('}');
    needComma_ = true;
}

void JsonWriter::BeginArray() {
    Separate();
    out_.push_back('[');
    needComma_ = false;
}

void JsonWriter::EndArray() {
    out_.push_back(']');
    needComma_ = true;
}

void JsonWriter::EncodedKey(std::string_view encoded) {
    Separate();
    out_.append(encoded);
    afterKey_ = true;
}

void JsonWriter::Key(std::string_view name) {
    Separate();
    AppendQuoted(out_, name);
    out_.push_back(':');
    afterKey_ = true;
}

void JsonWriter::Boolean(bool value) {
    Separate();
    out_.append(value ? "true" : "false");
    needComma_ = true;
}

void JsonWriter::Number(std::int64_t value) {
    Separate();
    char digits[24];
    const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
    (void)ec;  // 24 characters hold every 64-bit value
    out_.append(digits, end);
    needComma_ = true;
}

void JsonWriter::Number(std::optional<std::int64_t> value) {
    if (value) {
        Number(*value);
    } else {
        Null();
    }
}

void JsonWriter::String(std::string_view utf8) {
    // A text never has more UTF-16 units than UTF-8 bytes, so only texts longer than the limit in
    // bytes are counted. The count runs a second time only to build the message.
    if (utf8.size() > kMaxStringUtf16Units && utf16Length(utf8) > kMaxStringUtf16Units) {
        throw std::length_error("The JSON value of length " + std::to_string(utf16Length(utf8)) +
                                " is too large and not supported.");
    }
    Separate();
    AppendQuoted(out_, utf8);
    needComma_ = true;
}

void JsonWriter::String(const std::optional<std::string>& utf8) {
    if (utf8) {
        String(*utf8);
    } else {
        Null();
    }
}

void JsonWriter::Null() {
    Separate();
    out_.append("null");
    needComma_ = true;
}

std::string JsonWriter::Quote(std::string_view utf8) {
    std::string out;
    AppendQuoted(out, utf8);
    return out;
}

void JsonWriter::AppendQuoted(std::string& out, std::string_view utf8) {
    // This reservation is only a lower bound, because escapes make the output longer.
    out.reserve(out.size() + utf8.size() + 2);
    out.push_back('"');
    DecodeUtf8(utf8, [&](char32_t codePoint) {
        if (codePoint < 0x80) {
            const char how = kAsciiTable[codePoint];
            if (how == 0) {
                out.push_back(static_cast<char>(codePoint));
            } else if (how == 'u') {
                appendUnicodeEscape(out, codePoint);
            } else {
                out.push_back('\\');
                out.push_back(how);
            }
        } else if (codePoint <= 0xFFFF) {
            appendUnicodeEscape(out, codePoint);
        } else {
            const char32_t offset = codePoint - 0x10000;
            appendUnicodeEscape(out, 0xD800 + (offset >> 10));
            appendUnicodeEscape(out, 0xDC00 + (offset & 0x3FF));
        }
    });
    out.push_back('"');
}

}  // namespace VeyraKeyManager::Exports
