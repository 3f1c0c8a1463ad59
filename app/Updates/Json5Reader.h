#pragma once

#include <QByteArray>
#include <QJsonValue>

#include <optional>

// Reads a JSON5 document (which includes plain JSON) into a QJsonValue: comments,
// trailing commas, single-quoted strings, identifier keys, hexadecimal numbers,
// leading or trailing decimal points, a leading "+", Infinity and NaN. The input
// must be valid UTF-8. Nesting deeper than maxDepth objects and arrays is refused,
// so hostile input cannot exhaust the stack. Integers that fit 64 bits keep their
// exact value.
class Json5Reader {
public:
    static constexpr int kDefaultMaxDepth = 64;

    static std::optional<QJsonValue> parse(const QByteArray& utf8, int maxDepth = kDefaultMaxDepth);
};
