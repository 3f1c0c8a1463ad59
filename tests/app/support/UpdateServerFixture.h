#pragma once

// What the update checker's tests share: a local HTTPS server the checker trusts through the
// test's own authority, a downloads folder and a transfer folder of their own, and the calls
// check() and download() run to their completion on this thread.

#include "LocalHttpsServer.h"
#include "Updates/UpdateChecker.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <stop_token>

// Paths and request lists print as text when a check fails.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

// Runs the event loop until done() holds or timeoutMs have passed. Client and server share
// this thread, so a wait that sleeps between rounds of events (as QTest::qWaitFor does, 10 ms
// each) would hold up every exchange of a request and its answer.
bool runUntil(const std::function<bool()>& done, int timeoutMs);

// The path the checker asks for its manifest.
inline const QString kManifest = QStringLiteral("/latest/VeyraKeyManager/linux.json");

// A manifest offering version 2.0.0 at url, with body's digest and the extra members given.
QByteArray manifestFor(const QString& url, const QByteArray& body, const QByteArray& extra = {});

class UpdateServerFixture : public ::testing::Test {
protected:
    void SetUp() override;

    UpdateChecker::Settings settings(const QString& manifestPath = kManifest);

    CheckResult check(const UpdateChecker::Settings& s);

    struct Download {
        DownloadResult result;
        QList<double> progress;
    };

    Download download(const UpdateInfo& info, const UpdateChecker::Settings& s,
                      std::function<void(double, std::stop_source&)> onProgress = {});

    UpdateInfo info(const QString& path, const QByteArray& body, std::optional<qint64> size,
                    const QString& fileName = QStringLiteral("VeyraKey Manager 2.0.0.deb"));

    QStringList downloadsContent() const;
    // Transfers are discarded once the delegate has gone.
    bool transfersEmpty();

    std::unique_ptr<LocalHttpsServer> server_;
    QTemporaryDir downloads_;
    QTemporaryDir transfers_;
};
