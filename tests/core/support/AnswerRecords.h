// Answers of the core's C interface read back into the records they were written from, so that
// tests compare records (with their equality and printers) instead of searching JSON text:
//
//   EXPECT_EQ(TakeRecord<BridgeResult>(veyrakey_core_get_retry_count(path)).Retries, 8);
//   const auto rows = TakeRecord<DeviceRows>(veyrakey_core_enumerate_devices());
//
// A document that is not the record it should be (not JSON, a key missing or too many, a value
// of another type) fails the test and reads as a default record.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "CoreAnswer.h"
#include "exports/BridgeRecords.h"

namespace VeyraKeyManager::Exports {

using DeviceRows = std::vector<DeviceRowDto>;

namespace AnswerReading {

// A parsed JSON value; numbers are whole numbers (the core writes no others).
struct Json {
    // Kind says which one of the fields below holds the value. The other fields keep their
    // defaults, so a Null value is just a default Json.
    enum class Kind { Null, Bool, Number, String, Array, Object } kind = Kind::Null;
    bool boolean = false;
    std::int64_t number = 0;
    std::string text;
    std::vector<Json> items;
    // Keys stay in a vector rather than a map, so duplicates are kept. Fields::Complete compares
    // its count of reads against this size.
    std::vector<std::pair<std::string, Json>> members;  // in document order
};

// A recursive-descent reader over a borrowed string_view. It holds only a position into that text,
// so the text must outlive the parser. Every reader returns nullopt on the first malformed byte.
// The failure propagates up without restoring pos_, because a failed parse is never retried.
class Parser {
public:
    explicit Parser(std::string_view text) : text_(text) {}

    // The whole text must be one value, with only whitespace after it. For example, "{} x" or
    // "1.5" fails, since parsing stops at " x" or ".5".
    std::optional<Json> Document() {
        auto value = Value();
        Space();
        if (!value || pos_ != text_.size()) return std::nullopt;
        return value;
    }

private:
    // Dispatches on the first non-space character. Anything that is not an object, array, string
    // or literal is tried as a number, so stray text ends up failing in Number.
    std::optional<Json> Value() {
        Space();
        if (pos_ >= text_.size()) return std::nullopt;
        Json v;
        const char c = text_[pos_];
        if (c == '{') return Object();
        if (c == '[') return Array();
        if (c == '"') {
            auto s = String();
            if (!s) return std::nullopt;
            v.kind = Json::Kind::String;
            v.text = std::move(*s);
            return v;
        }
        if (Word("null")) return v;
        if (Word("true") || Word("false")) {
            v.kind = Json::Kind::Bool;
            // Both literals end in 'e', but only "true" has 'u' just before it ("ue" against
            // "se"). That tells which word Word just consumed.
            v.boolean = text_[pos_ - 1] == 'e' && text_[pos_ - 2] == 'u';  // "true", not "false"
            return v;
        }
        return Number();
    }

    // Reads only an optional minus sign and decimal digits. A fraction or exponent is left unread,
    // which makes the enclosing array, object or Document fail.
    std::optional<Json> Number() {
        Json v;
        v.kind = Json::Kind::Number;
        bool negative = false;
        // The comma expression steps past the '-' and sets the flag in one statement.
        if (pos_ < text_.size() && text_[pos_] == '-') negative = (++pos_, true);
        const std::size_t start = pos_;
        while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9')
            v.number = v.number * 10 + (text_[pos_++] - '0');
        // No digits, as with a lone "-" or an unknown word, is a parse failure.
        if (pos_ == start) return std::nullopt;
        if (negative) v.number = -v.number;
        return v;
    }

    std::optional<Json> Array() {
        Json v;
        v.kind = Json::Kind::Array;
        ++pos_;
        Space();
        // An empty array returns before the loop. Inside the loop every comma must be followed by
        // a value, so "[1,]" fails when Value meets ']'.
        if (Take(']')) return v;
        do {
            auto item = Value();
            if (!item) return std::nullopt;
            v.items.push_back(std::move(*item));
            Space();
        } while (Take(','));
        if (!Take(']')) return std::nullopt;
        return v;
    }

