/*
 * Builds the four result fields for success, for a status code or for a caught exception. The
 * result classes in the header wrap whatever these factories return. Every exception failure gets
 * the Unknown kind and the fixed message prefix.
 */
#include "services/FidoResult.h"

#include "native/CoreErrors.h"
#include "native/FidoErrorMapper.h"
#include "native/FidoErrorText.h"

namespace VeyraKeyManager::Core::Results {

namespace {

constexpr const char* kUnexpectedFailurePrefix = "操作發生例外：";

std::string MessageOf(const std::exception& failure) {
    const char* what = failure.what();
    return what != nullptr ? what : "";
}

// A null pointer gives an empty message, so FromFailure then yields the prefix alone. Otherwise
// the exception is rethrown only to read it, and anything not derived from std::exception reads
// "unknown failure".
std::string MessageOf(const std::exception_ptr& failure) {
    if (!failure) return {};
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return MessageOf(e);
    } catch (...) {
        return "unknown failure";
    }
}

}  // namespace

FidoResultFields FidoResultFields::Success() {
    return FidoResultFields{true, FidoNativeError::Ok, "", std::nullopt};
}

FidoResultFields FidoResultFields::FromStatus(std::int32_t code, std::optional<std::string> detail) {
    Native::Interop::FidoErrorMapping mapping = Native::Interop::FidoErrorMapper::Map(code);
    // A given detail replaces the code's own technical text, but the kind and user message always
    // come from the mapper.
    std::string technical =
        detail.has_value() ? std::move(*detail) : Native::FidoErrorText::GetErrorString(code);
    return FidoResultFields{false, mapping.Kind, std::move(mapping.Message), std::move(technical)};
}

FidoResultFields FidoResultFields::FromFailure(const std::exception& failure) {
    return FidoResultFields{false, FidoNativeError::Unknown, kUnexpectedFailurePrefix + MessageOf(failure),
                            Native::FullFailureText(failure)};
}

FidoResultFields FidoResultFields::FromFailure(const std::exception_ptr& failure) {
    return FidoResultFields{false, FidoNativeError::Unknown, kUnexpectedFailurePrefix + MessageOf(failure),
                            Native::FullFailureText(failure)};
}

}  // namespace VeyraKeyManager::Core::Results
