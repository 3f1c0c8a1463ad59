/*
 * Tests the decoding of the core's JSON answers into result headers, device rows, credential
 * overviews and credential lists, where one missing required key or wrongly typed value fails the
 * whole answer. It also checks the repair of ill-formed UTF-8, the fallback texts of device and
 * credential rows, and how display messages join a user message or localized error text with a
 * technical detail. JSON is written as text, passed through JsonObjectReader::parseDocument, then
 * through each model's fromJson; the message tests fill results by hand and read texts from a
 * LocalizationManager backed by a settings file in a temporary directory.
 */
#include "Localization/LocalizationManager.h"
#include "Models/BridgeResult.h"
#include "Models/CredentialOverviewResult.h"
#include "Models/CredentialsResult.h"
#include "Models/DeviceRow.h"
#include "Models/JsonObjectReader.h"
#include "Models/Utf8Sanitizer.h"

#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace {

// The length is taken with strlen, so the terminating null byte never reaches the parser; the
// NotJson case shows that unparseable text ends in a refused decode.
QJsonValue parse(const char* json) {
    return JsonObjectReader::parseDocument(QByteArrayView(json, qsizetype(std::strlen(json))));
}

// Every header case runs through this one path, so a refusal seen here may come from either
// parsing or decoding.
std::optional<BridgeResult> bridgeResult(const char* json) {
    return BridgeResult::fromJson(parse(json));
}

// ---- BridgeResult: the result header and the retry count ----

struct HeaderCase {
    const char* name;
    const char* json;
    bool decodes;
};

class BridgeResultDecoding : public ::testing::TestWithParam<HeaderCase> {};

// A single bad field must make the whole decode give no value, never a partial result with
// defaults.
TEST_P(BridgeResultDecoding, DecodesOrFailsAsAWhole) {
    EXPECT_EQ(bridgeResult(GetParam().json).has_value(), GetParam().decodes) << GetParam().json;
}

