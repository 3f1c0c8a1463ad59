#pragma once

#include "Updates/AppVersion.h"
#include "Updates/UpdateError.h"
#include "Updates/UpdateInfo.h"

#include <QByteArray>
#include <QString>

#include <optional>

// Outcome of a check: an error, or an offered release, or neither (up to date).
struct CheckResult {
    std::optional<UpdateInfo> update;
    std::optional<UpdateError> error;
};

// Validation of the update manifest: turns its bytes into an offer of a newer
// installer, no offer when the running version is current, or invalidManifest for
// anything malformed or unsafe to act on.
class UpdateManifest {
public:
    // Nesting of objects and arrays, the manifest object included: the usual limit of
    // JSON readers, so only a manifest built to exhaust the reader is refused.
    static constexpr int kMaxDepth = 64;

    static CheckResult parse(const QByteArray& data, const AppVersion& current);
    // Makes a URL's last path component safe as a file name in the Downloads folder:
    // no "/", ":" or control character (NUL among them), no white space around it and
    // no leading dots.
    static QString sanitize(const QString& name);
};
