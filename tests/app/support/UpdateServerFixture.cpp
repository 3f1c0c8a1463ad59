/*
 * Runs the real UpdateChecker against the local HTTPS server on this thread, turning the event
 * loop until its completion arrives or 30 seconds pass. settings() points the checker at that
 * server, trusts the test authority, and uses temporary downloads and transfer folders with 1.1.8
 * as the current version. manifestFor() and info() describe version 2.0.0 with the SHA-256 of the
 * given body. SetUp stops a test early when the certificates, the server or the folders are
 * missing.
 */
#include "UpdateServerFixture.h"

#include "TestBytes.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTimer>

using TestBytes::sha256Hex;

bool runUntil(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    QTimer tick;  // wakes the loop now and then, so that the time limit is seen
    tick.start(50);
    while (!done()) {
        if (clock.hasExpired(timeoutMs)) return false;
        // Blocks until some event arrives; the 50 ms tick makes sure the loop wakes to check the
        // time limit.
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        // Runs pending deleteLater() calls, such as closed sockets, during the wait.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

QByteArray manifestFor(const QString& url, const QByteArray& body, const QByteArray& extra) {
    // extra goes right after the sha256 member, so it must begin with its own comma, as in ",
    // \"size\": 5".
    return "{\"version\": \"2.0.0\", \"url\": \"" + url.toUtf8() + "\", \"sha256\": \"" +
           sha256Hex(body).toLatin1() + "\"" + extra + "}";
}

void UpdateServerFixture::SetUp() {
    ASSERT_TRUE(TestPki::instance().ok) << "openssl could not make the test certificates";
    server_ = std::make_unique<LocalHttpsServer>();
    ASSERT_TRUE(server_->listening());
    ASSERT_TRUE(downloads_.isValid() && transfers_.isValid());
}

UpdateChecker::Settings UpdateServerFixture::settings(const QString& manifestPath) {
    UpdateChecker::Settings s;
    s.manifestUrl = QUrl(server_->url(manifestPath));
    s.ssl = QSslConfiguration::defaultConfiguration();
    s.ssl.addCaCertificate(TestPki::instance().ca);  // trusted like a system CA; verification stays on
    const QString folder = downloads_.path();
    s.downloadsFolder = [folder] { return folder; };
    s.transferFolder = transfers_.path();
    s.current = *AppVersion::parse("1.1.8");
    return s;
}

CheckResult UpdateServerFixture::check(const UpdateChecker::Settings& s) {
    UpdateChecker checker(s);
    std::optional<CheckResult> result;
    QObject context;
    checker.check(&context, [&](CheckResult r) { result = r; });
    // The completion must come later from the event loop, not during check() itself.
    EXPECT_FALSE(result.has_value()) << "completion ran inside the call";
    EXPECT_TRUE(runUntil([&] { return result.has_value(); }, 30'000));
    // After a timeout this returns a default CheckResult, with the failure already recorded.
    return result.value_or(CheckResult{});
}

UpdateServerFixture::Download UpdateServerFixture::download(
    const UpdateInfo& info, const UpdateChecker::Settings& s,
    std::function<void(double, std::stop_source&)> onProgress) {
    UpdateChecker checker(s);
    Download d;
    bool done = false;
    std::stop_source stop;
    QObject context;
    checker.download(
        info,
        [&](double p) {
            d.progress.append(p);
            // Passing the stop source lets a test cancel the download from inside a progress
            // report.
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

UpdateInfo UpdateServerFixture::info(const QString& path, const QByteArray& body, std::optional<qint64> size,
                                     const QString& fileName) {
    return UpdateInfo{*AppVersion::parse("2.0.0"), QUrl(server_->url(path)), sha256Hex(body), fileName, size};
}

QStringList UpdateServerFixture::downloadsContent() const {
    // System: dangling links too.
    return QDir(downloads_.path())
        .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
}

bool UpdateServerFixture::transfersEmpty() {
    // Polls for up to 5 seconds, because transfer files can disappear only after the download's
    // completion has run.
    return runUntil(
        [&] {
            return QDir(transfers_.path())
                .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)
                .isEmpty();
        },
        5'000);
}
