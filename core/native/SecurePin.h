// The core's PIN holder: one buffer of UTF-16 code units, wiped on disposal. No other copy
// of the PIN is kept; every temporary copy is wiped before it is released.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace VeyraKeyManager::Native::Security {

// A NUL-terminated UTF-8 PIN handed to libfido2 for one call. Owns its bytes and wipes
// them (explicit_bzero) when destroyed or reset. A "null" buffer has no bytes at all.
class SecurePinBytes {
public:
    SecurePinBytes() noexcept = default;
    SecurePinBytes(const SecurePinBytes&) = delete;
    SecurePinBytes& operator=(const SecurePinBytes&) = delete;
    SecurePinBytes(SecurePinBytes&& other) noexcept;
    SecurePinBytes& operator=(SecurePinBytes&& other) noexcept;
    ~SecurePinBytes();

    bool IsNull() const noexcept { return bytes_ == nullptr; }
    // The NUL-terminated text, or a null pointer for a null buffer.
    const char* CStr() const noexcept { return reinterpret_cast<const char*>(bytes_.get()); }
    const uint8_t* Data() const noexcept { return bytes_.get(); }
    // Number of bytes including the terminating 0 (0 for a null buffer).
    size_t Size() const noexcept { return size_; }

    // Wipes and releases the bytes now.
    void Reset() noexcept;

    // Tests observe wiping through this hook: called with the bytes' address and size right
    // after they were overwritten with zeros and before they are freed. Not for production use.
    using WipeObserver = void (*)(const uint8_t* data, size_t size);
    static void SetWipeObserverForTesting(WipeObserver observer) noexcept;

private:
    friend class SecurePin;
    SecurePinBytes(std::unique_ptr<uint8_t[]> bytes, size_t size) noexcept;

    std::unique_ptr<uint8_t[]> bytes_;
    size_t size_ = 0;
};

class SecurePin {
public:
    SecurePin() noexcept = default;  // an empty PIN
    SecurePin(const SecurePin&) = delete;
    SecurePin& operator=(const SecurePin&) = delete;
    SecurePin(SecurePin&& other) noexcept;
    SecurePin& operator=(SecurePin&& other) noexcept;
    ~SecurePin();

    // Decodes UTF-8 (an ill-formed subsequence becomes U+FFFD) into the PIN's own buffer.
    static SecurePin FromUtf8Bytes(std::span<const uint8_t> bytes);

    bool IsEmpty() const noexcept { return buffer_ == nullptr || length_ == 0; }
    // The UTF-8 encoding followed by one 0 byte; a null buffer when the PIN is empty or disposed.
    SecurePinBytes ToUtf8NullTerminated() const;
    // Overwrites every character with 0 and drops the buffer; later calls do nothing.
    void Dispose() noexcept;

    // Number of UTF-16 code units (for tests and length checks; never the characters).
    size_t Length() const noexcept { return buffer_ ? length_ : 0; }

private:
    std::unique_ptr<char16_t[]> buffer_;
    size_t length_ = 0;
};

}  // namespace VeyraKeyManager::Native::Security
