#include "TestBytes.h"
#include "Updates/Sha256Digest.h"
#include "Updates/UpdateChecker.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using Engine = Sha256Digest::Engine;

using TestBytes::pattern;

// Published SHA-256 values, and inputs around the 1 MiB read size, fed in uneven pieces.
struct Case {
    const char* name;
    QByteArray data;
    const char* expectedHex;  // nullptr: compare the two engines with each other
};

std::vector<Case> cases() {
    return {
        {"empty", QByteArray(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", QByteArrayLiteral("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"two blocks", QByteArrayLiteral("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"one MiB", pattern(1'048'576), nullptr},
        {"one MiB and one byte", pattern(1'048'577), nullptr},
    };
}

QString digestOf(const QByteArray& data, Engine engine) {
    Sha256Digest digest(engine);
    // Uneven pieces: 1, 63, 64, 65 bytes and the rest.
    qsizetype at = 0;
    for (qsizetype piece : {1, 63, 64, 65}) {
        const qsizetype n = qMin(piece, data.size() - at);
        digest.add(data.constData() + at, n);
        at += n;
    }
    digest.add(data.constData() + at, data.size() - at);
    return QString::fromLatin1(digest.result().toHex());
}

TEST(Sha256Digest, BothEnginesGiveTheKnownDigests) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        const QString fast = digestOf(c.data, Engine::automatic);
        const QString portable = digestOf(c.data, Engine::portable);
        EXPECT_EQ(fast.size(), 64);
        EXPECT_EQ(fast, portable);
        if (c.expectedHex != nullptr) {
            EXPECT_EQ(fast, QLatin1String(c.expectedHex));
        }
    }
}

TEST(Sha256Digest, UsesLibcryptoWhereTheSystemHasIt) {
    // Debian ships libcrypto.so.3 with libfido2 and Qt's TLS; the fast engine must be the one
    // actually verifying installers here.
    EXPECT_TRUE(Sha256Digest(Engine::automatic).usesLibcrypto());
    EXPECT_FALSE(Sha256Digest(Engine::portable).usesLibcrypto());
}

TEST(Sha256Digest, FileDigestAcrossTheReadSize) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray data = pattern(3 * UpdateChecker::kHashReadBytes + 17);
    QFile file(dir.filePath(QStringLiteral("installer.bin")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(data), data.size());
    file.close();
    EXPECT_EQ(UpdateChecker::sha256Hex(file.fileName()), TestBytes::sha256Hex(data));
}

}  // namespace
