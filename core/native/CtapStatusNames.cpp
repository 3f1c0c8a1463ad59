#include "native/CtapStatusNames.h"

#include <charconv>
#include <string_view>

namespace VeyraKeyManager::Native::Diagnostics {

namespace {

std::string_view KnownName(int32_t code) noexcept {
    switch (code) {
        // libfido2's own failures, named as its header names them.
        case -11:
            return "FIDO_ERR_COMPRESS";
        case -10:
            return "FIDO_ERR_NOTFOUND";
        case -9:
            return "FIDO_ERR_INTERNAL";
        case -8:
            return "FIDO_ERR_USER_PRESENCE_REQUIRED";
        case -7:
            return "FIDO_ERR_INVALID_ARGUMENT";
        case -6:
            return "FIDO_ERR_INVALID_SIG";
        case -5:
            return "FIDO_ERR_INVALID_PARAM";
        case -4:
            return "FIDO_ERR_RX_INVALID_CBOR";
        case -3:
            return "FIDO_ERR_RX_NOT_CBOR";
        case -2:
            return "FIDO_ERR_RX";
        case -1:
            return "FIDO_ERR_TX";
        case 0:
            return "FIDO_OK / CTAP2_OK";
        // The CTAP1 errors a key sends, named as libfido2's header names them.
        case 1:
            return "FIDO_ERR_INVALID_COMMAND";
        case 2:
            return "FIDO_ERR_INVALID_PARAMETER";
        case 3:
            return "FIDO_ERR_INVALID_LENGTH";
        case 4:
            return "FIDO_ERR_INVALID_SEQ";
        case 5:
            return "FIDO_ERR_TIMEOUT";
        case 6:
            return "FIDO_ERR_CHANNEL_BUSY";
        case 8:
            return "CTAP2_ERR_UP_REQUIRED / USER_PRESENCE";
        // The core's own internal failure (the session gate not obtained, no assertion object).
        case 9:
            return "FIDO_ERR_INTERNAL";
        case 0x0A:
            return "FIDO_ERR_LOCK_REQUIRED";
        case 0x0B:
            return "FIDO_ERR_INVALID_CHANNEL";
        case 0x11:
            return "CTAP2_ERR_CBOR_UNEXPECTED_TYPE";
        case 0x12:
            return "CTAP2_ERR_INVALID_CBOR";
        case 0x14:
            return "CTAP2_ERR_MISSING_PARAMETER";
        case 0x15:
            return "CTAP2_ERR_LIMIT_EXCEEDED";
        case 0x16:
            return "CTAP2_ERR_UNSUPPORTED_EXTENSION";
        case 0x19:
            return "CTAP2_ERR_CREDENTIAL_EXCLUDED";
        case 0x21:
            return "CTAP2_ERR_PROCESSING";
        case 0x22:
            return "CTAP2_ERR_INVALID_CREDENTIAL";
        case 0x23:
            return "CTAP2_ERR_USER_ACTION_PENDING";
        case 0x24:
            return "CTAP2_ERR_OPERATION_PENDING";
        case 0x25:
            return "CTAP2_ERR_NO_OPERATIONS";
        case 0x26:
            return "CTAP2_ERR_UNSUPPORTED_ALGORITHM";
        case 0x27:
            return "CTAP2_ERR_OPERATION_DENIED";
        case 0x28:
            return "CTAP2_ERR_KEY_STORE_FULL";
        case 0x29:
            return "CTAP2_ERR_NOT_BUSY";
        case 0x2A:
            return "CTAP2_ERR_NO_OPERATION_PENDING";
        case 0x2B:
            return "CTAP2_ERR_UNSUPPORTED_OPTION";
        case 0x2C:
            return "CTAP2_ERR_INVALID_OPTION";
        case 0x2D:
            return "CTAP2_ERR_KEEPALIVE_CANCEL";
        case 0x2E:
            return "CTAP2_ERR_NO_CREDENTIALS";
        case 0x2F:
            return "CTAP2_ERR_USER_ACTION_TIMEOUT";
        case 0x30:
            return "CTAP2_ERR_NOT_ALLOWED";
        case 0x31:
            return "CTAP2_ERR_PIN_INVALID";
        case 0x32:
            return "CTAP2_ERR_PIN_BLOCKED";
        case 0x33:
            return "CTAP2_ERR_PIN_AUTH_INVALID";
        case 0x34:
            return "CTAP2_ERR_PIN_AUTH_BLOCKED";
        case 0x35:
            return "CTAP2_ERR_PIN_NOT_SET";
        case 0x36:
            return "CTAP2_ERR_PIN_REQUIRED";
        case 0x37:
            return "CTAP2_ERR_PIN_POLICY_VIOLATION";
        case 0x38:
            return "CTAP2_ERR_PIN_TOKEN_EXPIRED";
        case 0x39:
            return "CTAP2_ERR_REQUEST_TOO_LARGE";
        case 0x3A:
            return "CTAP2_ERR_ACTION_TIMEOUT";
        case 0x3B:
            return "CTAP2_ERR_UP_REQUIRED";
        case 0x3C:
            return "CTAP2_ERR_UV_BLOCKED";
        case 0x3F:
            return "CTAP2_ERR_UV_INVALID";
        default:
            return {};
    }
}

std::string Decimal(int32_t code) {
    char buffer[16];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, code);
    return std::string(buffer, result.ptr);
}

}  // namespace

std::string CtapStatusNames::HexX2(int32_t code) {
    static constexpr char digits[] = "0123456789ABCDEF";
    auto value = static_cast<uint32_t>(code);
    std::string reversed;
    do {
        reversed.push_back(digits[value & 0xF]);
        value >>= 4;
    } while (value != 0);
    if (reversed.size() < 2) reversed.push_back('0');
    return std::string(reversed.rbegin(), reversed.rend());
}

std::string CtapStatusNames::Name(int32_t code) {
    const std::string_view known = KnownName(code);
    if (!known.empty()) return std::string(known);
    return "UNKNOWN_STATUS(0x" + HexX2(code) + ")";
}

std::string CtapStatusNames::Format(int32_t code) {
    if (code >= 0) return "0x" + HexX2(code) + " (" + Decimal(code) + ") " + Name(code);
    return Decimal(code) + " (" + Name(code) + ")";
}

}  // namespace VeyraKeyManager::Native::Diagnostics
