#pragma once

#include <QJsonValue>
#include <QString>

#include <optional>

// One resident credential (identity: credentialIdHex).
struct CredentialRow {
    QString credentialIdHex;             // argument of rename and delete
    QString userIdHex;                   // user handle, argument of rename
    QString rpId;                        // relying party the credential belongs to
    std::optional<QString> userName;     // argument of rename
    std::optional<QString> displayName;  // user display name

    // Title of the credential: the display name, else the user name, else the first
    // 16 characters of the credential ID followed by an ellipsis.
    QString displayText() const;

    static std::optional<CredentialRow> fromJson(const QJsonValue& value);

    bool operator==(const CredentialRow&) const = default;
};
