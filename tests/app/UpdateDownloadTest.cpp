// The installer's download: saved into Downloads with its progress only after its size and
// SHA-256 were checked, every way it fails with nothing left behind, cancellation, and the
// digest of a saved file.

#include "TestBytes.h"
#include "UpdateServerFixture.h"
#include "Updates/UpdateChecker.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using TestBytes::pattern;
using TestBytes::sha256Hex;

// The suite keeps the name it had when every update test lived in one file.
using UpdateCheckerTest = UpdateServerFixture;

// The body is 3 MiB + 17 bytes, sent in 512 KiB pieces: six full pieces and one of 17 bytes, 40 ms
// apart. That gives the client several chances to report a fraction before the final 1.0, which
// the checks below depend on.
TEST_F(UpdateCheckerTest, DownloadSavesTheVerifiedInstallerWithProgress) {
    const QByteArray body = pattern(3 * 1024 * 1024 + 17);
    Route r{200, body};
    // Pieces far enough apart that a loaded machine still reports progress before the end.
    r.chunkBytes = 512 * 1024;
    r.chunkDelayMs = 40;
    server_->route("/dl/a.AppImage", r);
    // The second argument to info() is the content the offer expects and the third its size. The
    // returned Download carries both the result and every progress value reported along the way.
    const Download d = download(info("/dl/a.AppImage", body, body.size()), settings());
    ASSERT_FALSE(d.result.error.has_value());
    // The saved name is the one the offer from info() carries. It is not the last segment of the
    // request path.
    EXPECT_EQ(d.result.filePath, QDir(downloads_.path()).filePath("VeyraKey Manager 2.0.0.deb"));
    QFile saved(d.result.filePath);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), body);
    // At least one intermediate report must appear between the first and the final 1.0.
    ASSERT_GE(d.progress.size(), 3);
    // Each report must be at least the one before it; with a size known up front, progress never
    // goes backwards.
    for (qsizetype i = 1; i < d.progress.size(); ++i) EXPECT_GE(d.progress[i], d.progress[i - 1]);
    EXPECT_GT(d.progress.first(), 0.0);
    EXPECT_LT(d.progress.first(), 1.0);
    EXPECT_EQ(d.progress.last(), 1.0);
    // Exactly one entry in Downloads: the installer itself, with nothing partial beside it.
    // transfersEmpty() must hold as well.
    EXPECT_EQ(downloadsContent().size(), 1);
    EXPECT_TRUE(transfersEmpty());
}

