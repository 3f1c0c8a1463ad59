// Where a downloaded installer lands in Downloads: what already stands under its name is never
// replaced or followed, through the checker and through InstallerFile::place itself, and the
// name it takes when its own is taken or too long for the file system.

#include "TestBytes.h"
#include "UpdateServerFixture.h"
#include "Updates/InstallerFile.h"
#include "Updates/UpdateChecker.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using TestBytes::pattern;

// The suite keeps the name it had when every update test lived in one file.
using UpdateCheckerTest = UpdateServerFixture;

// What stands in Downloads, or comes to stand there, under the name the installer
// would take: it is never replaced, and nothing outside Downloads is written.
enum class Occupant { nothing, file, danglingLinkOutside, linkToFileOutside };

struct PlacementCase {
    const char* name;
    Occupant occupant;
};

void PrintTo(const PlacementCase& c, std::ostream* os) {
    *os << c.name;
}

// Parameterised over what occupies the installer's name in Downloads; `outside_` is a second
// temporary folder that the links point into, and it must end with exactly what `occupy` left
// there.
class Placement : public UpdateCheckerTest, public ::testing::WithParamInterface<PlacementCase> {
protected:
    // The base fixture is set up first; if `outside_` could not be created, the failed ASSERT
    // stops the test before any case runs.
    void SetUp() override {
        UpdateCheckerTest::SetUp();
        ASSERT_TRUE(outside_.isValid());
    }

    // Puts the current case's occupant at `path` and records `path` in `occupied_` for
    // `expectUntouched`. `NewOnly` makes creation fail when the name already exists, so the
    // occupant is always freshly made.
    void occupy(const QString& path) {
        switch (GetParam().occupant) {
            case Occupant::nothing:
                break;
            case Occupant::file: {
                QFile f(path);
                ASSERT_TRUE(f.open(QIODevice::NewOnly));
                f.write("mine");
                break;
            }
            case Occupant::danglingLinkOutside:
                // The link points at `outsideTarget()`, which does not exist yet. Any write that
                // followed the link would create a file outside, and `expectUntouched` requires
                // that folder to stay empty.
                ASSERT_TRUE(QFile::link(outsideTarget(), path));
                break;
            // The target exists here with "theirs". Writing through the link would change that
            // content, and replacing the link would change its target; `expectUntouched` checks
            // both.
            case Occupant::linkToFileOutside: {
                QFile f(outsideTarget());
                ASSERT_TRUE(f.open(QIODevice::NewOnly));
                f.write("theirs");
                // Closed before linking so that "theirs" is on disk when the link is made.
                f.close();
                ASSERT_TRUE(QFile::link(outsideTarget(), path));
                break;
            }
        }
        occupied_ = path;
    }

    // The one path links lead to; only the `linkToFileOutside` case creates it.
    QString outsideTarget() const { return QDir(outside_.path()).filePath("target"); }

