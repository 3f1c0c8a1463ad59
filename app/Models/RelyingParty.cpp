/*
 * Decodes one relying party: id and display are required strings, name is optional, and any
 * problem discards the record.
 */
#include "Models/RelyingParty.h"

#include "Models/JsonObjectReader.h"

std::optional<RelyingParty> RelyingParty::fromJson(const QJsonValue& value) {
    JsonObjectReader reader(value);
    RelyingParty party;
    party.id = reader.requiredString(QStringLiteral("Id"));
    party.name = reader.optionalString(QStringLiteral("Name"));
    party.display = reader.requiredString(QStringLiteral("Display"));
    if (!reader.ok()) return std::nullopt;
    return party;
}
