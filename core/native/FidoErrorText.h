// Technical text of a status code through the installed provider, with a fallback.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "native/IFidoErrorTextProvider.h"

namespace VeyraKeyManager::Native {

class FidoErrorText {
public:
    FidoErrorText() = delete;

    // Installed once by the exported interface's set-up; empty until then.
    static void SetProvider(std::shared_ptr<IFidoErrorTextProvider> provider);
    static std::shared_ptr<IFidoErrorTextProvider> Provider();

    // Never empty and never fails: the provider's text, else "error 0x" + the code in X2 form.
    static std::string GetErrorString(int32_t code) noexcept;
    // "error 0x05", "error 0xFFFFFFFF".
    static std::string Fallback(int32_t code);
};

}  // namespace VeyraKeyManager::Native
