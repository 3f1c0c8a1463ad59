// A device session that could not be opened, with the status code that made it fail.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace VeyraKeyManager::Native {

class FidoException : public std::runtime_error {
public:
    // Message: text + " (code=0x" + code in X2 form + ": " + technical text + ")".
    FidoException(int32_t nativeCode, std::string_view text);
    // A failure with a technical detail of its own for the failed result, instead of the
    // technical text of its code.
    FidoException(int32_t nativeCode, std::string_view text, std::string technicalDetail);

    int32_t NativeCode() const noexcept { return nativeCode_; }
    // The technical detail of the failed result; none: the technical text of the code.
    const std::optional<std::string>& TechnicalDetail() const noexcept { return technicalDetail_; }

    static std::string BuildMessage(int32_t nativeCode, std::string_view text);

private:
    int32_t nativeCode_;
    std::optional<std::string> technicalDetail_;
};

}  // namespace VeyraKeyManager::Native
