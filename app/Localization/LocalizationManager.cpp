#include "Localization/LocalizationManager.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>

// The string tables live in the application's resources; referencing the resource
// initialiser keeps them linked in even from a static archive. (Outside any namespace,
// as the initialiser's declaration requires.)
static void ensureResources() {
    static const bool loaded = [] {
        Q_INIT_RESOURCE(localization);
        return true;
    }();
    Q_UNUSED(loaded);
}

namespace {

// A JSON object of texts; entries that are not strings are left out. An unreadable
// or malformed file gives an empty table.
QHash<QString, QString> readTable(const QString& filePath) {
    QHash<QString, QString> table;
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly)) return table;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    const QJsonObject object = document.object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (it.value().isString()) table.insert(it.key(), it.value().toString());
    }
    return table;
}

}  // namespace

QString LocalizationManager::rawValue(Language language) {
    return language == Language::zhHant ? QStringLiteral("zh-Hant") : QStringLiteral("en");
}

LocalizationManager& LocalizationManager::shared() {
    static LocalizationManager* const instance = new LocalizationManager(std::make_unique<QSettings>());
    return *instance;
}

LocalizationManager::LocalizationManager(std::unique_ptr<QSettings> settings, const QString& tablesDir,
                                         QObject* parent)
    : QObject(parent), settings_(std::move(settings)), tablesDir_(tablesDir) {
    ensureResources();
    const QVariant stored = settings_->value(QLatin1String(settingsKey));
    // Compared exactly: "zh-hant" or "ZH-HANT" is not a language we store.
    current_ = stored.typeId() == QMetaType::QString && stored.toString() == rawValue(Language::zhHant)
                   ? Language::zhHant
                   : Language::en;
    table_ = loadTable(current_);
}

LocalizationManager::~LocalizationManager() = default;

QString LocalizationManager::localized(const QString& key) const {
    return table_.value(key, key);
}

void LocalizationManager::toggle() {
    apply(current_ == Language::en ? Language::zhHant : Language::en);
}

void LocalizationManager::apply(Language language) {
    current_ = language;
    table_ = loadTable(language);
    Q_EMIT languageChanged(language);
    settings_->setValue(QLatin1String(settingsKey), rawValue(language));
    settings_->sync();
}

QHash<QString, QString> LocalizationManager::loadTable(Language language) const {
    const QString fileName = rawValue(language) + QStringLiteral(".json");
    const QDir dir(tablesDir_);
    if (dir.exists(fileName)) return readTable(dir.filePath(fileName));
    // A table whose file name differs only in letter case.
    const QStringList entries = dir.entryList(QDir::Files, QDir::Name);
    for (const QString& entry : entries) {
        if (entry.compare(fileName, Qt::CaseInsensitive) == 0) return readTable(dir.filePath(entry));
    }
    // No table for this language: the base (English) table.
    const QString baseName = rawValue(Language::en) + QStringLiteral(".json");
    if (language != Language::en && dir.exists(baseName)) return readTable(dir.filePath(baseName));
    return {};
}

QString LocalizationManager::fixedText(const QString& key) {
    ensureResources();
    static const QHash<QString, QString> table = readTable(QStringLiteral(":/localization/invariant.json"));
    return table.value(key, key);
}
