/*
 * Converts between CBOR bytes and Value. Decode has libcbor parse the input and FromItem copies
 * the item tree into Values. Encode walks a Value through EncodeInto, writing each head in its
 * shortest form with PutHead. Map keys are stored already encoded, so Set and Find encode their
 * int or text key before the lookup, and EncodeInto emits entries in the map's KeyOrder. Decoded
 * maps encode their keys the same way, so lookups agree with maps built by Set.
 */
#include "CtapCbor.h"

#include <cbor.h>

namespace VeyraKeyManager::VirtualKeys::Cbor {
namespace {

// The major type goes in the top three bits, and the count in the low five bits or in the
// following big-endian bytes. For example, a byte string of length 500 gets 0x59, 0x01, 0xF4.
void PutHead(Bytes& out, std::uint8_t major, std::uint64_t n) {
    const std::uint8_t m = static_cast<std::uint8_t>(major << 5);
    if (n < 24) {
        out.push_back(static_cast<std::uint8_t>(m | n));
    } else if (n <= 0xFF) {
        out.push_back(m | 24);
        out.push_back(static_cast<std::uint8_t>(n));
    } else if (n <= 0xFFFF) {
        out.push_back(m | 25);
        for (int s = 8; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(n >> s));
    } else if (n <= 0xFFFFFFFFull) {
        out.push_back(m | 26);
        for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(n >> s));
    } else {
        out.push_back(m | 27);
        for (int s = 56; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(n >> s));
    }
}

void EncodeInto(Bytes& out, const Value& v) {
    switch (v.kind) {
        case Value::Kind::IntKind:
            if (v.integer >= 0)
                PutHead(out, 0, static_cast<std::uint64_t>(v.integer));
            else
                PutHead(out, 1, static_cast<std::uint64_t>(-1 - v.integer));
            break;
        case Value::Kind::BytesKind:
            PutHead(out, 2, v.bytes.size());
            out.insert(out.end(), v.bytes.begin(), v.bytes.end());
            break;
        case Value::Kind::TextKind:
            PutHead(out, 3, v.bytes.size());
            out.insert(out.end(), v.bytes.begin(), v.bytes.end());
            break;
        case Value::Kind::ArrayKind:
            PutHead(out, 4, v.array->size());
            for (const Value& item : *v.array) EncodeInto(out, item);
            break;
        case Value::Kind::MapKind:
            PutHead(out, 5, v.map->size());
            for (const auto& [key, item] : *v.map) {
                // Keys are copied as stored, since they already hold their CBOR encoding.
                out.insert(out.end(), key.begin(), key.end());
                EncodeInto(out, item);
            }
            break;
        case Value::Kind::BoolKind:
            out.push_back(v.boolean ? 0xF5 : 0xF4);
            break;
        case Value::Kind::NullKind:
            out.push_back(0xF6);
            break;
    }
}

std::optional<Value> FromItem(const cbor_item_t* item, int depth) {
    // Nesting deeper than 16 levels fails the whole decode.
    if (depth > 16) return std::nullopt;
    switch (cbor_typeof(item)) {
        case CBOR_TYPE_UINT:
            return Value::Int(static_cast<std::int64_t>(cbor_get_int(item)));
        case CBOR_TYPE_NEGINT:
            return Value::Int(-1 - static_cast<std::int64_t>(cbor_get_int(item)));
        case CBOR_TYPE_BYTESTRING:
            // Indefinite-length byte and text strings are refused rather than joined.
            if (!cbor_bytestring_is_definite(item)) return std::nullopt;
            return Value::ByteString(Bytes(cbor_bytestring_handle(item),
                                           cbor_bytestring_handle(item) + cbor_bytestring_length(item)));
        case CBOR_TYPE_STRING: {
            if (!cbor_string_is_definite(item)) return std::nullopt;
            Value v;
            v.kind = Value::Kind::TextKind;
            v.bytes.assign(cbor_string_handle(item), cbor_string_handle(item) + cbor_string_length(item));
            return v;
        }
        case CBOR_TYPE_ARRAY: {
            Value v = Value::MakeArray();
            for (std::size_t i = 0; i < cbor_array_size(item); ++i) {
                auto child = FromItem(cbor_array_handle(item)[i], depth + 1);
                if (!child) return std::nullopt;
                v.array->push_back(std::move(*child));
            }
            return v;
        }
        case CBOR_TYPE_MAP: {
            Value v = Value::MakeMap();
            const cbor_pair* pairs = cbor_map_handle(item);
            for (std::size_t i = 0; i < cbor_map_size(item); ++i) {
                auto key = FromItem(pairs[i].key, depth + 1);
                auto val = FromItem(pairs[i].value, depth + 1);
                // Any child that fails fails the map. A repeated key keeps the last value, because
                // keys are compared in encoded form.
                if (!key || !val) return std::nullopt;
                (*v.map)[Encode(*key)] = std::move(*val);
            }
            return v;
        }
        case CBOR_TYPE_FLOAT_CTRL:
            if (cbor_is_bool(item)) return Value::Boolean(cbor_get_bool(item));
            // Only true, false and null are accepted among simple values. Floats and other simple
            // values fail.
            if (cbor_is_null(item)) return Value{};
            return std::nullopt;
        default:
            return std::nullopt;
    }
}

}  // namespace

