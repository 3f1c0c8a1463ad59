#include "exports/Exports.h"

#include <atomic>
#include <mutex>

#include "native/FidoErrorText.h"
#include "native/MacFidoDeviceEnumeratorAdapter.h"
#include "native/MacFidoDeviceSessionFactory.h"
#include "native/MacFidoErrorTextProvider.h"
#include "native/ProcessLifetime.h"

namespace VeyraKeyManager::Exports {

namespace {

// A mutex and a flag rather than std::call_once: a set-up that throws must leave the next
// caller able to try again, which libstdc++'s call_once does not guarantee. The objects made
// here are never destroyed: worker threads may use them while the program exits.
struct SetUpState {
    std::mutex mutex;
    std::atomic<bool> done{false};
    std::shared_ptr<Native::IFidoDeviceSessionFactory> factory;
    std::shared_ptr<Native::IFidoDeviceEnumerator> enumerator;
};

SetUpState& State() {
    static Native::ProcessLifetime<SetUpState> state;
    return state.get();
}

}  // namespace

void Exports::EnsureInitialized() {
    SetUpState& state = State();
    if (state.done.load(std::memory_order_acquire)) return;
    std::lock_guard lock(state.mutex);
    if (state.done.load(std::memory_order_relaxed)) return;
    auto newFactory = std::make_shared<Native::MacFidoDeviceSessionFactory>();
    auto newEnumerator = std::make_shared<Native::MacFidoDeviceEnumeratorAdapter>();
    auto provider = std::make_shared<Native::MacFidoErrorTextProvider>();
    state.factory = std::move(newFactory);
    state.enumerator = std::move(newEnumerator);
    Native::FidoErrorText::SetProvider(std::move(provider));
    state.done.store(true, std::memory_order_release);
}

const std::shared_ptr<Native::IFidoDeviceSessionFactory>& Exports::Factory() {
    return State().factory;
}

const std::shared_ptr<Native::IFidoDeviceEnumerator>& Exports::Enumerator() {
    return State().enumerator;
}

std::shared_ptr<Core::Services::ILogger> Exports::DiscardingLogger() {
    return std::make_shared<Core::Services::NullLogger>();
}

}  // namespace VeyraKeyManager::Exports