    // Reads members the same way Array reads items. Each key must be a quoted string followed by
    // ':'.
    std::optional<Json> Object() {
        Json v;
        v.kind = Json::Kind::Object;
        ++pos_;
        Space();
        // Handles "{}" the same way Array handles "[]". An empty object is an Object with no
        // members.
        if (Take('}')) return v;
        do {
            Space();
            auto key = String();
            Space();
            if (!key || !Take(':')) return std::nullopt;
            auto value = Value();
            if (!value) return std::nullopt;
            v.members.emplace_back(std::move(*key), std::move(*value));
            Space();
        } while (Take(','));
        if (!Take('}')) return std::nullopt;
        return v;
    }

    // Copies bytes up to the closing quote and decodes backslash escapes. A string that ends
    // before its closing quote, or an unknown escape, yields nullopt.
    std::optional<std::string> String() {
        if (!Take('"')) return std::nullopt;
        std::string out;
        while (pos_ < text_.size() && text_[pos_] != '"') {
            char c = text_[pos_++];
            if (c != '\\') {
                out += c;
                continue;
            }
            if (pos_ >= text_.size()) return std::nullopt;
            c = text_[pos_++];
            // The two strings are parallel: an escape letter's index in simple picks its character
            // in meaning. For example, 'n' sits at index 5, and meaning[5] is a newline.
            const std::string_view simple = "\"\\/bfnrt", meaning = "\"\\/\b\f\n\r\t";
            if (const auto at = simple.find(c); at != std::string_view::npos) {
                out += meaning[at];
            } else if (c == 'u') {
                auto unit = Hex4();
                if (!unit) return std::nullopt;
                std::uint32_t code = *unit;
                if (code >= 0xD800 && code < 0xDC00 && Take('\\') && Take('u')) {
                    auto low = Hex4();
                    if (!low) return std::nullopt;
                    code = 0x10000 + ((code - 0xD800) << 10) + (*low - 0xDC00);
                }
                AppendUtf8(out, code);
            } else {
                return std::nullopt;
            }
        }
        if (!Take('"')) return std::nullopt;
        return out;
    }

    // Checks that four characters remain before reading, so the loop never reads past the end of
    // the text. Upper- and lower-case hex digits are both accepted.
    std::optional<std::uint32_t> Hex4() {
        if (pos_ + 4 > text_.size()) return std::nullopt;
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = text_[pos_++];
            const int digit = c >= '0' && c <= '9'   ? c - '0'
                              : c >= 'a' && c <= 'f' ? c - 'a' + 10
                              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                     : -1;
            if (digit < 0) return std::nullopt;
            value = value * 16 + static_cast<std::uint32_t>(digit);
        }
        return value;
    }

    // Encodes a code point in one to four UTF-8 bytes, by range. For example, 0xE9 becomes 0xC3
    // (0xC0 | 3) followed by 0xA9 (0x80 | 0x29).
    static void AppendUtf8(std::string& out, std::uint32_t code) {
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (code >> 18));
            out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }

    // Only space, newline and tab count as whitespace here.
    void Space() {
        while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\n' || text_[pos_] == '\t'))
            ++pos_;
    }
    bool Take(char c) {
        if (pos_ >= text_.size() || text_[pos_] != c) return false;
        ++pos_;
        return true;
    }
    // Compares the next word.size() characters; substr shortens the slice near the end of the
    // text. On a mismatch pos_ is left unchanged.
    bool Word(std::string_view word) {
        if (text_.substr(pos_, word.size()) != word) return false;
        pos_ += word.size();
        return true;
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

// Reads the members of one JSON object into a record's fields, by name, and checks at the end
// that every member was read.
class Fields {
public:
    // Keeps a reference to the object, which must outlive this Fields. A value that is not an
    // object makes Complete false from the start.
    explicit Fields(const Json& object) : object_(object), ok_(object.kind == Json::Kind::Object) {}

    void Read(const char* name, bool& field) {
        With(name, Json::Kind::Bool, [&](const Json& v) { field = v.boolean; });
    }
    void Read(const char* name, std::string& field) {
        With(name, Json::Kind::String, [&](const Json& v) { field = v.text; });
    }
    template <class Int>
    void Read(const char* name, Int& field) requires std::is_integral_v<Int> {
        // The conversion follows the usual integer rules. For example, 300 read into a
        // std::uint8_t becomes 44.
        With(name, Json::Kind::Number, [&](const Json& v) { field = static_cast<Int>(v.number); });
    }
    // A missing key still fails, through Find. An explicit null clears the field and counts as
    // read. Any other value is read as a T, through the overload that matches it.
    template <class T>
    void Read(const char* name, std::optional<T>& field) {
        const Json* v = Find(name);
        if (v == nullptr) return;
        if (v->kind == Json::Kind::Null) {
            field.reset();
            ++read_;
            return;
        }
        // Read(name, value) looks the key up again and does the counting itself. That is why read_
        // is raised only in the null branch here.
        T value{};
        Read(name, value);
        field = std::move(value);
    }
    template <class Row>
    void Read(const char* name, std::vector<Row>& field) {
        With(name, Json::Kind::Array, [&](const Json& v) { field = Rows<Row>(v); });
    }

    // Every member of the object must have been read exactly once, and the object must be a
    // genuine object. An extra key, or a duplicate key (Find returns only the first), leaves read_
    // below the member count.
    bool Complete() const { return ok_ && read_ == object_.members.size(); }

    template <class Row>
    static std::vector<Row> Rows(const Json& array);

private:
    // Linear search by exact name; the first match wins. A missing name marks the whole record as
    // failed.
    const Json* Find(const char* name) {
        for (const auto& [key, value] : object_.members)
            if (key == name) return &value;
        ok_ = false;
        return nullptr;
    }
    template <class F>
    void With(const char* name, Json::Kind kind, F&& take) {
        const Json* v = Find(name);
        if (v == nullptr) return;
        if (v->kind != kind) {
            ok_ = false;
            return;
        }
        take(*v);
        ++read_;
    }

    const Json& object_;
    bool ok_;
    std::size_t read_ = 0;
};

// The outcome that every answer of an operation starts with.
template <typename Result>
void ReadOutcome(Fields& f, Result& r) {
    // The order of reads does not matter, since each one looks its key up by name.
    f.Read("Ok", r.Ok);
    f.Read("ErrorCode", r.ErrorCode);
    f.Read("UserMessage", r.UserMessage);
    f.Read("TechnicalDetail", r.TechnicalDetail);
}

inline void ReadFields(Fields& f, BridgeResult& r) {
    ReadOutcome(f, r);
    f.Read("Retries", r.Retries);
}

inline void ReadFields(Fields& f, RelyingPartyDto& r) {
    f.Read("Id", r.Id);
    f.Read("Name", r.Name);
    f.Read("Display", r.Display);
}

inline void ReadFields(Fields& f, CredentialOverviewResult& r) {
    ReadOutcome(f, r);
    f.Read("ExistingCount", r.ExistingCount);
    f.Read("RemainingSlots", r.RemainingSlots);
    f.Read("RelyingParties", r.RelyingParties);
}

inline void ReadFields(Fields& f, CredentialRowDto& r) {
    f.Read("CredentialIdHex", r.CredentialIdHex);
    f.Read("UserIdHex", r.UserIdHex);
    f.Read("RpId", r.RpId);
    f.Read("UserName", r.UserName);
    f.Read("DisplayName", r.DisplayName);
}

inline void ReadFields(Fields& f, CredentialsResult& r) {
    ReadOutcome(f, r);
    f.Read("Credentials", r.Credentials);
}

inline void ReadFields(Fields& f, DeviceRowDto& r) {
    f.Read("Path", r.Path);
    f.Read("DisplayName", r.DisplayName);
    f.Read("ProductName", r.ProductName);
    f.Read("Manufacturer", r.Manufacturer);
    f.Read("VendorId", r.VendorId);
    f.Read("ProductId", r.ProductId);
    f.Read("IsFido2", r.IsFido2);
    f.Read("SupportsCredman", r.SupportsCredman);
    f.Read("SupportsPin", r.SupportsPin);
    f.Read("SupportsBiometrics", r.SupportsBiometrics);
    f.Read("HasPin", r.HasPin);
    f.Read("MaxPinLength", r.MaxPinLength);
    f.Read("MinPinLength", r.MinPinLength);
    f.Read("KestuPending", r.KestuPending);
    f.Read("ProbePending", r.ProbePending);
    f.Read("PortPath", r.PortPath);
    f.Read("SerialNumber", r.SerialNumber);
}

// Starts from a default-constructed Record and fills it. Any missing key, wrong type or unread
// extra key discards the whole record.
template <class Record>
std::optional<Record> ReadRecord(const Json& object) {
    Record record;
    Fields fields(object);
    ReadFields(fields, record);
    if (!fields.Complete()) return std::nullopt;
    return record;
}

template <class Row>
std::vector<Row> Fields::Rows(const Json& array) {
    std::vector<Row> rows;
    for (const Json& item : array.items) {
        auto row = ReadRecord<Row>(item);
        // A bad row fails the test but still adds a default Row, so the list keeps its length. The
        // type name is printed as the implementation spells it.
        if (!row) ADD_FAILURE() << "a row of a list is not a " << typeid(Row).name();
        rows.push_back(row.value_or(Row{}));
    }
    return rows;
}

}  // namespace AnswerReading

// The record an answer of the core is: BridgeResult, CredentialOverviewResult, CredentialsResult
// or DeviceRows (a listing).
template <class Record>
Record ReadAnswer(const std::string& document) {
    using namespace AnswerReading;
    // The parser views the caller's string directly, which stays alive for the whole call.
    const std::optional<Json> json = Parser(document).Document();
    if (!json) {
        ADD_FAILURE() << "not JSON: " << document;
        return Record{};
    }
    std::optional<Record> record;
    // A listing arrives as a bare JSON array of device rows, not as an object. Anything that is
    // not an array leaves record empty.
    if constexpr (std::is_same_v<Record, DeviceRows>) {
        if (json->kind == Json::Kind::Array) record = Fields::Rows<DeviceRowDto>(*json);
    } else {
        record = ReadRecord<Record>(*json);
    }
    if (!record) ADD_FAILURE() << "not a " << typeid(Record).name() << ": " << document;
    // Every failure path above falls back to a default Record here, after the failure has been
    // reported.
    return record.value_or(Record{});
}

// The fields every answer starts with, as a BridgeResult (Retries only from a BridgeResult).
template <class Record>
BridgeResult Header(const Record& r) {
    // The designated initializers must follow BridgeResult's declaration order. Retries keeps its
    // default unless the next line copies it.
    BridgeResult header{.Ok = r.Ok,
                        .ErrorCode = r.ErrorCode,
                        .UserMessage = r.UserMessage,
                        .TechnicalDetail = r.TechnicalDetail};
    if constexpr (std::is_same_v<Record, BridgeResult>) header.Retries = r.Retries;
    return header;
}

// Takes an answer of the core over, frees it and reads it as its record.
template <class Record>
Record TakeRecord(char* answer) {
    // TakeAnswer copies the text and frees the core's buffer before parsing. A null answer becomes
    // an empty string, which then fails here as "not JSON".
    return ReadAnswer<Record>(TakeAnswer(answer));
}

}  // namespace VeyraKeyManager::Exports