// Ok, ErrorCode and UserMessage are required with their exact key case and JSON types (bool,
// string, string). TechnicalDetail and Retries may be absent or null, but if present must be a
// string and an integer that fits qint64. Unknown keys and key order are ignored, and the top
// level must be an object.
INSTANTIATE_TEST_SUITE_P(
    Cases, BridgeResultDecoding,
    ::testing::Values(
        HeaderCase{"Complete",
                   R"({"Ok":true,"ErrorCode":"Ok","UserMessage":"","TechnicalDetail":null,"Retries":8})",
                   true},
        HeaderCase{"OptionalKeysMissing", R"({"Ok":false,"ErrorCode":"PinInvalid","UserMessage":"m"})", true},
        HeaderCase{"UnknownKeyIgnored", R"({"Ok":true,"ErrorCode":"Ok","UserMessage":"","Extra":[1,{}]})",
                   true},
        HeaderCase{"KeysInAnyOrder", R"({"UserMessage":"","ErrorCode":"Ok","Ok":true})", true},
        HeaderCase{"OkMissing", R"({"ErrorCode":"Ok","UserMessage":""})", false},
        HeaderCase{"OkNull", R"({"Ok":null,"ErrorCode":"Ok","UserMessage":""})", false},
        HeaderCase{"OkAsNumber", R"({"Ok":1,"ErrorCode":"Ok","UserMessage":""})", false},
        HeaderCase{"OkAsString", R"({"Ok":"true","ErrorCode":"Ok","UserMessage":""})", false},
        HeaderCase{"KeyCaseDiffers", R"({"ok":true,"ErrorCode":"Ok","UserMessage":""})", false},
        HeaderCase{"ErrorCodeAsNumber", R"({"Ok":true,"ErrorCode":0,"UserMessage":""})", false},
        HeaderCase{"UserMessageNull", R"({"Ok":true,"ErrorCode":"Ok","UserMessage":null})", false},
        HeaderCase{"DetailAsNumber", R"({"Ok":false,"ErrorCode":"X","UserMessage":"","TechnicalDetail":5})",
                   false},
        HeaderCase{"RetriesAsString", R"({"Ok":true,"ErrorCode":"Ok","UserMessage":"","Retries":"8"})",
                   false},
        HeaderCase{"RetriesFraction", R"({"Ok":true,"ErrorCode":"Ok","UserMessage":"","Retries":1.5})",
                   false},
        HeaderCase{"RetriesTooLarge",
                   R"({"Ok":true,"ErrorCode":"Ok","UserMessage":"","Retries":9223372036854775808})", false},
        HeaderCase{"TopLevelArray", R"([{"Ok":true,"ErrorCode":"Ok","UserMessage":""}])", false},
        HeaderCase{"TopLevelNull", "null", false}, HeaderCase{"NotJson", "{\"Ok\":true,", false}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// Retries at 2^63-1, the largest qint64, decodes, while 2^63 in the table above is refused.
TEST(BridgeResultFields, ReadsEveryFieldAndTheIntegerLimits) {
    auto result = bridgeResult(
        R"({"Ok":false,"ErrorCode":"PinInvalid","UserMessage":"PIN \u8F38\u5165\u4E0D\u6B63\u78BA","TechnicalDetail":"a\nb","Retries":9223372036854775807})");
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->ok);
    EXPECT_EQ(result->errorCode, QStringLiteral("PinInvalid"));
    EXPECT_EQ(result->userMessage, QStringLiteral("PIN 輸入不正確"));
    EXPECT_EQ(result->technicalDetail, QStringLiteral("a\nb"));
    EXPECT_EQ(result->retries, std::numeric_limits<qint64>::max());

    // An exponent form with an integral value is read as that integer, 1e3 as 1000; only a
    // fraction such as 1.5 is refused.
    auto integralFloat = bridgeResult(R"({"Ok":true,"ErrorCode":"Ok","UserMessage":"","Retries":1e3})");
    ASSERT_TRUE(integralFloat);
    EXPECT_EQ(integralFloat->retries, 1000);

    // Explicit nulls for the optional keys leave them unset rather than failing the decode.
    auto nulls = bridgeResult(
        R"({"Ok":true,"ErrorCode":"Ok","UserMessage":"","TechnicalDetail":null,"Retries":null})");
    ASSERT_TRUE(nulls);
    EXPECT_FALSE(nulls->technicalDetail.has_value());
    EXPECT_FALSE(nulls->retries.has_value());
}

// ---- Device rows ----

QByteArray deviceJson(const QByteArray& replaceKey = {}, const QByteArray& replacement = {}) {
    // Builds one device row as JSON text from fixed valid fields. With replaceKey set, that key
    // gets replacement instead; a null replacement leaves the key out, and a key outside the base
    // set is appended, so optional keys can be added. Example: deviceJson("HasPin", QByteArray())
    // writes every field except HasPin.
    QList<QPair<QByteArray, QByteArray>> fields = {
        {"Path", "\"/dev/hidraw3\""}, {"DisplayName", "\"Key\""},
        {"ProductName", "\"Key\""},   {"Manufacturer", "\"Maker\""},
        {"VendorId", "-4096"},        {"ProductId", "-1"},
        {"IsFido2", "true"},          {"SupportsCredman", "true"},
        {"SupportsPin", "true"},      {"SupportsBiometrics", "false"},
        {"HasPin", "true"},           {"MaxPinLength", "63"},
        {"MinPinLength", "4"}};
    QByteArray json = "{";
    bool replaced = false;
    for (const auto& [key, value] : fields) {
        if (key == replaceKey) {
            replaced = true;
            if (replacement.isNull()) continue;  // leave the key out
            json += "\"" + key + "\":" + replacement + ",";
        } else {
            json += "\"" + key + "\":" + value + ",";
        }
    }
    // A key missing from the base set is appended only with a non-null replacement; asking to drop
    // an absent key writes nothing.
    if (!replaced && !replaceKey.isEmpty() && !replacement.isNull())
        json += "\"" + replaceKey + "\":" + replacement + ",";
    // Removes the comma written after the last field; at least twelve fields are always written,
    // so there is one to remove.
    json.chop(1);
    return json + "}";
}

std::optional<QList<DeviceRow>> deviceList(const QByteArray& json) {
    return DeviceRow::listFromJson(JsonObjectReader::parseDocument(json));
}

// VendorId -4096 and ProductId -1 stay the signed numbers the JSON holds; the decoder does not
// turn them into unsigned ids. KestuPending is absent from the base row, so it stays unset.
TEST(DeviceRowDecoding, ReadsAllFieldsWithoutSignCorrection) {
    auto list = deviceList("[" + deviceJson() + "]");
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 1);
    const DeviceRow& row = list->first();
    EXPECT_EQ(row.path, QStringLiteral("/dev/hidraw3"));
    EXPECT_EQ(row.vendorId, -4096);
    EXPECT_EQ(row.productId, -1);
    EXPECT_TRUE(row.isFido2);
    EXPECT_TRUE(row.supportsCredman);
    EXPECT_FALSE(row.supportsBiometrics);
    EXPECT_TRUE(row.hasPin);
    EXPECT_EQ(row.maxPinLength, 63);
    EXPECT_EQ(row.minPinLength, 4);
    EXPECT_FALSE(row.kestuPending.has_value());
}

