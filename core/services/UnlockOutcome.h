// The answer of the touch verification: its result and whether the touched key was
// identified as a Kestu key.
#pragma once

#include <iosfwd>

#include "services/FidoResult.h"

namespace VeyraKeyManager::Core::Services {

struct UnlockOutcome {
    Results::FidoResult<> Result;
    bool IsKestuKey = false;

    // A success only for a successful result of a key that is no Kestu key.
    bool IsSuccess() const { return Result.IsSuccess() && !IsKestuKey; }

    bool operator==(const UnlockOutcome&) const = default;
};

// For diagnostics, in the records' text form (services/RecordText.h); GoogleTest prints them so.
std::ostream& operator<<(std::ostream& out, const UnlockOutcome& value);

}  // namespace VeyraKeyManager::Core::Services
