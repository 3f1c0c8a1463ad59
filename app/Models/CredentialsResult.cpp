/*
 * Decodes a credential listing answer: the shared error fields and an optional list of credential
 * rows, judged once after every field is read.
 */
#include "Models/CredentialsResult.h"

#include "Models/JsonObjectReader.h"

std::optional<CredentialsResult> CredentialsResult::fromJson(const QJsonValue& value) {
    JsonObjectReader reader(value);
    CredentialsResult result;
    result.ok = reader.requiredBool(QStringLiteral("Ok"));
    result.errorCode = reader.requiredString(QStringLiteral("ErrorCode"));
    result.userMessage = reader.requiredString(QStringLiteral("UserMessage"));
    result.technicalDetail = reader.optionalString(QStringLiteral("TechnicalDetail"));
    // One row that fails to decode fails the whole listing.
    result.credentials =
        reader.optionalList<CredentialRow>(QStringLiteral("Credentials"), &CredentialRow::fromJson);
    if (!reader.ok()) return std::nullopt;
    return result;
}
