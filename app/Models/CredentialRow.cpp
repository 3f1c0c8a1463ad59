/*
 * Decodes one resident credential from the core's JSON and builds its title, which falls back to a
 * prefix of the credential ID, cut at character boundaries, when the key stores no usable name.
 */
#include "Models/CredentialRow.h"

#include "Models/JsonObjectReader.h"

#include <QTextBoundaryFinder>

namespace {

// The first `count` user-perceived characters of `text` (all of it when shorter).
QString leadingGraphemes(const QString& text, int count) {
    // Grapheme boundaries rather than code units, so the cut never splits a surrogate pair or a
    // base character from its combining marks.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype end = 0;
    for (int i = 0; i < count; ++i) {
        const qsizetype next = finder.toNextBoundary();
        // Text shorter than count keeps everything up to its last boundary.
        if (next < 0) break;
        end = next;
    }
    return text.left(end);
}

}  // namespace

QString CredentialRow::displayText() const {
    if (displayName && !displayName->isEmpty()) return *displayName;
    if (userName && !userName->isEmpty()) return *userName;
    // Both names absent or empty: a 40-digit ID shows its first 16 digits and then the ellipsis
    // U+2026; an ID shorter than 16 still gets the ellipsis.
    return leadingGraphemes(credentialIdHex, 16) + QChar(0x2026);
}

std::optional<CredentialRow> CredentialRow::fromJson(const QJsonValue& value) {
    JsonObjectReader reader(value);
    CredentialRow row;
    row.credentialIdHex = reader.requiredString(QStringLiteral("CredentialIdHex"));
    row.userIdHex = reader.requiredString(QStringLiteral("UserIdHex"));
    row.rpId = reader.requiredString(QStringLiteral("RpId"));
    row.userName = reader.optionalString(QStringLiteral("UserName"));
    row.displayName = reader.optionalString(QStringLiteral("DisplayName"));
    if (!reader.ok()) return std::nullopt;
    return row;
}
