#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslServer>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

class QTcpSocket;

// A certificate authority and a server certificate for 127.0.0.1, made once per
// test process with the openssl command. Clients trust `ca` the way they trust a
// system authority; verification of the peer stays on.
struct TestPki {
    QTemporaryDir dir;
    QSslCertificate ca;
    QSslCertificate serverCert;
    QSslKey serverKey;
    bool ok = false;

    TestPki();
    static TestPki& instance();
};

// What the server answers on one path.
struct Route {
    int status = 200;
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;
    bool sendLength = true;  // Content-Length, else the body ends when the connection closes
    bool stall = false;      // never answers
    int chunkBytes = 0;      // >0: the body goes out in pieces of this size ...
    int chunkDelayMs = 0;    // ... this far apart
};

// A small HTTPS/1.1 server on 127.0.0.1 with the certificate of TestPki: one request
// per connection, answered by path (404 for a path without a route).
class LocalHttpsServer : public QObject {
public:
    LocalHttpsServer();

    bool listening() const { return listening_; }
    // "https://127.0.0.1:<port><path>".
    QString url(const QString& path) const;
    void route(const QString& path, Route r) { routes_[path] = std::move(r); }
    // The paths requested so far, in order.
    QStringList requests() const { return requests_; }
    QList<QByteArray> userAgents() const { return userAgents_; }

private:
    void serve(QTcpSocket* socket);
    void respond(QTcpSocket* socket, const Route& r);

    QSslServer server_;
    bool listening_ = false;
    QHash<QString, Route> routes_;
    QStringList requests_;
    QList<QByteArray> userAgents_;
};
