#include "LocalHttpsServer.h"

#include <QFile>
#include <QProcess>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>

#include <memory>

TestPki::TestPki() {
    // True only if openssl finished within 30 seconds and exited normally with code 0.
    auto run = [this](const QStringList& args) {
        QProcess p;
        p.setWorkingDirectory(dir.path());
        p.start(QStringLiteral("openssl"), args);
        return p.waitForFinished(30'000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    };
    QFile ext(dir.filePath("server.ext"));
    // If the extension file cannot be written, ok stays false and no certificate is made.
    if (!ext.open(QIODevice::WriteOnly)) return;
    ext.write("basicConstraints=CA:FALSE\nsubjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n");
    ext.close();
    const QStringList ec{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
    ok = run(QStringList{"req", "-x509"} + ec +
             QStringList{"-keyout", "ca.key", "-out", "ca.crt", "-days", "2", "-subj", "/CN=Update Test CA",
                         "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                         "keyUsage=critical,keyCertSign,cRLSign"}) &&
         run(QStringList{"req"} + ec +
             QStringList{"-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1"}) &&
         run({"x509", "-req", "-in", "server.csr", "-CA", "ca.crt", "-CAkey", "ca.key", "-CAcreateserial",
              "-out", "server.crt", "-days", "2", "-extfile", "server.ext"});
    if (!ok) return;
    auto read = [this](const char* name) {
        QFile f(dir.filePath(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    // read yields an empty array for a file it cannot open, so that certificate or key is null and
    // ok below stays false.
    ca = QSslCertificate(read("ca.crt"));
    serverCert = QSslCertificate(read("server.crt"));
    serverKey = QSslKey(read("server.key"), QSsl::Ec);
    ok = !ca.isNull() && !serverCert.isNull() && !serverKey.isNull();
}

TestPki& TestPki::instance() {
    // A function-local static, so openssl runs only on first use, and its folder lasts until the
    // process exits.
    static TestPki pki;
    return pki;
}

LocalHttpsServer::LocalHttpsServer() {
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setLocalCertificate(TestPki::instance().serverCert);
    config.setPrivateKey(TestPki::instance().serverKey);
    config.setPeerVerifyMode(QSslSocket::VerifyNone);  // the client is not asked for a certificate
    server_.setSslConfiguration(config);
    // Loops because one signal may find several connections waiting.
    QObject::connect(&server_, &QTcpServer::pendingConnectionAvailable, this, [this] {
        while (QTcpSocket* socket = server_.nextPendingConnection()) serve(socket);
    });
    // Port 0 lets the system choose a free port; url() reads it back through serverPort().
    listening_ = server_.listen(QHostAddress::LocalHost, 0);
}

QString LocalHttpsServer::url(const QString& path) const {
    return QStringLiteral("https://127.0.0.1:%1%2").arg(server_.serverPort()).arg(path);
}

void LocalHttpsServer::serve(QTcpSocket* socket) {
    // Shared with the readyRead handler so that a request arriving in several reads is joined
    // across calls.
    auto buffer = std::make_shared<QByteArray>();
    QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
        buffer->append(socket->readAll());
        // Waits for the blank line that ends the headers; any request body is never read.
        const qsizetype end = buffer->indexOf("\r\n\r\n");
        if (end < 0) return;
        const QList<QByteArray> lines = buffer->left(end).split('\n');
        // "GET /a?x=1 HTTP/1.1" gives the path "/a?x=1", query included, so a route must match it
        // exactly; a line without a space gives an empty path.
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        const QString path = QString::fromLatin1(requestLine.value(1));
        requests_.append(path);
        for (const QByteArray& line : lines)
            if (line.toLower().startsWith("user-agent:")) userAgents_.append(line.mid(11).trimmed());
        // Cleared so that a further request on the same connection starts from empty.
        buffer->clear();
        respond(socket, routes_.value(path, Route{404, "not found"}));
    });
}

namespace {

// Only 200 gets "OK"; every other status gets the same generic phrase.
QByteArray reason(int status) {
    return status == 200 ? "OK" : "Status";
}

}  // namespace

void LocalHttpsServer::respond(QTcpSocket* socket, const Route& r) {
    // A stalled route writes nothing and leaves the connection open until the client gives up.
    if (r.stall) return;
    QByteArray head = "HTTP/1.1 " + QByteArray::number(r.status) + " " + reason(r.status) + "\r\n";
    for (const auto& [name, value] : r.headers) head += name + ": " + value + "\r\n";
    // Without Content-Length the client can only find the end of the body when the connection
    // closes.
    if (r.sendLength) head += "Content-Length: " + QByteArray::number(r.body.size()) + "\r\n";
    head += "Content-Type: application/octet-stream\r\nConnection: close\r\n\r\n";
    socket->write(head);
    if (r.chunkBytes <= 0) {
        socket->write(r.body);
        socket->disconnectFromHost();
        return;
    }
    // A child of the socket, so it is deleted along with the socket.
    auto* timer = new QTimer(socket);
    auto offset = std::make_shared<qsizetype>(0);
    // With a 10-byte body and chunkBytes 4, ticks write 4, 4 and 2 bytes; offset reaches 12, which
    // is at least 10, so the timer stops and the connection closes. An empty body closes on the
    // first tick.
    QObject::connect(timer, &QTimer::timeout, socket,
                     [socket, timer, offset, body = r.body, n = r.chunkBytes] {
                         socket->write(body.mid(*offset, n));
                         *offset += n;
                         if (*offset >= body.size()) {
                             timer->stop();
                             socket->disconnectFromHost();
                         }
                     });
    // The first chunk goes out only after one delay.
    timer->start(r.chunkDelayMs);
}