// Both flags are optional: an older core writes neither. Without "ProbePending" (or with null)
// the row counts as probed.
TEST(DeviceRowDecoding, ProbePendingIsFalseUnlessTheCoreSaysTrue) {
    struct Case {
        QByteArray value;  // null: key left out
        bool expected;
    };
    for (const Case& c :
         {Case{QByteArray(), false}, Case{"null", false}, Case{"true", true}, Case{"false", false}}) {
        auto list = deviceList("[" + deviceJson("ProbePending", c.value) + "]");
        ASSERT_TRUE(list) << c.value.constData();
        EXPECT_EQ(list->first().probePending, c.expected) << c.value.constData();
    }
    // A non-boolean value is not taken as true: the number 1 fails the whole list.
    EXPECT_FALSE(deviceList("[" + deviceJson("ProbePending", "1") + "]"));
}

// The USB port path and the serial number are texts an older core does not write: absent or
// null, they are unknown (empty).
TEST(DeviceRowDecoding, PortPathAndSerialNumberAreEmptyWhenTheCoreDoesNotTell) {
    struct Case {
        QByteArray value;  // null: key left out
        QString expected;
    };
    // Both texts follow one rule: missing, null and the empty string all read as empty, and a
    // number fails the list.
    for (const char* key : {"PortPath", "SerialNumber"}) {
        SCOPED_TRACE(key);
        for (const Case& c : {Case{QByteArray(), QString()}, Case{"null", QString()}, Case{"\"\"", QString()},
                              Case{"\"1-2.3\"", QStringLiteral("1-2.3")}}) {
            auto list = deviceList("[" + deviceJson(key, c.value) + "]");
            ASSERT_TRUE(list) << c.value.constData();
            const DeviceRow& row = list->first();
            // qstrcmp picks which of the two fields this pass of the outer loop checks.
            EXPECT_EQ(qstrcmp(key, "PortPath") == 0 ? row.portPath : row.serialNumber, c.expected)
                << c.value.constData();
        }
        EXPECT_FALSE(deviceList("[" + deviceJson(key, "3") + "]")) << "a number";
    }
}

// Unlike ProbePending, null is kept apart from false here: null gives no value, true and false
// give themselves, and a string fails the list.
TEST(DeviceRowDecoding, KestuPendingIsOptional) {
    struct Case {
        QByteArray value;
        std::optional<bool> expected;
    };
    for (const Case& c : {Case{"null", std::nullopt}, Case{"true", true}, Case{"false", false}}) {
        auto list = deviceList("[" + deviceJson("KestuPending", c.value) + "]");
        ASSERT_TRUE(list) << c.value.constData();
        EXPECT_EQ(list->first().kestuPending, c.expected) << c.value.constData();
    }
    EXPECT_FALSE(deviceList("[" + deviceJson("KestuPending", "\"yes\"") + "]"));
}

