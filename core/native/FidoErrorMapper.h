// Maps status codes to error kinds and the kinds to the message the user sees.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "native/FidoNativeError.h"

namespace VeyraKeyManager::Native::Interop {

struct FidoErrorMapping {
    FidoNativeError Kind = FidoNativeError::Ok;
    std::string Message;

    bool operator==(const FidoErrorMapping&) const = default;
};

class FidoErrorMapper {
public:
    FidoErrorMapper() = delete;

    static FidoNativeError ToNativeError(int32_t code) noexcept;
    // The user message of a kind; the Kestu kinds and values outside 0..23 give the Unknown message.
    static std::string ToUserMessage(FidoNativeError kind);
    // The words of a status that says more than its kind (a key another program holds);
    // nothing for the others.
    static std::optional<std::string> StatusMessage(int32_t code);
    // The kind and the user message of a status: its own words where it has some, else its kind's.
    static FidoErrorMapping Map(int32_t code);
};

}  // namespace VeyraKeyManager::Native::Interop
