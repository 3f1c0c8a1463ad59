// The libfido2-backed error-text provider: libfido2's own fido_strerr text.
#pragma once

#include "native/IFidoErrorTextProvider.h"

namespace VeyraKeyManager::Native {

class MacFidoErrorTextProvider final : public IFidoErrorTextProvider {
public:
    std::optional<std::string> GetErrorText(int32_t code) override;
};

}  // namespace VeyraKeyManager::Native
