/*
 * Parses a signed decimal integer, refusing empty text, a lone sign, any non-digit and any value
 * outside qint64.
 */
#include "Updates/StrictInteger.h"

#include <limits>

std::optional<qint64> parseStrictInt64(QStringView text) {
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    if (i == text.size()) return std::nullopt;
    // Accumulate as a negative number so that the most negative value fits too.
    constexpr qint64 kMin = std::numeric_limits<qint64>::min();
    qint64 value = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9') return std::nullopt;
        const int digit = c - u'0';
        // Refuses a digit that would go past kMin: at value -922337203685477580, the digit 8 is
        // accepted and the digit 9 is refused.
        if (value < (kMin + digit) / 10) return std::nullopt;
        value = value * 10 - digit;
    }
    if (negative) return value;
    if (value == kMin) return std::nullopt;
    return -value;
}
