/*
 * Holds the last row seen for each device path in one mutex-guarded ordered map. Remember files a
 * row under its own Path, Recall hands back a copy, and Prune drops rows whose paths are gone.
 * Unlike the Kestu registry, paths here match exactly, case included.
 */
#include "services/KnownDeviceRows.h"

#include <map>
#include <mutex>
#include <set>

#include "native/ProcessLifetime.h"

namespace VeyraKeyManager::Core::Services {
namespace {

struct RowsState {
    std::mutex lock;
    std::map<std::string, Models::FidoDeviceInfo> rowByPath;
};

RowsState& State() {
    static Native::ProcessLifetime<RowsState> state;
    return state.get();
}

}  // namespace

std::optional<Models::FidoDeviceInfo> KnownDeviceRows::Recall(const std::string& path) {
    RowsState& state = State();
    std::lock_guard guard(state.lock);
    const auto it = state.rowByPath.find(path);
    if (it == state.rowByPath.end()) return std::nullopt;
    return it->second;
}

void KnownDeviceRows::Remember(const Models::FidoDeviceInfo& row) {
    RowsState& state = State();
    std::lock_guard guard(state.lock);
    // A second row for the same path replaces the first.
    state.rowByPath.insert_or_assign(row.Path, row);
}

void KnownDeviceRows::Prune(const std::vector<std::string>& livePaths) {
    // An empty live list forgets every row.
    const std::set<std::string> live(livePaths.begin(), livePaths.end());
    RowsState& state = State();
    std::lock_guard guard(state.lock);
    std::erase_if(state.rowByPath, [&live](const auto& entry) { return !live.contains(entry.first); });
}

void KnownDeviceRows::ClearForTesting() {
    RowsState& state = State();
    std::lock_guard guard(state.lock);
    state.rowByPath.clear();
}

}  // namespace VeyraKeyManager::Core::Services
