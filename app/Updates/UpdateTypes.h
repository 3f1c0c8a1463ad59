#pragma once

#include "Updates/AppVersion.h"
#include "Updates/UpdateError.h"

#include <QSslConfiguration>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

// The values the update checker and its download delegate share.

// Where the checker talks to and where it saves.
struct UpdateSettings {
    QUrl manifestUrl;
    // Certificate authorities and the rest of the TLS setup; verification of the peer
    // always stays on.
    QSslConfiguration ssl;
    // The user's Downloads folder; an empty text means there is none.
    std::function<QString()> downloadsFolder;
    // Where a transfer is kept until it has been verified (outside Downloads).
    QString transferFolder;
    // Called on the worker thread with the path chosen for the installer, just before
    // it is placed there (tests take the name meanwhile).
    std::function<void(const QString&)> beforePlacing;
    int manifestTimeoutMs = 15'000;
    int downloadTimeoutMs = 60'000;
    AppVersion current = AppVersion::current();
};

// Outcome of a download: the path of the verified installer in the Downloads folder,
// or an error.
struct DownloadResult {
    QString filePath;
    std::optional<UpdateError> error;
};

using UpdateProgressAction = std::function<void(double)>;
using DownloadCompletion = std::function<void(DownloadResult)>;
