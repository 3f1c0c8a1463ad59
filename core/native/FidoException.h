// A device session that could not be opened, with the status code that made it fail.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace VeyraKeyManager::Native {

class FidoException : public std::runtime_error {
public:
    // Message: text + " (code=0x" + code in X2 form + ": " + technical text + ")".
    FidoException(int32_t nativeCode, std::string_view text);

    int32_t NativeCode() const noexcept { return nativeCode_; }

    static std::string BuildMessage(int32_t nativeCode, std::string_view text);

private:
    int32_t nativeCode_;
};

}  // namespace VeyraKeyManager::Native
