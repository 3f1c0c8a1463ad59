#include "exports/Exports.h"

#include <atomic>
#include <mutex>

#include "native/FidoErrorText.h"
#include "native/MacFidoDeviceEnumeratorAdapter.h"
#include "native/MacFidoDeviceSessionFactory.h"
#include "native/MacFidoErrorTextProvider.h"

namespace VeyraKeyManager::Exports {

namespace {

// A mutex and a flag rather than std::call_once: a set-up that throws must leave the next
// caller able to try again, which libstdc++'s call_once does not guarantee.
std::mutex setUpMutex;
std::atomic<bool> setUpDone{false};
std::shared_ptr<Native::IFidoDeviceSessionFactory> factory;
std::shared_ptr<Native::IFidoDeviceEnumerator> enumerator;

}  // namespace

void Exports::EnsureInitialized() {
    if (setUpDone.load(std::memory_order_acquire)) return;
    std::lock_guard lock(setUpMutex);
    if (setUpDone.load(std::memory_order_relaxed)) return;
    auto newFactory = std::make_shared<Native::MacFidoDeviceSessionFactory>();
    auto newEnumerator = std::make_shared<Native::MacFidoDeviceEnumeratorAdapter>();
    auto provider = std::make_shared<Native::MacFidoErrorTextProvider>();
    factory = std::move(newFactory);
    enumerator = std::move(newEnumerator);
    Native::FidoErrorText::SetProvider(std::move(provider));
    setUpDone.store(true, std::memory_order_release);
}

const std::shared_ptr<Native::IFidoDeviceSessionFactory>& Exports::Factory() {
    return factory;
}

const std::shared_ptr<Native::IFidoDeviceEnumerator>& Exports::Enumerator() {
    return enumerator;
}

std::shared_ptr<Core::Services::ILogger> Exports::DiscardingLogger() {
    return std::make_shared<Core::Services::NullLogger>();
}

}  // namespace VeyraKeyManager::Exports
