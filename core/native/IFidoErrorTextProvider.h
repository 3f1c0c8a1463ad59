// Source of the technical text of a status code.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace VeyraKeyManager::Native {

class IFidoErrorTextProvider {
public:
    virtual ~IFidoErrorTextProvider() = default;

    // The technical text of a status code, or nothing.
    virtual std::optional<std::string> GetErrorText(int32_t code) = 0;
};

}  // namespace VeyraKeyManager::Native
