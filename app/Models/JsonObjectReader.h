#pragma once

#include <QByteArrayView>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QtGlobal>

#include <optional>

// Reads the fields of one decoded record from a JSON object, checking every type
// before reading (QJsonValue's getters quietly return defaults otherwise). The first
// problem marks the whole record as failed: a required field that is missing, null
// or of the wrong type, or an optional field of the wrong type. Keys match exactly;
// unknown keys are ignored.
class JsonObjectReader {
public:
    explicit JsonObjectReader(const QJsonValue& value);

    bool ok() const { return ok_; }

    QString requiredString(const QString& key);
    std::optional<QString> optionalString(const QString& key);
    bool requiredBool(const QString& key);
    std::optional<bool> optionalBool(const QString& key);
    qint64 requiredInteger(const QString& key);
    std::optional<qint64> optionalInteger(const QString& key);

    // A list whose every element decodes with `decode`; nothing when absent or null.
    template <typename T, typename Decode>
    std::optional<QList<T>> optionalList(const QString& key, Decode decode) {
        const QJsonValue value = field(key);
        if (value.isUndefined() || value.isNull()) return std::nullopt;
        auto list = decodeList<T>(value, decode);
        if (!list) ok_ = false;
        return list;
    }

    // A JSON array whose every element decodes; nothing for anything else.
    template <typename T, typename Decode>
    static std::optional<QList<T>> decodeList(const QJsonValue& value, Decode decode) {
        if (!value.isArray()) return std::nullopt;
        QList<T> list;
        const QJsonArray array = value.toArray();
        list.reserve(array.size());
        for (const QJsonValue& element : array) {
            std::optional<T> item = decode(element);
            if (!item) return std::nullopt;
            list.append(std::move(*item));
        }
        return list;
    }

    // Reads a whole answer of the core: ill-formed UTF-8 is repaired first (U+FFFD
    // per maximal ill-formed subpart); the top-level object or array, or undefined
    // when the text is no JSON object or array (the literal null included).
    static QJsonValue parseDocument(QByteArrayView utf8);

    // An integral JSON number that fits in 64 bits.
    static std::optional<qint64> toInteger(const QJsonValue& value);

private:
    QJsonValue field(const QString& key) const;
    // The value of a required field, or undefined (and failed) when missing or null.
    QJsonValue required(const QString& key);

    QJsonObject object_;
    bool ok_;
};
