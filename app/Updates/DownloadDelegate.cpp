/*
 * Downloads one update installer into a temporary file, checks it and hands the result to a
 * completion callback. start() opens the file and sends the request. The reply's signals then
 * stream bytes in and report progress, and onFinished() hands the closed file to a pool thread
 * that checks size and SHA-256 and places it in Downloads, reporting back through onVerified().
 * Every outcome goes through finish(), whose resumed_ flag lets only the first result through. The
 * caller's stop token reaches both the network side and the worker through the shared cancelled_
 * stop source.
 */
#include "Updates/DownloadDelegate.h"

#include "Updates/InstallerFile.h"
#include "Updates/UpdatePlatform.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTemporaryFile>
#include <QThreadPool>

#include <algorithm>

DownloadDelegate::DownloadDelegate(UpdateInfo info, UpdateSettings settings, UpdateProgressAction progress,
                                   std::stop_token stop, QObject* context, DownloadCompletion completion)
    : info_(std::move(info)),
      settings_(std::move(settings)),
      progress_(std::move(progress)),
      context_(context),
      hasContext_(context != nullptr),
      completion_(std::move(completion)) {
    // The callback runs on whichever thread requests the stop, or right here if a stop was already
    // requested, so it only sets the shared flag and queues cancel() onto this object's thread.
    stopCallback_.emplace(std::move(stop), std::function<void()>([this, cancelled = cancelled_] {
                              cancelled->request_stop();
                              QMetaObject::invokeMethod(
                                  this, [this] { cancel(); }, Qt::QueuedConnection);
                          }));
}

DownloadDelegate::~DownloadDelegate() = default;

void DownloadDelegate::start() {
    // A missing or empty Downloads folder fails before any file is created or request is sent.
    downloads_ = settings_.downloadsFolder ? settings_.downloadsFolder() : QString();
    if (downloads_.isEmpty()) {
        finish({{}, UpdateError::fileSystem});
        return;
    }

    const QString folder = settings_.transferFolder.isEmpty() ? QDir::tempPath() : settings_.transferFolder;
    // Parented to this object so that it is deleted with it; the XXXXXX is replaced by a unique
    // part when the file opens.
    file_ =
        new QTemporaryFile(QDir(folder).filePath(QStringLiteral("VeyraKeyManager-XXXXXX.download")), this);
    if (!file_->open()) {
        finish({{}, UpdateError::fileSystem});
        return;
    }

    // A manager of its own: no cookie jar shared with anything, no cache, no
    // credentials kept beyond this transfer.
    network_ = new QNetworkAccessManager(this);
    QNetworkRequest request(info_.downloadURL);
    request.setHeader(QNetworkRequest::UserAgentHeader, UpdatePlatform::userAgent());
    // Chains of https redirects are followed up to the client's limit of hops (a loop
    // ends there); a hop away from https ends the transfer with network.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    // Manual keeps the client from reusing cached credentials or saving cookies on its own, and
    // nothing from this reply is written to a cache.
    request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    // The transfer is aborted when no data moves for this long, not when the whole download takes
    // longer.
    request.setTransferTimeout(settings_.downloadTimeoutMs);
    if (!settings_.ssl.isNull()) request.setSslConfiguration(settings_.ssl);

    reply_ = network_->get(request);
    connect(reply_, &QNetworkReply::redirected, this, &DownloadDelegate::onRedirected);
    connect(reply_, &QNetworkReply::readyRead, this, &DownloadDelegate::onReadyRead);
    connect(reply_, &QNetworkReply::downloadProgress, this, &DownloadDelegate::onProgress);
    connect(reply_, &QNetworkReply::finished, this, &DownloadDelegate::onFinished);
}

void DownloadDelegate::onRedirected(const QUrl& url) {
    // Only a non-https hop gets past this check; the result is set before the abort, so the error
    // that the abort produces is ignored.
    if (url.scheme().compare(u"https", Qt::CaseInsensitive) == 0) return;
    finish({{}, UpdateError::network});
    reply_->abort();
}

void DownloadDelegate::onReadyRead() {
    if (resumed_) return;
    const QByteArray chunk = reply_->readAll();
    // Counted before writing, so an oversized body is caught as soon as it passes the manifest
    // size: with a size of 1000 and 1200 bytes received, the download ends as checksumMismatch.
    written_ += chunk.size();
    if (info_.size && written_ > *info_.size) {
        finish({{}, UpdateError::checksumMismatch});
        reply_->abort();
        return;
    }
    // A short write ends the download; the abort stops any further reads.
    if (file_->write(chunk) != chunk.size()) {
        finish({{}, UpdateError::fileSystem});
        reply_->abort();
    }
}

