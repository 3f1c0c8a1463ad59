#pragma once

#include <QByteArray>
#include <QByteArrayView>

// Makes arbitrary bytes well-formed UTF-8: every maximal ill-formed subpart becomes
// one U+FFFD, as the Unicode Standard recommends (QString::fromUtf8 replaces byte
// by byte, and Qt's JSON reader refuses ill-formed text outright).
class Utf8Sanitizer {
public:
    static QByteArray sanitize(QByteArrayView bytes);
};
