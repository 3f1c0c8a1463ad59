#include "Updates/Json5Reader.h"
#include "Updates/UpdateChecker.h"
#include "Updates/UpdateManifest.h"

#include <QJsonArray>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

const QString kDigest = QStringLiteral("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");

AppVersion version(const char* text) {
    return *AppVersion::parse(QString::fromUtf8(text));
}

CheckResult parse(const QByteArray& json, const char* current = "1.1.8") {
    return UpdateChecker::parseManifest(json, version(current));
}

// --- The JSON5 reader ---------------------------------------------------------

TEST(Json5Reader, ReadsJson5Syntax) {
    const QByteArray text = R"(// leading comment
        {
          unquoted: 'single',   /* block
                                   comment */
          $id_1: "double",
          "esc": 'a\'b\x41\u0042\
c',
          hex: 0x1F, neg: -0x10, plus: +5, lead: .5, trail: 5., exp: 1e3,
          inf: -Infinity, list: [1, 2, 3,],
          big: 9223372036854775807,
          nested: {a: [ {b: null}, true, false ],},
        })";
    const auto value = Json5Reader::parse(text);
    ASSERT_TRUE(value.has_value());
    const QJsonObject o = value->toObject();
    EXPECT_EQ(o["unquoted"].toString(), "single");
    EXPECT_EQ(o["$id_1"].toString(), "double");
    EXPECT_EQ(o["esc"].toString(), "a'bABc");
    EXPECT_EQ(o["hex"].toInteger(), 31);
    EXPECT_EQ(o["neg"].toInteger(), -16);
    EXPECT_EQ(o["plus"].toInteger(), 5);
    EXPECT_DOUBLE_EQ(o["lead"].toDouble(), 0.5);
    EXPECT_DOUBLE_EQ(o["trail"].toDouble(), 5.0);
    EXPECT_DOUBLE_EQ(o["exp"].toDouble(), 1000.0);
    EXPECT_TRUE(std::isinf(o["inf"].toDouble()) && o["inf"].toDouble() < 0);
    EXPECT_EQ(o["list"].toArray().size(), 3);
    EXPECT_EQ(o["big"].toInteger(), std::numeric_limits<qint64>::max());  // exact, not through a double
    EXPECT_TRUE(o["nested"].toObject()["a"].toArray()[0].toObject()["b"].isNull());
}

TEST(Json5Reader, RefusesMalformedInput) {
    const char* cases[] = {
        "",
        "{",
        "{a:1",
        "{a 1}",
        "{,}",
        "[1,,2]",
        "[,]",
        "{a:1,,}",
        "{'a':1} x",
        "/* unterminated",
        "'unterminated",
        "\"line\nbreak\"",
        "01",
        "1e",
        "0x",
        ".",
        "+",
        "tru",
        "nul",
        "{1a: 2}",
        "{a-b: 2}",
        "\"\\1\"",
        "\"\\u12\"",
        "\"\\x4\"",
        "{\"a\":1}}",
        "\xff\xfe{}",    // not UTF-8
        "\"\xc3\x28\"",  // invalid UTF-8 inside a string
    };
    for (const char* text : cases) EXPECT_FALSE(Json5Reader::parse(QByteArray(text)).has_value()) << text;
}

