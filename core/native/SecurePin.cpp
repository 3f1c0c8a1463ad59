/*
 * Holds a PIN as UTF-16 code units in a heap buffer and hands it out as a NUL-terminated UTF-8
 * copy in a SecurePinBytes. Buffers are wiped with explicit_bzero before they are freed. A move
 * hands over the buffer and zeroes the source's length; move assignment first wipes what the
 * target held, and destructors wipe too. A test may set a process-wide observer that Reset calls
 * after each wipe, while the memory is still allocated.
 */
#include "native/SecurePin.h"

#include <string.h>  // explicit_bzero

#include <atomic>

#include "native/Utf8Text.h"

namespace VeyraKeyManager::Native::Security {

namespace {

// Read atomically in Reset and written atomically by SetWipeObserverForTesting; null means no
// observer.
std::atomic<SecurePinBytes::WipeObserver> g_wipeObserver{nullptr};

void Wipe(void* data, size_t size) noexcept {
    // explicit_bzero is not removed by the optimiser even though the memory is freed right after.
    // Null or zero-size buffers are skipped.
    if (data != nullptr && size != 0) explicit_bzero(data, size);
}

}  // namespace

// ---- SecurePinBytes ----

SecurePinBytes::SecurePinBytes(std::unique_ptr<uint8_t[]> bytes, size_t size) noexcept
    : bytes_(std::move(bytes)), size_(size) {}

SecurePinBytes::SecurePinBytes(SecurePinBytes&& other) noexcept
    : bytes_(std::move(other.bytes_)), size_(other.size_) {
    other.size_ = 0;
}

SecurePinBytes& SecurePinBytes::operator=(SecurePinBytes&& other) noexcept {
    if (this != &other) {
        // The current bytes are wiped before the new ones are taken, so no PIN copy is freed
        // unwiped.
        Reset();
        bytes_ = std::move(other.bytes_);
        size_ = other.size_;
        other.size_ = 0;
    }
    return *this;
}

SecurePinBytes::~SecurePinBytes() {
    Reset();
}

void SecurePinBytes::Reset() noexcept {
    if (bytes_ == nullptr) return;
    Wipe(bytes_.get(), size_);
    // The observer runs after the wipe and before the reset, so it sees the zeroed bytes while
    // they are still allocated.
    if (const auto observer = g_wipeObserver.load()) observer(bytes_.get(), size_);
    bytes_.reset();
    size_ = 0;
}

void SecurePinBytes::SetWipeObserverForTesting(WipeObserver observer) noexcept {
    g_wipeObserver = observer;
}

// ---- SecurePin ----

SecurePin::SecurePin(SecurePin&& other) noexcept : buffer_(std::move(other.buffer_)), length_(other.length_) {
    other.length_ = 0;
}

SecurePin& SecurePin::operator=(SecurePin&& other) noexcept {
    if (this != &other) {
        Dispose();
        buffer_ = std::move(other.buffer_);
        length_ = other.length_;
        other.length_ = 0;
    }
    return *this;
}

SecurePin::~SecurePin() {
    Dispose();
}

SecurePin SecurePin::FromUtf8Bytes(std::span<const uint8_t> bytes) {
    SecurePin pin;
    if (bytes.empty()) {
        // Empty input still gets a one-unit buffer, so the result holds an allocation with length
        // 0.
        pin.buffer_ = std::make_unique<char16_t[]>(1);
        pin.length_ = 0;
        return pin;
    }
    // Every input byte yields at most one UTF-16 code unit (four bytes yield two).
    auto decoded = std::make_unique<char16_t[]>(bytes.size());
    // The intermediate text is wiped on every way out, also when the PIN's own buffer cannot
    // be allocated.
    struct WipeOnExit {
        char16_t* data;
        size_t units;
        ~WipeOnExit() { Wipe(data, units * sizeof(char16_t)); }
    } wipeDecoded{decoded.get(), bytes.size()};
    size_t units = 0;
    size_t offset = 0;
    while (offset < bytes.size()) {
        size_t consumed = 0;
        const char32_t codePoint = Utf8Text::DecodeOne(bytes.subspan(offset), consumed);
        offset += consumed;
        // Code points from U+10000 up become a surrogate pair. For U+1F600, v = 0xF600, so the
        // high unit is 0xD800 + 0x3D = 0xD83D and the low unit is 0xDC00 + 0x200 = 0xDE00.
        if (codePoint >= 0x10000) {
            const char32_t v = codePoint - 0x10000;
            decoded[units++] = static_cast<char16_t>(0xD800 + (v >> 10));
            decoded[units++] = static_cast<char16_t>(0xDC00 + (v & 0x3FF));
        } else {
            decoded[units++] = static_cast<char16_t>(codePoint);
        }
    }
    // The copy is sized to the units actually decoded, at least one. wipeDecoded wipes the larger
    // decoded buffer when the function returns.
    pin.buffer_ = std::make_unique<char16_t[]>(units == 0 ? 1 : units);
    for (size_t i = 0; i < units; ++i) pin.buffer_[i] = decoded[i];
    pin.length_ = units;
    return pin;
}

SecurePinBytes SecurePin::ToUtf8NullTerminated() const {
    if (IsEmpty()) return SecurePinBytes();

    // Walk the code units once to size the buffer, then once more to encode.
    auto forEachCodePoint = [this](auto&& visit) {
        for (size_t i = 0; i < length_; ++i) {
            char32_t unit = buffer_[i];
            if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < length_ && buffer_[i + 1] >= 0xDC00 &&
                buffer_[i + 1] <= 0xDFFF) {
                // Recombines a valid pair: 0xD83D, 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 =
                // 0x1F600.
                unit = 0x10000 + ((unit - 0xD800) << 10) + (buffer_[i + 1] - 0xDC00);
                ++i;
            }
            visit(unit);  // a lone surrogate is encoded as U+FFFD
        }
    };

    // Starts at 1 to leave room for the terminating NUL. The scratch encoding is wiped because it
    // holds PIN bytes.
    size_t size = 1;
    forEachCodePoint([&size](char32_t codePoint) {
        uint8_t scratch[4];
        size += Utf8Text::Encode(codePoint, scratch);
        explicit_bzero(scratch, sizeof scratch);
    });

    auto bytes = std::make_unique<uint8_t[]>(size);
    size_t offset = 0;
    forEachCodePoint(
        [&](char32_t codePoint) { offset += Utf8Text::Encode(codePoint, bytes.get() + offset); });
    bytes[offset] = 0;
    // The size handed over includes the NUL, so the wipe in Reset covers it as well.
    return SecurePinBytes(std::move(bytes), size);
}

void SecurePin::Dispose() noexcept {
    // A null buffer means the PIN was already disposed or moved from, which makes a second call do
    // nothing.
    if (buffer_ == nullptr) return;
    Wipe(buffer_.get(), length_ * sizeof(char16_t));
    buffer_.reset();
    length_ = 0;
}

}  // namespace VeyraKeyManager::Native::Security