// Each case spoils only the second row, so these check that a good first row cannot save the list:
// null or wrongly typed required fields, a fractional id and missing required keys all fail it.
TEST(DeviceRowDecoding, OneBadRowFailsTheWholeList) {
    const QByteArray good = deviceJson();
    struct Case {
        const char* key;
        QByteArray replacement;  // null: key left out
    };
    for (const Case& c : {Case{"VendorId", "null"}, Case{"VendorId", "\"4096\""}, Case{"VendorId", "1.25"},
                          Case{"HasPin", QByteArray()}, Case{"Path", "null"}, Case{"IsFido2", "0"},
                          Case{"MinPinLength", QByteArray()}, Case{"Manufacturer", "[]"}}) {
        EXPECT_FALSE(deviceList("[" + good + "," + deviceJson(c.key, c.replacement) + "]"))
            << c.key << " = " << (c.replacement.isNull() ? "<missing>" : c.replacement.constData());
    }
    // A null element, a top-level null and a lone object in place of an array also fail, while an
    // empty array is a valid empty list.
    EXPECT_FALSE(deviceList("[" + good + ",null]"));
    EXPECT_FALSE(deviceList("null"));
    EXPECT_FALSE(deviceList(good));  // a row is not a list
    auto empty = deviceList("[]");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->isEmpty());
}

// The product check matches on any one of the three names, and the lower-case display name passes
// too; a spelling split by a space or a shortened maker name does not match.
TEST(DeviceRowRules, MakerProductFromAnyOfTheThreeNames) {
    struct Case {
        const char* displayName;
        const char* manufacturer;
        const char* productName;
        bool expected;
    };
    for (const Case& c : {Case{"veyrakey bio", "", "", true}, Case{"Key", "CORVALITH LTD", "", true},
                          Case{"Key", "Other", "VeyraKey 5", true}, Case{"Key", "Other", "Token", false},
                          Case{"Veyra Key", "Corval", "", false}}) {
        DeviceRow row;
        row.displayName = QString::fromUtf8(c.displayName);
        row.manufacturer = QString::fromUtf8(c.manufacturer);
        row.productName = QString::fromUtf8(c.productName);
        EXPECT_EQ(row.isVeyraKeyProduct(), c.expected)
            << c.displayName << "/" << c.manufacturer << "/" << c.productName;
    }
}

// ---- Credential overview and lists ----

TEST(CredentialOverviewDecoding, RelyingPartiesAndCounts) {
    // RemainingSlots at 2^62 checks that counts are read as 64-bit integers; a null Name stays
    // unset while Display must be a string.
    auto overview = CredentialOverviewResult::fromJson(parse(
        R"({"Ok":true,"ErrorCode":"Ok","UserMessage":"","TechnicalDetail":null,"ExistingCount":3,"RemainingSlots":4611686018427387904,)"
        R"j("RelyingParties":[{"Id":"example.com","Name":null,"Display":"example.com"},{"Id":"a.org","Name":"A","Display":"A (a.org)"}]})j"));
    ASSERT_TRUE(overview);
    EXPECT_EQ(overview->existingCount, 3);
    EXPECT_EQ(overview->remainingSlots, 4611686018427387904LL);
    ASSERT_TRUE(overview->relyingParties);
    ASSERT_EQ(overview->relyingParties->size(), 2);
    EXPECT_FALSE(overview->relyingParties->at(0).name.has_value());
    EXPECT_EQ(overview->relyingParties->at(1).name, QStringLiteral("A"));
    EXPECT_EQ(overview->relyingParties->at(1).display, QStringLiteral("A (a.org)"));

    // A failed answer may null every payload key; each then reads as unset instead of failing the
    // decode.
    auto failed = CredentialOverviewResult::fromJson(parse(
        R"({"Ok":false,"ErrorCode":"PinRequired","UserMessage":"m","TechnicalDetail":"d","ExistingCount":null,"RemainingSlots":null,"RelyingParties":null})"));
    ASSERT_TRUE(failed);
    EXPECT_FALSE(failed->relyingParties.has_value());
    EXPECT_FALSE(failed->existingCount.has_value());

    // An empty relying-party array is a present, empty list, which differs from null.
    auto emptyList = CredentialOverviewResult::fromJson(
        parse(R"({"Ok":true,"ErrorCode":"Ok","UserMessage":"","RelyingParties":[]})"));
    ASSERT_TRUE(emptyList && emptyList->relyingParties);
    EXPECT_TRUE(emptyList->relyingParties->isEmpty());

    // Refused are a null Display, a numeric Name, an object where the array belongs, a count
    // written as a string, and a RemainingSlots far below the qint64 range.
    for (
        const char* bad :
        {R"({"Ok":true,"ErrorCode":"Ok","UserMessage":"","RelyingParties":[{"Id":"a","Display":null}]})",
         R"({"Ok":true,"ErrorCode":"Ok","UserMessage":"","RelyingParties":[{"Id":"a","Name":7,"Display":"a"}]})",
         R"({"Ok":true,"ErrorCode":"Ok","UserMessage":"","RelyingParties":{"Id":"a","Display":"a"}})",
         R"({"Ok":true,"ErrorCode":"Ok","UserMessage":"","ExistingCount":"3"})",
         R"({"Ok":true,"ErrorCode":"Ok","UserMessage":"","RemainingSlots":-1e30})"}) {
        EXPECT_FALSE(CredentialOverviewResult::fromJson(parse(bad))) << bad;
    }
}

