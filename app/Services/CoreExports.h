#pragma once

#include <cstdint>

// The exported functions of the core library that the bridge calls, as a table so
// that tests can put functions of their own in place of the core's.
struct CoreExports {
    int32_t (*initialize)(const char* dir);
    void (*freeString)(char* value);
    char* (*enumerateDevices)();
    char* (*enumerateManifest)();
    char* (*getRetryCount)(const char* path);
    char* (*setPin)(const char* path, char* newPin);
    char* (*changePin)(const char* path, char* currentPin, char* newPin);
    char* (*verifyTouch)(const char* path, int32_t timeoutMs);
    char* (*resetDoubleTouch)(const char* path);
    char* (*getCredentialOverview)(const char* path, char* pin);
    char* (*getCredentials)(const char* path, const char* rpId, char* pin);
    char* (*getAllCredentials)(const char* path, const char* rpIdsNewlineJoined, char* pin);
    char* (*renameCredential)(const char* path, const char* credentialIdHex, const char* userIdHex,
                              const char* userName, const char* newDisplayName, char* pin);
    char* (*deleteCredential)(const char* path, const char* credentialIdHex, char* pin);

    // The functions of libVeyraKeyManagerCore.
    static CoreExports library();
};
