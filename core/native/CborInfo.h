// What authenticatorGetInfo reported.
#pragma once

#include <cstdint>
#include <string>

namespace VeyraKeyManager::Native {

struct CborInfo {
    int32_t MaxPinLength = 63;
    int32_t MinPinLength = 4;
    int64_t RkRemaining = -1;
    std::string CtapVersion = "CTAP2";
    uint64_t UvModality = 0;
    bool OptionBioEnroll = false;
    bool OptionUv = false;

    // Fingerprint, voiceprint, faceprint, eyeprint and handprint user-verification methods.
    static constexpr uint64_t BiometricModalityMask = 0x15A;

    // Any bit of UvModality that the mask also has counts: UvModality 0x2 gives 0x2 & 0x15A = 0x2,
    // true, while 0x1 gives 0, false.
    bool HasBiometricModality() const noexcept { return (UvModality & BiometricModalityMask) != 0; }
    // True when any one of the three signs holds; the default values give false.
    bool IndicatesBiometrics() const noexcept {
        return OptionBioEnroll || OptionUv || HasBiometricModality();
    }

    bool operator==(const CborInfo&) const = default;
};

}  // namespace VeyraKeyManager::Native
