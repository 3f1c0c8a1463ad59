/*
 * Implements the State helpers declared in the header: conversions between C strings and optional
 * text, the press schedule of each key, key lookup by path, call logging with injected failures,
 * and the choice of the State object the process uses. enter() appends each call to a bounded log
 * and to per-function and per-path counters, then answers with the first failure rule that
 * matches. state() decides once, on first use, whether a copy of the library the program was
 * linked with already owns a State; if it does, that State is used, and otherwise this copy's own.
 */
#include "SimulatorState.h"

#include <dlfcn.h>

#include "SimulatorControl.h"

extern "C" VKSIM_API void* vksim_internal_shared_state(void);

namespace vksim {

OptText textOrNone(const char* text) {
    if (text == nullptr) return std::nullopt;
    return std::string(text);
}

const char* ptrOrNull(const OptText& text) {
    return text ? text->c_str() : nullptr;
}

// Moves every press due at or before now into latchedPresses. erase returns the following element,
// so the iterator advances only when nothing was erased.
void Key::materializePresses(Clock::time_point now) {
    for (auto it = scheduledPresses.begin(); it != scheduledPresses.end();) {
        if (*it <= now) {
            ++latchedPresses;
            it = scheduledPresses.erase(it);
        } else {
            ++it;
        }
    }
}

// Scans all entries, because scheduledPresses is not kept sorted; the result is empty when no
// press is pending.
std::optional<Clock::time_point> Key::nextScheduledPress() const {
    std::optional<Clock::time_point> next;
    for (auto t : scheduledPresses) {
        if (!next || t < *next) next = t;
    }
    return next;
}

KeyPtr State::findPresent(const std::string& path) const {
    for (const auto& key : keys) {
        if (key->present && key->path == path) return key;
    }
    return nullptr;
}

KeyPtr State::findAny(const std::string& path) const {
    // A present key wins over an unplugged key with the same path; among unplugged keys, the first
    // one added wins.
    if (auto key = findPresent(path)) return key;
    for (const auto& key : keys) {
        if (key->path == path) return key;
    }
    return nullptr;
}

std::optional<int> State::enter(const char* function, const std::string* path, const std::string& detail) {
    std::string line = function;
    if (path != nullptr) {
        line += ' ';
        line += *path;
    }
    if (!detail.empty()) {
        line += ' ';
        line += detail;
    }
    log.push_back(std::move(line));
    // The log never holds more than kLogCapacity lines; the oldest line is dropped first.
    if (log.size() > kLogCapacity) log.pop_front();
    ++counts[function];
    if (path != nullptr) ++countsOn[{*path, function}];

    // Rules are tried in insertion order and the first match wins. A rule with a path matches only
    // calls on that path; a rule without a path matches any call of that function.
    for (auto it = failures.begin(); it != failures.end(); ++it) {
        if (it->function != function) continue;
        if (it->path && (path == nullptr || *it->path != *path)) continue;
        int status = it->status;
        // remaining 1 answers once and then removes the rule; a negative count never reaches zero,
        // so the rule stays. The loop returns right after erase, so the invalidated iterator is
        // never used again.
        if (it->remaining > 0 && --it->remaining == 0) failures.erase(it);
        return status;
    }
    return std::nullopt;
}

void State::noteLive(const char* kind, int delta) {
    live[kind] += delta;
}

namespace {

State* ownState() {
    static State* s = new State();  // never destroyed: handles may outlive static destruction
    return s;
}

}  // namespace

State& state() {
    static State* shared = [] {
        // When the program links a copy of this library, a copy dlopen'ed later (the other
        // build) adopts that copy's state, so that the control functions reach every key and
        // handle. The program's handle searches the program and the libraries it was linked with.
        using Getter = void* (*)();
        State* found = nullptr;
        if (void* program = dlopen(nullptr, RTLD_NOW)) {
            auto getter = reinterpret_cast<Getter>(dlsym(program, "vksim_internal_shared_state"));
            // If the lookup finds this copy's own function, no earlier copy exists, and the code
            // falls back to ownState().
            if (getter != nullptr && getter != &vksim_internal_shared_state)
                found = static_cast<State*>(getter());
            dlclose(program);
        }
        return found != nullptr ? found : ownState();
    }();
    return *shared;
}

}  // namespace vksim

extern "C" VKSIM_API void* vksim_internal_shared_state(void) {
    return vksim::ownState();
}
