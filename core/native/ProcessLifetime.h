// Storage for the core's process-wide state. Worker threads of the core (and the bridge calls
// that wait on them) may still be running when the program returns from main; objects they use,
// such as the session gate's mutex and condition variable, must outlive them. A
// ProcessLifetime<T> builds its T on first use and never destroys it, so exit neither waits
// for a thread that waits on it nor pulls the object from under one.
#pragma once

#include <new>
#include <type_traits>
#include <utility>

namespace VeyraKeyManager::Native {

template <class T>
class ProcessLifetime {
public:
    template <class... Args>
    explicit ProcessLifetime(Args&&... args) {
        ::new (static_cast<void*>(storage_)) T(std::forward<Args>(args)...);
    }
    ProcessLifetime(const ProcessLifetime&) = delete;
    ProcessLifetime& operator=(const ProcessLifetime&) = delete;

    T& get() noexcept { return *std::launder(reinterpret_cast<T*>(storage_)); }
    T* operator->() noexcept { return &get(); }

private:
    alignas(T) unsigned char storage_[sizeof(T)];
};

// No destructor runs at exit for a static ProcessLifetime.
static_assert(std::is_trivially_destructible_v<ProcessLifetime<std::pair<int, int>>>);

}  // namespace VeyraKeyManager::Native