TEST(CredentialsDecoding, RowsAndFailures) {
    auto result = CredentialsResult::fromJson(parse(
        R"({"Ok":true,"ErrorCode":"Ok","UserMessage":"","TechnicalDetail":null,"Credentials":[)"
        R"({"CredentialIdHex":"0AFF","UserIdHex":"01","RpId":"example.com","UserName":null,"DisplayName":"Ann"}]})"));
    ASSERT_TRUE(result && result->credentials);
    ASSERT_EQ(result->credentials->size(), 1);
    const CredentialRow& row = result->credentials->first();
    EXPECT_EQ(row.credentialIdHex, QStringLiteral("0AFF"));
    EXPECT_EQ(row.rpId, QStringLiteral("example.com"));
    EXPECT_FALSE(row.userName.has_value());
    EXPECT_EQ(row.displayName, QStringLiteral("Ann"));

    // UserName may be null, but a row missing RpId and DisplayName, a DisplayName of the wrong
    // type, or a null row fails the whole answer.
    for (
        const char* bad :
        {R"({"Ok":true,"ErrorCode":"Ok","UserMessage":"","Credentials":[{"CredentialIdHex":"0A","UserIdHex":"01"}]})",
         R"({"Ok":true,"ErrorCode":"Ok","UserMessage":"","Credentials":[{"CredentialIdHex":"0A","UserIdHex":"01","RpId":"r","DisplayName":false}]})",
         R"({"Ok":true,"ErrorCode":"Ok","UserMessage":"","Credentials":[null]})"}) {
        EXPECT_FALSE(CredentialsResult::fromJson(parse(bad))) << bad;
    }
}

// The display name comes first and the user name next, an empty string counting as absent;
// otherwise the id is shown with an ellipsis. A 64-character id keeps its first 16 characters, an
// 8-character id shows whole, and an empty id gives a bare ellipsis.
TEST(CredentialRowRules, DisplayTextFallsBackToTheShortenedId) {
    struct Case {
        std::optional<QString> displayName;
        std::optional<QString> userName;
        QString credentialIdHex;
        QString expected;
    };
    const QString id64 = QString(QStringLiteral("0123456789ABCDEF")).repeated(4);
    const QString ellipsis(QChar(0x2026));
    for (const Case& c : {
             Case{QStringLiteral("Ann"), QStringLiteral("ann@example.com"), id64, QStringLiteral("Ann")},
             Case{QString(), QStringLiteral("ann@example.com"), id64, QStringLiteral("ann@example.com")},
             Case{std::nullopt, std::nullopt, id64, QStringLiteral("0123456789ABCDEF") + ellipsis},
             Case{QString(), QString(), QStringLiteral("0A0B0C0D"), QStringLiteral("0A0B0C0D") + ellipsis},
             Case{std::nullopt, std::nullopt, QString(), ellipsis},
         }) {
        CredentialRow row;
        row.displayName = c.displayName;
        row.userName = c.userName;
        row.credentialIdHex = c.credentialIdHex;
        EXPECT_EQ(row.displayText(), c.expected);
    }
}

