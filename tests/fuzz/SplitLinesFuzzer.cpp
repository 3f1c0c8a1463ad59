// Feeds arbitrary text to the splitting of line-feed-joined relying-party ids. Besides the
// sanitizers' findings it checks that the pieces are exactly the non-empty runs between line
// feeds, in order, untrimmed.
#include "exports/BridgeSupport.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using VeyraKeyManager::Exports::BridgeSupport;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view joined(reinterpret_cast<const char*>(data), size);
    const std::vector<std::string> pieces = BridgeSupport::SplitLines(joined);

    // Rebuild the expected pieces independently.
    std::vector<std::string> expected;
    std::string current;
    for (const char c : joined) {
        if (c == '\n') {
            if (!current.empty()) expected.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty()) expected.push_back(current);
    if (pieces != expected) std::abort();
    return 0;
}
