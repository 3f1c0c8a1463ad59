#pragma once

#include <QHash>
#include <QObject>
#include <QString>

#include <memory>

class QSettings;

// The interface language and the lookup of every localized text by its dotted key
// ("Area.Name"), the key itself being the fallback. String tables are JSON objects
// shipped as resources (":/localization/en.json", ":/localization/zh-Hant.json").
// Main thread only; the shared instance is created on first use.
class LocalizationManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(Language current READ current NOTIFY languageChanged)

public:
    enum class Language { en, zhHant };
    Q_ENUM(Language)

    // "en" or "zh-Hant": the stored value and the name of the string table.
    static QString rawValue(Language language);

    // The application's instance, on the application's QSettings.
    static LocalizationManager& shared();

    // Reads the stored language from `settings` (exactly "zh-Hant" gives Traditional
    // Chinese, anything else English); tables are read from `tablesDir`.
    explicit LocalizationManager(std::unique_ptr<QSettings> settings,
                                 const QString& tablesDir = QStringLiteral(":/localization"),
                                 QObject* parent = nullptr);
    ~LocalizationManager() override;

    Language current() const { return current_; }

    // The text of `key` in the current language's table, or `key` itself.
    QString localized(const QString& key) const;

    // Switches English <-> Traditional Chinese, tells observers and stores the choice.
    void toggle();

    // The few language-independent labels and formats ("Non-FIDO2", "Hide", "Show",
    // "v%1", "%1 v%2", "%1%", "%1"), from their own table whatever the language;
    // the key itself when the table lacks it. Formats take QString::arg().
    static QString fixedText(const QString& key);

    static constexpr const char* settingsKey = "VeyraKeyManager.Language";

Q_SIGNALS:
    // Emitted on every change of the language; everything showing text redraws.
    void languageChanged(LocalizationManager::Language language);

private:
    void apply(Language language);
    QHash<QString, QString> loadTable(Language language) const;

    std::unique_ptr<QSettings> settings_;
    QString tablesDir_;
    Language current_ = Language::en;
    QHash<QString, QString> table_;
};
