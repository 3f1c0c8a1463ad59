/*
 * Copies well-formed UTF-8 through unchanged and writes one U+FFFD for each maximal ill-formed
 * subpart, judging each lead byte's sequence length and the range allowed for its second byte.
 */
#include "Models/Utf8Sanitizer.h"

namespace {

// U+FFFD encoded in UTF-8.
const char replacement[] = "\xEF\xBF\xBD";

bool isContinuation(unsigned char byte) {
    return byte >= 0x80 && byte <= 0xBF;
}

}  // namespace

QByteArray Utf8Sanitizer::sanitize(QByteArrayView bytes) {
    QByteArray out;
    out.reserve(bytes.size());
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const qsizetype n = bytes.size();
    qsizetype i = 0;
    while (i < n) {
        const unsigned char lead = data[i];
        if (lead < 0x80) {
            out.append(static_cast<char>(lead));
            ++i;
            continue;
        }
        // Length of the sequence and the range allowed for its second byte.
        int length = 0;
        unsigned char low = 0x80, high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead == 0xE0) {
            // Narrower second-byte ranges exclude overlong forms (E0, F0), surrogates (ED) and
            // code points above U+10FFFF (F4).
            length = 3, low = 0xA0;
        } else if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF) {
            length = 3;
        } else if (lead == 0xED) {
            length = 3, high = 0x9F;
        } else if (lead == 0xF0) {
            length = 4, low = 0x90;
        } else if (lead >= 0xF1 && lead <= 0xF3) {
            length = 4;
        } else if (lead == 0xF4) {
            length = 4, high = 0x8F;
        }
        // Bytes 80 to C1 and F5 to FF start no sequence, so each one is replaced on its own.
        if (length == 0) {
            out.append(replacement);
            ++i;
            continue;
        }
        qsizetype taken = 1;  // bytes of this sequence that are well formed so far
        // Only the second byte has a lead-specific range; the later bytes need only be
        // continuations.
        if (i + 1 < n && data[i + 1] >= low && data[i + 1] <= high) {
            taken = 2;
            while (taken < length && i + taken < n && isContinuation(data[i + taken])) ++taken;
        }
        if (taken == length) {
            out.append(reinterpret_cast<const char*>(data + i), length);
        } else {
            out.append(replacement);
        }
        // Advancing by taken rather than length leaves the byte that broke the sequence to be read
        // as a new lead: E2 82 41 gives one U+FFFD, then A.
        i += taken;
    }
    return out;
}
