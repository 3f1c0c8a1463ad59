/*
 * Parses version text into three numbers, supplies the build's own version, prints versions and
 * orders them.
 */
#include "Updates/AppVersion.h"

#include "Updates/StrictInteger.h"

#include <QStringList>

#ifndef VEYRAKEY_APP_VERSION
#define VEYRAKEY_APP_VERSION "1.1.8"
#endif

std::optional<AppVersion> AppVersion::parse(const QString& text) {
    QString trimmed = text.trimmed();
    // Only one leading v or V is removed.
    if (trimmed.startsWith(u'v') || trimmed.startsWith(u'V')) trimmed.remove(0, 1);
    const QStringList pieces = trimmed.split(u'.', Qt::KeepEmptyParts);
    // More than four pieces is rejected; a fourth piece must still be a valid non-negative number,
    // but it is then dropped.
    if (pieces.isEmpty() || pieces.size() > 4) return std::nullopt;
    QList<qint64> parts;
    for (const QString& piece : pieces) {
        const std::optional<qint64> number = parseStrictInt64(piece);
        if (!number || *number < 0) return std::nullopt;
        parts.append(*number);
    }
    while (parts.size() < 3) parts.append(0);
    // Padding and then truncating leaves every parsed version with exactly three parts, so two
    // parsed versions always compare on equal lengths.
    parts.resize(3);
    return AppVersion(std::move(parts));
}

const AppVersion& AppVersion::current() {
    static const AppVersion version = [] {
        if (auto parsed = parse(QStringLiteral(VEYRAKEY_APP_VERSION))) return *parsed;
        return *parse(QStringLiteral("1.1.8"));
    }();
    return version;
}

QString AppVersion::description() const {
    QStringList numbers;
    for (qint64 part : parts_) numbers.append(QString::number(part));
    return numbers.join(u'.');
}

std::strong_ordering operator<=>(const AppVersion& a, const AppVersion& b) {
    const qsizetype common = qMin(a.parts_.size(), b.parts_.size());
    for (qsizetype i = 0; i < common; ++i)
        if (a.parts_[i] != b.parts_[i]) return a.parts_[i] <=> b.parts_[i];
    // Reached only when the shared parts are all equal; the longer list ranks higher, so a
    // default-constructed (empty) version sorts below any parsed one.
    return a.parts_.size() <=> b.parts_.size();
}
