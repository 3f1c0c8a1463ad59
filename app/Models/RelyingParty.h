#pragma once

#include <QJsonValue>
#include <QList>
#include <QString>

#include <optional>

// One relying party that holds resident credentials on a key (identity: id).
struct RelyingParty {
    QString id;                   // relying-party ID, what the credential listings ask for
    std::optional<QString> name;  // the party's own name, if the key stores one
    QString display;              // text shown for the party, built by the core

    static std::optional<RelyingParty> fromJson(const QJsonValue& value);

    bool operator==(const RelyingParty&) const = default;
};
