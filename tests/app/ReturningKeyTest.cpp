#include "FakeCoreBridge.h"
#include "ViewModels/ReturningKey.h"

#include <gtest/gtest.h>

namespace {

DeviceRow keyAt(const QString& path, qint64 productId = 0x4721) {
    return FakeCoreBridge::device(path, 0x1209, productId);
}

// Which rows can be the key that left, plugged in again.
TEST(ReturningKeyTest, TellsTheKeyBackFromOtherKeysAsFarAsPathsAllow) {
    const DeviceRow gone = keyAt(QStringLiteral("/dev/hidraw3@0003:1209:4721.000A"));
    const ReturningKey returning(gone, {gone.path, QStringLiteral("/dev/hidraw5@0003:1209:4721.000C")});
    const struct {
        const char* name;
        DeviceRow row;
        bool back;
    } cases[] = {
        {"its own path (a listing had missed it)", gone, true},
        {"a later attachment on the same node", keyAt(QStringLiteral("/dev/hidraw3@0003:1209:4721.000D")),
         true},
        {"a later attachment on another node", keyAt(QStringLiteral("/dev/hidraw7@0003:1209:4721.0010")),
         true},
        {"instance numbers in hexadecimal", keyAt(QStringLiteral("/dev/hidraw7@0003:1209:4721.00B0")), true},
        {"a key of that model listed with it", keyAt(QStringLiteral("/dev/hidraw5@0003:1209:4721.000C")),
         false},
        {"an attachment older than it", keyAt(QStringLiteral("/dev/hidraw8@0003:1209:4721.0009")), false},
        {"on another bus", keyAt(QStringLiteral("/dev/hidraw8@0005:1209:4721.0011")), false},
        {"another model", keyAt(QStringLiteral("/dev/hidraw3@0003:1209:4722.000D"), 0x4722), false},
        {"a path without an attachment", keyAt(QStringLiteral("sim://key-2")), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(returning.isBackAs(c.row), c.back);
    }
    const QList<DeviceRow> listed = {keyAt(QStringLiteral("/dev/hidraw5@0003:1209:4721.000C")),
                                     keyAt(QStringLiteral("/dev/hidraw3@0003:1209:4721.000D")),
                                     keyAt(QStringLiteral("/dev/hidraw9@0003:1209:4721.000E"))};
    const auto found = returning.findIn(listed);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->path, QStringLiteral("/dev/hidraw3@0003:1209:4721.000D"))
        << "the first in list order that can be it";
}

}  // namespace
