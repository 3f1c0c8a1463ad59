#include "Models/BridgeErrorDetail.h"

#include "Localization/LocalizationManager.h"

#include <QRegularExpression>

QString BridgeErrorDetail::detailSuffix() const {
    if (!technicalDetail || technicalDetail->isEmpty()) return {};
    // A detail with parentheses of its own (a formatted status, "-1 (FIDO_ERR_TX)"; a failure's
    // full text) is shown as the core wrote it: another pair around it would read as a nesting.
    static const QRegularExpression parenthesis(QStringLiteral("[()\uFF08\uFF09]"));
    if (technicalDetail->contains(parenthesis)) return QLatin1Char('\n') + *technicalDetail;
    return QStringLiteral("\n(") + *technicalDetail + QLatin1Char(')');
}

QString BridgeErrorDetail::displayMessage() const {
    return userMessage + detailSuffix();
}

QString BridgeErrorDetail::localizedDisplayMessage() const {
    return localizedDisplayMessage(LocalizationManager::shared());
}

QString BridgeErrorDetail::localizedDisplayMessage(const LocalizationManager& localization) const {
    if (errorCode == QLatin1String("Ok")) return {};
    // A status that none of the kinds names (a key another program holds, an attached key that
    // did not answer) comes as "Unknown" with the status's name as its detail, or ends it
    // ("0x06 (6) FIDO_ERR_CHANNEL_BUSY", "-2 (FIDO_ERR_RX)" from the reset): the table's words
    // for that status, where it has some.
    if (errorCode == QLatin1String("Unknown") && technicalDetail) {
        QString statusName = technicalDetail->section(QLatin1Char(' '), -1);
        if (statusName.startsWith(QLatin1Char('(')) && statusName.endsWith(QLatin1Char(')')))
            statusName = statusName.mid(1, statusName.size() - 2);
        const QString statusKey = QStringLiteral("Native.Status.") + statusName;
        const QString statusText = localization.localized(statusKey);
        if (statusText != statusKey) return statusText + detailSuffix();
    }
    const QString key = QStringLiteral("Native.Error.") + errorCode;
    const QString text = localization.localized(key);
    // The lookup answers the key itself when the table lacks it.
    return (text == key ? userMessage : text) + detailSuffix();
}