    // The occupant is as it was and the folder outside holds what it held.
    void expectUntouched() {
        // Lists hidden entries too, but not "." and "..", so any stray file or link created
        // outside shows up.
        const QStringList outside = QDir(outside_.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        switch (GetParam().occupant) {
            case Occupant::nothing:
                EXPECT_TRUE(outside.isEmpty());
                break;
            case Occupant::file: {
                EXPECT_TRUE(outside.isEmpty());
                QFile f(occupied_);
                ASSERT_TRUE(f.open(QIODevice::ReadOnly));
                EXPECT_EQ(f.readAll(), "mine");
                break;
            }
            case Occupant::danglingLinkOutside:
                EXPECT_TRUE(outside.isEmpty()) << outside.join(", ").toStdString();
                // The link still names the same target, so it was neither replaced nor removed.
                EXPECT_EQ(QFileInfo(occupied_).symLinkTarget(), outsideTarget());
                break;
            case Occupant::linkToFileOutside: {
                EXPECT_EQ(outside, QStringList{"target"});
                QFile f(outsideTarget());
                ASSERT_TRUE(f.open(QIODevice::ReadOnly));
                EXPECT_EQ(f.readAll(), "theirs");
                EXPECT_EQ(QFileInfo(occupied_).symLinkTarget(), outsideTarget());
                break;
            }
        }
    }

    // `downloads_` comes from the fixture and is the folder the installer is placed in.
    QString inDownloads(const QString& name) const { return QDir(downloads_.path()).filePath(name); }

    QTemporaryDir outside_;
    QString occupied_;
};

// A NUL escaped into the URL's last segment: the file system would cut the name there.
TEST_P(Placement, NulInTheUrlName) {
    // The body size matches the "size: 3000" that the manifest declares below.
    const QByteArray body = pattern(3000);
    // "a" is where the name would end if the file system cut it at the NUL.
    occupy(inDownloads("a"));
    server_->route(kManifest, {200, manifestFor(server_->url("/ok/a%00b.deb"), body, ", size: 3000")});
    server_->route("/ok/a%00b.deb", {200, body});
    const CheckResult offer = check(settings());
    ASSERT_TRUE(offer.update.has_value());
    EXPECT_EQ(offer.update->fileName, "ab.deb");
    const Download d = download(*offer.update, settings());
    ASSERT_FALSE(d.result.error.has_value());
    EXPECT_EQ(d.result.filePath, inDownloads("ab.deb"));
    QFile saved(d.result.filePath);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), body);
    expectUntouched();
    // No temporary download is left behind in the transfer folder.
    EXPECT_TRUE(transfersEmpty());
}

// The same name handed to the download directly: refused, never cut.
TEST_P(Placement, NulInTheGivenName) {
    const QByteArray body = pattern(3000);
    occupy(inDownloads("a"));
    server_->route("/dl", {200, body});
    // The NUL is put into the QString directly, so no URL decoding takes place before the download
    // sees it.
    const QString name = QStringLiteral("a") + QChar(0) + QStringLiteral("b.deb");
    const Download d = download(info("/dl", body, body.size(), name), settings());
    EXPECT_EQ(d.result.error, UpdateError::fileSystem);
    expectUntouched();
    // A refused name leaves Downloads holding only the occupant: one entry for a file or a link,
    // none when nothing was placed there.
    const int expectedEntries = GetParam().occupant == Occupant::nothing ? 0 : 1;
    EXPECT_EQ(downloadsContent().size(), expectedEntries) << downloadsContent().join(", ").toStdString();
    EXPECT_TRUE(transfersEmpty());
}

// The name was free when it was chosen and is taken before the file is placed.
TEST_P(Placement, NameTakenMeanwhile) {
    const QByteArray body = pattern(3000);
    server_->route("/dl", {200, body});
    UpdateChecker::Settings s = settings();
    QStringList chosen;
    // Called with each candidate path just before placing. The first call occupies that very path,
    // so placement has to move on to the next name.
    s.beforePlacing = [&](const QString& path) {
        chosen << path;
        if (chosen.size() == 1) occupy(path);
    };
    const Download d = download(info("/dl", body, body.size(), "VeyraKey.deb"), s);
    ASSERT_FALSE(d.result.error.has_value());
    // With no occupant, `occupy` does nothing and the first choice stands; otherwise the next
    // numbered name, "VeyraKey (1).deb", is expected.
    const QString expected =
        inDownloads(GetParam().occupant == Occupant::nothing ? "VeyraKey.deb" : "VeyraKey (1).deb");
    EXPECT_EQ(d.result.filePath, expected);
    QFile saved(d.result.filePath);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), body);
    expectUntouched();
    EXPECT_TRUE(transfersEmpty());
}

// The generator's lambda appends the case name to each test name, e.g.
// `.../NameTakenMeanwhile/linkToFileOutside`.
INSTANTIATE_TEST_SUITE_P(
    UpdateCheckerTest, Placement,
    ::testing::Values(PlacementCase{"nothing", Occupant::nothing}, PlacementCase{"file", Occupant::file},
                      PlacementCase{"danglingLinkOutside", Occupant::danglingLinkOutside},
                      PlacementCase{"linkToFileOutside", Occupant::linkToFileOutside}),
    [](const auto& test) { return std::string(test.param.name); });

