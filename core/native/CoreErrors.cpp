/*
 * Builds readable failure texts: a demangled type name, ": ", then the message. The exception_ptr
 * form rethrows to reach the object; only a std::exception supplies a message, and an empty
 * pointer gives an empty string.
 */
#include "native/CoreErrors.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace VeyraKeyManager::Native {

namespace {
std::string Demangle(const char* mangled) {
    int status = 0;
    // __cxa_demangle returns a malloc'd buffer, hence std::free; when it fails the mangled name is
    // used unchanged.
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                     std::free);
    return (status == 0 && demangled) ? std::string(demangled.get()) : std::string(mangled);
}
}  // namespace

std::string FullFailureText(const std::exception& failure) {
    return Demangle(typeid(failure).name()) + ": " + failure.what();
}

std::string FullFailureText(std::exception_ptr failure) {
    if (!failure) return {};
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return FullFailureText(e);
    } catch (...) {
        const std::type_info* type = abi::__cxa_current_exception_type();
        return (type ? Demangle(type->name()) : std::string("unknown exception")) + ": (no message)";
    }
}

}  // namespace VeyraKeyManager::Native
