// A small CBOR value for the virtual authenticator: requests are decoded with libcbor, answers
// are encoded here in CTAP2's canonical form (map keys sorted by length, then bytewise), which
// libfido2 insists on.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace VeyraKeyManager::VirtualKeys::Cbor {

using Bytes = std::vector<std::uint8_t>;

struct Value;
using Array = std::vector<Value>;
// Keys are kept in encoded form, so the map is already in canonical order when the encoded
// keys compare by length first (see KeyOrder).
struct KeyOrder {
    bool operator()(const Bytes& a, const Bytes& b) const {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    }
};
using Map = std::map<Bytes, Value, KeyOrder>;

struct Value {
    // Unsigned and negative integers share int64_t; text and bytes are told apart by the tag.
    enum class Kind { IntKind, BytesKind, TextKind, ArrayKind, MapKind, BoolKind, NullKind };
    Kind kind = Kind::NullKind;
    std::int64_t integer = 0;
    Bytes bytes;  // Bytes and Text
    std::shared_ptr<Array> array;
    std::shared_ptr<Map> map;
    bool boolean = false;

    static Value Int(std::int64_t v);
    static Value ByteString(Bytes v);
    static Value TextString(const std::string& v);
    static Value Boolean(bool v);
    static Value MakeArray(Array items = {});
    static Value MakeMap();

    // Map helpers: keys are integers or texts.
    Value& Set(std::int64_t key, Value v);
    Value& Set(const std::string& key, Value v);
    const Value* Find(std::int64_t key) const;
    const Value* Find(const std::string& key) const;

    bool IsInt() const { return kind == Kind::IntKind; }
    bool IsBytes() const { return kind == Kind::BytesKind; }
    bool IsText() const { return kind == Kind::TextKind; }
    bool IsMap() const { return kind == Kind::MapKind; }
    bool IsArray() const { return kind == Kind::ArrayKind; }
    bool IsBool() const { return kind == Kind::BoolKind; }
    std::string Text() const { return std::string(bytes.begin(), bytes.end()); }
};

Bytes Encode(const Value& value);
// Whole input must be one well-formed item; nullopt otherwise.
std::optional<Value> Decode(const std::uint8_t* data, std::size_t size);

}  // namespace VeyraKeyManager::VirtualKeys::Cbor
