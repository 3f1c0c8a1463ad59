/*
 * Builds FidoException's message from the caller's text and its status code. Both constructors
 * build the message the same way; the second one also keeps the technical detail on the side.
 */
#include "native/FidoException.h"

#include <utility>

#include "native/CtapStatusNames.h"
#include "native/FidoErrorText.h"
#include "native/FidoStatusCodes.h"

namespace VeyraKeyManager::Native {

FidoException::FidoException(int32_t nativeCode, std::string_view text)
    : std::runtime_error(BuildMessage(nativeCode, text)), nativeCode_(nativeCode) {}

FidoException::FidoException(int32_t nativeCode, std::string_view text, std::string technicalDetail)
    : std::runtime_error(BuildMessage(nativeCode, text)),
      nativeCode_(nativeCode),
      technicalDetail_(std::move(technicalDetail)) {}

std::string FidoException::BuildMessage(int32_t nativeCode, std::string_view text) {
    std::string message(text);
    message += " (code=0x";
    // A not-answering code is shown as the libfido2 status it was made of, so
    // NotAnswering(Fido2Tx) = -0x101 prints as -1, "FFFFFFFF". GetErrorString maps the code the
    // same way, so the hex and the text agree.
    message += Diagnostics::CtapStatusNames::HexX2(FidoStatusCodes::Libfido2Status(nativeCode));
    message += ": ";
    message += FidoErrorText::GetErrorString(nativeCode);
    message += ")";
    return message;
}

}  // namespace VeyraKeyManager::Native
