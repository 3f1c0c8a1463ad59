/*
 * Drives an update checker end to end against a local HTTPS server that runs on the same thread.
 * It covers the manifest check, installer downloads with progress and cancellation, digest and
 * size checks, redirect chains, and where and under which name the installer lands. The fixture
 * trusts a test CA and points downloads and transfers at temporary folders. It wraps the
 * asynchronous check and download calls so that each turns the event loop until its completion
 * arrives. Parameterised tables list failure cases, each arranging server and settings and naming
 * one expected error. The placement tests also call InstallerFile::place directly, with a hook
 * that runs before each placement attempt.
 */
#include "LocalHttpsServer.h"
#include "TestBytes.h"
#include "Updates/InstallerFile.h"
#include "Updates/UpdateChecker.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

// Paths and request lists print as text when a check fails.
static void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace {

using TestBytes::sha256Hex;

// Runs the event loop until done() holds or timeoutMs have passed. Client and server share
// this thread, so a wait that sleeps between rounds of events (as QTest::qWaitFor does, 10 ms
// each) would hold up every exchange of a request and its answer.
bool runUntil(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    QTimer tick;  // wakes the loop now and then, so that the time limit is seen
    tick.start(50);
    while (!done()) {
        // done() is tested first, so a condition that already holds returns true without waiting;
        // false means the limit passed first.
        if (clock.hasExpired(timeoutMs)) return false;
        // WaitForMoreEvents blocks until something arrives; the 50 ms tick makes sure something
        // does, even while a stalled server sends nothing.
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        // Delivers pending deleteLater deletions, so objects the checker or server discard are
        // destroyed while this loop runs, not only after the test.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

using TestBytes::pattern;

class UpdateCheckerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Everything below needs the test certificates, so the test stops here before a server is
        // started.
        ASSERT_TRUE(TestPki::instance().ok) << "openssl could not make the test certificates";
        server_ = std::make_unique<LocalHttpsServer>();
        // A server that failed to listen would turn every later check into an unexplained network
        // error.
        ASSERT_TRUE(server_->listening());
        ASSERT_TRUE(downloads_.isValid() && transfers_.isValid());
    }

    UpdateChecker::Settings settings(
        const QString& manifestPath = QStringLiteral("/latest/VeyraKeyManager/linux.json")) {
        UpdateChecker::Settings s;
        // Each test gets the manifest from the local server; the default path matches kManifest.
        s.manifestUrl = QUrl(server_->url(manifestPath));
        s.ssl = QSslConfiguration::defaultConfiguration();
        s.ssl.addCaCertificate(TestPki::instance().ca);  // trusted like a system CA; verification stays on
        const QString folder = downloads_.path();
        // downloadsFolder is a function called by the checker, which lets failure cases return an
        // empty or blocked folder.
        s.downloadsFolder = [folder] { return folder; };
        s.transferFolder = transfers_.path();
        // Running version 1.1.8, so manifests offering 2.0.0 are newer.
        s.current = *AppVersion::parse("1.1.8");
        return s;
    }

    // Wraps the asynchronous check: it starts the request, turns the event loop for up to 30 s and
    // returns what the completion received.
    CheckResult check(const UpdateChecker::Settings& s) {
        UpdateChecker checker(s);
        std::optional<CheckResult> result;
        QObject context;
        // The completion is tied to context, which lives in this frame for the whole wait.
        checker.check(&context, [&](CheckResult r) { result = r; });
        // The completion must come from the event loop; had it run inside check, result would
        // already be set here.
        EXPECT_FALSE(result.has_value()) << "completion ran inside the call";
        EXPECT_TRUE(runUntil([&] { return result.has_value(); }, 30'000));
        // After a timeout the EXPECT above has already failed, and an empty CheckResult is
        // returned so the caller's own checks still run.
        return result.value_or(CheckResult{});
    }

    // The outcome of one download and every progress fraction reported, in order.
    struct Download {
        DownloadResult result;
        QList<double> progress;
    };

    // onProgress, when given, sees every fraction together with the stop source, so a test can
    // cancel mid-transfer.
    Download download(const UpdateInfo& info, const UpdateChecker::Settings& s,
                      std::function<void(double, std::stop_source&)> onProgress = {}) {
        UpdateChecker checker(s);
        Download d;
        bool done = false;
        std::stop_source stop;
        QObject context;
        checker.download(
            info,
            [&](double p) {
                d.progress.append(p);
                // Cancelling from here happens while the transfer is still in progress, before
                // completion.
                if (onProgress) onProgress(p, stop);
            },
            stop.get_token(), &context,
            [&](DownloadResult r) {
                d.result = r;
                done = true;
            });
        EXPECT_FALSE(done) << "completion ran inside the call";
        EXPECT_TRUE(runUntil([&] { return done; }, 30'000));
        return d;
    }

    UpdateInfo info(const QString& path, const QByteArray& body, std::optional<qint64> size,
                    const QString& fileName = QStringLiteral("VeyraKey Manager 2.0.0.deb")) {
        // The digest is of the body the caller passes, which need not be what the server sends;
        // mismatch cases rely on this. size may be absent, meaning the offer states no length.
        return UpdateInfo{*AppVersion::parse("2.0.0"), QUrl(server_->url(path)), sha256Hex(body), fileName,
                          size};
    }

    QStringList downloadsContent() const {
        // System: dangling links too.
        return QDir(downloads_.path())
            .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    }
    // Transfers are discarded once the delegate has gone.
    bool transfersEmpty() {
        // Polls for up to 5 s instead of checking once, since the transfer file goes away only
        // after the delegate is gone, which can come after the completion.
        return runUntil(
            [&] {
                return QDir(transfers_.path())
                    .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)
                    .isEmpty();
            },
            5'000);
    }

    // Created in SetUp, after the certificates are confirmed.
    std::unique_ptr<LocalHttpsServer> server_;
    QTemporaryDir downloads_;
    QTemporaryDir transfers_;
};

// The same path settings() uses by default, so routing it answers check(settings()).
const QString kManifest = QStringLiteral("/latest/VeyraKeyManager/linux.json");

QByteArray manifestFor(const QString& url, const QByteArray& body, const QByteArray& extra = {}) {
    // Version 2.0.0, the given URL and the digest of body; extra is placed just before the closing
    // brace, for example ", size: 100".
    return "{\"version\": \"2.0.0\", \"url\": \"" + url.toUtf8() + "\", \"sha256\": \"" +
           sha256Hex(body).toLatin1() + "\"" + extra + "}";
}

// --- check() ---------------------------------------------------------------------

TEST_F(UpdateCheckerTest, CheckOffersANewerRelease) {
    const QByteArray installer = pattern(100);
    server_->route(kManifest,
                   {200, manifestFor(server_->url("/dl/VeyraKey.AppImage"), installer, ", size: 100")});
    const CheckResult result = check(settings());
    ASSERT_FALSE(result.error.has_value());
    ASSERT_TRUE(result.update.has_value());
    // The offer carries the manifest's version, the URL's last segment as file name, and the
    // stated size.
    EXPECT_EQ(result.update->version.description(), "2.0.0");
    EXPECT_EQ(result.update->fileName, "VeyraKey.AppImage");
    EXPECT_EQ(result.update->size, 100);
    // One request only, sent with the agent string of the running version.
    EXPECT_EQ(server_->userAgents(), QList<QByteArray>{"VeyraKeyManager/1.1.8 (Linux)"});
}

TEST_F(UpdateCheckerTest, CheckReportsUpToDate) {
    // The version matches the running one, so no update is offered and the plain-http URL is never
    // an error.
    server_->route(kManifest, {200, "{\"version\": \"1.1.8\", \"url\": \"http://plain.test/\"}"});
    const CheckResult result = check(settings());
    EXPECT_FALSE(result.error.has_value());
    EXPECT_FALSE(result.update.has_value());
}

TEST_F(UpdateCheckerTest, CheckFollowsHttpsRedirects) {
    // One 302 hop to another https path on the same server, which the check follows to a newer
    // manifest.
    server_->route(kManifest, {302, {}, {{"Location", server_->url("/moved.json").toUtf8()}}});
    server_->route("/moved.json", {200, manifestFor(server_->url("/a.AppImage"), "x")});
    const CheckResult result = check(settings());
    EXPECT_FALSE(result.error.has_value());
    EXPECT_TRUE(result.update.has_value());
}

// Table row: name (also the generated test's name), how to bend server or settings, and the error
// expected.
struct CheckFailureCase {
    const char* name;
    std::function<void(LocalHttpsServer&, UpdateChecker::Settings&)> arrange;
    UpdateError expected;
};

// Lets the test framework print a row by its name.
void PrintTo(const CheckFailureCase& c, std::ostream* os) {
    *os << c.name;
}

class CheckFailures : public UpdateCheckerTest, public ::testing::WithParamInterface<CheckFailureCase> {};

// Each row starts from working settings, so only what arrange changes can cause the failure.
TEST_P(CheckFailures, Table) {
    UpdateChecker::Settings s = settings();
    GetParam().arrange(*server_, s);
    const CheckResult result = check(s);
    ASSERT_TRUE(result.error.has_value());
    EXPECT_EQ(*result.error, GetParam().expected);
    EXPECT_FALSE(result.update.has_value());
}

// A port the system just handed out and that is closed again on return, so connecting there is
// expected to be refused.
int closedPort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();  // closed again when probe goes
}

INSTANTIATE_TEST_SUITE_P(
    UpdateCheckerTest, CheckFailures,
    ::testing::Values(
        CheckFailureCase{"manifestUrlHttp",
                         [](LocalHttpsServer&, UpdateChecker::Settings& s) {
                             // Plain http for the manifest itself is refused as invalidManifest.
                             s.manifestUrl = QUrl("http://127.0.0.1:1/latest/VeyraKeyManager/linux.json");
                         },
                         UpdateError::invalidManifest},
        CheckFailureCase{
            "manifestUrlUnparsable",
            [](LocalHttpsServer&, UpdateChecker::Settings& s) { s.manifestUrl = QUrl("https://"); },
            UpdateError::invalidManifest},
        CheckFailureCase{"connectionRefused",
                         [](LocalHttpsServer&, UpdateChecker::Settings& s) {
                             // https to the closed port: the refused connection reports network.
                             s.manifestUrl =
                                 QUrl(QStringLiteral("https://127.0.0.1:%1/m.json").arg(closedPort()));
                         },
                         UpdateError::network},
        CheckFailureCase{"timeOut",
                         [](LocalHttpsServer& server, UpdateChecker::Settings& s) {
                             Route stall;
                             stall.stall = true;
                             server.route(kManifest, stall);
                             // The stalled route never answers, so the 300 ms limit must end the
                             // request with network.
                             s.manifestTimeoutMs = 300;
                         },
                         UpdateError::network},
        CheckFailureCase{"untrustedCertificate",
                         [](LocalHttpsServer& server, UpdateChecker::Settings& s) {
                             server.route(kManifest, {200, "{\"version\": \"1.0\"}"});
                             // Replacing the settings' SSL configuration drops the test CA, so
                             // verification of the local certificate fails.
                             s.ssl = QSslConfiguration::defaultConfiguration();  // test CA not trusted
                         },
                         UpdateError::network},
        CheckFailureCase{"status304",
                         [](LocalHttpsServer& server, UpdateChecker::Settings&) {
                             // A 304 with no length header is still treated as a failed fetch.
                             Route r{304};
                             r.sendLength = false;
                             server.route(kManifest, r);
                         },
                         UpdateError::network},
        CheckFailureCase{"status500",
                         [](LocalHttpsServer& server, UpdateChecker::Settings&) {
                             // A 500 reports network even though its body is a valid manifest.
                             server.route(kManifest, {500, "{\"version\": \"9.0\"}"});
                         },
                         UpdateError::network},
        CheckFailureCase{"status404LargeBody",
                         [](LocalHttpsServer& server, UpdateChecker::Settings&) {
                             // A 404 with a large body reports network, not an over-size manifest:
                             // the status is judged first.
                             server.route(kManifest, {404, QByteArray(70'000, ' ')});
                         },
                         UpdateError::network},
        CheckFailureCase{"redirectToPlainHttp",
                         [](LocalHttpsServer& server, UpdateChecker::Settings&) {
                             // A redirect from https to plain http is refused as network.
                             server.route(kManifest, {301, {}, {{"Location", "http://127.0.0.1:1/m.json"}}});
                         },
                         UpdateError::network},
        CheckFailureCase{
            "bodyOverCap",
            [](LocalHttpsServer& server, UpdateChecker::Settings&) {
                // The JSON plus 70,000 spaces is over the cap and reported as invalidManifest.
                server.route(kManifest, {200, "{\"version\": \"1.0\"}" + QByteArray(70'000, ' ')});
            },
            UpdateError::invalidManifest},
        CheckFailureCase{"bodyOverCapWithoutLength",
                         [](LocalHttpsServer& server, UpdateChecker::Settings&) {
                             // Same oversized body without a length header, so the cap must hold
                             // while reading.
                             Route r{200, "{\"version\": \"1.0\"}" + QByteArray(70'000, ' ')};
                             r.sendLength = false;
                             server.route(kManifest, r);
                         },
                         UpdateError::invalidManifest},
        CheckFailureCase{
            "contentRejected",
            [](LocalHttpsServer& server, UpdateChecker::Settings&) {
                // A newer version with a plain-http installer URL is rejected as content.
                server.route(kManifest, {200, "{\"version\": \"2.0\", \"url\": \"http://h.test/a\"}"});
            },
            UpdateError::invalidManifest}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(UpdateCheckerTest, ManifestBodyAtTheCapIsRead) {
    QByteArray body = "{\"version\": \"1.0\"}";
    // Exactly kMaxManifestBytes long, so a body at the cap passes and only bodies beyond it fail.
    body += QByteArray(UpdateChecker::kMaxManifestBytes - body.size(), ' ');
    server_->route(kManifest, {200, body});
    const CheckResult result = check(settings());
    EXPECT_FALSE(result.error.has_value());
}

// --- download() ------------------------------------------------------------------

TEST_F(UpdateCheckerTest, DownloadSavesTheVerifiedInstallerWithProgress) {
    // 3 MiB plus 17 bytes sent in 512 KiB pieces 40 ms apart: six full pieces and one of 17 bytes.
    const QByteArray body = pattern(3 * 1024 * 1024 + 17);
    Route r{200, body};
    // Pieces far enough apart that a loaded machine still reports progress before the end.
    r.chunkBytes = 512 * 1024;
    r.chunkDelayMs = 40;
    server_->route("/dl/a.AppImage", r);
    const Download d = download(info("/dl/a.AppImage", body, body.size()), settings());
    ASSERT_FALSE(d.result.error.has_value());
    // Saved under the offered file name directly in the downloads folder, since nothing there is
    // taken.
    EXPECT_EQ(d.result.filePath, QDir(downloads_.path()).filePath("VeyraKey Manager 2.0.0.deb"));
    QFile saved(d.result.filePath);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), body);
    // At least three reports that never go back, the first strictly between 0 and 1, the last
    // exactly 1.
    ASSERT_GE(d.progress.size(), 3);
    for (qsizetype i = 1; i < d.progress.size(); ++i) EXPECT_GE(d.progress[i], d.progress[i - 1]);
    EXPECT_GT(d.progress.first(), 0.0);
    EXPECT_LT(d.progress.first(), 1.0);
    EXPECT_EQ(d.progress.last(), 1.0);
    // Only the installer stands in downloads, and the transfer file is gone.
    EXPECT_EQ(downloadsContent().size(), 1);
    EXPECT_TRUE(transfersEmpty());
}

TEST_F(UpdateCheckerTest, DownloadWithoutAnyLengthReportsOnlyTheFinalProgress) {
    const QByteArray body = pattern(300'000);
    Route r{200, body};
    // Neither a length header nor a size in the offer, so no fraction can be reported before the
    // end.
    r.sendLength = false;
    server_->route("/dl/a.AppImage", r);
    const Download d = download(info("/dl/a.AppImage", body, std::nullopt), settings());
    ASSERT_FALSE(d.result.error.has_value());
    // The single report is the final 1.0.
    EXPECT_EQ(d.progress, QList<double>{1.0});
}

TEST_F(UpdateCheckerTest, DownloadWithoutServerLengthUsesTheManifestSize) {
    const QByteArray body = pattern(200'000);
    Route r{200, body};
    r.sendLength = false;
    // 200,000 bytes in four pieces of 50,000, 50 ms apart. With no header, the offer's size of
    // 200,000 turns the first piece into 0.25.
    r.chunkBytes = 50'000;
    r.chunkDelayMs = 50;  // pieces far enough apart to arrive one by one
    server_->route("/dl/a.AppImage", r);
    const Download d = download(info("/dl/a.AppImage", body, body.size()), settings());
    ASSERT_FALSE(d.result.error.has_value());
    ASSERT_GE(d.progress.size(), 2);
    EXPECT_LT(d.progress.first(), 1.0);
    EXPECT_EQ(d.progress.last(), 1.0);
}

TEST_F(UpdateCheckerTest, DownloadFollowsHttpsRedirects) {
    const QByteArray body = pattern(1000);
    // The offer points at /dl/old, which redirects with 302 to /dl/new.
    server_->route("/dl/old", {302, {}, {{"Location", server_->url("/dl/new").toUtf8()}}});
    server_->route("/dl/new", {200, body});
    const Download d = download(info("/dl/old", body, body.size()), settings());
    EXPECT_FALSE(d.result.error.has_value());
    // Both paths were requested, in that order.
    EXPECT_EQ(server_->requests(), (QStringList{"/dl/old", "/dl/new"}));
}

struct DownloadFailureCase {
    const char* name;
    // Arranges the server and returns the offer to download.
    std::function<UpdateInfo(UpdateCheckerTest&, LocalHttpsServer&, UpdateChecker::Settings&)> arrange;
    UpdateError expected;
};

void PrintTo(const DownloadFailureCase& c, std::ostream* os) {
    *os << c.name;
}

// Makes the fixture's protected info public, so the arrange functions, which get only the fixture
// reference, can reach it after a cast.
class DownloadFailures : public UpdateCheckerTest, public ::testing::WithParamInterface<DownloadFailureCase> {
public:
    using UpdateCheckerTest::info;
};

TEST_P(DownloadFailures, Table) {
    UpdateChecker::Settings s = settings();
    // arrange runs before download, so settings changes and routes are in place for the single
    // request.
    const UpdateInfo offer = GetParam().arrange(*this, *server_, s);
    const Download d = download(offer, s);
    ASSERT_TRUE(d.result.error.has_value());
    EXPECT_EQ(*d.result.error, GetParam().expected);
    // Every failure leaves no path, nothing in downloads and, once the delegate is gone, nothing
    // among the transfers.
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
                // An empty downloads folder fails as fileSystem.
                s.downloadsFolder = [] { return QString(); };
                server.route("/a", {200, "x"});
                return static_cast<DownloadFailures&>(fixture).info("/a", "x", 1);
            },
            UpdateError::fileSystem},
        DownloadFailureCase{
            "redirectToPlainHttp",
            [](UpdateCheckerTest& fixture, LocalHttpsServer& server, UpdateChecker::Settings&) {
                server.route("/a", {302, {}, {{"Location", "http://127.0.0.1:1/a"}}});
                return static_cast<DownloadFailures&>(fixture).info("/a", "x", 1);
            },
            UpdateError::network},
        DownloadFailureCase{
            "growsBeyondTheSize",
            [](UpdateCheckerTest& fixture, LocalHttpsServer& server, UpdateChecker::Settings&) {
                const QByteArray body = pattern(1001);
                server.route("/a", {200, body});
                // The server sends 1001 bytes, but the offer states 1000 and the digest of the
                // first 1000, so the extra byte must fail as checksumMismatch, not network.
                return static_cast<DownloadFailures&>(fixture).info("/a", body.left(1000), 1000);
            },
            UpdateError::checksumMismatch},
        DownloadFailureCase{
            "growsBeyondTheSizeWithoutLength",
            [](UpdateCheckerTest& fixture, LocalHttpsServer& server, UpdateChecker::Settings&) {
                // 4 MiB without a length header against an offer of 1000 bytes must be refused as
                // checksumMismatch.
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
                // A 304 on the installer is a network failure even with no stated size.
                server.route("/a", {304, ""});
                return static_cast<DownloadFailures&>(fixture).info("/a", "", std::nullopt);
            },
            UpdateError::network},
        DownloadFailureCase{
            "shorterThanTheSize",
            [](UpdateCheckerTest& fixture, LocalHttpsServer& server, UpdateChecker::Settings&) {
                // 999 bytes where the offer states 1000 fails as checksumMismatch.
                const QByteArray body = pattern(999);
                server.route("/a", {200, body});
                return static_cast<DownloadFailures&>(fixture).info("/a", body, 1000);
            },
            UpdateError::checksumMismatch},
        DownloadFailureCase{
            "digestDiffers",
            [](UpdateCheckerTest& fixture, LocalHttpsServer& server, UpdateChecker::Settings&) {
                QByteArray body = pattern(5000);
                server.route("/a", {200, body});
                // Flips the lowest bit of the last byte after the route holds its copy. Implicit
                // sharing detaches this array on write, so the served bytes stay as they were and
                // only the offer's digest differs.
                body[4999] = char(body[4999] ^ 1);
                return static_cast<DownloadFailures&>(fixture).info("/a", body, 5000);
            },
            UpdateError::checksumMismatch},
        DownloadFailureCase{
            "folderCannotBeCreated",
            [](UpdateCheckerTest& fixture, LocalHttpsServer& server, UpdateChecker::Settings& s) {
                // A file stands where a parent folder would have to be.
                static QTemporaryDir elsewhere;
                // A regular file, so the downloads folder under it cannot be created. elsewhere is
                // static, so the file still exists when the download runs after arrange returns.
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
                // The body and digest match, so only the name can make placing fail.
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
                // The header announces 5000 bytes but only 100 are sent before closing. sendLength
                // is off so the server adds no length of its own, and the offer has no size, so
                // only the header shows the transfer is short.
                Route r{200, body.left(100), {{"Content-Length", "5000"}}};
                r.sendLength = false;
                server.route("/a", r);
                return static_cast<DownloadFailures&>(fixture).info("/a", body, std::nullopt);
            },
            UpdateError::network},
        DownloadFailureCase{
            "timeOut",
            [](UpdateCheckerTest& fixture, LocalHttpsServer& server, UpdateChecker::Settings& s) {
                Route r;
                r.stall = true;
                server.route("/a", r);
                // The download's own time limit, apart from the manifest's.
                s.downloadTimeoutMs = 300;
                return static_cast<DownloadFailures&>(fixture).info("/a", "x", 1);
            },
            UpdateError::network},
        DownloadFailureCase{
            "untrustedCertificate",
            [](UpdateCheckerTest& fixture, LocalHttpsServer& server, UpdateChecker::Settings& s) {
                // The default configuration without the test CA, so the certificate check fails.
                s.ssl = QSslConfiguration::defaultConfiguration();
                server.route("/a", {200, "x"});
                return static_cast<DownloadFailures&>(fixture).info("/a", "x", 1);
            },
            UpdateError::network}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(UpdateCheckerTest, NoRequestIsMadeWithoutADownloadsFolder) {
    UpdateChecker::Settings s = settings();
    // No folder, so the checker must fail before asking the server for anything.
    s.downloadsFolder = [] { return QString(); };
    server_->route("/a", {200, "x"});
    const Download d = download(info("/a", "x", 1), s);
    EXPECT_EQ(d.result.error, UpdateError::fileSystem);
    // Not a single request reached the server.
    EXPECT_TRUE(server_->requests().isEmpty());
}

TEST_F(UpdateCheckerTest, CancelledDownloadFailsWithNetworkAndSavesNothing) {
    // 4 MiB in 64 KiB pieces, 10 ms apart: the transfer is still under way when the first progress
    // report asks to stop.
    const QByteArray body = pattern(4 * 1024 * 1024);
    Route r{200, body};
    r.chunkBytes = 64 * 1024;
    r.chunkDelayMs = 10;
    server_->route("/slow", r);
    const Download d = download(info("/slow", body, body.size()), settings(),
                                [](double, std::stop_source& stop) { stop.request_stop(); });
    // A cancelled download reports network, its last fraction stays below 1, and nothing is saved
    // or left in transfers.
    EXPECT_EQ(d.result.error, UpdateError::network);
    EXPECT_LT(d.progress.last(), 1.0);
    EXPECT_TRUE(downloadsContent().isEmpty());
    EXPECT_TRUE(transfersEmpty());
}

TEST_F(UpdateCheckerTest, NameCollisionsGetANumber) {
    // The plain name and its "(1)" are taken, so the installer must take "(2)" and leave the old
    // file as it was.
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

// --- redirects ---------------------------------------------------------------------

enum class ChainEnd { served, loop, plainHttpHop };

// One chain: hops is the number of redirects before the serving path, end says how the chain
// finishes.
struct RedirectCase {
    const char* name;
    int hops;
    ChainEnd end;
};

void PrintTo(const RedirectCase& c, std::ostream* os) {
    *os << c.name;
}

class Redirects : public UpdateCheckerTest, public ::testing::WithParamInterface<RedirectCase> {
protected:
    // prefix/0 -> prefix/1 -> ... -> prefix/<hops>, which answers with body; a loop goes
    // back from prefix/<hops> to prefix/0, a plain-http hop replaces the last https one.
    // Returns the paths a client that follows the chain requests, in order.
    QStringList arrangeChain(const QString& prefix, const QByteArray& body) {
        const RedirectCase& c = GetParam();
        // Statuses cycle by hop index; for example, seven hops use 301, 302, 303, 307, 308, 301,
        // 302.
        static const int statuses[] = {301, 302, 303, 307, 308};
        QStringList expected;
        for (int i = 0; i < c.hops; ++i) {
            const QString path = prefix + u'/' + QString::number(i);
            QString target = server_->url(prefix + u'/' + QString::number(i + 1));
            // In a loop the last redirect points back to the first path, so no path ever serves.
            if (c.end == ChainEnd::loop && i == c.hops - 1) target = server_->url(prefix + "/0");
            // The last hop points at the same server over plain http; the client must stop there,
            // so only the redirecting paths are expected.
            if (c.end == ChainEnd::plainHttpHop && i == c.hops - 1) target.replace("https://", "http://");
            server_->route(path, {statuses[i % 5], {}, {{"Location", target.toUtf8()}}});
            expected << path;
        }
        const QString last = prefix + u'/' + QString::number(c.hops);
        // The serving path is routed in every case, but only the served chain reaches it.
        server_->route(last, {200, body});
        if (c.end == ChainEnd::served) expected << last;
        return expected;
    }

    // The paths requested, a request sent again at once counted once: the client now and then
    // sends a hop's request a second time on a new connection (when the server's close of the
    // one before reaches it first), which changes nothing about the chain it follows.
    QStringList followed() const {
        QStringList paths = server_->requests();
        // std::unique drops only adjacent repeats, so a repeated request counts once while a later
        // visit to an earlier path would still show.
        paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
        return paths;
    }
};

TEST_P(Redirects, ManifestRequest) {
    const QByteArray installer = "x";
    // The manifest at the chain's end offers a newer version, so a followed chain yields an
    // update.
    const QStringList expected = arrangeChain("/m", manifestFor(server_->url("/a.deb"), installer));
    const CheckResult result = check(settings("/m/0"));
    if (GetParam().end == ChainEnd::served) {
        EXPECT_FALSE(result.error.has_value());
        EXPECT_TRUE(result.update.has_value());
        EXPECT_EQ(followed(), expected);
    } else {
        // For a loop the requested paths are not compared; how many rounds the client takes before
        // giving up is not part of the expectation.
        EXPECT_EQ(result.error, UpdateError::network);
        if (GetParam().end == ChainEnd::plainHttpHop) {
            EXPECT_EQ(followed(), expected);
        }
    }
}

TEST_P(Redirects, Download) {
    const QByteArray body = pattern(5000);
    const QStringList expected = arrangeChain("/d", body);
    // The offer points at the chain's first path and carries the body's digest and size.
    const Download d = download(info("/d/0", body, body.size()), settings());
    if (GetParam().end == ChainEnd::served) {
        // Prints the error as a number if one came back.
        ASSERT_FALSE(d.result.error.has_value()) << int(*d.result.error);
        QFile saved(d.result.filePath);
        ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
        EXPECT_EQ(saved.readAll(), body);
        EXPECT_EQ(followed(), expected);
    } else {
        EXPECT_EQ(d.result.error, UpdateError::network);
        if (GetParam().end == ChainEnd::plainHttpHop) {
            EXPECT_EQ(followed(), expected);
        }
        // A broken chain leaves downloads empty.
        EXPECT_TRUE(downloadsContent().isEmpty());
    }
    // Transfers are empty whatever the chain's end.
    EXPECT_TRUE(transfersEmpty());
}

INSTANTIATE_TEST_SUITE_P(UpdateCheckerTest, Redirects,
                         ::testing::Values(RedirectCase{"oneHop", 1, ChainEnd::served},
                                           RedirectCase{"twoHops", 2, ChainEnd::served},
                                           RedirectCase{"fiveHops", 5, ChainEnd::served},
                                           RedirectCase{"tenHops", 10, ChainEnd::served},
                                           RedirectCase{"fiftyHops", 50, ChainEnd::served},
                                           RedirectCase{"loop", 2, ChainEnd::loop},
                                           RedirectCase{"plainHttpInTheMiddle", 3, ChainEnd::plainHttpHop}),
                         [](const auto& test) { return std::string(test.param.name); });

// --- where the installer lands -------------------------------------------------------

// What stands in Downloads, or comes to stand there, under the name the installer
// would take: it is never replaced, and nothing outside Downloads is written.
enum class Occupant { nothing, file, danglingLinkOutside, linkToFileOutside };

// The occupant a case puts in the way, under the name the installer would otherwise take.
struct PlacementCase {
    const char* name;
    Occupant occupant;
};

void PrintTo(const PlacementCase& c, std::ostream* os) {
    *os << c.name;
}

class Placement : public UpdateCheckerTest, public ::testing::WithParamInterface<PlacementCase> {
protected:
    void SetUp() override {
        UpdateCheckerTest::SetUp();
        // outside_ is where links point; it must stay as it was.
        ASSERT_TRUE(outside_.isValid());
    }

    void occupy(const QString& path) {
        switch (GetParam().occupant) {
            case Occupant::nothing:
                break;
            case Occupant::file: {
                QFile f(path);
                // NewOnly fails on an existing path, so occupy never replaces anything.
                ASSERT_TRUE(f.open(QIODevice::NewOnly));
                f.write("mine");
                break;
            }
            case Occupant::danglingLinkOutside:
                // A link to a path that does not exist yet, so following it would create a file
                // outside downloads.
                ASSERT_TRUE(QFile::link(outsideTarget(), path));
                break;
            case Occupant::linkToFileOutside: {
                QFile f(outsideTarget());
                ASSERT_TRUE(f.open(QIODevice::NewOnly));
                f.write("theirs");
                f.close();
                // The link points at an existing file outside that must keep its content.
                ASSERT_TRUE(QFile::link(outsideTarget(), path));
                break;
            }
        }
        // Remembered so expectUntouched can check what stands there afterwards.
        occupied_ = path;
    }

    QString outsideTarget() const { return QDir(outside_.path()).filePath("target"); }

    // The occupant is as it was and the folder outside holds what it held.
    void expectUntouched() {
        // Listing outside shows whether anything was created or removed there through a link.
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
                // Still the same link, not replaced by a regular file, and its target was never
                // created.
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

    QString inDownloads(const QString& name) const { return QDir(downloads_.path()).filePath(name); }

    QTemporaryDir outside_;
    QString occupied_;
};

// A NUL escaped into the URL's last segment: the file system would cut the name there.
TEST_P(Placement, NulInTheUrlName) {
    const QByteArray body = pattern(3000);
    occupy(inDownloads("a"));
    // %00 in the URL's last segment; the offer's name is expected without the NUL as "ab.deb", not
    // cut at "a", where the occupant stands.
    server_->route(kManifest, {200, manifestFor(server_->url("/ok/a%00b.deb"), body, ", size: 3000")});
    server_->route("/ok/a%00b.deb", {200, body});
    const CheckResult offer = check(settings());
    ASSERT_TRUE(offer.update.has_value());
    // The name read from the manifest has the NUL dropped.
    EXPECT_EQ(offer.update->fileName, "ab.deb");
    const Download d = download(*offer.update, settings());
    ASSERT_FALSE(d.result.error.has_value());
    EXPECT_EQ(d.result.filePath, inDownloads("ab.deb"));
    QFile saved(d.result.filePath);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), body);
    expectUntouched();
    EXPECT_TRUE(transfersEmpty());
}

// The same name handed to the download directly: refused, never cut.
TEST_P(Placement, NulInTheGivenName) {
    const QByteArray body = pattern(3000);
    occupy(inDownloads("a"));
    server_->route("/dl", {200, body});
    // A real NUL inside a name handed in directly is refused as fileSystem instead of being cut to
    // "a".
    const QString name = QStringLiteral("a") + QChar(0) + QStringLiteral("b.deb");
    const Download d = download(info("/dl", body, body.size(), name), settings());
    EXPECT_EQ(d.result.error, UpdateError::fileSystem);
    expectUntouched();
    // Downloads then hold only the occupant, or nothing when there is none.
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
    // The hook sees each chosen path just before placing; the first is occupied at that moment, so
    // with any occupant the installer must go on to the "(1)" name.
    s.beforePlacing = [&](const QString& path) {
        chosen << path;
        // With no occupant, occupy does nothing and the first name is used.
        if (chosen.size() == 1) occupy(path);
    };
    const Download d = download(info("/dl", body, body.size(), "VeyraKey.deb"), s);
    ASSERT_FALSE(d.result.error.has_value());
    const QString expected =
        inDownloads(GetParam().occupant == Occupant::nothing ? "VeyraKey.deb" : "VeyraKey (1).deb");
    EXPECT_EQ(d.result.filePath, expected);
    QFile saved(d.result.filePath);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), body);
    expectUntouched();
    EXPECT_TRUE(transfersEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    UpdateCheckerTest, Placement,
    ::testing::Values(PlacementCase{"nothing", Occupant::nothing}, PlacementCase{"file", Occupant::file},
                      PlacementCase{"danglingLinkOutside", Occupant::danglingLinkOutside},
                      PlacementCase{"linkToFileOutside", Occupant::linkToFileOutside}),
    [](const auto& test) { return std::string(test.param.name); });

// --- helpers -----------------------------------------------------------------------

// Both ways into Downloads (a rename or link on the same file system, a copy across file
// systems) create the name exclusively: taken names, links among them, are skipped,
// also one taken between the check and the creation.
TEST(InstallerPlacement, NeverReplacesOrFollowsWhatIsThere) {
    // The same expectations for both transfer modes, each in fresh folders.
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
        write(folder.filePath("a.deb"), "mine");
        // A dangling link to outside/one under "a (1).deb" counts as taken.
        ASSERT_TRUE(QFile::link(QDir(outside.path()).filePath("one"), folder.filePath("a (1).deb")));
        const QString source = QDir(transfers.path()).filePath("t.download");
        // Large enough that the copy needs several pieces.
        const QByteArray body = pattern(3 * 1024 * 1024 + 3);  // several pieces when copied
        write(source, body);

        QStringList chosen;
        const std::optional<QString> placed = InstallerFile::place(
            source, downloads.path(), "a.deb",
            [&](const QString& path) {
                chosen << QFileInfo(path).fileName();
                if (chosen.size() == 1) {
                    // The first candidate is "a (2).deb", since the plain name and "(1)" are
                    // taken. A link created there at the last moment must make place move on to "a
                    // (3).deb" without writing through the link.
                    ASSERT_TRUE(QFile::link(QDir(outside.path()).filePath("two"), path));
                }
            },
            transfer);
        ASSERT_TRUE(placed.has_value());
        // Exactly two candidates were tried, in that order.
        EXPECT_EQ(chosen, (QStringList{"a (2).deb", "a (3).deb"}));
        EXPECT_EQ(*placed, folder.filePath("a (3).deb"));
        QFile saved(*placed);
        ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
        EXPECT_EQ(saved.readAll(), body);
        // The source is gone after a move and after a copy alike.
        EXPECT_FALSE(QFileInfo::exists(source));
        QFile mine(folder.filePath("a.deb"));
        ASSERT_TRUE(mine.open(QIODevice::ReadOnly));
        EXPECT_EQ(mine.readAll(), "mine");
        // Neither link target was created.
        EXPECT_TRUE(QDir(outside.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
    }
}

TEST(InstallerPlacement, RefusesNamesTheFileSystemWouldCutOrSplit) {
    QTemporaryDir downloads, transfers;
    const QString source = QDir(transfers.path()).filePath("t.download");
    QFile f(source);
    ASSERT_TRUE(f.open(QIODevice::NewOnly));
    f.close();
    for (const QString& name : {QStringLiteral("a") + QChar(0) + QStringLiteral("b.deb"),
                                QStringLiteral("../a.deb"), QStringLiteral(".."), QString()}) {
        // A NUL, a parent-directory path, ".." alone and an empty name are each refused.
        EXPECT_FALSE(InstallerFile::place(source, downloads.path(), name).has_value()) << name.toStdString();
    }
    // A refused name leaves the source in place and the downloads folder empty.
    EXPECT_TRUE(QFileInfo::exists(source));
    EXPECT_TRUE(QDir(downloads.path()).isEmpty());
}

// --- placement names -------------------------------------------------------------

// Bytes of a name as the file system receives it.
qsizetype nameBytes(const QString& name) {
    // The byte length the 255-byte limit applies to.
    return QFile::encodeName(name).size();
}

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
    for (const QString& name : c.taken) {
        // "->" marks a dangling link to "nowhere" under the rest of the name.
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

    // No hook and the default transfer mode.
    const std::optional<QString> placed = InstallerFile::place(source, downloads.path(), c.fileName);
    ASSERT_TRUE(placed.has_value());
    EXPECT_EQ(QFileInfo(*placed).absolutePath(), folder.absolutePath());
    const QString name = QFileInfo(*placed).fileName();
    // Every placed name stays within 255 bytes.
    EXPECT_LE(nameBytes(name), 255);
    // An expected name starting with "<UUID>-" means the placed name must begin with an upper-case
    // UUID and a dash.
    if (c.expected.startsWith(u"<UUID>-")) {
        static const QRegularExpression uuid(
            "^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}-");
        const QRegularExpressionMatch match = uuid.match(name);
        ASSERT_TRUE(match.hasMatch()) << name.toStdString();
        // mid(7) drops the seven characters of "<UUID>-" before comparing the rest.
        EXPECT_EQ(name.mid(match.capturedLength()), c.expected.mid(7));
    } else {
        EXPECT_EQ(name, c.expected);
    }
    QFile saved(*placed);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), "installer");
    EXPECT_FALSE(QFileInfo::exists(source));
}

QStringList numberedSeries(const QString& stem, const QString& extension, int last) {
    QStringList names{stem + extension};
    // For example numberedSeries("x", ".dmg", 2) gives "x.dmg", "x (1).dmg", "x (2).dmg".
    for (int n = 1; n <= last; ++n) names << QStringLiteral("%1 (%2)%3").arg(stem).arg(n).arg(extension);
    return names;
}

// 251 bytes: "name (1).deb" is 255 and fits; 252 to 255 bytes: it would not.
const QString k251 = repeated("a", 247) + ".deb";
// 251 b's plus ".deb" is 255 bytes; once it is taken, the stem is cut to 247 so that 247 + " (1)"
// + ".deb" is again 255.
const QString k255 = repeated("b", 251) + ".deb";
// 300 bytes, so even the free name is cut to 251 c's plus ".deb".
const QString kLong = repeated("c", 296) + ".deb";                           // 300 bytes
// 304 bytes; 125 characters make 250 bytes plus 4 for ".deb" = 254, and a 126th would reach 256.
const QString kUmlauts = repeated(QStringLiteral("\u00FC"), 150) + ".deb";   // 2 bytes each
// 304 bytes; the cut name of 83 characters (249 + 4 = 253) is taken, and 82 with " (1)" gives 246
// + 4 + 4 = 254.
const QString kEuros = repeated(QStringLiteral("\u20AC"), 100) + ".deb";     // 3 bytes each
// 284 bytes; each character is two UTF-16 units, and 62 of them give 248 + 4 = 252, so a cut never
// splits one.
const QString kFaces = repeated(QStringLiteral("\U0001F600"), 70) + ".deb";  // 4 bytes each
// The extension alone is over 255 bytes, so it cannot be kept and the first 255 characters are the
// name.
const QString kLongExtension = "a." + repeated("x", 300);

// Further rows: all 999 numbers taken falls back to a UUID prefix; with "(1)" to "(9)" and the
// 255-byte name taken, "(10)" needs one more character cut, 246 + " (10)" + ".deb" = 255.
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
                                  QStringList names;
                                  for (int n = 1; n <= 999; ++n) {
                                      const QString tail = QStringLiteral(" (%1).deb").arg(n);
                                      // Fills each numbered name to 255 bytes. For n = 1 the tail
                                      // " (1).deb" is 8 bytes, leaving 247 c's, so every numbered
                                      // candidate of the cut name is taken.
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

TEST(Sha256Hex, HashesLargeFilesAndReportsUnreadableOnes) {
    QTemporaryDir dir;
    const QByteArray data = pattern(2 * 1024 * 1024 + 5);  // more than two reads
    QFile f(QDir(dir.path()).filePath("big"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
    f.close();
    // Matches the digest of the same bytes computed in memory.
    EXPECT_EQ(UpdateChecker::sha256Hex(f.fileName()), sha256Hex(data));
    // A missing file and a folder both give no digest.
    EXPECT_EQ(UpdateChecker::sha256Hex(QDir(dir.path()).filePath("missing")), std::nullopt);
    EXPECT_EQ(UpdateChecker::sha256Hex(dir.path()), std::nullopt);  // a folder

    std::stop_source stop;
    // A stop requested before the call gives no digest even for a readable file.
    stop.request_stop();
    EXPECT_EQ(UpdateChecker::sha256Hex(f.fileName(), stop.get_token()), std::nullopt);
}

TEST(UpdateCheckerDefaults, BuildServerOverHttps) {
    // Defaults with no fixture: https to the build's server on the fixed manifest path, and the
    // running version in both the agent string and current.
    const UpdateChecker::Settings s = UpdateChecker::defaultSettings();
    EXPECT_EQ(s.manifestUrl.scheme(), "https");
    EXPECT_EQ(s.manifestUrl.path(), "/latest/VeyraKeyManager/linux.json");
    EXPECT_EQ(UpdateChecker::userAgent(), "VeyraKeyManager/1.1.8 (Linux)");
    EXPECT_EQ(s.current.description(), "1.1.8");
}

}  // namespace
