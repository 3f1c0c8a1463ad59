// What tests over virtual keys share: a main that skips (exit 77) outside the umockdev
// preload, a fixture with a testbed and the core loaded over Debian's libfido2, and the core's
// answers read as its records.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "AnswerRecords.h"
#include "CoreAnswer.h"
#include "HidrawTestbed.h"
#include "VirtualKey.h"

namespace VeyraKeyManager::VirtualKeys {

// Test names show profiles by name.
void PrintTo(KeyProfile profile, std::ostream* out);

// The core's records, which answers are read into (AnswerRecords.h).
using Exports::BridgeResult;
using Exports::CredentialOverviewResult;
using Exports::CredentialRowDto;
using Exports::CredentialsResult;
using Exports::DeviceRowDto;
using Exports::DeviceRows;
using Exports::Header;
using Exports::ReadAnswer;
using Exports::RelyingPartyDto;
using Exports::TakeRecord;

// The record of a successful call without a payload.
inline const BridgeResult kDone{.Ok = true, .ErrorCode = "Ok"};

// The rows of a listing whose product name is this one.
std::vector<DeviceRowDto> RowsNamed(const DeviceRows& rows, const std::string& productName);
// The current listing (veyrakey_core_enumerate_devices) as records.
DeviceRows Listing();

// Bytes as upper-case hexadecimal, two digits a byte (how the core's C interface takes ids).
inline std::string Hex(const std::vector<std::uint8_t>& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (std::uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// A writable copy of a fake PIN for the core's PIN parameters (which it wipes).
class PinBuffer {
public:
    explicit PinBuffer(const std::string& pin);
    ~PinBuffer();
    char* get() { return buffer_.get(); }

private:
    std::unique_ptr<char[]> buffer_;
    std::size_t size_;
};

// A testbed per test (each test runs in a process of its own) and the core initialised with
// Debian's libfido2.
class VirtualKeyCoreTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Plugs a new key with these options; returns the key and fills path with the device path
    // the core reports for it.
    std::shared_ptr<VirtualKey> PlugKey(KeyOptions options, std::string* path = nullptr);

    std::unique_ptr<HidrawTestbed> bed_;
};

}  // namespace VeyraKeyManager::VirtualKeys
