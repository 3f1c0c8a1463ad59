// Diagnostic names and the technical form of status codes.
#pragma once

#include <cstdint>
#include <string>

namespace VeyraKeyManager::Native::Diagnostics {

class CtapStatusNames {
public:
    CtapStatusNames() = delete;

    // The name libfido2's header gives the code ("FIDO_ERR_PIN_INVALID", "FIDO_ERR_TX"), or
    // "UNKNOWN_STATUS(0x07)" for a code it does not define.
    static std::string Name(int32_t code);
    // "0x31 (49) FIDO_ERR_PIN_INVALID" for code >= 0, "-2 (FIDO_ERR_RX)" below 0.
    static std::string Format(int32_t code);
    // Upper-case hexadecimal, at least two digits; negative codes as eight digits of
    // their 32-bit two's complement ("FFFFFFFE").
    static std::string HexX2(int32_t code);
};

}  // namespace VeyraKeyManager::Native::Diagnostics
