/*
 * Tests which newly listed device rows a ReturningKey treats as the key that left, plugged back
 * in. Each ReturningKey is built from the departed row and the listing it was part of. canBe
 * judges one row from its path, port and serial number, while searchIn weighs a set of rows and
 * either takes one or reports being undecided. Rows come from FakeCoreBridge::device, and keyAt
 * adds an optional port and serial number.
 */
#include "FakeCoreBridge.h"
#include "ViewModels/ReturningKey.h"

#include <gtest/gtest.h>

namespace {

// An empty port or serial stands for one that is not known. productId has to agree with the model
// part of the path, as the "another model" case shows by changing both together.
DeviceRow keyAt(const QString& path, const QString& port = {}, const QString& serial = {},
                qint64 productId = 0x4721) {
    DeviceRow row = FakeCoreBridge::device(path, 0x1209, productId);
    row.portPath = port;
    row.serialNumber = serial;
    return row;
}

// Two attachments of one model that differ only in node and instance; kTwin plays another key of
// that model listed alongside the one that leaves.
const QString kGone = QStringLiteral("/dev/hidraw3@0003:1209:4721.000A");
const QString kTwin = QStringLiteral("/dev/hidraw5@0003:1209:4721.000C");

// Which rows can be the key that left, plugged in again.
TEST(ReturningKeyTest, TellsTheKeyBackFromOtherKeysAsFarAsPathsPortsAndSerialsAllow) {
    const DeviceRow gone = keyAt(kGone, QStringLiteral("1-2.3"), QStringLiteral("SN-A"));
    // The second argument is the listing the key left from. Because kTwin is in it, kTwin's path
    // and its port "1-2.4" count against a row, as the twin cases expect.
    const ReturningKey returning(gone, {gone, keyAt(kTwin, QStringLiteral("1-2.4"))});
    const struct {
        const char* name;
        DeviceRow row;
        bool canBe;
    } cases[] = {
        {"its own path (a listing had missed it)", gone, true},
        {"a later attachment on the same node", keyAt(QStringLiteral("/dev/hidraw3@0003:1209:4721.000D")),
         true},
        {"a later attachment on another node", keyAt(QStringLiteral("/dev/hidraw7@0003:1209:4721.0010")),
         true},
        {"instance numbers in hexadecimal", keyAt(QStringLiteral("/dev/hidraw7@0003:1209:4721.00B0")), true},
        {"a key of that model listed with it", keyAt(kTwin), false},
        {"an attachment older than it", keyAt(QStringLiteral("/dev/hidraw8@0003:1209:4721.0009")), false},
        {"on another bus", keyAt(QStringLiteral("/dev/hidraw8@0005:1209:4721.0011")), false},
        {"another model", keyAt(QStringLiteral("/dev/hidraw3@0003:1209:4722.000D"), {}, {}, 0x4722), false},
        {"a path without an attachment", keyAt(QStringLiteral("sim://key-2")), true},
        {"its serial number",
         keyAt(QStringLiteral("/dev/hidraw7@0003:1209:4721.0010"), {}, QStringLiteral("SN-A")), true},
        {"another serial number",
         keyAt(QStringLiteral("/dev/hidraw7@0003:1209:4721.0010"), {}, QStringLiteral("SN-B")), false},
        {"another port", keyAt(QStringLiteral("/dev/hidraw7@0003:1209:4721.0010"), QStringLiteral("1-5")),
         true},
        {"on the port of the key of its model listed with it (that key back)",
         keyAt(QStringLiteral("/dev/hidraw7@0003:1209:4721.0010"), QStringLiteral("1-2.4")), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(returning.canBe(c.row), c.canBe);
    }
}

// Among the rows that can be it, the key is the one that the USB port and the serial number tell
// best; when two tell the same, none is taken (two keys of one model back from a hub together).
TEST(ReturningKeyTest, TakesARowOnlyWhenNoOtherOneCanBeItAsWell) {
    // Builds a path from one number, written in decimal for the node and as four hex digits for
    // the instance: 0x10 gives "/dev/hidraw16@0003:1209:4721.0010", which is later than kGone's
    // 000A.
    const auto at = [](int instance, const QString& port = {}, const QString& serial = {}) {
        return keyAt(QStringLiteral("/dev/hidraw%1@0003:1209:4721.%2")
                         .arg(instance)
                         .arg(instance, 4, 16, QLatin1Char('0')),
                     port, serial);
    };
    const DeviceRow onHub = keyAt(kGone, QStringLiteral("1-2.3"));
    const DeviceRow withSerial = keyAt(kGone, QStringLiteral("1-2.3"), QStringLiteral("SN-A"));
    const DeviceRow unknown = keyAt(kGone);
    const DeviceRow twinOnHub = keyAt(kTwin, QStringLiteral("1-2.4"));
    const struct {
        const char* name;
        DeviceRow gone;
        QList<DeviceRow> listedWithIt;
        QList<DeviceRow> rows;
        std::optional<int> taken;  // index in rows
        bool undecided;
    } cases[] = {
        {"one row that can be it", unknown, {}, {at(0x10)}, 0, false},
        {"two rows that nothing tells apart", unknown, {}, {at(0x10), at(0x11)}, std::nullopt, true},
        {"a hub back: the row on its port",
         onHub,
         {twinOnHub},
         {at(0x10, "1-2.4"), at(0x11, "1-2.3")},
         1,
         false},
        {"a hub back without its port known", onHub, {twinOnHub}, {at(0x10), at(0x11)}, std::nullopt, true},
        {"the row with its serial number, on another port",
         withSerial,
         {},
         {at(0x10, "1-7", "SN-B"), at(0x11, "1-8", "SN-A")},
         1,
         false},
        {"one serial number for every key of the model: the port tells",
         keyAt(kGone, QStringLiteral("1-2.3"), QStringLiteral("SAME")),
         {},
         {at(0x10, "1-2.3", "SAME"), at(0x11, "1-2.4", "SAME")},
         0,
         false},
        {"one serial number and unknown ports",
         keyAt(kGone, {}, QStringLiteral("SAME")),
         {},
         {at(0x10, {}, "SAME"), at(0x11, {}, "SAME")},
         std::nullopt,
         true},
        {"its own path wins", onHub, {}, {at(0x10, "1-2.3"), onHub}, 1, false},
        {"nothing that can be it", onHub, {twinOnHub}, {twinOnHub}, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The departed row is appended to the listing it was in, so every case is built the same
        // way as the first test.
        QList<DeviceRow> listed = c.listedWithIt;
        listed.append(c.gone);
        // The search is run on a temporary; search.key and undecided() are only read from the
        // returned value.
        const ReturningKey::Search search = ReturningKey(c.gone, listed).searchIn(c.rows);
        const std::optional<QString> expected =
            c.taken ? std::optional<QString>(c.rows[*c.taken].path) : std::nullopt;
        // Compares paths as optionals so that "none taken" and "row taken" are checked by one
        // expectation.
        EXPECT_EQ(search.key ? std::optional<QString>(search.key->path) : std::nullopt, expected);
        // Checked apart from key: "nothing that can be it" has no key yet is not undecided, unlike
        // two rows that nothing tells apart.
        EXPECT_EQ(search.undecided(), c.undecided);
    }
}

}  // namespace
