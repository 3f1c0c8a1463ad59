// The core's other failure types and the "full text" of a failure.
#pragma once

#include <exception>
#include <stdexcept>
#include <string>

namespace VeyraKeyManager::Native {

// An operation was cancelled through its cancellation token.
class FidoOperationCancelled : public std::runtime_error {
public:
    FidoOperationCancelled() : std::runtime_error("The operation was canceled.") {}
    explicit FidoOperationCancelled(const std::string& message) : std::runtime_error(message) {}
};

// libfido2 could not be loaded, or one of its functions could not be bound.
class FidoBindingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An operation on a session that has already been disposed.
class ObjectDisposedError : public std::logic_error {
public:
    explicit ObjectDisposedError(const std::string& objectName)
        : std::logic_error("Cannot access a disposed object. Object name: '" + objectName + "'.") {}
};

// An operation that cannot go on in the object's current state (e.g. libfido2 returned no handle).
class InvalidOperationError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The demangled type name of the failure, ": " and its message.
std::string FullFailureText(const std::exception& failure);
// The same for whatever is currently being handled (call inside a catch block).
std::string FullFailureText(std::exception_ptr failure);

}  // namespace VeyraKeyManager::Native