// ---- Ill-formed UTF-8 in an answer ----

TEST(Utf8Repair, OneReplacementPerMaximalIllFormedSubpart) {
    // Per the cases, a truncated sequence becomes one U+FFFD, while overlong leads, surrogates and
    // code points above U+10FFFF give one per byte; well-formed four-byte text passes unchanged.
    struct Case {
        QByteArray input;
        QString expected;
    };
    const QChar r(0xFFFD);
    for (const Case& c : {
             Case{"plain", QStringLiteral("plain")},
             Case{"a\xE2\x82"
                  "b",
                  QStringLiteral("a") + r + QStringLiteral("b")},  // truncated sequence
             Case{"\xC0\xAF", QString(2, r)},                      // overlong lead
             Case{"\xED\xA0\x80", QString(3, r)},                  // surrogate
             Case{"\xF4\x90\x80\x80", QString(4, r)},              // beyond U+10FFFF
             Case{"\xE1\x80\xE2\xF0\x91\x92\xF1\xBF\x41", QString(4, r) + QStringLiteral("A")},
             Case{"\xF0\x9F\x98\x80", QString::fromUtf8("\xF0\x9F\x98\x80")},  // well formed, kept
             Case{"x\xFF", QStringLiteral("x") + r},
         }) {
        // sanitize returns bytes; decoding them with fromUtf8 makes the comparison about the
        // repaired text.
        EXPECT_EQ(QString::fromUtf8(Utf8Sanitizer::sanitize(c.input)), c.expected)
            << c.input.toHex().constData();
    }
}

// An answer carrying a truncated sequence inside a string value still decodes, with that sequence
// read as one U+FFFD.
TEST(Utf8Repair, AnswerWithIllFormedBytesStillDecodes) {
    auto result = bridgeResult(
        "{\"Ok\":false,\"ErrorCode\":\"X\",\"UserMessage\":\"a\xE2\x82"
        "b\"}");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->userMessage, QStringLiteral("a\uFFFDb"));
}

// ---- Display messages ----

TEST(BridgeErrorDetailTexts, DisplayMessageAddsTheDetailInParentheses) {
    // A non-empty detail goes on a new line in parentheses; an empty or absent detail adds
    // nothing, and an empty user message still gets the newline before a detail.
    struct Case {
        QString userMessage;
        std::optional<QString> detail;
        QString expected;
    };
    for (const Case& c : {Case{QStringLiteral("M"), std::nullopt, QStringLiteral("M")},
                          Case{QStringLiteral("M"), QString(), QStringLiteral("M")},
                          Case{QStringLiteral("M"), QStringLiteral("D"), QStringLiteral("M\n(D)")},
                          Case{QString(), QStringLiteral("D"), QStringLiteral("\n(D)")},
                          Case{QString(), std::nullopt, QString()}}) {
        BridgeResult result;
        result.userMessage = c.userMessage;
        result.technicalDetail = c.detail;
        EXPECT_EQ(result.displayMessage(), c.expected);
    }
}

// The deepest nesting of parentheses (ASCII or full-width) in a text.
int parenthesisDepth(const QString& text) {
    // Each opening bracket raises the depth and records the deepest; each closing one lowers it.
    // Example: "M\n-1 (FIDO_ERR_TX)" gives 1, while "M\n(-1 (FIDO_ERR_TX))" would give 2.
    int depth = 0;
    int deepest = 0;
    for (const QChar ch : text) {
        if (ch == QLatin1Char('(') || ch == QChar(0xFF08)) deepest = qMax(deepest, ++depth);
        if (ch == QLatin1Char(')') || ch == QChar(0xFF09)) --depth;
    }
    return deepest;
}

