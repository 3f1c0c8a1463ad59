/*
 * Decodes the credential overview answer: the shared error fields, two optional counts and an
 * optional list of relying parties, all read through one JsonObjectReader whose verdict is checked
 * last.
 */
#include "Models/CredentialOverviewResult.h"

#include "Models/JsonObjectReader.h"

std::optional<CredentialOverviewResult> CredentialOverviewResult::fromJson(const QJsonValue& value) {
    JsonObjectReader reader(value);
    CredentialOverviewResult result;
    result.ok = reader.requiredBool(QStringLiteral("Ok"));
    result.errorCode = reader.requiredString(QStringLiteral("ErrorCode"));
    result.userMessage = reader.requiredString(QStringLiteral("UserMessage"));
    result.technicalDetail = reader.optionalString(QStringLiteral("TechnicalDetail"));
    result.existingCount = reader.optionalInteger(QStringLiteral("ExistingCount"));
    result.remainingSlots = reader.optionalInteger(QStringLiteral("RemainingSlots"));
    // An absent or null list gives nullopt; a present list fails the whole overview when any
    // single party does not decode.
    result.relyingParties =
        reader.optionalList<RelyingParty>(QStringLiteral("RelyingParties"), &RelyingParty::fromJson);
    if (!reader.ok()) return std::nullopt;
    return result;
}
