#pragma once

#include <QString>

#include <cstddef>
#include <optional>

// A PIN kept for as long as the credentials workflow needs it: its UTF-8 bytes in
// storage of our own (never a QByteArray, whose detaching copies would escape the
// wipe), overwritten with zeros by clear() and on destruction. Holders are shared by
// reference (std::shared_ptr), so clearing through one reference empties it for all.
// Main thread only, apart from the scratch copies that CoreBridge makes on its workers.
class SecurePin {
public:
    // Stores the text's UTF-8 bytes; an empty text gives an empty PIN, not a cleared one.
    explicit SecurePin(const QString& pin);
    ~SecurePin();

    SecurePin(const SecurePin&) = delete;
    SecurePin& operator=(const SecurePin&) = delete;

    // Overwrites every stored byte with zero in place, then releases the storage.
    // Calling it again changes nothing.
    void clear();
    bool isCleared() const { return data_ == nullptr; }

    // The PIN as text; nothing once cleared. Each call makes a new string.
    std::optional<QString> stringValue() const;

    // The stored bytes followed by a NUL, writable: for handing to the core, which
    // overwrites the PIN after reading it. Null once cleared.
    char* cString() { return data_; }
    std::size_t byteCount() const { return size_; }

    // Equal when both are cleared, or both hold the same bytes.
    bool operator==(const SecurePin& other) const;

    // Tests watch the storage right before it is released (it must be all zeros).
    using ReleaseObserver = void (*)(const char* storage, std::size_t capacity);
    static void setReleaseObserverForTesting(ReleaseObserver observer);

private:
    char* data_ = nullptr;  // size_ bytes, then a NUL, then unused space up to capacity_
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};