// A detail that brings parentheses of its own (the core's formatted statuses, "-1 (FIDO_ERR_TX)"
// and "0x06 (6) FIDO_ERR_CHANNEL_BUSY"; a failure's full text) stands on its line as the core
// wrote it, not inside another pair; the status name at its end is still read.
TEST(BridgeErrorDetailTexts, ADetailWithParenthesesOfItsOwnReadsAsOnePair) {
    // The settings file sits in a temporary directory, so the language choice neither reads stored
    // settings nor leaves any.
    QTemporaryDir dir;
    LocalizationManager localization(
        std::make_unique<QSettings>(dir.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat));
    const struct {
        const char* name;
        QString errorCode;
        QString detail;
        QString wordedAs;  // the table's key of the text before the detail
    } cases[] = {
        {"transport failure of a reset", QStringLiteral("DeviceDisconnected"),
         QStringLiteral("-1 (FIDO_ERR_TX)"), QStringLiteral("Native.Error.DeviceDisconnected")},
        {"time-out of a reset", QStringLiteral("ActionTimeout"),
         QStringLiteral("0x3A (58) CTAP2_ERR_ACTION_TIMEOUT"), QStringLiteral("Native.Error.ActionTimeout")},
        {"a key another program holds, during a reset", QStringLiteral("Unknown"),
         QStringLiteral("0x06 (6) FIDO_ERR_CHANNEL_BUSY"),
         QStringLiteral("Native.Status.FIDO_ERR_CHANNEL_BUSY")},
        {"a failure's full text", QStringLiteral("Unknown"),
         QString::fromUtf8("FidoException: 裝置忙碌中（逾時） (code=0x09: FIDO_ERR_INTERNAL)"),
         QStringLiteral("Native.Error.Unknown")},
    };
    // Each detail has parentheses of its own, so both displayMessage and the localized form put it
    // after a bare newline. The full-width pair in the last case closes before the ASCII pair
    // opens, so the depth stays 1.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BridgeResult result;
        result.errorCode = c.errorCode;
        result.userMessage = QStringLiteral("M");
        result.technicalDetail = c.detail;
        EXPECT_EQ(result.displayMessage(), QStringLiteral("M\n") + c.detail);
        const QString localized = result.localizedDisplayMessage(localization);
        // The text before the detail comes from the key in wordedAs; for the busy status that is
        // the status's own entry, not the Unknown kind's.
        EXPECT_EQ(localized, localization.localized(c.wordedAs) + QLatin1Char('\n') + c.detail);
        EXPECT_EQ(parenthesisDepth(localized), 1) << qPrintable(localized);
    }
}

// The table text for the error code is used, and the core's user message only for codes the table
// lacks. An Ok code gives an empty message even with a detail, and the lookup is case-sensitive,
// so "ok" falls back.
TEST(BridgeErrorDetailTexts, LocalizedDisplayMessageLooksUpTheErrorCode) {
    QTemporaryDir dir;
    LocalizationManager localization(
        std::make_unique<QSettings>(dir.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat));
    const QString pinInvalid = localization.localized(QStringLiteral("Native.Error.PinInvalid"));
    // Checks that the lookup gives a text other than its key, so the cases below compare against
    // real table words.
    ASSERT_NE(pinInvalid, QStringLiteral("Native.Error.PinInvalid"));

    struct Case {
        QString errorCode;
        std::optional<QString> detail;
        QString expected;
    };
    for (const Case& c : {
             Case{QStringLiteral("Ok"), QStringLiteral("D"), QString()},
             Case{QStringLiteral("PinInvalid"), std::nullopt, pinInvalid},
             Case{QStringLiteral("PinInvalid"), QStringLiteral("D"), pinInvalid + QStringLiteral("\n(D)")},
             Case{QStringLiteral("ok"), std::nullopt, QStringLiteral("core text")},
             Case{QStringLiteral("NotAKind"), QStringLiteral("D"), QStringLiteral("core text\n(D)")},
         }) {
        CredentialsResult result;
        result.ok = true;  // only the error code decides
        result.errorCode = c.errorCode;
        result.userMessage = QStringLiteral("core text");  // shown only for codes the table lacks
        result.technicalDetail = c.detail;
        EXPECT_EQ(result.localizedDisplayMessage(localization), c.expected) << qPrintable(c.errorCode);
    }
}

