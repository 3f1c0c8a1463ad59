#include "Updates/UpdateChecker.h"

#include "Updates/DownloadDelegate.h"
#include "Updates/Sha256Digest.h"
#include "Updates/UpdatePlatform.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QStandardPaths>
#include <QUuid>

#include <memory>

#ifndef VEYRAKEY_UPDATE_BASE_URL
#define VEYRAKEY_UPDATE_BASE_URL ""
#endif

UpdateChecker::Settings UpdateChecker::defaultSettings() {
    Settings settings;
    QString base = QStringLiteral(VEYRAKEY_UPDATE_BASE_URL);
    while (base.endsWith(u'/')) base.chop(1);
    settings.manifestUrl = QUrl(base + UpdatePlatform::current().manifestPath, QUrl::StrictMode);
    settings.ssl = QSslConfiguration::defaultConfiguration();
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

QString UpdateChecker::userAgent() {
    return QStringLiteral("VeyraKeyManager/") + AppVersion::current().description() +
           UpdatePlatform::current().userAgentSuffix;
}

std::optional<QUrl> UpdateChecker::resolvedManifestURL() const {
    const QUrl& url = settings_.manifestUrl;
    if (!url.isValid() || url.isRelative() || url.host().isEmpty() ||
        url.scheme().compare(u"https", Qt::CaseInsensitive) != 0)
        return std::nullopt;
    return url;
}

namespace {

void post(QObject* context, std::function<void()> task) {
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
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::UserVerifiedRedirectPolicy);
    request.setTransferTimeout(settings_.manifestTimeoutMs);
    if (!settings_.ssl.isNull()) request.setSslConfiguration(settings_.ssl);

    struct Transfer {
        QByteArray body;
        bool oversize = false;
        bool refusedRedirect = false;
    };
    auto transfer = std::make_shared<Transfer>();
    QNetworkReply* reply = network_->get(request);

    // Redirects are followed only to https; anything else ends the request.
    connect(reply, &QNetworkReply::redirected, reply, [reply, transfer](const QUrl& target) {
        if (target.scheme().compare(u"https", Qt::CaseInsensitive) == 0) {
            Q_EMIT reply->redirectAllowed();
        } else {
            transfer->refusedRedirect = true;
            reply->abort();
        }
    });
    auto readCapped = [reply, transfer] {
        if (transfer->oversize || transfer->refusedRedirect) return;
        transfer->body.append(reply->read(kMaxManifestBytes + 1 - transfer->body.size()));
        if (transfer->body.size() > kMaxManifestBytes) {
            transfer->oversize = true;
            reply->abort();
        }
    };
    connect(reply, &QNetworkReply::readyRead, reply, readCapped);
    connect(reply, &QNetworkReply::finished, reply,
            [reply, transfer, readCapped, deliver, current = settings_.current] {
                reply->deleteLater();
                const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
                if (transfer->refusedRedirect) return deliver({std::nullopt, UpdateError::network});
                if (!transfer->oversize && reply->error() == QNetworkReply::NoError) readCapped();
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

QString UpdateChecker::uniqueDestination(const QString& folder, const QString& fileName) {
    const QDir dir(folder);
    auto taken = [](const QString& path) {
        const QFileInfo info(path);
        return info.exists() || info.isSymLink();
    };
    const QString first = dir.filePath(fileName);
    if (!taken(first)) return first;

    const qsizetype dot = fileName.lastIndexOf(u'.');
    const bool hasExtension = dot > 0 && dot < fileName.size() - 1;
    const QString rest = hasExtension ? fileName.left(dot) : fileName;
    const QString extension = hasExtension ? fileName.mid(dot + 1) : QString();
    for (int n = 1; n <= 999; ++n) {
        QString candidate = rest + QStringLiteral(" (") + QString::number(n) + u')';
        if (hasExtension) candidate += u'.' + extension;
        const QString path = dir.filePath(candidate);
        if (!taken(path)) return path;
    }
    return dir.filePath(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + u'-' + fileName);
}

std::optional<QString> UpdateChecker::sha256Hex(const QString& path, std::stop_token stop) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    Sha256Digest hash;
    QByteArray buffer(kHashReadBytes, Qt::Uninitialized);
    for (;;) {
        if (stop.stop_requested()) return std::nullopt;
        const qint64 n = file.read(buffer.data(), buffer.size());
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        hash.add(buffer.constData(), n);
    }
    const QByteArray digest = hash.result();
    if (digest.isEmpty()) return std::nullopt;
    return QString::fromLatin1(digest.toHex());
}
