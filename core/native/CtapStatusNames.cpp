/*
 * Turns status codes into diagnostic text. Name maps a key's non-answer to libfido2's status and
 * looks the result up in the status table. Format wraps that name with hexadecimal and decimal
 * forms.
 */
#include "native/CtapStatusNames.h"

#include <charconv>
#include <string_view>

#include "native/FidoStatusCodes.h"
#include "native/FidoStatusTable.h"

namespace VeyraKeyManager::Native::Diagnostics {

namespace {

std::string Decimal(int32_t code) {
    char buffer[16];
    // Sixteen bytes hold any int32_t in decimal, which needs at most eleven characters with its
    // sign.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, code);
    return std::string(buffer, result.ptr);
}

}  // namespace

std::string CtapStatusNames::HexX2(int32_t code) {
    static constexpr char digits[] = "0123456789ABCDEF";
    // The unsigned cast makes a negative code print as its 32-bit two's complement: -2 gives
    // FFFFFFFE. Digits are collected lowest first and reversed at the end.
    auto value = static_cast<uint32_t>(code);
    std::string reversed;
    do {
        reversed.push_back(digits[value & 0xF]);
        value >>= 4;
    } while (value != 0);
    // Pads a lone digit, so 7 gives "07".
    if (reversed.size() < 2) reversed.push_back('0');
    return std::string(reversed.rbegin(), reversed.rend());
}

std::string CtapStatusNames::Name(int32_t code) {
    // A key that did not answer is named by libfido2's status.
    code = FidoStatusCodes::Libfido2Status(code);
    const std::string_view known = FidoStatusTable::NameOf(code);
    if (!known.empty()) return std::string(known);
    return "UNKNOWN_STATUS(0x" + HexX2(code) + ")";
}

std::string CtapStatusNames::Format(int32_t code) {
    code = FidoStatusCodes::Libfido2Status(code);
    if (code >= 0) return "0x" + HexX2(code) + " (" + Decimal(code) + ") " + Name(code);
    return Decimal(code) + " (" + Name(code) + ")";
}

}  // namespace VeyraKeyManager::Native::Diagnostics