Value Value::Int(std::int64_t v) {
    Value r;
    r.kind = Kind::IntKind;
    r.integer = v;
    return r;
}
Value Value::ByteString(Bytes v) {
    Value r;
    r.kind = Kind::BytesKind;
    r.bytes = std::move(v);
    return r;
}
Value Value::TextString(const std::string& v) {
    Value r;
    r.kind = Kind::TextKind;
    r.bytes.assign(v.begin(), v.end());
    return r;
}
Value Value::Boolean(bool v) {
    Value r;
    r.kind = Kind::BoolKind;
    r.boolean = v;
    return r;
}
Value Value::MakeArray(Array items) {
    Value r;
    r.kind = Kind::ArrayKind;
    // The array and map are held by shared_ptr, so copies of a Value share one container.
    r.array = std::make_shared<Array>(std::move(items));
    return r;
}
Value Value::MakeMap() {
    Value r;
    r.kind = Kind::MapKind;
    r.map = std::make_shared<Map>();
    return r;
}

Value& Value::Set(std::int64_t key, Value v) {
    (*map)[Encode(Int(key))] = std::move(v);
    return *this;
}
Value& Value::Set(const std::string& key, Value v) {
    (*map)[Encode(TextString(key))] = std::move(v);
    return *this;
}
const Value* Value::Find(std::int64_t key) const {
    // Find on a non-map returns nullptr, so callers can chain lookups through values of the wrong
    // type.
    if (kind != Kind::MapKind) return nullptr;
    auto it = map->find(Encode(Int(key)));
    return it == map->end() ? nullptr : &it->second;
}
const Value* Value::Find(const std::string& key) const {
    if (kind != Kind::MapKind) return nullptr;
    auto it = map->find(Encode(TextString(key)));
    return it == map->end() ? nullptr : &it->second;
}

Bytes Encode(const Value& value) {
    Bytes out;
    EncodeInto(out, value);
    return out;
}

std::optional<Value> Decode(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return std::nullopt;
    cbor_load_result result{};
    cbor_item_t* item = cbor_load(data, size, &result);
    if (item == nullptr) return std::nullopt;
    std::optional<Value> value;
    // Anything left after the first item, or any load error, gives nullopt. The libcbor item is
    // released on every path after a successful load.
    if (result.error.code == CBOR_ERR_NONE && result.read == size) value = FromItem(item, 0);
    cbor_decref(&item);
    return value;
}

}  // namespace VeyraKeyManager::VirtualKeys::Cbor
