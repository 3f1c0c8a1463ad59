// Diagnostic names and the technical form of status codes.
#pragma once

#include <cstdint>
#include <string>

namespace VeyraKeyManager::Native::Diagnostics {

class CtapStatusNames {
public:
    CtapStatusNames() = delete;

    // "CTAP2_ERR_PIN_INVALID", "FIDO_ERR_TX" (libfido2's -1), ... or "UNKNOWN_STATUS(0x07)".
    static std::string Name(int32_t code);
    // "0x31 (49) CTAP2_ERR_PIN_INVALID" for code >= 0, "-2 (FIDO_ERR_RX)" below 0.
    static std::string Format(int32_t code);
    // Upper-case hexadecimal, at least two digits; negative codes as eight digits of
    // their 32-bit two's complement ("FFFFFFFE").
    static std::string HexX2(int32_t code);
};

}  // namespace VeyraKeyManager::Native::Diagnostics
