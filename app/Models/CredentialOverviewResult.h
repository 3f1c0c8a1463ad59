#pragma once

#include "Models/BridgeErrorDetail.h"
#include "Models/RelyingParty.h"

#include <QJsonValue>
#include <QList>
#include <QtGlobal>

#include <optional>

// Answer of the credential overview.
struct CredentialOverviewResult : BridgeErrorDetail {
    bool ok = false;
    std::optional<qint64> existingCount;                // resident credentials stored on the key
    std::optional<qint64> remainingSlots;               // further resident credentials the key can take
    std::optional<QList<RelyingParty>> relyingParties;  // in the core's order

    static std::optional<CredentialOverviewResult> fromJson(const QJsonValue& value);

    bool operator==(const CredentialOverviewResult&) const = default;
};
