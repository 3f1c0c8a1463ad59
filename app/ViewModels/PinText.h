#pragma once

#include <QString>

#include <algorithm>

// Empties a PIN field. When this string is the only holder of its characters they are
// overwritten with zeros first, so the PIN does not linger in freed memory; a string
// that shares its characters with another (a widget's copy) is only dropped, since
// writing would just copy it once more.
inline void wipePinText(QString& text) {
    if (!text.isEmpty() && text.isDetached()) std::fill(text.begin(), text.end(), QChar(u'\0'));
    text = QString();
}
