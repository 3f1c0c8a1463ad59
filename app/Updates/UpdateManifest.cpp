#include "Updates/UpdateManifest.h"

#include "Updates/Json5Reader.h"
#include "Updates/StrictInteger.h"
#include "Updates/UpdatePlatform.h"

#include <QJsonObject>

#include <cmath>

namespace {

CheckResult invalid() {
    return CheckResult{std::nullopt, UpdateError::invalidManifest};
}

// A text field: absent (or null) gives an empty optional, another type fails.
bool readText(const QJsonObject& object, const QString& key, std::optional<QString>& out) {
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull()) return true;
    if (!value.isString()) return false;
    out = value.toString();
    return true;
}

// "size": an integral number, or a text holding a strict base-10 integer; any
// other type leaves it absent, a malformed text fails the document.
bool readSize(const QJsonObject& object, std::optional<qint64>& out) {
    const QJsonValue value = object.value(QStringLiteral("size"));
    if (value.isDouble()) {
        if (!std::isfinite(value.toDouble())) return true;
        const qint64 a = value.toInteger(0), b = value.toInteger(1);
        if (a == b) out = a;  // integral and within 64 bits
        return true;
    }
    if (value.isString()) {
        out = parseStrictInt64(value.toString());
        return out.has_value();
    }
    return true;
}

// The last segment of the URL's path with its percent escapes decoded; an
// encoded "/" inside it does not split it. A trailing "/" is ignored.
QString lastPathComponent(const QUrl& url) {
    const QByteArray path = url.path(QUrl::FullyEncoded).toLatin1();
    const QList<QByteArray> segments = path.split('/');
    for (auto it = segments.crbegin(); it != segments.crend(); ++it)
        if (!it->isEmpty()) return QUrl::fromPercentEncoding(*it);
    return {};
}

bool isLowerHex(const QString& text) {
    for (QChar c : text)
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'))) return false;
    return true;
}

}  // namespace

CheckResult UpdateManifest::parse(const QByteArray& data, const AppVersion& current) {
    QByteArray body = data;
    if (body.startsWith("\xEF\xBB\xBF")) body.remove(0, 3);

    const std::optional<QJsonValue> document = Json5Reader::parse(body, kMaxDepth);
    if (!document || !document->isObject()) return invalid();
    const QJsonObject object = document->toObject();

    std::optional<QString> versionText, urlText, digestText;
    std::optional<qint64> size;
    if (!readText(object, QStringLiteral("version"), versionText) ||
        !readText(object, QStringLiteral("url"), urlText) ||
        !readText(object, QStringLiteral("sha256"), digestText) || !readSize(object, size))
        return invalid();

    if (!versionText) return invalid();
    const std::optional<AppVersion> version = AppVersion::parse(*versionText);
    if (!version) return invalid();
    // Same or older release: up to date, whatever the other fields hold.
    if (!(current < *version)) return CheckResult{};

    if (!urlText) return invalid();
    const QUrl url(*urlText, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative() || url.scheme().compare(u"https", Qt::CaseInsensitive) != 0 ||
        url.host().isEmpty())
        return invalid();

    const QString digest = digestText.value_or(QString()).trimmed().toLower();
    if (digest.size() != 64 || !isLowerHex(digest)) return invalid();

    if (size && *size < 1) return invalid();

    QString fileName = sanitize(lastPathComponent(url));
    if (fileName.isEmpty())
        fileName = QStringLiteral("VeyraKey Manager ") + version->description() +
                   UpdatePlatform::current().installerSuffix;

    return CheckResult{UpdateInfo{*version, url, digest, fileName, size}, std::nullopt};
}

QString UpdateManifest::sanitize(const QString& name) {
    QString out = name;
    out.remove(u'/');
    out.remove(u':');
    // Control characters, and format characters that reorder or hide what is shown: the
    // bidirectional embeddings, overrides and isolates, zero-width characters and marks, BOM.
    out.removeIf([](QChar c) {
        const char16_t u = c.unicode();
        return c.category() == QChar::Other_Control || (u >= 0x200B && u <= 0x200F) ||
               (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069) || u == 0xFEFF;
    });
    out = out.trimmed();
    qsizetype dots = 0;
    while (dots < out.size() && out[dots] == u'.') ++dots;
    out.remove(0, dots);
    return out;
}
