// Feeds arbitrary text to the hexadecimal decoding of credential and user ids. Besides the
// sanitizers' findings it checks that a text is accepted exactly when it is pairs of hexadecimal
// digits, and that the bytes read back as the same digits.
#include "exports/BridgeErrors.h"
#include "exports/BridgeSupport.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string_view>

using VeyraKeyManager::Exports::BridgeSupport;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view hex(reinterpret_cast<const char*>(data), size);
    bool wellFormed = hex.size() % 2 == 0;
    for (const char c : hex) wellFormed = wellFormed && std::isxdigit(static_cast<unsigned char>(c));

    try {
        const std::vector<std::uint8_t> bytes = BridgeSupport::DecodeHex(hex);
        if (!wellFormed || bytes.size() * 2 != hex.size()) std::abort();
        static const char digits[] = "0123456789abcdef";
        for (size_t i = 0; i < bytes.size(); ++i) {
            if (digits[bytes[i] >> 4] != std::tolower(static_cast<unsigned char>(hex[2 * i]))) std::abort();
            if (digits[bytes[i] & 15] != std::tolower(static_cast<unsigned char>(hex[2 * i + 1])))
                std::abort();
        }
    } catch (const VeyraKeyManager::Exports::HexFormatError&) {
        if (wellFormed) std::abort();
    }
    return 0;
}
