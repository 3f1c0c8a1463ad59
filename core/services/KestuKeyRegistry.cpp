/*
 * Keeps Kestu verdicts in one mutex-guarded map reached through State(), keyed by the case-folded
 * path, so Get, Set and Prune each fold before comparing. Bare hidraw nodes are turned away on
 * reads and writes, and Unconfirmed never reaches the map.
 */
#include "services/KestuKeyRegistry.h"

#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "native/HidrawAttachment.h"
#include "native/ProcessLifetime.h"
#include "services/TextRules.h"

namespace VeyraKeyManager::Core::Kestu {
namespace {

// Keys are stored case-folded, so lookups and pruning ignore letter case.
// A bare /dev/hidrawN, case-folded (a reported hidraw path carries its attachment).
bool IsBareNode(std::string_view path) {
    return Native::HidrawAttachment::NodeName(path).has_value();
}

struct RegistryState {
    std::mutex lock;
    std::unordered_map<std::string, KestuKeyStatus> statusByPath;
};

RegistryState& State() {
    static Native::ProcessLifetime<RegistryState> state;
    return state.get();
}

}  // namespace

std::optional<KestuKeyStatus> KestuKeyRegistry::Get(std::string_view path) {
    const std::string key = TextRules::FoldCase(path);
    // The bare test runs on the folded key, the same form Set tests, so the two agree on what is
    // bare.
    if (IsBareNode(key)) return std::nullopt;
    RegistryState& state = State();
    std::lock_guard guard(state.lock);
    const auto it = state.statusByPath.find(key);
    if (it == state.statusByPath.end()) return std::nullopt;
    return it->second;
}

void KestuKeyRegistry::Set(std::string_view path, KestuKeyStatus status) {
    // Returning before any change leaves an earlier decided verdict for the path intact.
    if (status == KestuKeyStatus::Unconfirmed) return;
    std::string key = TextRules::FoldCase(path);
    if (IsBareNode(key)) return;
    RegistryState& state = State();
    std::lock_guard guard(state.lock);
    // A later verdict replaces an earlier one, so KestuKey can turn into NotKestuKey and back.
    state.statusByPath.insert_or_assign(std::move(key), status);
}

void KestuKeyRegistry::Prune(const std::vector<std::string>& livePaths) {
    std::unordered_set<std::string> live;
    live.reserve(livePaths.size());
    // Live paths are folded like the stored keys, so a live path that differs only in case keeps
    // its entry; an empty list empties the registry.
    for (const std::string& path : livePaths) live.insert(TextRules::FoldCase(path));

    RegistryState& state = State();
    std::lock_guard guard(state.lock);
    std::erase_if(state.statusByPath, [&live](const auto& entry) { return !live.contains(entry.first); });
}

void KestuKeyRegistry::ClearForTesting() {
    RegistryState& state = State();
    std::lock_guard guard(state.lock);
    state.statusByPath.clear();
}

}  // namespace VeyraKeyManager::Core::Kestu
