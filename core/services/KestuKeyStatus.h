// The verdict of a Kestu probe.
#pragma once

namespace VeyraKeyManager::Core::Kestu {

enum class KestuKeyStatus {
    NotKestuKey = 0,  // the key answered and holds no marker credential
    KestuKey = 1,     // the key holds the marker credential
    Unconfirmed = 2,  // the probe could not decide
};

}  // namespace VeyraKeyManager::Core::Kestu
