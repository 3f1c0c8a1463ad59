#pragma once

#include "Updates/UpdateInfo.h"
#include "Updates/UpdateTypes.h"

#include <QObject>
#include <QPointer>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

class QNetworkAccessManager;
class QNetworkReply;
class QTemporaryFile;

// Carries out one installer download: its own network manager (no cookies, no
// cache, no stored credentials), https-only redirects, the bytes into a temporary
// file outside Downloads, then the size and digest checks and the move into
// Downloads on a worker thread. The first result wins; the object deletes itself
// once it has delivered it and the worker is done.
class DownloadDelegate : public QObject {
    Q_OBJECT
public:
    DownloadDelegate(UpdateInfo info, UpdateSettings settings, UpdateProgressAction progress,
                     std::stop_token stop, QObject* context, DownloadCompletion completion);
    ~DownloadDelegate() override;

    void start();

private:
    void onRedirected(const QUrl& url);
    void onReadyRead();
    void onProgress(qint64 received, qint64 total);
    void onFinished();
    void onVerified(DownloadResult result);
    void cancel();
    void finish(DownloadResult result);
    void reportProgress(double fraction);

    static DownloadResult verifyAndMove(const QString& tempPath, const UpdateInfo& info,
                                        const QString& downloads,
                                        const std::function<void(const QString&)>& beforePlacing,
                                        std::shared_ptr<std::stop_source> cancelled);

    const UpdateInfo info_;
    const UpdateSettings settings_;
    const UpdateProgressAction progress_;
    const QPointer<QObject> context_;
    const bool hasContext_;
    DownloadCompletion completion_;

    QString downloads_;
    QNetworkAccessManager* network_ = nullptr;
    QNetworkReply* reply_ = nullptr;
    QTemporaryFile* file_ = nullptr;
    qint64 written_ = 0;
    bool resumed_ = false;
    bool verifying_ = false;
    std::shared_ptr<std::stop_source> cancelled_ = std::make_shared<std::stop_source>();
    // Last member: destroyed first, so a stop request in flight on another thread
    // has finished before anything else goes away.
    std::optional<std::stop_callback<std::function<void()>>> stopCallback_;
};