// --- InstallerFile::place itself ---------------------------------------------------

// Both ways into Downloads (a rename or link on the same file system, a copy across file
// systems) create the name exclusively: taken names, links among them, are skipped,
// also one taken between the check and the creation.
TEST(InstallerPlacement, NeverReplacesOrFollowsWhatIsThere) {
    // Both transfers must behave alike; the copy is forced through the parameter even where a move
    // would work.
    for (const InstallerFile::Transfer transfer :
         {InstallerFile::Transfer::move, InstallerFile::Transfer::copy}) {
        SCOPED_TRACE(transfer == InstallerFile::Transfer::move ? "move" : "copy");
        QTemporaryDir downloads, outside, transfers;
        ASSERT_TRUE(downloads.isValid() && outside.isValid() && transfers.isValid());
        const QDir folder(downloads.path());
        auto write = [](const QString& path, const QByteArray& data) {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::NewOnly));
            f.write(data);
        };
        // "a.deb" is a regular file and "a (1).deb" a dangling link, so both are taken before
        // placing begins. The callback below then sees "a (2).deb" first and takes it with another
        // link, leaving "a (3).deb".
        write(folder.filePath("a.deb"), "mine");
        ASSERT_TRUE(QFile::link(QDir(outside.path()).filePath("one"), folder.filePath("a (1).deb")));
        const QString source = QDir(transfers.path()).filePath("t.download");
        // 3 MiB plus 3 bytes, so the copy ends on a short final piece.
        const QByteArray body = pattern(3 * 1024 * 1024 + 3);  // several pieces when copied
        write(source, body);

        QStringList chosen;
        const std::optional<QString> placed = InstallerFile::place(
            source, downloads.path(), "a.deb",
            [&](const QString& path) {
                chosen << QFileInfo(path).fileName();
                if (chosen.size() == 1) {
                    // An ASSERT inside the lambda only returns from the lambda; the expectations
                    // below still run.
                    ASSERT_TRUE(QFile::link(QDir(outside.path()).filePath("two"), path));
                }
            },
            transfer);
        ASSERT_TRUE(placed.has_value());
        EXPECT_EQ(chosen, (QStringList{"a (2).deb", "a (3).deb"}));
        EXPECT_EQ(*placed, folder.filePath("a (3).deb"));
        QFile saved(*placed);
        ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
        EXPECT_EQ(saved.readAll(), body);
        // After a copy the source must be gone too, not just after a move.
        EXPECT_FALSE(QFileInfo::exists(source));
        QFile mine(folder.filePath("a.deb"));
        ASSERT_TRUE(mine.open(QIODevice::ReadOnly));
        EXPECT_EQ(mine.readAll(), "mine");
        // Neither link's target was created, so nothing was written by following a link.
        EXPECT_TRUE(QDir(outside.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
    }
}

// Refused names: an embedded NUL, a path that climbs out with "../", "..", and an empty name. Each
// refusal leaves the source in place and Downloads empty.
TEST(InstallerPlacement, RefusesNamesTheFileSystemWouldCutOrSplit) {
    QTemporaryDir downloads, transfers;
    const QString source = QDir(transfers.path()).filePath("t.download");
    QFile f(source);
    ASSERT_TRUE(f.open(QIODevice::NewOnly));
    f.close();
    for (const QString& name : {QStringLiteral("a") + QChar(0) + QStringLiteral("b.deb"),
                                QStringLiteral("../a.deb"), QStringLiteral(".."), QString()}) {
        EXPECT_FALSE(InstallerFile::place(source, downloads.path(), name).has_value()) << name.toStdString();
    }
    EXPECT_TRUE(QFileInfo::exists(source));
    EXPECT_TRUE(QDir(downloads.path()).isEmpty());
}

// --- placement names -------------------------------------------------------------

