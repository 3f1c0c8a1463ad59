/*
 * Parses JSON5 by recursive descent over UTF-16 code units. Json5Reader::parse decodes the UTF-8
 * bytes, then one Parser walks the string with a single cursor, pos_, which every method advances.
 * document skips leading space and comments, parses one value and requires that only space and
 * comments follow it. parseValue picks objects, arrays, strings, keywords or numbers by the first
 * character, and the container parsers call back into it with their depth, which is how nesting is
 * bounded. Every failure returns an empty optional that passes up to the top, so a malformed
 * document yields no partial value.
 */
#include "Updates/Json5Reader.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringDecoder>

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace {

// Built for one pass. A second call to document starts where the first ended, so it finds nothing
// and returns none.
class Parser {
public:
    Parser(const QString& text, int maxDepth) : s_(text), maxDepth_(maxDepth) {}

    std::optional<QJsonValue> document() {
        if (!skipSpace()) return std::nullopt;
        auto value = parseValue(0);
        // Trailing text, as in "1 2", leaves pos_ short of the end and refuses the whole document.
        if (!value || !skipSpace() || pos_ != s_.size()) return std::nullopt;
        return value;
    }

private:
    // These end a // comment. LS and PS count here along with LF and CR.
    static bool isLineTerminator(char16_t c) {
        return c == u'\n' || c == u'\r' || c == 0x2028 || c == 0x2029;
    }

    // Any other Unicode space separator also counts, through its category. U+FEFF is listed, so a
    // byte-order mark left at the start is skipped like space.
    static bool isSpace(char16_t c) {
        switch (c) {
            case u'\t':
            case u'\n':
            case 0x0B:
            case 0x0C:
            case u'\r':
            case u' ':
            case 0x00A0:
            case 0x2028:
            case 0x2029:
            case 0xFEFF:
                return true;
            default:
                return QChar::category(c) == QChar::Separator_Space;
        }
    }

    // Digits cannot start a name, so a key such as 1a must be quoted.
    static bool isIdentifierStart(char32_t c) {
        if (c == u'$' || c == u'_') return true;
        switch (QChar::category(c)) {
            case QChar::Letter_Uppercase:
            case QChar::Letter_Lowercase:
            case QChar::Letter_Titlecase:
            case QChar::Letter_Modifier:
            case QChar::Letter_Other:
            case QChar::Number_Letter:
                return true;
            default:
                return false;
        }
    }

    // Adds zero-width joiners, combining marks, decimal digits and connector punctuation to the
    // start characters; these are allowed only after the first code point.
    static bool isIdentifierPart(char32_t c) {
        if (isIdentifierStart(c) || c == 0x200C || c == 0x200D) return true;
        switch (QChar::category(c)) {
            case QChar::Mark_NonSpacing:
            case QChar::Mark_SpacingCombining:
            case QChar::Number_DecimalDigit:
            case QChar::Punctuation_Connector:
                return true;
            default:
                return false;
        }
    }

    static int hexValue(char16_t c) {
        if (c >= u'0' && c <= u'9') return c - u'0';
        if (c >= u'a' && c <= u'f') return c - u'a' + 10;
        if (c >= u'A' && c <= u'F') return c - u'A' + 10;
        return -1;
    }

    bool atEnd() const { return pos_ >= s_.size(); }
    // Returns 0 past the end, so checks such as peek() == u'}' fail on truncated input instead of
    // reading out of range.
    char16_t peek(qsizetype ahead = 0) const {
        return pos_ + ahead < s_.size() ? s_[pos_ + ahead].unicode() : char16_t(0);
    }

    // Skips white space and comments; false on an unterminated block comment.
    bool skipSpace() {
        while (!atEnd()) {
            const char16_t c = peek();
            if (isSpace(c)) {
                ++pos_;
            } else if (c == u'/' && peek(1) == u'/') {
                // The loop stops before the line terminator, and the next pass consumes it as
                // space.
                pos_ += 2;
                while (!atEnd() && !isLineTerminator(peek())) ++pos_;
            } else if (c == u'/' && peek(1) == u'*') {
                const qsizetype end = s_.indexOf(QStringLiteral("*/"), pos_ + 2);
                if (end < 0) return false;
                pos_ = end + 2;
            } else {
                break;
            }
        }
        return true;
    }

    // Matches only a prefix, with no word boundary. In "nullx" it takes "null" and leaves "x" for
    // the caller to reject.
    bool consumeWord(QStringView word) {
        if (QStringView(s_).mid(pos_).startsWith(word)) {
            pos_ += word.size();
            return true;
        }
        return false;
    }

    // Containers receive depth + 1, so a top-level scalar is at depth 0 and the outermost
    // container at depth 1. Anything that is not a container, string or keyword goes to
    // parseNumber, which rejects a stray character such as ',' because it finds no digits.
    std::optional<QJsonValue> parseValue(int depth) {
        if (atEnd()) return std::nullopt;
        const char16_t c = peek();
        if (c == u'{') return parseObject(depth + 1);
        if (c == u'[') return parseArray(depth + 1);
        if (c == u'"' || c == u'\'') {
            auto text = parseString();
            if (!text) return std::nullopt;
            return QJsonValue(*text);
        }
        if (consumeWord(u"null")) return QJsonValue(QJsonValue::Null);
        if (consumeWord(u"true")) return QJsonValue(true);
        if (consumeWord(u"false")) return QJsonValue(false);
        return parseNumber();
    }

    std::optional<QJsonValue> parseObject(int depth) {
        // With maxDepth 64, 64 nested containers parse and the 65th is refused before its bracket
        // is consumed; this keeps the recursion bounded.
        if (depth > maxDepth_) return std::nullopt;
        ++pos_;  // '{'
        QJsonObject object;
        for (;;) {
            if (!skipSpace()) return std::nullopt;
            // Reached both for an empty object and right after a ',', so a trailing comma as in
            // {a:1,} closes normally.
            if (peek() == u'}') {
                ++pos_;
                return QJsonValue(object);
            }
            std::optional<QString> key;
            if (peek() == u'"' || peek() == u'\'')
                key = parseString();
            else
                key = parseIdentifier();
            // peek() gives 0 at the end, so input cut off after a key fails here.
            if (!key || !skipSpace() || peek() != u':') return std::nullopt;
            ++pos_;
            if (!skipSpace()) return std::nullopt;
            auto value = parseValue(depth);
            if (!value || !skipSpace()) return std::nullopt;
            // QJsonObject::insert replaces an existing key, so with duplicate keys the last value
            // wins.
            object.insert(*key, *value);
            if (peek() == u',') {
                ++pos_;
            } else if (peek() == u'}') {
                ++pos_;
                return QJsonValue(object);
            } else {
                return std::nullopt;
            }
        }
    }

    std::optional<QJsonValue> parseArray(int depth) {
        if (depth > maxDepth_) return std::nullopt;
        ++pos_;  // '['
        QJsonArray array;
        for (;;) {
            if (!skipSpace()) return std::nullopt;
            if (peek() == u']') {
                ++pos_;
                return QJsonValue(array);
            }
            // A leading or doubled comma, as in [,1], fails here because parseValue gets the ','.
            auto value = parseValue(depth);
            if (!value || !skipSpace()) return std::nullopt;
            array.append(*value);
            if (peek() == u',') {
                ++pos_;
            } else if (peek() == u']') {
                ++pos_;
                return QJsonValue(array);
            } else {
                return std::nullopt;
            }
        }
    }

    // Four hexadecimal digits after "\u"; -1 when malformed.
    int readHex(int digits) {
        // Checks first that enough characters remain; on a bad digit it returns -1 without moving
        // pos_.
        if (pos_ + digits > s_.size()) return -1;
        int value = 0;
        for (int i = 0; i < digits; ++i) {
            const int h = hexValue(peek(i));
            if (h < 0) return -1;
            value = value * 16 + h;
        }
        pos_ += digits;
        return value;
    }

    // Entered with pos_ on the opening quote. The string must close with the same kind of quote,
    // so the other kind may appear unescaped inside. A raw LF or CR is refused, but LS and PS may
    // appear raw.
    std::optional<QString> parseString() {
        const char16_t quote = peek();
        ++pos_;
        QString out;
        while (!atEnd()) {
            const char16_t c = peek();
            if (c == quote) {
                ++pos_;
                return out;
            }
            if (c == u'\n' || c == u'\r') return std::nullopt;
            ++pos_;
            if (c != u'\\') {
                out.append(QChar(c));
                continue;
            }
            if (atEnd()) return std::nullopt;
            const char16_t e = peek();
            ++pos_;
            switch (e) {
                case u'b':
                    out.append(u'\b');
                    break;
                case u'f':
                    out.append(u'\f');
                    break;
                case u'n':
                    out.append(u'\n');
                    break;
                case u'r':
                    out.append(u'\r');
                    break;
                case u't':
                    out.append(u'\t');
                    break;
                case u'v':
                    out.append(QChar(0x0B));
                    break;
                case u'0':
                    // \0 means NUL only when no digit follows, so \01 is refused, like \1 to \9
                    // below.
                    if (peek() >= u'0' && peek() <= u'9') return std::nullopt;
                    out.append(QChar(0));
                    break;
                case u'x': {
                    const int v = readHex(2);
                    if (v < 0) return std::nullopt;
                    out.append(QChar(char16_t(v)));
                    break;
                }
                case u'u': {
                    const int v = readHex(4);
                    if (v < 0) return std::nullopt;
                    out.append(QChar(char16_t(v)));
                    break;
                }
                case u'\r':
                    // A backslash before CR LF removes both line-break characters from the value.
                    if (peek() == u'\n') ++pos_;  // line continuation
                    break;
                case u'\n':
                case 0x2028:
                case 0x2029:
                    break;  // line continuation
                default:
                    if (e >= u'1' && e <= u'9') return std::nullopt;
                    // Any other escaped character stands for itself: \q gives q and \' gives '.
                    out.append(QChar(e));
                    break;
            }
        }
        // The text ended before the closing quote.
        return std::nullopt;
    }

    // One code point of an identifier name, "\uXXXX" escapes included.
    std::optional<char32_t> identifierCodePoint() {
        if (peek() == u'\\') {
            if (peek(1) != u'u') return std::nullopt;
            pos_ += 2;
            const int v = readHex(4);
            if (v < 0) return std::nullopt;
            return char32_t(v);
        }
        const char16_t c = peek();
        // A surrogate pair is read as one code point. After the advance, peek(-1) is the low
        // surrogate.
        if (QChar::isHighSurrogate(c) && QChar::isLowSurrogate(peek(1))) {
            pos_ += 2;
            return QChar::surrogateToUcs4(c, peek(-1));
        }
        ++pos_;
        return char32_t(c);
    }

    std::optional<QString> parseIdentifier() {
        QString name;
        bool first = true;
        while (!atEnd()) {
            const qsizetype start = pos_;
            auto cp = identifierCodePoint();
            if (!cp) return std::nullopt;
            if (!(first ? isIdentifierStart(*cp) : isIdentifierPart(*cp))) {
                pos_ = start;
                break;
            }
            name.append(QString::fromUcs4(&*cp, 1));
            first = false;
        }
        if (name.isEmpty()) return std::nullopt;
        return name;
    }

    // Reads an optional sign, then Infinity or NaN, a 0x hexadecimal integer, or a decimal with
    // optional fraction and exponent.
    std::optional<QJsonValue> parseNumber() {
        bool negative = false;
        if (peek() == u'+' || peek() == u'-') {
            negative = peek() == u'-';
            ++pos_;
        }
        if (consumeWord(u"Infinity"))
            return QJsonValue(negative ? -std::numeric_limits<double>::infinity()
                                       : std::numeric_limits<double>::infinity());
        if (consumeWord(u"NaN")) return QJsonValue(std::numeric_limits<double>::quiet_NaN());

        if (peek() == u'0' && (peek(1) == u'x' || peek(1) == u'X')) {
            pos_ += 2;
            quint64 value = 0;
            bool any = false, overflow = false;
            double approx = 0;
            for (int h; (h = hexValue(peek())) >= 0; ++pos_) {
                any = true;
                // Once value exceeds 0x0FFFFFFFFFFFFFFF, the next shift would push bits out, so
                // the exact value is given up and approx is used instead.
                if (value > (std::numeric_limits<quint64>::max() >> 4)) overflow = true;
                value = (value << 4) | quint64(h);
                approx = approx * 16 + h;
            }
            if (!any) return std::nullopt;
            if (!overflow) {
                if (!negative && value <= quint64(std::numeric_limits<qint64>::max()))
                    return QJsonValue(qint64(value));
                // For -0x8000000000000000, value is 2^63, and 0 - value wraps to the bit pattern
                // of the most negative qint64.
                if (negative && value <= quint64(std::numeric_limits<qint64>::max()) + 1)
                    return QJsonValue(qint64(0 - value));
            }
            // Values beyond qint64 become doubles; for example, a positive 0x8000000000000000
            // yields 9223372036854775808.0.
            return QJsonValue(negative ? -approx : approx);
        }

        std::string digits;
        bool integral = true;
        auto takeDigits = [&] {
            qsizetype n = 0;
            while (peek() >= u'0' && peek() <= u'9') {
                digits.push_back(char(peek()));
                ++pos_;
                ++n;
            }
            return n;
        };
        const qsizetype intDigits = takeDigits();
        // "007" is refused, while "0" and "0.5" pass.
        if (intDigits > 1 && digits[0] == '0') return std::nullopt;  // no leading zeros
        qsizetype fracDigits = 0;
        if (peek() == u'.') {
            integral = false;
            digits.push_back('.');
            ++pos_;
            fracDigits = takeDigits();
        }
        // A lone sign or a bare "." is refused; ".5" and "5." have digits on one side and pass.
        if (intDigits == 0 && fracDigits == 0) return std::nullopt;
        if (peek() == u'e' || peek() == u'E') {
            integral = false;
            digits.push_back('e');
            ++pos_;
            if (peek() == u'+' || peek() == u'-') {
                digits.push_back(char(peek()));
                ++pos_;
            }
            const size_t before = digits.size();
            takeDigits();
            if (digits.size() == before) return std::nullopt;
        }
        // Integers stay exact when they fit. "-9223372036854775808" fits, while
        // "9223372036854775808" makes from_chars fail, and the text falls through to the double
        // path.
        if (integral) {
            const std::string withSign = (negative ? "-" : "") + digits;
            qint64 value = 0;
            const auto [ptr, ec] = std::from_chars(withSign.data(), withSign.data() + withSign.size(), value);
            if (ec == std::errc() && ptr == withSign.data() + withSign.size()) return QJsonValue(value);
        }
        // ".5" becomes "0.5" before conversion.
        if (digits.front() == '.') digits.insert(digits.begin(), '0');
        double value = 0;
        const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        // "1e400" becomes infinity and "1e-400" becomes zero. The sign is applied afterwards, so
        // "-1e400" gives negative infinity.
        if (ec == std::errc::result_out_of_range) {
            // Too large becomes infinity, too small becomes zero.
            const bool tiny = digits.find("e-") != std::string::npos;
            value = tiny ? 0.0 : std::numeric_limits<double>::infinity();
        } else if (ec != std::errc() || ptr != digits.data() + digits.size()) {
            return std::nullopt;
        }
        return QJsonValue(negative ? -value : value);
    }

    // A reference, so the text must outlive the parser. parse keeps its decoded string alive for
    // the whole call.
    const QString& s_;
    const int maxDepth_;
    qsizetype pos_ = 0;
};

}  // namespace

std::optional<QJsonValue> Json5Reader::parse(const QByteArray& utf8, int maxDepth) {
    // Decodes the whole buffer in one call; any invalid UTF-8 sequence sets the error flag, and
    // the document is refused before parsing.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(utf8);
    if (decoder.hasError()) return std::nullopt;
    return Parser(text, maxDepth).document();
}
