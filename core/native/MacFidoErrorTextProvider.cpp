/*
 * Answers each code with FidoNative::fido_strerr_safe, whose result is passed back unchanged.
 */
#include "native/MacFidoErrorTextProvider.h"

#include "native/FidoNative.h"

namespace VeyraKeyManager::Native {

std::optional<std::string> MacFidoErrorTextProvider::GetErrorText(int32_t code) {
    return FidoNative::fido_strerr_safe(code);
}

}  // namespace VeyraKeyManager::Native
