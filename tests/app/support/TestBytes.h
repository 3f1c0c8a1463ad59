#pragma once

// Test data for downloads and digests: reproducible bytes and their SHA-256 as the update
// checker states it (64 lowercase hexadecimal digits).

#include <QByteArray>
#include <QCryptographicHash>
#include <QString>

namespace TestBytes {

// size bytes of a fixed pattern that does not repeat within 251 bytes.
inline QByteArray pattern(qsizetype size) {
    QByteArray data(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i) data[i] = char((i * 131 + 7) % 251);
    return data;
}

inline QString sha256Hex(const QByteArray& data) {
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
}

}  // namespace TestBytes
