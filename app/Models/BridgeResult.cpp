/*
 * Decodes one core answer object into a BridgeResult with a JsonObjectReader, reading every field
 * first and judging the record once at the end.
 */
#include "Models/BridgeResult.h"

#include "Models/JsonObjectReader.h"

std::optional<BridgeResult> BridgeResult::fromJson(const QJsonValue& value) {
    JsonObjectReader reader(value);
    BridgeResult result;
    result.ok = reader.requiredBool(QStringLiteral("Ok"));
    result.errorCode = reader.requiredString(QStringLiteral("ErrorCode"));
    result.userMessage = reader.requiredString(QStringLiteral("UserMessage"));
    result.technicalDetail = reader.optionalString(QStringLiteral("TechnicalDetail"));
    result.retries = reader.optionalInteger(QStringLiteral("Retries"));
    // A single bad field discards the whole record, although the other fields were read.
    if (!reader.ok()) return std::nullopt;
    return result;
}
