/*
 * Keeps a PIN's UTF-8 bytes in a heap buffer of its own. The constructor encodes the text straight
 * into that buffer, clear() zeroes the whole buffer and then frees it, and the destructor calls
 * clear(). A file-level observer, set through setReleaseObserverForTesting, sees the zeroed buffer
 * just before it is deleted.
 */
#include "Security/SecurePin.h"

#include <QStringEncoder>

#include <string.h>  // explicit_bzero
#include <cstring>

namespace {

SecurePin::ReleaseObserver releaseObserver = nullptr;

}  // namespace

SecurePin::SecurePin(const QString& pin) {
    // Encode straight into our own storage: no intermediate QByteArray holds the PIN.
    QStringEncoder encoder(QStringEncoder::Utf8);
    // requiredSpace is the encoder's worst case, so capacity_ can exceed the bytes actually
    // written; the extra byte leaves room for the closing NUL.
    capacity_ = static_cast<std::size_t>(encoder.requiredSpace(pin.size())) + 1;
    data_ = new char[capacity_];
    std::memset(data_, 0, capacity_);
    char* end = encoder.appendToBuffer(data_, pin);
    size_ = static_cast<std::size_t>(end - data_);
    data_[size_] = '\0';
}

SecurePin::~SecurePin() {
    clear();
}

void SecurePin::clear() {
    if (data_ == nullptr) return;
    // Zeroes all of capacity_, not just size_, so every byte in the buffer is wiped.
    explicit_bzero(data_, capacity_);
    if (releaseObserver != nullptr) releaseObserver(data_, capacity_);
    delete[] data_;
    data_ = nullptr;
    size_ = 0;
    capacity_ = 0;
}

std::optional<QString> SecurePin::stringValue() const {
    if (data_ == nullptr) return std::nullopt;
    return QString::fromUtf8(data_, static_cast<qsizetype>(size_));
}

bool SecurePin::operator==(const SecurePin& other) const {
    if (data_ == nullptr || other.data_ == nullptr) return data_ == nullptr && other.data_ == nullptr;
    return size_ == other.size_ && std::memcmp(data_, other.data_, size_) == 0;
}

void SecurePin::setReleaseObserverForTesting(ReleaseObserver observer) {
    releaseObserver = observer;
}
