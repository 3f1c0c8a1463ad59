/*
 * Checks each field's JSON type before reading it and keeps one sticky ok flag per record: every
 * accessor that meets a problem clears it, and nothing sets it back. Callers read all fields first
 * and test ok() last, so the defaults that failed reads return are never used. parseDocument turns
 * a raw core answer into the value a reader starts from, repairing UTF-8 first.
 */
#include "Models/JsonObjectReader.h"

#include "Models/Utf8Sanitizer.h"

#include <QJsonDocument>

// A non-object gives an empty object and a reader that has failed from the start, so every
// required read then fails too.
JsonObjectReader::JsonObjectReader(const QJsonValue& value)
    : object_(value.toObject()), ok_(value.isObject()) {}

QJsonValue JsonObjectReader::field(const QString& key) const {
    return object_.value(key);
}

QJsonValue JsonObjectReader::required(const QString& key) {
    const QJsonValue value = field(key);
    if (value.isUndefined() || value.isNull()) {
        ok_ = false;
        // Undefined makes the typed readers' own type check reject it as well.
        return QJsonValue(QJsonValue::Undefined);
    }
    return value;
}

QString JsonObjectReader::requiredString(const QString& key) {
    const QJsonValue value = required(key);
    if (!value.isString()) {
        ok_ = false;
        return {};
    }
    return value.toString();
}

std::optional<QString> JsonObjectReader::optionalString(const QString& key) {
    const QJsonValue value = field(key);
    // Absent and null are both a plain nullopt with ok untouched; only a present value of another
    // type fails the record.
    if (value.isUndefined() || value.isNull()) return std::nullopt;
    if (!value.isString()) {
        ok_ = false;
        return std::nullopt;
    }
    return value.toString();
}

bool JsonObjectReader::requiredBool(const QString& key) {
    const QJsonValue value = required(key);
    if (!value.isBool()) {
        ok_ = false;
        return false;
    }
    return value.toBool();
}

std::optional<bool> JsonObjectReader::optionalBool(const QString& key) {
    const QJsonValue value = field(key);
    if (value.isUndefined() || value.isNull()) return std::nullopt;
    if (!value.isBool()) {
        ok_ = false;
        return std::nullopt;
    }
    return value.toBool();
}

std::optional<qint64> JsonObjectReader::toInteger(const QJsonValue& value) {
    // JSON stores every number as a double, so integers arrive as isDouble().
    if (!value.isDouble()) return std::nullopt;
    // toInteger() answers its default when the number is not integral or does not
    // fit; two different defaults tell that apart from a real value.
    const qint64 first = value.toInteger(0);
    const qint64 second = value.toInteger(1);
    // E.g. 3.5 or 1e30 gives 0 then 1 and is refused; 7 gives 7 both times.
    if (first != second) return std::nullopt;
    return first;
}

qint64 JsonObjectReader::requiredInteger(const QString& key) {
    const std::optional<qint64> number = toInteger(required(key));
    if (!number) {
        ok_ = false;
        return 0;
    }
    return *number;
}

std::optional<qint64> JsonObjectReader::optionalInteger(const QString& key) {
    const QJsonValue value = field(key);
    if (value.isUndefined() || value.isNull()) return std::nullopt;
    const std::optional<qint64> number = toInteger(value);
    if (!number) ok_ = false;
    return number;
}

QJsonValue JsonObjectReader::parseDocument(QByteArrayView utf8) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(Utf8Sanitizer::sanitize(utf8), &error);
    // A parse error gives undefined, which any reader built on it treats as a failed record.
    if (error.error != QJsonParseError::NoError) return QJsonValue(QJsonValue::Undefined);
    if (document.isObject()) return document.object();
    if (document.isArray()) return document.array();
    return QJsonValue(QJsonValue::Undefined);
}
