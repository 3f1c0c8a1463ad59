#include "Models/BridgeErrorDetail.h"

#include "Localization/LocalizationManager.h"

QString BridgeErrorDetail::detailSuffix() const {
    if (!technicalDetail || technicalDetail->isEmpty()) return {};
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
    return localization.localized(QStringLiteral("Native.Error.") + errorCode) + detailSuffix();
}