// A key another program holds answers Unknown with the status's name as its detail (and the
// core's own Chinese words): the person reads, in the interface's language, that another program
// uses the key, not the Unknown kind's text; a detail the table has no words for keeps it.
TEST(BridgeErrorDetailTexts, AStatusTheKindsDoNotNameIsWordedInTheInterfacesLanguage) {
    QTemporaryDir dir;
    LocalizationManager localization(
        std::make_unique<QSettings>(dir.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat));
    // The loop runs in the starting language, English, as the toggle to zhHant below confirms.
    const QString busy = QStringLiteral("FIDO_ERR_CHANNEL_BUSY");
    const QString unknownKind = QStringLiteral("Native.Error.Unknown");
    const QString coreWords =
        QString::fromUtf8("另一個程式正在使用這把金鑰。請先完成或關閉該程式的要求，然後再試一次。");

    struct Case {
        QString errorCode;
        std::optional<QString> detail;
        QString englishStart;  // the English text starts with this
    };
    const Case cases[] = {
        {QStringLiteral("Unknown"), busy, QStringLiteral("Another program is using this key.")},
        // The reset's form of a status: its number, then its name.
        {QStringLiteral("Unknown"), QStringLiteral("0x06 (6) ") + busy,
         QStringLiteral("Another program is using this key.")},
        // An attached key that did not answer: libfido2's status as the detail, or in the reset's
        // form, its name in parentheses.
        {QStringLiteral("Unknown"), QStringLiteral("FIDO_ERR_RX"), QStringLiteral("The key did not answer.")},
        {QStringLiteral("Unknown"), QStringLiteral("FIDO_ERR_INTERNAL"),
         QStringLiteral("The key did not answer.")},
        {QStringLiteral("Unknown"), QStringLiteral("-2 (FIDO_ERR_RX)"),
         QStringLiteral("The key did not answer.")},
        {QStringLiteral("DeviceDisconnected"), QStringLiteral("FIDO_ERR_TX"),
         localization.localized(QStringLiteral("Native.Error.DeviceDisconnected"))},
        {QStringLiteral("Unknown"), QStringLiteral("FIDO_ERR_INVALID_PARAMETER"),
         localization.localized(unknownKind)},
        {QStringLiteral("Unknown"), std::nullopt, localization.localized(unknownKind)},
        // Only an unknown kind is worded by its detail.
        {QStringLiteral("InternalError"), busy,
         localization.localized(QStringLiteral("Native.Error.InternalError"))},
    };
    for (const Case& c : cases) {
        BridgeResult result;
        result.errorCode = c.errorCode;
        result.userMessage = coreWords;
        result.technicalDetail = c.detail;
        // The expected tail follows the detail rule: no detail adds nothing, a detail with its own
        // parenthesis follows a bare newline, and any other is wrapped in one pair. Example:
        // "FIDO_ERR_RX" ends as "\n(FIDO_ERR_RX)", "-2 (FIDO_ERR_RX)" as "\n-2 (FIDO_ERR_RX)".
        const QString suffix = !c.detail ? QString()
                               : c.detail->contains(QLatin1Char('('))
                                   ? QStringLiteral("\n") + *c.detail
                                   : QStringLiteral("\n(") + *c.detail + QLatin1Char(')');
        const QString english = result.localizedDisplayMessage(localization);
        EXPECT_TRUE(english.startsWith(c.englishStart)) << qPrintable(english);
        EXPECT_TRUE(english.endsWith(suffix)) << qPrintable(english);
        // Every character below U+3000 shows that none of the core's Chinese words reached the
        // English text.
        for (const QChar ch : english) EXPECT_LT(ch.unicode(), 0x3000) << qPrintable(english);
    }

    // In Chinese the held-key case shows the core's own words, not a table text, followed by the
    // status in parentheses.
    BridgeResult held;
    held.errorCode = QStringLiteral("Unknown");
    held.userMessage = coreWords;
    held.technicalDetail = busy;
    localization.toggle();
    ASSERT_EQ(localization.current(), LocalizationManager::Language::zhHant);
    EXPECT_EQ(held.localizedDisplayMessage(localization),
              coreWords + QStringLiteral("\n(") + busy + QLatin1Char(')'));
}

}  // namespace
