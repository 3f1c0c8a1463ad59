/*
 * Fetches the update manifest and starts installer downloads. defaultSettings builds the manifest
 * URL from a build-time base URL and the platform's manifest path. check sends one https GET with
 * a transfer timeout and a body size cap, then passes the body to the manifest parser. Every
 * outcome is posted to the caller's context through a queued call, so completion never runs inside
 * check. download passes the work, with the checker's settings, to a DownloadDelegate.
 */
#include "Updates/UpdateChecker.h"

#include "Updates/DownloadDelegate.h"

#include <QCoreApplication>
#include <QDir>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QStandardPaths>

#include <memory>

#ifndef VEYRAKEY_UPDATE_BASE_URL
#define VEYRAKEY_UPDATE_BASE_URL ""
#endif

UpdateChecker::Settings UpdateChecker::defaultSettings() {
    Settings settings;
    // With the default empty base, the result is relative or invalid; resolvedManifestURL rejects
    // it, and check reports invalidManifest.
    QString base = QStringLiteral(VEYRAKEY_UPDATE_BASE_URL);
    while (base.endsWith(u'/')) base.chop(1);
    settings.manifestUrl = QUrl(base + UpdatePlatform::current().manifestPath, QUrl::StrictMode);
    settings.ssl = QSslConfiguration::defaultConfiguration();
    // A function rather than a path, so the Downloads location is looked up when it is used.
    settings.downloadsFolder = [] {
        return QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    };
    settings.transferFolder = QDir::tempPath();
    settings.current = AppVersion::current();
    return settings;
}

UpdateChecker::UpdateChecker(QObject* parent) : UpdateChecker(defaultSettings(), parent) {}

UpdateChecker::UpdateChecker(Settings settings, QObject* parent)
    : QObject(parent), settings_(std::move(settings)), network_(new QNetworkAccessManager(this)) {}

UpdateChecker::~UpdateChecker() = default;

std::optional<QUrl> UpdateChecker::resolvedManifestURL() const {
    const QUrl& url = settings_.manifestUrl;
    // Accepts only an absolute, valid URL with a host and an https scheme, in any letter case.
    if (!url.isValid() || url.isRelative() || url.host().isEmpty() ||
        url.scheme().compare(u"https", Qt::CaseInsensitive) != 0)
        return std::nullopt;
    return url;
}

namespace {

void post(QObject* context, std::function<void()> task) {
    // The queued invocation runs the task later on the target's thread. Without a context, it runs
    // on the application object.
    QObject* target = context ? context : QCoreApplication::instance();
    QMetaObject::invokeMethod(target, std::move(task), Qt::QueuedConnection);
}

bool isSuccessStatus(int status) {
    return status >= 200 && status <= 299;
}

}  // namespace

void UpdateChecker::check(QObject* context, CheckCompletion completion) {
    const QPointer<QObject> guard(context);
    const bool hasContext = context != nullptr;
    // When a context was given and has since been destroyed, the result is dropped; with no
    // context at all, it is still delivered.
    auto deliver = [guard, hasContext, completion = std::move(completion)](CheckResult result) {
        if (hasContext && !guard) return;
        post(guard.data(), [completion, result] {
            if (completion) completion(result);
        });
    };

    const std::optional<QUrl> url = resolvedManifestURL();
    if (!url) {
        deliver({std::nullopt, UpdateError::invalidManifest});
        return;
    }

    QNetworkRequest request(*url);
    request.setHeader(QNetworkRequest::UserAgentHeader, userAgent());
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    // Chains of https redirects are followed up to the client's limit of hops (a loop
    // ends there); a hop away from https ends the request.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setTransferTimeout(settings_.manifestTimeoutMs);
    if (!settings_.ssl.isNull()) request.setSslConfiguration(settings_.ssl);

    struct Transfer {
        QByteArray body;
        bool oversize = false;
        bool refusedRedirect = false;
    };
    // Shared by the redirect, read and finish handlers, so the state lives as long as any of them.
    auto transfer = std::make_shared<Transfer>();
    QNetworkReply* reply = network_->get(request);

    connect(reply, &QNetworkReply::redirected, reply, [reply, transfer](const QUrl& target) {
        if (target.scheme().compare(u"https", Qt::CaseInsensitive) != 0) {
            transfer->refusedRedirect = true;
            reply->abort();
        }
    });
    auto readCapped = [reply, transfer] {
        if (transfer->oversize || transfer->refusedRedirect) return;
        // Reads at most one byte past the cap. A body of 65,537 bytes is enough to mark oversize
        // and abort without buffering more.
        transfer->body.append(reply->read(kMaxManifestBytes + 1 - transfer->body.size()));
        if (transfer->body.size() > kMaxManifestBytes) {
            transfer->oversize = true;
            reply->abort();
        }
    };
    connect(reply, &QNetworkReply::readyRead, reply, readCapped);
    connect(reply, &QNetworkReply::finished, reply,
            [reply, transfer, readCapped, deliver, current = settings_.current] {
                // Scheduled first, so the reply is released on every return path below.
                reply->deleteLater();
                const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
                if (transfer->refusedRedirect) return deliver({std::nullopt, UpdateError::network});
                // Drains bytes that arrived without a readyRead before the body is judged.
                if (!transfer->oversize && reply->error() == QNetworkReply::NoError) readCapped();
                // A too-large body from a successful response counts as a bad manifest; otherwise,
                // the failure counts as network. A missing status reads as 0 and is not a success.
                if (transfer->oversize)
                    return deliver({std::nullopt, isSuccessStatus(status) ? UpdateError::invalidManifest
                                                                          : UpdateError::network});
                if (reply->error() != QNetworkReply::NoError || !isSuccessStatus(status))
                    return deliver({std::nullopt, UpdateError::network});
                deliver(parseManifest(transfer->body, current));
            });
}

void UpdateChecker::download(const UpdateInfo& info, ProgressAction progress, std::stop_token stop,
                             QObject* context, DownloadCompletion completion) {
    auto* delegate = new DownloadDelegate(info, settings_, std::move(progress), std::move(stop), context,
                                          std::move(completion));
    delegate->start();
}
