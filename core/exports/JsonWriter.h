#pragma once

#include <array>
#include <cstddef>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace VeyraKeyManager::Exports {

// Compact JSON writer whose output is 7-bit ASCII: no whitespace between tokens, every
// character outside printable ASCII and the HTML-sensitive characters " & ' + < > ` written
// as \uXXXX with upper-case digits, characters above U+FFFF as two surrogate escapes.
// Strings are taken as bytes: ill-formed UTF-8 is read as the argument decoding reads it
// (Native::Utf8Text, one U+FFFD per maximal ill-formed subpart), so any input can be written.
// Separators are placed automatically; the caller pairs begin/end and puts a key before
// every value inside an object.
// A member key in its JSON form (the quoted name and the colon), made at compile time, so
// a document copies its keys instead of encoding them. Names are ASCII letters and digits
// only, which need no escaping; anything else does not compile.
template <std::size_t N>
class JsonKey {
public:
    consteval JsonKey(const char (&name)[N]) {  // NOLINT: made from a literal on purpose
        text_[0] = '"';
        for (std::size_t i = 0; i + 1 < N; ++i) {
            const char c = name[i];
            const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
            if (!plain) throw "a JSON key is made of ASCII letters and digits";
            text_[i + 1] = c;
        }
        text_[N] = '"';
        text_[N + 1] = ':';
    }
    constexpr std::string_view Encoded() const { return {text_.data(), text_.size()}; }

private:
    std::array<char, N + 2> text_{};
};

class JsonWriter {
public:
    // Longest text accepted in one string value, in UTF-16 code units; a longer one is
    // refused with std::length_error and the document is abandoned.
    static constexpr std::size_t kMaxStringUtf16Units = 166'666'666;

    void BeginObject();
    void EndObject();
    void BeginArray();
    void EndArray();

    // A member's key; its value is the next thing written. Keys are plain ASCII names.
    void Key(std::string_view name);
    // A key encoded beforehand.
    template <std::size_t N>
    void Key(const JsonKey<N>& key) {
        EncodedKey(key.Encoded());
    }

    void Boolean(bool value);
    void Number(std::int64_t value);
    void Number(std::optional<std::int64_t> value);
    void String(std::string_view utf8);
    void String(const std::string& utf8) { String(std::string_view(utf8)); }
    void String(const char* utf8) { String(std::string_view(utf8)); }
    void String(const std::optional<std::string>& utf8);
    void Null();

    // Writes into its own buffer.
    JsonWriter() = default;
    // Writes into buffer, which it empties first (its capacity is kept for reuse).
    explicit JsonWriter(std::string& buffer) : out_(buffer) { out_.clear(); }
    JsonWriter(const JsonWriter&) = delete;
    JsonWriter& operator=(const JsonWriter&) = delete;

    const std::string& Text() const { return out_; }
    std::string Take() { return std::move(out_); }

    // The JSON string literal (quotes included) of a text, escaped as above.
    static std::string Quote(std::string_view utf8);

private:
    void EncodedKey(std::string_view encoded);
    void Separate();
    static void AppendQuoted(std::string& out, std::string_view utf8);

    std::string own_;
    std::string& out_ = own_;
    bool needComma_ = false;
    bool afterKey_ = false;
};

}  // namespace VeyraKeyManager::Exports
