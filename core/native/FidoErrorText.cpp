#include "native/FidoErrorText.h"

#include <atomic>

#include "native/CtapStatusNames.h"
#include "native/FidoStatusCodes.h"
#include "native/ProcessLifetime.h"

namespace VeyraKeyManager::Native {

namespace {
// Written once at start-up, read from any thread afterwards; never destroyed.
std::atomic<std::shared_ptr<IFidoErrorTextProvider>>& ProviderSlot() {
    static ProcessLifetime<std::atomic<std::shared_ptr<IFidoErrorTextProvider>>> slot;
    return slot.get();
}
}  // namespace

void FidoErrorText::SetProvider(std::shared_ptr<IFidoErrorTextProvider> provider) {
    ProviderSlot().store(std::move(provider));
}

std::shared_ptr<IFidoErrorTextProvider> FidoErrorText::Provider() {
    return ProviderSlot().load();
}

std::string FidoErrorText::Fallback(int32_t code) {
    return "error 0x" + Diagnostics::CtapStatusNames::HexX2(code);
}

std::string FidoErrorText::GetErrorString(int32_t code) noexcept {
    // A key that did not answer: libfido2's text of its status.
    code = FidoStatusCodes::Libfido2Status(code);
    try {
        if (const auto provider = Provider()) {
            if (auto text = provider->GetErrorText(code)) return std::move(*text);
        }
        return Fallback(code);
    } catch (...) {
        try {
            return Fallback(code);
        } catch (...) {
            return {};
        }
    }
}

}  // namespace VeyraKeyManager::Native