// Bytes of a name as the file system receives it.
qsizetype nameBytes(const QString& name) {
    // Takes the bytes `QFile::encodeName` produces; the byte counts in the cases below treat these
    // as UTF-8.
    return QFile::encodeName(name).size();
}

// Returns an empty string for `times` of zero or less.
QString repeated(const QString& piece, int times) {
    QString text;
    for (int i = 0; i < times; ++i) text += piece;
    return text;
}

struct PlacementNameCase {
    const char* label;
    QString fileName;
    QStringList taken;  // names already in Downloads ("->" in front: a dangling link)
    QString expected;   // the name given; a leading "<UUID>-" stands for any upper-case UUID
};

void PrintTo(const PlacementNameCase& c, std::ostream* os) {
    *os << c.label;
}

class PlacementName : public ::testing::TestWithParam<PlacementNameCase> {};

// The first free name in the numbered series, every one of them short enough for the file
// system (255 bytes), cut between characters with the extension kept.
TEST_P(PlacementName, FirstFreeNameThatFits) {
    const PlacementNameCase& c = GetParam();
    QTemporaryDir downloads, transfers;
    ASSERT_TRUE(downloads.isValid() && transfers.isValid());
    const QDir folder(downloads.path());
    // A "->" entry becomes a dangling link to "nowhere" inside the folder; `mid(2)` drops the
    // prefix to get the link's name.
    for (const QString& name : c.taken) {
        if (name.startsWith(u"->")) {
            ASSERT_TRUE(QFile::link(folder.filePath("nowhere"), folder.filePath(name.mid(2))));
        } else {
            QFile f(folder.filePath(name));
            ASSERT_TRUE(f.open(QIODevice::NewOnly)) << name.toStdString();
        }
    }
    const QString source = QDir(transfers.path()).filePath("t.download");
    QFile f(source);
    ASSERT_TRUE(f.open(QIODevice::NewOnly));
    f.write("installer");
    f.close();

    const std::optional<QString> placed = InstallerFile::place(source, downloads.path(), c.fileName);
    ASSERT_TRUE(placed.has_value());
    // The file lands directly in Downloads and in no subfolder, whatever the name.
    EXPECT_EQ(QFileInfo(*placed).absolutePath(), folder.absolutePath());
    const QString name = QFileInfo(*placed).fileName();
    EXPECT_LE(nameBytes(name), 255);
    // The regex is anchored and matches 36 upper-case UUID characters plus a hyphen, so
    // `capturedLength()` is 37. The rest is compared with `expected` minus its 7-character
    // "<UUID>-".
    if (c.expected.startsWith(u"<UUID>-")) {
        static const QRegularExpression uuid(
            "^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}-");
        const QRegularExpressionMatch match = uuid.match(name);
        ASSERT_TRUE(match.hasMatch()) << name.toStdString();
        EXPECT_EQ(name.mid(match.capturedLength()), c.expected.mid(7));
    } else {
        EXPECT_EQ(name, c.expected);
    }
    QFile saved(*placed);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), "installer");
    EXPECT_FALSE(QFileInfo::exists(source));
}

// The base name followed by numbers 1 to `last`, e.g. ("x", ".dmg", 2) gives x.dmg, x (1).dmg, x
// (2).dmg; a `last` of 0 gives only the base name.
QStringList numberedSeries(const QString& stem, const QString& extension, int last) {
    QStringList names{stem + extension};
    for (int n = 1; n <= last; ++n) names << QStringLiteral("%1 (%2)%3").arg(stem).arg(n).arg(extension);
    return names;
}

