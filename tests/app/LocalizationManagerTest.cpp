/*
 * Tests LocalizationManager in two groups: how it reads, toggles, persists and announces the
 * language through an INI QSettings file, and whether the JSON string tables it loads from the
 * ":/localization/" resources agree with each other and with the application's sources. The
 * fixture gives each test its own temporary directory, so every test starts with no stored
 * language. The table checks read en.json, zh-Hant.json and invariant.json directly and compare
 * keys, value types and the placeholders found by placeholders().
 */
#include "Localization/LocalizationManager.h"

#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>

// Lets gtest print a QString in a failure message as quoted text rather than as raw bytes.
static void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace {

using Language = LocalizationManager::Language;

class LocalizationManagerTest : public ::testing::Test {
protected:
    // Each call opens a new QSettings on the same INI file, so a manager and a later check see one
    // shared store. The temporary returned to store() and stored() is destroyed at the end of its
    // statement, which flushes any write to disk.
    std::unique_ptr<QSettings> settings() const {
        return std::make_unique<QSettings>(dir_.filePath(QStringLiteral("settings.ini")),
                                           QSettings::IniFormat);
    }
    // Writes under the manager's own key, so tests seed a language without spelling out the key
    // text.
    void store(const QVariant& value) const {
        settings()->setValue(QLatin1String(LocalizationManager::settingsKey), value);
    }
    QVariant stored() const { return settings()->value(QLatin1String(LocalizationManager::settingsKey)); }

    // Removed with the fixture, so no settings file outlives a test.
    QTemporaryDir dir_;
};

// Only the exact text "zh-Hant" selects Traditional Chinese; other casings, a leading space, an
// unknown code and an absent value all give English.
TEST_F(LocalizationManagerTest, StoredLanguageIsComparedExactly) {
    struct Case {
        QVariant stored;
        Language expected;
    };
    for (const Case& c :
         {Case{QVariant(), Language::en}, Case{QStringLiteral("en"), Language::en},
          Case{QStringLiteral("zh-Hant"), Language::zhHant}, Case{QStringLiteral("zh-hant"), Language::en},
          Case{QStringLiteral("ZH-HANT"), Language::en}, Case{QStringLiteral(" zh-Hant"), Language::en},
          Case{QStringLiteral("fr"), Language::en}}) {
        // All cases share one settings file, so the absent case must delete the key, or the
        // previous iteration's value would still be read.
        if (c.stored.isValid())
            store(c.stored);
        else
            settings()->remove(QLatin1String(LocalizationManager::settingsKey));
        LocalizationManager manager(settings());
        // Streams the stored text so a failure names the case that broke.
        EXPECT_EQ(manager.current(), c.expected) << c.stored.toString().toStdString();
        // Reading never writes: an unrecognised value stays until a toggle replaces it.
        EXPECT_EQ(stored(), c.stored);
    }
}

// One toggle must switch the language, emit exactly once, persist the new code and already answer
// lookups in the new language. A fresh manager must then restore that choice.
TEST_F(LocalizationManagerTest, ToggleSwitchesStoresAndIsRestored) {
    {
        LocalizationManager manager(settings());
        const QString english = manager.localized(QStringLiteral("Common.Cancel"));
        QSignalSpy spy(&manager, &LocalizationManager::languageChanged);
        // Observers redraw at once: the new table is in place when they are told.
        QString seenByObserver;
        // Manager and lambda live on the same thread, so the connection is direct and the lambda
        // runs inside toggle() before it returns.
        QObject::connect(&manager, &LocalizationManager::languageChanged, &manager,
                         [&] { seenByObserver = manager.localized(QStringLiteral("Common.Cancel")); });

        manager.toggle();
        EXPECT_EQ(manager.current(), Language::zhHant);
        ASSERT_EQ(spy.count(), 1);
        // The signal's first argument carries the language that was just switched to.
        EXPECT_EQ(spy.at(0).at(0).value<Language>(), Language::zhHant);
        EXPECT_EQ(stored().toString(), QStringLiteral("zh-Hant"));
        EXPECT_NE(seenByObserver, english);
        EXPECT_EQ(seenByObserver, manager.localized(QStringLiteral("Common.Cancel")));
    }
    {
        // A new manager on the same file starts in the language stored by the first scope.
        LocalizationManager restored(settings());
        EXPECT_EQ(restored.current(), Language::zhHant);
        restored.toggle();
        restored.toggle();
        // Three toggles from zhHant go en, zhHant, en; an odd count always ends on the other
        // language.
        restored.toggle();
        EXPECT_EQ(restored.current(), Language::en);
        EXPECT_EQ(stored().toString(), QStringLiteral("en"));
    }
    // A third instance confirms that the last toggle was written too.
    EXPECT_EQ(LocalizationManager(settings()).current(), Language::en);
}

// A lookup with no text returns its key unchanged, and an empty key gives an empty string, in
// either language.
TEST_F(LocalizationManagerTest, MissingKeyShowsTheKey) {
    LocalizationManager manager(settings());
    EXPECT_EQ(manager.localized(QStringLiteral("About.NoSuchKey")), QStringLiteral("About.NoSuchKey"));
    EXPECT_EQ(manager.localized(QString()), QString());
    manager.toggle();
    EXPECT_EQ(manager.localized(QStringLiteral("Native.Error.NoSuchKind")),
              QStringLiteral("Native.Error.NoSuchKind"));
}

// The second constructor argument points the manager at a directory of tables instead of the
// shipped resources.
TEST_F(LocalizationManagerTest, TablesAreFoundIgnoringCaseAndFallBackToEnglish) {
    QTemporaryDir tables;
    auto write = [&](const QString& name, const QByteArray& json) {
        QFile file(tables.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(json);
    };
    write(QStringLiteral("en.json"), R"({"A.B":"english","A.Number":7})");
    // The file name's case differs from the code "zh-Hant", yet the manager finds it.
    write(QStringLiteral("ZH-HANT.json"), R"({"A.B":"chinese"})");
    store(QStringLiteral("zh-Hant"));
    LocalizationManager manager(settings(), tables.path());
    EXPECT_EQ(manager.localized(QStringLiteral("A.B")), QStringLiteral("chinese"));

    // With the Chinese file gone, the two toggles make the manager look for the tables again. It
    // finds no Chinese table and answers from en.json.
    QFile::remove(tables.filePath(QStringLiteral("ZH-HANT.json")));
    manager.toggle();
    manager.toggle();  // back to Traditional Chinese, whose table is gone now
    EXPECT_EQ(manager.current(), Language::zhHant);
    EXPECT_EQ(manager.localized(QStringLiteral("A.B")), QStringLiteral("english"));
    // Entries that are not texts are not texts of the table.
    EXPECT_EQ(manager.localized(QStringLiteral("A.Number")), QStringLiteral("A.Number"));
}

// ---- The shipped tables ----

QJsonObject readTable(const QString& name) {
    // Returns an empty object when the resource cannot be opened, so callers assert that the
    // result is non-empty.
    QFile file(QStringLiteral(":/localization/") + name);
    if (!file.open(QIODevice::ReadOnly)) return {};
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    // A parse error fails the test but still returns document.object(), which is then empty.
    EXPECT_EQ(error.error, QJsonParseError::NoError)
        << name.toStdString() << ": " << error.errorString().toStdString();
    return document.object();
}

QStringList placeholders(const QString& text) {
    // Matches %digits, a single letter or @, or %lld. For "%1 of %2" the result is ["%1","%2"]. A
    // lone % with none of these after it, like the last one in "%1%", is not counted.
    static const QRegularExpression pattern(QStringLiteral("%(\\d+|[a-zA-Z@]|lld)"));
    QStringList found;
    for (auto it = pattern.globalMatch(text); it.hasNext();) found << it.next().captured(0);
    // Sorting lets the two languages place their placeholders in different orders while still
    // having to use the same ones the same number of times.
    found.sort();
    return found;
}

TEST(StringTables, BothLanguagesHaveTheSameKeysAndPlaceholders) {
    LocalizationManager(std::make_unique<QSettings>(QTemporaryDir().filePath(QStringLiteral("s.ini")),
                                                    QSettings::IniFormat));  // loads the resources
    const QJsonObject en = readTable(QStringLiteral("en.json"));
    const QJsonObject zh = readTable(QStringLiteral("zh-Hant.json"));
    ASSERT_FALSE(en.isEmpty());
    const QStringList enKeys = en.keys();
    const QStringList zhKeys = zh.keys();
    // QJsonObject keeps its keys sorted, so equal lists mean both tables have the same key set.
    EXPECT_EQ(enKeys, zhKeys);
    for (const QString& key : enKeys) {
        ASSERT_TRUE(en.value(key).isString()) << key.toStdString();
        ASSERT_TRUE(zh.value(key).isString()) << key.toStdString();
        const QString english = en.value(key).toString();
        const QString chinese = zh.value(key).toString();
        // Trimming rejects entries that are only whitespace, which would otherwise show as blank
        // labels.
        EXPECT_FALSE(english.trimmed().isEmpty()) << key.toStdString();
        EXPECT_FALSE(chinese.trimmed().isEmpty()) << key.toStdString();
        EXPECT_EQ(placeholders(english), placeholders(chinese)) << key.toStdString();
        // Only Qt's numbered placeholders: the views fill them with QString::arg().
        for (const QString& p : placeholders(english))
            EXPECT_TRUE(p.size() == 2 && p.at(1).isDigit()) << key.toStdString() << " " << p.toStdString();
    }
}

// Each of these count texts must hold %1 exactly once and nothing else; a repeated %1 gives a
// two-item list and fails.
TEST(StringTables, CountFormatsHoldOneNumber) {
    const QJsonObject en = readTable(QStringLiteral("en.json"));
    for (const char* key : {"Status.Connected", "Credentials.Existing", "Credentials.Remaining",
                            "Pin.RetriesRemaining", "Pin.TooShort"}) {
        EXPECT_EQ(placeholders(en.value(QLatin1String(key)).toString()), QStringList{QStringLiteral("%1")})
            << key;
    }
}

// Each error kind listed must have an English text under "Native.Error." followed by the kind
// name.
TEST(StringTables, EveryErrorKindOfTheCoreHasAText) {
    const QJsonObject en = readTable(QStringLiteral("en.json"));
    for (const char* kind : {"Ok",
                             "DeviceDisconnected",
                             "InternalError",
                             "PinInvalid",
                             "PinBlocked",
                             "PinNotSet",
                             "PinRequired",
                             "PinAuthBlocked",
                             "PinPolicyViolation",
                             "PinTokenExpired",
                             "NotAllowed",
                             "ActionTimeout",
                             "Cancelled",
                             "Unsupported",
                             "NoCredentials",
                             "NotFound",
                             "InvalidCredential",
                             "KeyStoreFull",
                             "CredentialExcluded",
                             "UvBlocked",
                             "UvInvalid",
                             "KestuKeyBlocked",
                             "KestuKeyUnconfirmed",
                             "Unknown"}) {
        EXPECT_TRUE(en.contains(QStringLiteral("Native.Error.") + QLatin1String(kind))) << kind;
    }
}

// A key written in the application's code but missing from the tables would show as
// the bare key: every literal "Area.Name" of a known area must have a text.
TEST(StringTables, EveryKeyUsedByTheApplicationHasAText) {
    const QJsonObject en = readTable(QStringLiteral("en.json"));
    QSet<QString> areas;
    // The area is the text before the first dot, e.g. "Common.Cancel" gives "Common".
    for (const QString& key : en.keys()) areas.insert(key.section(QLatin1Char('.'), 0, 0));
    areas.remove(QStringLiteral("Native"));  // "Native.Error." + code is built at run time

    // Matches a quoted literal made of a capitalised word, a dot and a rest, e.g. "Pin.TooShort"
    // captures Pin and TooShort. Lowercase texts like "v1.1.8" never match.
    static const QRegularExpression literal(QStringLiteral("\"([A-Z][A-Za-z0-9]*)\\.([A-Za-z0-9.]+)\""));
    QStringList missing;
    // Scans every .cpp and .h file under the application's source directory, subdirectories
    // included.
    QDirIterator files(QStringLiteral(VEYRAKEY_SOURCE_DIR "/app"),
                       {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QString source = QString::fromUtf8(file.readAll());
        for (auto it = literal.globalMatch(source); it.hasNext();) {
            const auto match = it.next();
            const QString key = match.captured(1) + QLatin1Char('.') + match.captured(2);
            // Literals of unknown areas are ignored, and so are prefixes ending in a dot, which
            // are completed at run time.
            if (areas.contains(match.captured(1)) && !key.endsWith(QLatin1Char('.')) && !en.contains(key))
                missing << file.fileName().section(QLatin1Char('/'), -2) + QStringLiteral(": ") + key;
        }
    }
    EXPECT_TRUE(missing.isEmpty()) << missing.join(QStringLiteral("\n")).toStdString();
}

// fixedText() gives the same text whatever the language and passes an unknown key through
// unchanged. Its keys are the texts themselves, so they can be filled with arg() directly.
TEST(FixedTexts, LanguageIndependentLabelsAndFormats) {
    QTemporaryDir dir;
    LocalizationManager manager(
        std::make_unique<QSettings>(dir.filePath(QStringLiteral("s.ini")), QSettings::IniFormat));
    manager.toggle();  // whatever the language
    EXPECT_EQ(LocalizationManager::fixedText(QStringLiteral("Non-FIDO2")), QStringLiteral("Non-FIDO2"));
    EXPECT_EQ(LocalizationManager::fixedText(QStringLiteral("Hide")), QStringLiteral("Hide"));
    EXPECT_EQ(LocalizationManager::fixedText(QStringLiteral("Show")), QStringLiteral("Show"));
    EXPECT_EQ(LocalizationManager::fixedText(QStringLiteral("v%1")).arg(QStringLiteral("1.1.8")),
              QStringLiteral("v1.1.8"));
    EXPECT_EQ(LocalizationManager::fixedText(QStringLiteral("%1 v%2"))
                  .arg(QStringLiteral("New"), QStringLiteral("2.0.0")),
              QStringLiteral("New v2.0.0"));
    EXPECT_EQ(LocalizationManager::fixedText(QStringLiteral("%1%")).arg(50), QStringLiteral("50%"));
    EXPECT_EQ(LocalizationManager::fixedText(QStringLiteral("%1")).arg(7), QStringLiteral("7"));
    EXPECT_EQ(LocalizationManager::fixedText(QStringLiteral("No.Such")), QStringLiteral("No.Such"));

    // In invariant.json each key is itself a format, so its value must use exactly the
    // placeholders of its key.
    const QJsonObject fixed = readTable(QStringLiteral("invariant.json"));
    ASSERT_FALSE(fixed.isEmpty());
    for (const QString& key : fixed.keys())
        EXPECT_EQ(placeholders(key), placeholders(fixed.value(key).toString())) << key.toStdString();
}

}  // namespace