TEST(Json5Reader, BoundsTheNestingDepth) {
    auto nested = [](int depth) { return QByteArray(depth, '[') + QByteArray(depth, ']'); };
    EXPECT_TRUE(Json5Reader::parse(nested(10), 10).has_value());
    EXPECT_FALSE(Json5Reader::parse(nested(11), 10).has_value());
    // Far deeper than any stack could take by recursion: refused, not a crash.
    EXPECT_FALSE(Json5Reader::parse(nested(1'000'000)).has_value());
    EXPECT_FALSE(Json5Reader::parse(QByteArray(200'000, '{')).has_value());
}

// --- Manifest validation --------------------------------------------------------

enum class Expect { update, upToDate, invalid };

struct ManifestCase {
    const char* name;
    QByteArray json;
    Expect expect;
};

QByteArray manifest(const QByteArray& extra,
                    const QByteArray& url = "\"https://dl.example.test/VeyraKey.AppImage\"",
                    const QByteArray& digest = "\"" + kDigest.toLatin1() + "\"") {
    return "{\"version\": \"2.0.0\", \"url\": " + url + ", \"sha256\": " + digest + extra + "}";
}

void PrintTo(const ManifestCase& c, std::ostream* os) {
    *os << c.name;
}

class ManifestTable : public ::testing::TestWithParam<ManifestCase> {};

TEST_P(ManifestTable, AcceptsOrRejects) {
    const ManifestCase& c = GetParam();
    const CheckResult result = parse(c.json);
    switch (c.expect) {
        case Expect::update:
            EXPECT_FALSE(result.error.has_value());
            EXPECT_TRUE(result.update.has_value());
            break;
        case Expect::upToDate:
            EXPECT_FALSE(result.error.has_value());
            EXPECT_FALSE(result.update.has_value());
            break;
        case Expect::invalid:
            ASSERT_TRUE(result.error.has_value());
            EXPECT_EQ(*result.error, UpdateError::invalidManifest);
            EXPECT_FALSE(result.update.has_value());
            break;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ManifestTable,
    ::testing::Values(
        ManifestCase{"plain", manifest(""), Expect::update},
        ManifestCase{"byteOrderMark", "\xEF\xBB\xBF" + manifest(""), Expect::update},
        ManifestCase{"json5",
                     "// offer\n{version: '2.0', url: 'https://h.test/a.AppImage', /* d */ sha256: '" +
                         kDigest.toLatin1() + "', size: 0x10,}",
                     Expect::update},
        ManifestCase{"unknownKeysIgnored", manifest(", \"notes\": [1, {\"x\": null}]"), Expect::update},
        ManifestCase{"sameVersion", "{\"version\": \"1.1.8\"}", Expect::upToDate},
        ManifestCase{"olderWithPlainHttp", "{\"version\": \"1.0\", \"url\": \"http://h.test/x\"}",
                     Expect::upToDate},
        ManifestCase{"olderWithBadDigest", "{\"version\": \"v1.1.7\", \"sha256\": \"zz\"}", Expect::upToDate},
        ManifestCase{"httpsInCapitals", manifest("", "\"HTTPS://h.test/a.AppImage\""), Expect::update},
        ManifestCase{"notAnObject", "[\"2.0.0\"]", Expect::invalid},
        ManifestCase{"notJson", "version=2.0.0", Expect::invalid}, ManifestCase{"empty", "", Expect::invalid},
        ManifestCase{"noVersion", "{\"url\": \"https://h.test/a\"}", Expect::invalid},
        ManifestCase{"versionNull", "{\"version\": null}", Expect::invalid},
        ManifestCase{"versionNumber", "{\"version\": 2}", Expect::invalid},
        ManifestCase{"versionUnparsable", "{\"version\": \"2.x\"}", Expect::invalid},
        ManifestCase{"urlNotText", manifest("", "42"), Expect::invalid},
        ManifestCase{"noUrl", "{\"version\": \"2.0.0\", \"sha256\": \"" + kDigest.toLatin1() + "\"}",
                     Expect::invalid},
        ManifestCase{"urlHttp", manifest("", "\"http://h.test/a.AppImage\""), Expect::invalid},
        ManifestCase{"urlFile", manifest("", "\"file:///tmp/a.AppImage\""), Expect::invalid},
        ManifestCase{"urlRelative", manifest("", "\"/a.AppImage\""), Expect::invalid},
        ManifestCase{"urlNoHost", manifest("", "\"https:a.AppImage\""), Expect::invalid},
        ManifestCase{"urlMalformed", manifest("", "\"https://h .test/a\""), Expect::invalid},
        ManifestCase{"digestAbsent", "{\"version\": \"2.0.0\", \"url\": \"https://h.test/a\"}",
                     Expect::invalid},
        ManifestCase{"digestNotText", manifest("", "\"https://h.test/a\"", "[]"), Expect::invalid},
        ManifestCase{"digest63",
                     manifest("", "\"https://h.test/a\"", "\"" + kDigest.left(63).toLatin1() + "\""),
                     Expect::invalid},
        ManifestCase{"digest65", manifest("", "\"https://h.test/a\"", "\"" + kDigest.toLatin1() + "0\""),
                     Expect::invalid},
        ManifestCase{"digestNotHex",
                     manifest("", "\"https://h.test/a\"", "\"" + kDigest.left(63).toLatin1() + "g\""),
                     Expect::invalid},
        ManifestCase{"digestInnerSpace",
                     manifest("", "\"https://h.test/a\"",
                              "\"" + kDigest.left(32).toLatin1() + " " + kDigest.mid(33).toLatin1() + "\""),
                     Expect::invalid},
        ManifestCase{"sizeZero", manifest(", \"size\": 0"), Expect::invalid},
        ManifestCase{"sizeNegative", manifest(", \"size\": -5"), Expect::invalid},
        ManifestCase{"sizeTextNegative", manifest(", \"size\": \"-5\""), Expect::invalid},
        ManifestCase{"sizeTextEmpty", manifest(", \"size\": \"\""), Expect::invalid},
        ManifestCase{"sizeTextLetter", manifest(", \"size\": \"10a0\""), Expect::invalid},
        ManifestCase{"sizeTextSpaces", manifest(", \"size\": \" 100\""), Expect::invalid},
        ManifestCase{"sizeTextTrailingSpace", manifest(", \"size\": \"100 \""), Expect::invalid},
        ManifestCase{"sizeTextTooBig", manifest(", \"size\": \"9223372036854775808\""), Expect::invalid},
        ManifestCase{"sizeTextFraction", manifest(", \"size\": \"1.5\""), Expect::invalid}),
    [](const auto& test) { return std::string(test.param.name); });

struct SizeCase {
    QByteArray field;
    std::optional<qint64> expected;
};

TEST(ManifestSize, NumberOrIntegerTextOtherwiseAbsent) {
    const SizeCase cases[] = {
        {"1048576", 1048576},
        {"\"1048576\"", 1048576},
        {"\"+1048576\"", 1048576},
        {"1.0e6", 1000000},
        {"9223372036854775807", std::numeric_limits<qint64>::max()},
        {"null", std::nullopt},
        {"true", std::nullopt},
        {"1.5", std::nullopt},
        {"{}", std::nullopt},
        {"[1]", std::nullopt},
        {"1e300", std::nullopt},
        {"NaN", std::nullopt},
    };
    for (const SizeCase& c : cases) {
        const CheckResult result = parse(manifest(", \"size\": " + c.field));
        ASSERT_TRUE(result.update.has_value()) << c.field.constData();
        EXPECT_EQ(result.update->size, c.expected) << c.field.constData();
    }
    EXPECT_EQ(parse(manifest("")).update->size, std::nullopt);
}

TEST(ManifestFields, NormalisesTheOffer) {
    const CheckResult result =
        parse(manifest(", \"size\": 42", "\"https://dl.example.test/rel/VeyraKey%20Manager.AppImage\"",
                       "\"  \\n" + kDigest.toUpper().toLatin1() + "\\t \""));
    ASSERT_TRUE(result.update.has_value());
    const UpdateInfo& info = *result.update;
    EXPECT_EQ(info.version.description(), "2.0.0");
    EXPECT_EQ(info.downloadURL.toString(QUrl::FullyEncoded),
              "https://dl.example.test/rel/VeyraKey%20Manager.AppImage");
    EXPECT_EQ(info.sha256, kDigest);
    EXPECT_EQ(info.fileName, "VeyraKey Manager.AppImage");
    EXPECT_EQ(info.size, 42);
}

TEST(ManifestDepth, IgnoredKeysNestedToTheUsualLimitAreRead) {
    // The manifest object itself is the first level of nesting.
    auto withIgnoredKey = [](int depth) {
        const int inner = depth - 1;
        return manifest(", \"notes\": " + QByteArray(inner, '[') + QByteArray(inner, ']'));
    };
    EXPECT_TRUE(parse(withIgnoredKey(64)).update.has_value());
    EXPECT_EQ(parse(withIgnoredKey(65)).error, UpdateError::invalidManifest);
}

TEST(ManifestFields, OfferedVersionMustBeNewerThanTheRunningOne) {
    EXPECT_FALSE(parse(manifest(""), "2.0.0").update.has_value());
    EXPECT_FALSE(parse(manifest(""), "2.0.1").update.has_value());
    EXPECT_TRUE(parse(manifest(""), "1.99.99").update.has_value());
}

TEST(ManifestFileName, SafeNameFromTheUrl) {
    struct Case {
        const char* url;
        const char* fileName;
    };
    const Case cases[] = {
        {"https://h.test/", "VeyraKey Manager 2.0.0.deb"},
        {"https://h.test", "VeyraKey Manager 2.0.0.deb"},
        {"https://h.test/dir/..a:b.AppImage", "ab.AppImage"},
        {"https://h.test/dir/%2E%2E%2Fetc%2Fpasswd", "etcpasswd"},
        {"https://h.test/dir/%2E%2E", "VeyraKey Manager 2.0.0.deb"},
        {"https://h.test/dir/...", "VeyraKey Manager 2.0.0.deb"},
        {"https://h.test/a%3A%2Fb.AppImage", "ab.AppImage"},
        {"https://h.test/dir/", "dir"},
        {"https://h.test/dir/%C3%A9t%C3%A9.AppImage", "été.AppImage"},
        {"https://h.test/%20.%20x", " x"},  // trimmed, dot dropped, no second trim
        {"https://h.test/plain?query=1#frag", "plain"},
        // Control characters never reach a file name; a name of nothing else is the default.
        {"https://h.test/ok/a%00b.AppImage", "ab.AppImage"},
        {"https://h.test/%01a%09b%0Ac%7Fd%C2%85e%1F", "abcde"},
        {"https://h.test/%00", "VeyraKey Manager 2.0.0.deb"},
        {"https://h.test/%00%2E%2E%00x", "x"},
    };
    for (const Case& c : cases) {
        const CheckResult result = parse(manifest("", "\"" + QByteArray(c.url) + "\""));
        ASSERT_TRUE(result.update.has_value()) << c.url;
        EXPECT_EQ(result.update->fileName.toStdString(), c.fileName) << c.url;
    }
}

TEST(ManifestFileName, SanitizeRules) {
    EXPECT_EQ(UpdateManifest::sanitize("  ..name.dmg "), "name.dmg");
    EXPECT_EQ(UpdateManifest::sanitize(". name"), " name");  // no second trim
    EXPECT_EQ(UpdateManifest::sanitize("a/b:c"), "abc");
    EXPECT_EQ(UpdateManifest::sanitize("..."), "");
    EXPECT_EQ(UpdateManifest::sanitize(" / : "), "");
    EXPECT_EQ(
        UpdateManifest::sanitize(QStringLiteral("a") + QChar(0) + u'b' + QChar(0x1b) + u'c' + QChar(0x9f)),
        "abc");
    // Format characters that reorder or hide text: bidirectional embeddings, overrides and
    // isolates, zero-width characters and marks, the byte order mark.
    for (const char16_t format :
         {u'\u202A', u'\u202B', u'\u202C', u'\u202D', u'\u202E', u'\u2066', u'\u2067', u'\u2068', u'\u2069',
          u'\u200B', u'\u200C', u'\u200D', u'\u200E', u'\u200F', u'\uFEFF'}) {
        EXPECT_EQ(
            UpdateManifest::sanitize(QStringLiteral("VeyraKey") + QChar(format) + QStringLiteral("bed.exe")),
            "VeyraKeybed.exe")
            << std::hex << int(format);
    }
    EXPECT_EQ(UpdateManifest::sanitize(QStringLiteral("\uFEFF\u2067.deb")), "deb");
}

}  // namespace
