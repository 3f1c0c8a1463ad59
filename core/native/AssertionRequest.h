// Input of an assertion request without PIN.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace VeyraKeyManager::Native {

struct AssertionRequest {
    std::string RpId;
    std::vector<uint8_t> ClientDataHash;
    bool UserPresence = false;
    int32_t TimeoutMs = 0;  // I/O time-out applied to the device for this call

    bool operator==(const AssertionRequest&) const = default;
};

}  // namespace VeyraKeyManager::Native