// Neither a Content-Length nor a manifest size is given, so no fraction can be computed. The only
// report is the closing 1.0.
TEST_F(UpdateCheckerTest, DownloadWithoutAnyLengthReportsOnlyTheFinalProgress) {
    const QByteArray body = pattern(300'000);
    Route r{200, body};
    r.sendLength = false;
    server_->route("/dl/a.AppImage", r);
    const Download d = download(info("/dl/a.AppImage", body, std::nullopt), settings());
    ASSERT_FALSE(d.result.error.has_value());
    EXPECT_EQ(d.progress, QList<double>{1.0});
}

// Without a server length, the manifest's 200,000 bytes serve as the denominator. Four pieces of
// 50,000 bytes let a report below 1.0 arrive first.
TEST_F(UpdateCheckerTest, DownloadWithoutServerLengthUsesTheManifestSize) {
    const QByteArray body = pattern(200'000);
    Route r{200, body};
    r.sendLength = false;
    r.chunkBytes = 50'000;
    r.chunkDelayMs = 50;  // pieces far enough apart to arrive one by one
    server_->route("/dl/a.AppImage", r);
    const Download d = download(info("/dl/a.AppImage", body, body.size()), settings());
    ASSERT_FALSE(d.result.error.has_value());
    ASSERT_GE(d.progress.size(), 2);
    EXPECT_LT(d.progress.first(), 1.0);
    EXPECT_EQ(d.progress.last(), 1.0);
}

// The 302 points to an https URL on the same local server. requests() records both paths in the
// order they were fetched.
TEST_F(UpdateCheckerTest, DownloadFollowsHttpsRedirects) {
    const QByteArray body = pattern(1000);
    server_->route("/dl/old", {302, {}, {{"Location", server_->url("/dl/new").toUtf8()}}});
    server_->route("/dl/new", {200, body});
    const Download d = download(info("/dl/old", body, body.size()), settings());
    EXPECT_FALSE(d.result.error.has_value());
    EXPECT_EQ(server_->requests(), (QStringList{"/dl/old", "/dl/new"}));
}

// One row of the failure table. name becomes the test's name through PrintTo and the name
// generator at the end of the instantiation.
struct DownloadFailureCase {
    const char* name;
    // Arranges the server and returns the offer to download.
    std::function<UpdateInfo(UpdateCheckerTest&, LocalHttpsServer&, UpdateChecker::Settings&)> arrange;
    UpdateError expected;
};

void PrintTo(const DownloadFailureCase& c, std::ostream* os) {
    *os << c.name;
}

// The using-declaration makes the fixture's info() public here. The lambdas, which receive the
// fixture as UpdateCheckerTest&, can then call it after a static_cast.
class DownloadFailures : public UpdateCheckerTest, public ::testing::WithParamInterface<DownloadFailureCase> {
public:
    using UpdateCheckerTest::info;
};

// Every failure must end the same way: the expected error, an empty filePath, nothing in Downloads
// and nothing in the transfer area.
TEST_P(DownloadFailures, Table) {
    UpdateChecker::Settings s = settings();
    const UpdateInfo offer = GetParam().arrange(*this, *server_, s);
    const Download d = download(offer, s);
    ASSERT_TRUE(d.result.error.has_value());
    EXPECT_EQ(*d.result.error, GetParam().expected);
    EXPECT_TRUE(d.result.filePath.isEmpty());
    EXPECT_TRUE(downloadsContent().isEmpty()) << downloadsContent().join(", ").toStdString();
    EXPECT_TRUE(transfersEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    UpdateCheckerTest, DownloadFailures,
    ::testing::Values(
        DownloadFailureCase{
            "noDownloadsFolder",
            [](UpdateCheckerTest& fixture, LocalHttpsServer& server, UpdateChecker::Settings& s) {
                // An empty folder path has to fail as fileSystem, not reach the network.
                s.downloadsFolder = [] { return QString(); };
                server.route("/a", {200, "x"});
                return static_cast<DownloadFailures&>(fixture).info("/a", "x", 1);
            },
            UpdateError::fileSystem},
        DownloadFailureCase{
            "redirectToPlainHttp",
            [](UpdateCheckerTest& fixture, LocalHttpsServer& server, UpdateChecker::Settings&) {
                // The only hop leaves https. It must fail as network even though the target is
                // local.
                server.route("/a", {302, {}, {{"Location", "http://127.0.0.1:1/a"}}});
                return static_cast<DownloadFailures&>(fixture).info("/a", "x", 1);
            },
            UpdateError::network},
        DownloadFailureCase{
            "growsBeyondTheSize",
            [](UpdateCheckerTest& fixture, LocalHttpsServer& server, UpdateChecker::Settings&) {
                // The server sends 1001 bytes against a promised 1000. The expected content is the
                // first 1000, so the extra byte alone must cause a checksumMismatch.
                const QByteArray body = pattern(1001);
                server.route("/a", {200, body});
                return static_cast<DownloadFailures&>(fixture).info("/a", body.left(1000), 1000);
            },
            UpdateError::checksumMismatch},
        DownloadFailureCase{
            "growsBeyondTheSizeWithoutLength",
            [](UpdateCheckerTest& fixture, LocalHttpsServer& server, UpdateChecker::Settings&) {
                // With no length header, only the count of received bytes can show that 4 MiB
                // exceeds the promised 1000. That too is a checksumMismatch, not a network error.
                Route r{200, pattern(4 * 1024 * 1024)};
                r.sendLength = false;
                server.route("/a", r);
                return static_cast<DownloadFailures&>(fixture).info("/a", "x", 1000);
            },
            UpdateError::checksumMismatch},
        DownloadFailureCase{
            "status404",
            [](UpdateCheckerTest& fixture, LocalHttpsServer& server, UpdateChecker::Settings&) {
                server.route("/a", {404, "x"});
                return static_cast<DownloadFailures&>(fixture).info("/a", "x", 1);
            },
            UpdateError::network},
        DownloadFailureCase{
            "status304",
            [](UpdateCheckerTest& fixture, LocalHttpsServer& server, UpdateChecker::Settings&) {
                // A 304 with an empty body and no size still counts as a network failure, not as
                // an empty download.
                server.route("/a", {304, ""});
                return static_cast<DownloadFailures&>(fixture).info("/a", "", std::nullopt);
            },
            UpdateError::network},
        DownloadFailureCase{
            "shorterThanTheSize",
            [](UpdateCheckerTest& fixture, LocalHttpsServer& server, UpdateChecker::Settings&) {
                // One byte short of the promised size: a checksumMismatch even if the stream ends
                // cleanly.
                const QByteArray body = pattern(999);
                server.route("/a", {200, body});
                return static_cast<DownloadFailures&>(fixture).info("/a", body, 1000);
            },
            UpdateError::checksumMismatch},
        DownloadFailureCase{
            "digestDiffers",
            [](UpdateCheckerTest& fixture, LocalHttpsServer& server, UpdateChecker::Settings&) {
                // The Route built below holds its own implicitly shared QByteArray. Flipping the
                // low bit of the last byte afterwards changes only the expected content, so the
                // sizes agree at 5000 and only the digest differs.
                QByteArray body = pattern(5000);
                server.route("/a", {200, body});
                body[4999] = char(body[4999] ^ 1);
                return static_cast<DownloadFailures&>(fixture).info("/a", body, 5000);
            },
            UpdateError::checksumMismatch},
        DownloadFailureCase{
            "folderCannotBeCreated",
            [](UpdateCheckerTest& fixture, LocalHttpsServer& server, UpdateChecker::Settings& s) {
                // A file stands where a parent folder would have to be.
                static QTemporaryDir elsewhere;
                // The static QTemporaryDir keeps the blocker file alive after the lambda returns.
                // Creating "<blocker>/Downloads" must fail because blocker is a regular file.
                const QString blocker = QDir(elsewhere.path()).filePath("blocker");
                QFile f(blocker);
                EXPECT_TRUE(f.open(QIODevice::WriteOnly));
                f.close();
                s.downloadsFolder = [blocker] { return blocker + "/Downloads"; };
                server.route("/a", {200, "abc"});
                return static_cast<DownloadFailures&>(fixture).info("/a", "abc", 3);
            },
            UpdateError::fileSystem},
        DownloadFailureCase{
            "fileCannotBeMoved",
            [](UpdateCheckerTest& fixture, LocalHttpsServer& server, UpdateChecker::Settings&) {
                server.route("/a", {200, "abc"});
                // A name no folder can hold.
                return static_cast<DownloadFailures&>(fixture).info("/a", "abc", 3, QStringLiteral(".."));
            },
            UpdateError::fileSystem},
        DownloadFailureCase{
            "connectionDropped",
            [](UpdateCheckerTest& fixture, LocalHttpsServer& server, UpdateChecker::Settings&) {
                // Announces 5000 bytes, sends 100, closes.
                const QByteArray body = pattern(5000);
                // The Content-Length header is set by hand, and sendLength is false so no second
                // header is added. Closing after 100 of the 5000 announced bytes must read as
                // network, not checksumMismatch.
                Route r{200, body.left(100), {{"Content-Length", "5000"}}};
                r.sendLength = false;
                server.route("/a", r);
                return static_cast<DownloadFailures&>(fixture).info("/a", body, std::nullopt);
            },
            UpdateError::network},
        DownloadFailureCase{
            "timeOut",
            [](UpdateCheckerTest& fixture, LocalHttpsServer& server, UpdateChecker::Settings& s) {
                // A stalling route with a 300 ms timeout must give up as network. The default
                // timeout would make the test slow.
                Route r;
                r.stall = true;
                server.route("/a", r);
                s.downloadTimeoutMs = 300;
                return static_cast<DownloadFailures&>(fixture).info("/a", "x", 1);
            },
            UpdateError::network},
        DownloadFailureCase{
            "untrustedCertificate",
            [](UpdateCheckerTest& fixture, LocalHttpsServer& server, UpdateChecker::Settings& s) {
                // Qt's default SSL configuration replaces the fixture's. The local server's
                // certificate is then expected to fail verification.
                s.ssl = QSslConfiguration::defaultConfiguration();
                server.route("/a", {200, "x"});
                return static_cast<DownloadFailures&>(fixture).info("/a", "x", 1);
            },
            UpdateError::network}),
    [](const auto& test) { return std::string(test.param.name); });

// The folder is checked before any connection: an empty folder path leaves the server's request
// log empty.
TEST_F(UpdateCheckerTest, NoRequestIsMadeWithoutADownloadsFolder) {
    UpdateChecker::Settings s = settings();
    s.downloadsFolder = [] { return QString(); };
    server_->route("/a", {200, "x"});
    const Download d = download(info("/a", "x", 1), s);
    EXPECT_EQ(d.result.error, UpdateError::fileSystem);
    EXPECT_TRUE(server_->requests().isEmpty());
}

// 4 MiB in 64 KiB pieces, 10 ms apart, is 64 pieces. Stopping at the first report therefore lands
// well before the end.
TEST_F(UpdateCheckerTest, CancelledDownloadFailsWithNetworkAndSavesNothing) {
    const QByteArray body = pattern(4 * 1024 * 1024);
    Route r{200, body};
    r.chunkBytes = 64 * 1024;
    r.chunkDelayMs = 10;
    server_->route("/slow", r);
    // The callback gets each progress value and the download's stop_source. Requesting a stop here
    // cancels the transfer from inside the progress report.
    const Download d = download(info("/slow", body, body.size()), settings(),
                                [](double, std::stop_source& stop) { stop.request_stop(); });
    EXPECT_EQ(d.result.error, UpdateError::network);
    // The last report stays below 1.0 because the transfer never finished.
    EXPECT_LT(d.progress.last(), 1.0);
    EXPECT_TRUE(downloadsContent().isEmpty());
    EXPECT_TRUE(transfersEmpty());
}

// "VeyraKey.AppImage" and "VeyraKey (1).AppImage" are both taken, so numbering has to move on to
// (2). The existing file must keep its "old" content.
TEST_F(UpdateCheckerTest, NameCollisionsGetANumber) {
    for (const char* existing : {"VeyraKey.AppImage", "VeyraKey (1).AppImage"}) {
        QFile f(QDir(downloads_.path()).filePath(existing));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("old");
    }
    const QByteArray body = pattern(2000);
    server_->route("/a", {200, body});
    const Download d = download(info("/a", body, body.size(), "VeyraKey.AppImage"), settings());
    ASSERT_FALSE(d.result.error.has_value());
    EXPECT_EQ(QFileInfo(d.result.filePath).fileName(), "VeyraKey (2).AppImage");
    QFile old(QDir(downloads_.path()).filePath("VeyraKey.AppImage"));
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    EXPECT_EQ(old.readAll(), "old");
}

TEST(Sha256Hex, HashesLargeFilesAndReportsUnreadableOnes) {
    QTemporaryDir dir;
    // 2 MiB + 5 bytes.
    const QByteArray data = pattern(2 * 1024 * 1024 + 5);  // more than two reads
    QFile f(QDir(dir.path()).filePath("big"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
    f.close();
    // The digest of the saved file must equal TestBytes::sha256Hex of the same bytes held in
    // memory.
    EXPECT_EQ(UpdateChecker::sha256Hex(f.fileName()), sha256Hex(data));
    // A missing path and a folder both give nullopt rather than a digest.
    EXPECT_EQ(UpdateChecker::sha256Hex(QDir(dir.path()).filePath("missing")), std::nullopt);
    EXPECT_EQ(UpdateChecker::sha256Hex(dir.path()), std::nullopt);  // a folder

    std::stop_source stop;
    stop.request_stop();
    // A token whose stop was already requested gives nullopt even for a readable file.
    EXPECT_EQ(UpdateChecker::sha256Hex(f.fileName(), stop.get_token()), std::nullopt);
}

}  // namespace
