#pragma once

#include "Models/BridgeErrorDetail.h"

#include <QJsonValue>
#include <QtGlobal>

#include <optional>

// Answer of touch verification, retry count, PIN set and change, rename, delete and reset.
struct BridgeResult : BridgeErrorDetail {
    bool ok = false;
    std::optional<qint64> retries;  // PIN retries left; only in a successful retry-count answer

    // Decodes one result object; nothing when a required field is missing, null or
    // of the wrong type, or an optional field has the wrong type.
    static std::optional<BridgeResult> fromJson(const QJsonValue& value);

    bool operator==(const BridgeResult&) const = default;
};
