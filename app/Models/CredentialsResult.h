#pragma once

#include "Models/BridgeErrorDetail.h"
#include "Models/CredentialRow.h"

#include <QJsonValue>
#include <QList>

#include <optional>

// Answer of the credential listings (one relying party, or several at once).
struct CredentialsResult : BridgeErrorDetail {
    bool ok = false;
    std::optional<QList<CredentialRow>> credentials;  // in the core's order

    static std::optional<CredentialsResult> fromJson(const QJsonValue& value);

    bool operator==(const CredentialsResult&) const = default;
};
