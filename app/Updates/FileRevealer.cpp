/*
 * Reveals a file: asks a registered desktop file manager to show it selected, otherwise opens the
 * folder that holds it.
 */
#include "Updates/FileRevealer.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

void FileRevealer::reveal(const QString& filePath) {
    const QFileInfo info(filePath);
    QDBusConnection bus = QDBusConnection::sessionBus();
    const QString service = QStringLiteral("org.freedesktop.FileManager1");
    if (bus.isConnected() && bus.interface() && bus.interface()->isServiceRegistered(service).value()) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            service, QStringLiteral("/org/freedesktop/FileManager1"), service, QStringLiteral("ShowItems"));
        // The arguments are the file's URI in a list and an empty startup id.
        call << QStringList{QUrl::fromLocalFile(info.absoluteFilePath()).toString()} << QString();
        // Waits up to five seconds; an error or a timeout falls back to opening the folder.
        const QDBusMessage answer = bus.call(call, QDBus::Block, 5'000);
        if (answer.type() == QDBusMessage::ReplyMessage) return;
    }
    QDesktopServices::openUrl(QUrl::fromLocalFile(info.absolutePath()));
}
