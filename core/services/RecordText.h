// The diagnostic text form of the core's records: the type name, " { ", each member as its
// name, " = " and its value, separated by ", ", and " }". Texts are written as they are, an
// absent value as nothing, bytes as upper-case hexadecimal, lists as "[a, b]".
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "native/FidoNativeError.h"

namespace VeyraKeyManager::Core::Diagnostics {

// Writes one record in a single expression: build it over a stream, chain Member calls, and let
// the temporary die at the end of the statement. Copying is deleted so that the closing " }" is
// written only once.
class RecordText {
public:
    RecordText(std::ostream& out, std::string_view typeName) : out_(out) { out_ << typeName << " {"; }
    RecordText(const RecordText&) = delete;
    RecordText& operator=(const RecordText&) = delete;
    // With no Member call the record reads "Name { }". With Member("a", 1).Member("b", true) it
    // reads "Name { a = 1, b = true }".
    ~RecordText() { out_ << " }"; }

    template <class Value>
    RecordText& Member(std::string_view name, const Value& value) {
        // first_ picks the separator: a space before the first member, and a comma and space
        // before each later one.
        out_ << (first_ ? " " : ", ") << name << " = ";
        Write(out_, value);
        first_ = false;
        return *this;
    }

    template <class Value>
    static void Write(std::ostream& out, const Value& value) {
        // bool is tested before the integral branch because bool is itself integral and would
        // otherwise print as 0 or 1.
        if constexpr (std::is_same_v<Value, bool>) {
            out << (value ? "true" : "false");
        } else if constexpr (std::is_integral_v<Value>) {
            // Widening makes char and std::uint8_t values print as numbers rather than as
            // characters.
            out << static_cast<std::int64_t>(value);
        } else if constexpr (std::is_same_v<Value, Native::Interop::FidoNativeError>) {
            out << Native::Interop::FidoNativeErrorName(value);
        } else if constexpr (std::is_same_v<Value, std::vector<std::uint8_t>>) {
            WriteHex(out, value);
        } else if constexpr (IsOptional<Value>::value) {
            // An empty optional writes nothing, leaving only "name = " in the record.
            if (value) Write(out, *value);
        } else if constexpr (IsVector<Value>::value) {
            out << '[';
            for (std::size_t i = 0; i < value.size(); ++i) {
                if (i > 0) out << ", ";
                // Elements go back through Write, so nested optionals, byte vectors and records
                // get the same treatment.
                Write(out, value[i]);
            }
            out << ']';
        } else {
            // Any other type needs an operator<<, which argument-dependent lookup finds for the
            // model types.
            out << value;
        }
    }

private:
    template <class T>
    struct IsOptional : std::false_type {};
    template <class T>
    struct IsOptional<std::optional<T>> : std::true_type {};
    template <class T>
    struct IsVector : std::false_type {};
    template <class T>
    struct IsVector<std::vector<T>> : std::true_type {};

    static void WriteHex(std::ostream& out, const std::vector<std::uint8_t>& bytes) {
        static constexpr char kDigits[] = "0123456789ABCDEF";
        // The high nibble is written first, so 0x0F gives "0F".
        for (const std::uint8_t byte : bytes) out << kDigits[byte >> 4] << kDigits[byte & 0x0F];
    }

    std::ostream& out_;
    bool first_ = true;
};

}  // namespace VeyraKeyManager::Core::Diagnostics