void DownloadDelegate::onProgress(qint64 /*received*/, qint64 /*total*/) {
    if (resumed_) return;
    // The length the server announced, else the manifest's size. (The total that
    // the client reports at the very end is only what it has received.)
    bool announced = false;
    const qint64 length = reply_->header(QNetworkRequest::ContentLengthHeader).toLongLong(&announced);
    // For example, 512 bytes written of an announced 2048 gives 0.25; with neither a length nor a
    // manifest size, no progress is reported.
    const qint64 denominator = announced && length > 0 ? length : info_.size.value_or(0);
    if (denominator < 1) return;
    reportProgress(std::min(double(written_) / double(denominator), 1.0));
}

void DownloadDelegate::onFinished() {
    if (resumed_) return;
    // Anything still buffered counts against the size too.
    if (reply_->bytesAvailable() > 0) onReadyRead();
    // The drain above may already have ended the download, because the body was too large or a
    // write failed.
    if (resumed_) return;
    const int status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // An abort from cancel() arrives here as a reply error, so a cancellation is also reported as
    // network.
    if (reply_->error() != QNetworkReply::NoError || status < 200 || status > 299 ||
        cancelled_->stop_requested()) {
        finish({{}, UpdateError::network});
        return;
    }
    if (!file_->flush()) {
        finish({{}, UpdateError::fileSystem});
        return;
    }
    file_->close();

    // Set before the worker starts, so that cancel() and finish() neither abort nor delete this
    // object while the worker still uses it.
    verifying_ = true;
    const QString path = file_->fileName();
    QThreadPool::globalInstance()->start(
        [this, path, info = info_, downloads = downloads_, cancelled = cancelled_] {
            DownloadResult result = verifyAndMove(path, info, downloads, settings_.beforePlacing, cancelled);
            QMetaObject::invokeMethod(
                this, [this, result] { onVerified(result); }, Qt::QueuedConnection);
        });
}

DownloadResult DownloadDelegate::verifyAndMove(const QString& tempPath, const UpdateInfo& info,
                                               const QString& downloads,
                                               const std::function<void(const QString&)>& beforePlacing,
                                               std::shared_ptr<std::stop_source> cancelled) {
    if (info.size) {
        const QFileInfo attributes(tempPath);
        if (!attributes.exists()) return {{}, UpdateError::fileSystem};
        // A size that differs from the manifest fails before any hashing is done.
        if (attributes.size() != *info.size) return {{}, UpdateError::checksumMismatch};
    }
    const std::optional<QString> digest = InstallerFile::sha256Hex(tempPath, cancelled->get_token());
    // Checked before the digest, because a hash stopped midway also yields no digest and has to
    // count as a cancellation, not a file error.
    if (cancelled->stop_requested()) return {{}, UpdateError::network};
    if (!digest) return {{}, UpdateError::fileSystem};
    if (*digest != info.sha256) return {{}, UpdateError::checksumMismatch};

    // mkpath also succeeds when the folder already exists.
    if (!QDir().mkpath(downloads)) return {{}, UpdateError::fileSystem};
    if (cancelled->stop_requested()) return {{}, UpdateError::network};
    // Never replaces or follows anything at the destination: the name is created
    // exclusively, and one taken meanwhile gives the next free name.
    const std::optional<QString> destination =
        InstallerFile::place(tempPath, downloads, info.fileName, beforePlacing);
    if (!destination) return {{}, UpdateError::fileSystem};
    return {*destination, std::nullopt};
}

void DownloadDelegate::onVerified(DownloadResult result) {
    // Cleared first so that finish() goes on to delete this object.
    verifying_ = false;
    if (!result.error) {
        file_->setAutoRemove(false);  // it has become the saved installer
        reportProgress(1.0);
    }
    finish(std::move(result));
}

void DownloadDelegate::cancel() {
    if (resumed_ || verifying_) return;  // the worker looks at the flag itself
    if (reply_) reply_->abort();         // finishes with an error: network
}

void DownloadDelegate::reportProgress(double fraction) {
    if (progress_) progress_(fraction);
}

void DownloadDelegate::finish(DownloadResult result) {
    if (resumed_) return;
    resumed_ = true;
    // If a context was given but has since been destroyed, the completion is dropped; without a
    // context it runs on the application object. Either way it runs queued, never inside this
    // call.
    if (!hasContext_ || context_) {
        QObject* target = hasContext_ ? context_.data() : QCoreApplication::instance();
        auto completion = std::move(completion_);
        QMetaObject::invokeMethod(
            target,
            [completion = std::move(completion), result = std::move(result)] {
                if (completion) completion(result);
            },
            Qt::QueuedConnection);
    }
    // A worker still running holds on to this object until it reports.
    if (!verifying_) {
        // Disconnecting keeps later signals from the aborted reply away from an object that is
        // about to be deleted.
        if (reply_) reply_->disconnect(this);
        deleteLater();
    }
}