// 251 bytes: "name (1).deb" is 255 and fits; 252 to 255 bytes: it would not.
const QString k251 = repeated("a", 247) + ".deb";
// 255 bytes fit exactly. " (1)" adds 4 bytes, so the stem is cut to 247 to give 247 + 4 + 4 = 255.
const QString k255 = repeated("b", 251) + ".deb";
// Cut to 251 "c" plus ".deb", which is 255 bytes.
const QString kLong = repeated("c", 296) + ".deb";                           // 300 bytes
// 304 bytes. 125 characters give 250 + 4 = 254; 126 would give 256, so the cut lands between
// characters one byte short of 255.
const QString kUmlauts = repeated(QStringLiteral("\u00FC"), 150) + ".deb";   // 2 bytes each
// 304 bytes. 83 euros + ".deb" is 253 bytes (84 would be 256); once that name is taken, 82 euros +
// " (1).deb" is 254 bytes.
const QString kEuros = repeated(QStringLiteral("\u20AC"), 100) + ".deb";     // 3 bytes each
// Each face is a surrogate pair (two QChars). 62 faces + ".deb" is 252 bytes and 63 would be 256,
// so no pair is split.
const QString kFaces = repeated(QStringLiteral("\U0001F600"), 70) + ".deb";  // 4 bytes each
// The extension alone exceeds 255 bytes, so it cannot be kept and the name is simply cut to its
// first 255 characters.
const QString kLongExtension = "a." + repeated("x", 300);

INSTANTIATE_TEST_SUITE_P(
    InstallerPlacement, PlacementName,
    ::testing::Values(
        PlacementNameCase{"free", "a.tar.gz", {}, "a.tar.gz"},
        PlacementNameCase{"taken", "a.tar.gz", {"a.tar.gz"}, "a.tar (1).gz"},
        PlacementNameCase{"takenWithoutExtension", "installer", {"installer"}, "installer (1)"},
        PlacementNameCase{"danglingLinkTaken", "link.bin", {"->link.bin"}, "link (1).bin"},
        PlacementNameCase{"allNumbersTaken", "x.dmg", numberedSeries("x", ".dmg", 999), "<UUID>-x.dmg"},
        PlacementNameCase{"fits251Taken", k251, {k251}, repeated("a", 247) + " (1).deb"},
        PlacementNameCase{"longest255Free", k255, {}, k255},
        PlacementNameCase{"longest255Taken", k255, {k255}, repeated("b", 247) + " (1).deb"},
        PlacementNameCase{"longest255Taken9", k255,
                          numberedSeries(repeated("b", 247), ".deb", 9).mid(1) << k255,
                          repeated("b", 246) + " (10).deb"},
        PlacementNameCase{"tooLong", kLong, {}, repeated("c", 251) + ".deb"},
        PlacementNameCase{
            "tooLongTaken", kLong, {repeated("c", 251) + ".deb"}, repeated("c", 247) + " (1).deb"},
        PlacementNameCase{"tooLongAllNumbersTaken", kLong,
                          numberedSeries(repeated("c", 251), ".deb", 0) +
                              [] {
                                  // Takes every numbered name for n from 1 to 999 at its longest,
                                  // e.g. 247 "c" + " (1).deb" and 245 "c" + " (999).deb". With the
                                  // 255-byte base name also taken, the expected result is the UUID
                                  // prefix: 37 + 214 + 4 = 255 bytes.
                                  QStringList names;
                                  for (int n = 1; n <= 999; ++n) {
                                      const QString tail = QStringLiteral(" (%1).deb").arg(n);
                                      names << repeated("c", 255 - int(tail.size())) + tail;
                                  }
                                  return names;
                              }(),
                          "<UUID>-" + repeated("c", 214) + ".deb"},
        PlacementNameCase{
            "twoByteCharacters", kUmlauts, {}, repeated(QStringLiteral("\u00FC"), 125) + ".deb"},
        PlacementNameCase{"threeByteCharacters",
                          kEuros,
                          {kEuros.left(83) + ".deb"},
                          repeated(QStringLiteral("\u20AC"), 82) + " (1).deb"},
        PlacementNameCase{
            "fourByteCharacters", kFaces, {}, repeated(QStringLiteral("\U0001F600"), 62) + ".deb"},
        PlacementNameCase{"extensionTooLongToKeep", kLongExtension, {}, kLongExtension.left(255)}),
    [](const auto& test) { return std::string(test.param.label); });

}  // namespace
