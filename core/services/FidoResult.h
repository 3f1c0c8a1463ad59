// Result values of the key-management services. FidoResult<> answers an operation
// without a payload, FidoResult<T> one with a payload; the two are separate types and
// neither converts into the other.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "native/FidoNativeError.h"
#include "services/RecordText.h"

namespace VeyraKeyManager::Core::Results {

using Native::Interop::FidoNativeError;

// The four fields every result carries.
struct FidoResultFields {
    bool IsSuccess = true;
    FidoNativeError Error = FidoNativeError::Ok;
    std::string UserMessage;                     // never null; empty on success
    std::optional<std::string> TechnicalDetail;  // absent on success, present on failure

    static FidoResultFields Success();
    // From a status code: kind and message by the error mapper, the detail as given or
    // else the technical text of the code.
    static FidoResultFields FromStatus(std::int32_t code, std::optional<std::string> detail);
    // From an unexpected failure: Unknown, "操作發生例外：" + its message, its full text.
    static FidoResultFields FromFailure(const std::exception& failure);
    static FidoResultFields FromFailure(const std::exception_ptr& failure);

    bool operator==(const FidoResultFields&) const = default;
};

template <typename T = void>
class FidoResult;

template <>
class FidoResult<void> {
public:
    // A failed result with every member given directly.
    FidoResult(bool isSuccess, FidoNativeError error, std::string userMessage,
               std::optional<std::string> technicalDetail)
        : fields_{isSuccess, error, std::move(userMessage), std::move(technicalDetail)} {}

    static FidoResult Success() { return FidoResult(FidoResultFields::Success()); }
    static FidoResult Fail(std::int32_t code, std::optional<std::string> detail = std::nullopt) {
        return FidoResult(FidoResultFields::FromStatus(code, std::move(detail)));
    }
    static FidoResult Fail(const std::exception& failure) {
        return FidoResult(FidoResultFields::FromFailure(failure));
    }
    static FidoResult Fail(const std::exception_ptr& failure) {
        return FidoResult(FidoResultFields::FromFailure(failure));
    }

    bool IsSuccess() const { return fields_.IsSuccess; }
    FidoNativeError Error() const { return fields_.Error; }
    const std::string& UserMessage() const { return fields_.UserMessage; }
    const std::optional<std::string>& TechnicalDetail() const { return fields_.TechnicalDetail; }

    bool operator==(const FidoResult&) const = default;

private:
    explicit FidoResult(FidoResultFields fields) : fields_(std::move(fields)) {}
    FidoResultFields fields_;
};

template <typename T>
class FidoResult {
public:
    static FidoResult Success(T value) { return FidoResult(FidoResultFields::Success(), std::move(value)); }
    static FidoResult Fail(std::int32_t code, std::optional<std::string> detail = std::nullopt) {
        return FidoResult(FidoResultFields::FromStatus(code, std::move(detail)), T{});
    }
    static FidoResult Fail(const std::exception& failure) {
        return FidoResult(FidoResultFields::FromFailure(failure), T{});
    }
    static FidoResult Fail(const std::exception_ptr& failure) {
        return FidoResult(FidoResultFields::FromFailure(failure), T{});
    }

    bool IsSuccess() const { return fields_.IsSuccess; }
    FidoNativeError Error() const { return fields_.Error; }
    const std::string& UserMessage() const { return fields_.UserMessage; }
    const std::optional<std::string>& TechnicalDetail() const { return fields_.TechnicalDetail; }
    // The payload on success; the default of T (0, an empty list, ...) on failure.
    const T& Value() const { return value_; }

    bool operator==(const FidoResult&) const = default;

private:
    FidoResult(FidoResultFields fields, T value) : fields_(std::move(fields)), value_(std::move(value)) {}
    FidoResultFields fields_;
    T value_;
};

// For diagnostics, in the records' text form (services/RecordText.h): "FidoResult { IsSuccess = ...,
// Error = ..., UserMessage = ..., TechnicalDetail = ... }", then Value when there is one.
std::ostream& operator<<(std::ostream& out, const FidoResult<>& value);

template <typename T>
std::ostream& operator<<(std::ostream& out, const FidoResult<T>& value) {
    Diagnostics::RecordText(out, "FidoResult")
        .Member("IsSuccess", value.IsSuccess())
        .Member("Error", value.Error())
        .Member("UserMessage", value.UserMessage())
        .Member("TechnicalDetail", value.TechnicalDetail())
        .Member("Value", value.Value());
    return out;
}

}  // namespace VeyraKeyManager::Core::Results
