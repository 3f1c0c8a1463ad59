#pragma once

#include <stdexcept>
#include <string>

namespace VeyraKeyManager::Exports {

// A required argument of an exported function was NULL.
class ArgumentNullError : public std::invalid_argument {
public:
    explicit ArgumentNullError(const std::string& parameterName)
        : std::invalid_argument("Value cannot be null. (Parameter '" + parameterName + "')"),
          parameterName_(parameterName) {}

    const std::string& ParameterName() const noexcept { return parameterName_; }

private:
    std::string parameterName_;
};

// A text argument that should be hexadecimal is not.
class HexFormatError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

}  // namespace VeyraKeyManager::Exports
