// The update check: the manifest fetched over HTTPS from the local server, read, and compared with
// the running version; every way it fails, and the build's own server.

#include "TestBytes.h"
#include "UpdateServerFixture.h"
#include "Updates/UpdateChecker.h"

#include <QTcpServer>

#include <gtest/gtest.h>

namespace {

using TestBytes::pattern;

// The suite keeps the name it had when every update test lived in one file.
using UpdateCheckerTest = UpdateServerFixture;

TEST_F(UpdateCheckerTest, CheckOffersANewerRelease) {
    const QByteArray installer = pattern(100);
    // The manifest points at a 100-byte installer on the local server with that installer's
    // digest, and splices ", size: 100" into the object.
    server_->route(kManifest,
                   {200, manifestFor(server_->url("/dl/VeyraKey.AppImage"), installer, ", size: 100")});
    const CheckResult result = check(settings());
    ASSERT_FALSE(result.error.has_value());
    ASSERT_TRUE(result.update.has_value());
    // 2.0.0 is offered because it is newer than the fixture's running version, and the file name
    // is taken from the URL's last segment.
    EXPECT_EQ(result.update->version.description(), "2.0.0");
    EXPECT_EQ(result.update->fileName, "VeyraKey.AppImage");
    EXPECT_EQ(result.update->size, 100);
    // Exactly one request arrives, and it carries the agent string built from the running version.
    EXPECT_EQ(server_->userAgents(), QList<QByteArray>{"VeyraKeyManager/1.1.8 (Linux)"});
}

TEST_F(UpdateCheckerTest, CheckReportsUpToDate) {
    // The version equals the running one, so the result holds neither an update nor an error, even
    // though the URL is plain http.
    server_->route(kManifest, {200, "{\"version\": \"1.1.8\", \"url\": \"http://plain.test/\"}"});
    const CheckResult result = check(settings());
    EXPECT_FALSE(result.error.has_value());
    EXPECT_FALSE(result.update.has_value());
}

TEST_F(UpdateCheckerTest, CheckFollowsHttpsRedirects) {
    // The manifest path answers 302 with an https Location on the same server, and the check is
    // expected to fetch the moved manifest.
    server_->route(kManifest, {302, {}, {{"Location", server_->url("/moved.json").toUtf8()}}});
    server_->route("/moved.json", {200, manifestFor(server_->url("/a.AppImage"), "x")});
    const CheckResult result = check(settings());
    EXPECT_FALSE(result.error.has_value());
    EXPECT_TRUE(result.update.has_value());
}

// One table row: its name also names the generated test, arrange bends the server or settings, and
// expected is the single error the check must report.
struct CheckFailureCase {
    const char* name;
    std::function<void(LocalHttpsServer&, UpdateChecker::Settings&)> arrange;
    UpdateError expected;
};

// Lets the test framework print a row by its name rather than as raw bytes.
void PrintTo(const CheckFailureCase& c, std::ostream* os) {
    *os << c.name;
}

class CheckFailures : public UpdateCheckerTest, public ::testing::WithParamInterface<CheckFailureCase> {};

// Every row starts from the fixture's working settings and server, so a row only changes what it
// tests.
TEST_P(CheckFailures, Table) {
    UpdateChecker::Settings s = settings();
    GetParam().arrange(*server_, s);
    const CheckResult result = check(s);
    ASSERT_TRUE(result.error.has_value());
    EXPECT_EQ(*result.error, GetParam().expected);
    EXPECT_FALSE(result.update.has_value());
}

// Port 0 makes the system pick a free port. The probe closes it on return, so a connection to that
// port is expected to be refused.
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
                             // A plain-http manifest URL is expected to count as invalidManifest,
                             // not network, even though the port it names is unreachable anyway.
                             s.manifestUrl = QUrl("http://127.0.0.1:1/latest/VeyraKeyManager/linux.json");
                         },
                         UpdateError::invalidManifest},
        CheckFailureCase{
            "manifestUrlUnparsable",
            [](LocalHttpsServer&, UpdateChecker::Settings& s) { s.manifestUrl = QUrl("https://"); },
            UpdateError::invalidManifest},
        CheckFailureCase{"connectionRefused",
                         [](LocalHttpsServer&, UpdateChecker::Settings& s) {
                             s.manifestUrl =
                                 QUrl(QStringLiteral("https://127.0.0.1:%1/m.json").arg(closedPort()));
                         },
                         UpdateError::network},
        CheckFailureCase{"timeOut",
                         [](LocalHttpsServer& server, UpdateChecker::Settings& s) {
                             // A stalled route never answers, so the 300 ms manifest timeout has
                             // to end the request as a network failure.
                             Route stall;
                             stall.stall = true;
                             server.route(kManifest, stall);
                             s.manifestTimeoutMs = 300;
                         },
                         UpdateError::network},
        CheckFailureCase{"untrustedCertificate",
                         [](LocalHttpsServer& server, UpdateChecker::Settings& s) {
                             server.route(kManifest, {200, "{\"version\": \"1.0\"}"});
                             // The default configuration lacks the test CA, so the local
                             // certificate fails verification.
                             s.ssl = QSslConfiguration::defaultConfiguration();  // test CA not trusted
                         },
                         UpdateError::network},
        CheckFailureCase{"status304",
                         [](LocalHttpsServer& server, UpdateChecker::Settings&) {
                             // 304 is sent without any length header and must still count as a
                             // failure, not as an unchanged manifest.
                             Route r{304};
                             r.sendLength = false;
                             server.route(kManifest, r);
                         },
                         UpdateError::network},
        CheckFailureCase{"status500",
                         [](LocalHttpsServer& server, UpdateChecker::Settings&) {
                             server.route(kManifest, {500, "{\"version\": \"9.0\"}"});
                         },
                         UpdateError::network},
        CheckFailureCase{"status404LargeBody",
                         [](LocalHttpsServer& server, UpdateChecker::Settings&) {
                             // An error status with a body over the cap reports network: the
                             // status is judged, not the size.
                             server.route(kManifest, {404, QByteArray(70'000, ' ')});
                         },
                         UpdateError::network},
        CheckFailureCase{"redirectToPlainHttp",
                         [](LocalHttpsServer& server, UpdateChecker::Settings&) {
                             server.route(kManifest, {301, {}, {{"Location", "http://127.0.0.1:1/m.json"}}});
                         },
                         UpdateError::network},
        CheckFailureCase{
            "bodyOverCap",
            [](LocalHttpsServer& server, UpdateChecker::Settings&) {
                // 200 with a valid JSON object padded by 70,000 spaces is over the cap and
                // expected as invalidManifest, although the object itself parses.
                server.route(kManifest, {200, "{\"version\": \"1.0\"}" + QByteArray(70'000, ' ')});
            },
            UpdateError::invalidManifest},
        CheckFailureCase{"bodyOverCapWithoutLength",
                         [](LocalHttpsServer& server, UpdateChecker::Settings&) {
                             // Without a Content-Length the size is known only while reading, and
                             // the cap must still hold.
                             Route r{200, "{\"version\": \"1.0\"}" + QByteArray(70'000, ' ')};
                             r.sendLength = false;
                             server.route(kManifest, r);
                         },
                         UpdateError::invalidManifest},
        CheckFailureCase{
            "contentRejected",
            [](LocalHttpsServer& server, UpdateChecker::Settings&) {
                // Newer version but a plain-http installer URL: the content is refused as
                // invalidManifest.
                server.route(kManifest, {200, "{\"version\": \"2.0\", \"url\": \"http://h.test/a\"}"});
            },
            UpdateError::invalidManifest}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(UpdateCheckerTest, ManifestBodyAtTheCapIsRead) {
    QByteArray body = "{\"version\": \"1.0\"}";
    // Pads the body to exactly kMaxManifestBytes; a body that long is still read, so only bodies
    // beyond the cap fail.
    body += QByteArray(UpdateChecker::kMaxManifestBytes - body.size(), ' ');
    server_->route(kManifest, {200, body});
    const CheckResult result = check(settings());
    EXPECT_FALSE(result.error.has_value());
}

TEST(UpdateCheckerDefaults, BuildServerOverHttps) {
    // Defaults with no fixture: an https manifest URL on the build's server, the fixed manifest
    // path, and the running version in both the agent string and current.
    const UpdateChecker::Settings s = UpdateChecker::defaultSettings();
    EXPECT_EQ(s.manifestUrl.scheme(), "https");
    EXPECT_EQ(s.manifestUrl.path(), "/latest/VeyraKeyManager/linux.json");
    EXPECT_EQ(UpdateChecker::userAgent(), "VeyraKeyManager/1.1.8 (Linux)");
    EXPECT_EQ(s.current.description(), "1.1.8");
}

}  // namespace
