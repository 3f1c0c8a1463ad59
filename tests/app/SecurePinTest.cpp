/*
 * Checks a PIN holder that keeps its text as UTF-8 bytes. An empty PIN differs from a cleared one,
 * and equality compares both the bytes and the cleared state. Clearing or destroying the holder
 * wipes its storage before handing it back. The fixture installs recordRelease as the release
 * observer before each test and removes it afterwards, so the shared releases list holds only what
 * the current test gave back.
 */
#include "Security/SecurePin.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace {

// What the storage held at the moment it was given back.
struct Release {
    std::size_t capacity = 0;
    bool allZero = false;
};
// Filled by the observer callback, which has no other way to report; SetUp empties it, so each
// test counts its releases from zero.
std::vector<Release> releases;

void recordRelease(const char* storage, std::size_t capacity) {
    // Scans the whole capacity, not just the PIN's bytes, so a leftover byte anywhere in the
    // block, even past the terminator, makes allZero false.
    releases.push_back({capacity, std::all_of(storage, storage + capacity, [](char c) { return c == 0; })});
}

class SecurePinTest : public ::testing::Test {
protected:
    void SetUp() override {
        releases.clear();
        SecurePin::setReleaseObserverForTesting(&recordRelease);
    }
    void TearDown() override { SecurePin::setReleaseObserverForTesting(nullptr); }
};

TEST_F(SecurePinTest, EmptyPinIsNotAClearedPin) {
    SecurePin empty(QString{});
    EXPECT_FALSE(empty.isCleared());
    ASSERT_TRUE(empty.stringValue().has_value());
    EXPECT_EQ(*empty.stringValue(), QString());
    EXPECT_EQ(empty.byteCount(), 0u);
    ASSERT_NE(empty.cString(), nullptr);
    EXPECT_EQ(empty.cString()[0], '\0');

    SecurePin otherEmpty(QStringLiteral(""));
    EXPECT_TRUE(empty == otherEmpty);

    SecurePin cleared(QString{});
    cleared.clear();
    // An empty PIN and a cleared one compare unequal, so a cleared holder cannot pass for an empty
    // entry.
    EXPECT_FALSE(empty == cleared);
    EXPECT_FALSE(cleared.stringValue().has_value());
}

TEST_F(SecurePinTest, EqualityFollowsContentAndClearing) {
    SecurePin a(QStringLiteral("246810"));
    SecurePin b(QStringLiteral("246810"));
    SecurePin prefix(QStringLiteral("24681"));
    SecurePin other(QStringLiteral("246811"));
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a == prefix);
    EXPECT_FALSE(prefix == a);
    EXPECT_FALSE(a == other);

    a.clear();
    EXPECT_FALSE(a == b);
    EXPECT_FALSE(b == a);
    b.clear();
    EXPECT_TRUE(a == b);
}

TEST_F(SecurePinTest, NonAsciiPinIsKeptAsUtf8Bytes) {
    const QString pin = QStringLiteral("密碼é1");
    SecurePin holder(pin);
    // Each of the two CJK characters takes 3 UTF-8 bytes, é takes 2 and the digit 1, giving 9
    // bytes, not the 4 UTF-16 characters.
    EXPECT_EQ(holder.byteCount(), 3u + 3u + 2u + 1u);
    EXPECT_EQ(QByteArray(holder.cString()), pin.toUtf8());
    EXPECT_EQ(holder.stringValue(), pin);
}

TEST_F(SecurePinTest, ClearWipesTheStorageBeforeReleasingIt) {
    SecurePin holder(QStringLiteral("1234"));
    holder.clear();
    ASSERT_EQ(releases.size(), 1u);
    EXPECT_TRUE(releases[0].allZero);
    // "1234" is 4 bytes plus the terminator, so the released block holds at least 5.
    EXPECT_GE(releases[0].capacity, 5u);
    EXPECT_TRUE(holder.isCleared());
    EXPECT_EQ(holder.cString(), nullptr);

    holder.clear();  // a second clear changes nothing
    EXPECT_EQ(releases.size(), 1u);
    EXPECT_TRUE(holder.isCleared());
}

TEST_F(SecurePinTest, DestructionWipesLikeClear) {
    {
        auto holder = std::make_shared<SecurePin>(QStringLiteral("98765432109876543210"));
        auto otherReference = holder;
        // Dropping one of two shared owners must release nothing; the single release is expected
        // only when otherReference leaves the block.
        holder.reset();
        EXPECT_TRUE(releases.empty()) << "released while a reference remains";
    }
    ASSERT_EQ(releases.size(), 1u);
    EXPECT_TRUE(releases[0].allZero);
    // Twenty digits plus the terminator need at least 21 bytes.
    EXPECT_GE(releases[0].capacity, 21u);
}

}  // namespace
