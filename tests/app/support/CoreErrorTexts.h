#pragma once

#include "Localization/LocalizationManager.h"
#include "Models/BridgeErrorDetail.h"

#include <QList>
#include <QString>

#include <optional>

// Switches the application's language (the one the view models read) for one scope.
class SharedLanguage {
public:
    explicit SharedLanguage(LocalizationManager::Language language) {
        if (LocalizationManager::shared().current() != language) {
            LocalizationManager::shared().toggle();
            toggled_ = true;
        }
    }
    ~SharedLanguage() {
        if (toggled_) LocalizationManager::shared().toggle();
    }
    SharedLanguage(const SharedLanguage&) = delete;
    SharedLanguage& operator=(const SharedLanguage&) = delete;

private:
    bool toggled_ = false;
};

// The text of a string-table key in the application's current language.
inline QString words(const char* key) {
    return LocalizationManager::shared().localized(QLatin1String(key));
}

// A failure worded as the core words it (its messages are Traditional Chinese) and the text
// a page shows for it in one language: the string table's text of the error code where the
// table has one, the core's own message otherwise, the technical detail after either.
struct CoreErrorText {
    const char* name;
    LocalizationManager::Language language;
    QString errorCode;
    QString coreMessage;
    std::optional<QString> detail;
    QString shown;
};

inline QList<CoreErrorText> coreErrorTexts() {
    using Language = LocalizationManager::Language;
    const QString wrongPin = QStringLiteral("PIN 輸入不正確");
    const QString timedOut = QStringLiteral("觸碰確認已逾時。\n請於 10 秒內重試並觸碰金鑰。");
    const QString unmapped = QStringLiteral("核心的訊息");
    return {
        {"English, wrong PIN with a detail", Language::en, QStringLiteral("PinInvalid"), wrongPin,
         QStringLiteral("0x31"), QStringLiteral("Incorrect PIN.\n(0x31)")},
        {"Chinese, wrong PIN with a detail", Language::zhHant, QStringLiteral("PinInvalid"), wrongPin,
         QStringLiteral("0x31"), QStringLiteral("PIN 不正確。\n(0x31)")},
        {"English, touch timed out", Language::en, QStringLiteral("ActionTimeout"), timedOut, std::nullopt,
         QStringLiteral("The key was not touched in time. Try again and touch the key within 10 seconds.")},
        {"Chinese, touch timed out", Language::zhHant, QStringLiteral("ActionTimeout"), timedOut,
         std::nullopt, QStringLiteral("未在時限內觸碰金鑰。請重試，並於 10 秒內觸碰金鑰。")},
        {"English, a code the tables lack", Language::en, QStringLiteral("NotInTheTables"), unmapped,
         QStringLiteral("d"), unmapped + QStringLiteral("\n(d)")},
        {"Chinese, a code the tables lack", Language::zhHant, QStringLiteral("NotInTheTables"), unmapped,
         std::nullopt, unmapped},
    };
}
