#pragma once

#include "Updates/AppVersion.h"
#include "Updates/InstallerFile.h"
#include "Updates/UpdateError.h"
#include "Updates/UpdateInfo.h"
#include "Updates/UpdateManifest.h"
#include "Updates/UpdatePlatform.h"
#include "Updates/UpdateTypes.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>
#include <stop_token>

class QNetworkAccessManager;

// Fetches the update manifest over https and downloads an offered installer into
// the Downloads folder, where it lands only once its size and SHA-256 digest match
// the manifest. It never runs or opens what it downloads.
//
// Both operations are asynchronous: their completion is always posted to the
// thread of the given context object (never run inside the call) and dropped when
// that object is gone. The progress action runs on the checker's thread.
class UpdateChecker : public QObject {
    Q_OBJECT
public:
    using Settings = UpdateSettings;

    static constexpr qint64 kMaxManifestBytes = 65'536;
    static constexpr qint64 kHashReadBytes = InstallerFile::kHashReadBytes;

    // The build's update server, the system certificate store and Downloads folder.
    static Settings defaultSettings();

    explicit UpdateChecker(QObject* parent = nullptr);
    explicit UpdateChecker(Settings settings, QObject* parent = nullptr);
    ~UpdateChecker() override;

    using CheckCompletion = std::function<void(CheckResult)>;
    using ProgressAction = UpdateProgressAction;
    using DownloadCompletion = ::DownloadCompletion;

    // Fetches the manifest: an offer of a newer release, none when up to date, or an error.
    virtual void check(QObject* context, CheckCompletion completion);
    // Downloads and verifies the installer; a stop request fails it with network
    // unless the file has already been saved.
    virtual void download(const UpdateInfo& info, ProgressAction progress, std::stop_token stop,
                          QObject* context, DownloadCompletion completion);

    static CheckResult parseManifest(const QByteArray& data, const AppVersion& current) {
        return UpdateManifest::parse(data, current);
    }
    // "VeyraKeyManager/<version> (<platform>)".
    static QString userAgent() { return UpdatePlatform::userAgent(); }
    // SHA-256 of a file as 64 lowercase hexadecimal digits, read in 1 MiB pieces;
    // none when the file cannot be read, the digest cannot be computed or stop was requested.
    static std::optional<QString> sha256Hex(const QString& path, std::stop_token stop = {}) {
        return InstallerFile::sha256Hex(path, std::move(stop));
    }

    const Settings& settings() const { return settings_; }

private:
    std::optional<QUrl> resolvedManifestURL() const;

    Settings settings_;
    QNetworkAccessManager* network_ = nullptr;
};
