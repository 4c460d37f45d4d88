/*
 * Asks a PostgreSQL server for TLS over a plain socket, completes the handshake and hands back the
 * certificate's subject and SHA-256 digest. Control passes from one socket signal to the next:
 * connected sends the request, readyRead takes the one-byte answer, encrypted reads the
 * certificate. Each outcome, the timeout and socket errors included, ends in the same closure,
 * which closes the socket and reports.
 */
#include "server_certificate.h"

#include <QCryptographicHash>
#include <QSslCertificate>
#include <QSslSocket>
#include <QTimer>
#include <QtEndian>

#include <memory>

void read_server_certificate(const QString &host, int port, QObject *context,
                             std::function<void(const std::optional<ServerCertificate> &, const QString &error)> done,
                             std::chrono::milliseconds limit)
{
    auto *socket = new QSslSocket(context);
    // Each handler holds its own copy of `finish`, so the flag is shared by pointer: the first
    // outcome sets it for all.
    const auto over = std::make_shared<bool>(false);
    const auto finish = [socket, done = std::move(done), over](const std::optional<ServerCertificate> &certificate,
                                                                const QString &error) {
        if (std::exchange(*over, true))
            return;
        // Disconnected first, so that abort() cannot set off the handlers again; deleted later,
        // because this may run inside one of the socket's own signals.
        socket->disconnect();
        socket->abort();
        socket->deleteLater();
        done(certificate, error);
    };
    QTimer::singleShot(limit, socket, [finish, limit] {
        finish(std::nullopt, QStringLiteral("服务器在 %1 秒内没有完成加密握手").arg(limit.count() / 1000));
    });
    QObject::connect(socket, &QSslSocket::connected, socket, [socket] {
        // SSLRequest: its length, then the code 1234 5679.
        uchar request[8];
        qToBigEndian<quint32>(8, request);
        // 1234 in the high 16 bits, 5679 in the low: 1234 * 65536 + 5679 = 80877103.
        qToBigEndian<quint32>(80877103, request + 4);
        socket->write(reinterpret_cast<const char *>(request), sizeof request);
    });
    QObject::connect(socket, &QSslSocket::readyRead, socket, [socket, finish] {
        // Once the handshake has begun, what arrives is no longer the one-byte answer.
        if (socket->mode() != QSslSocket::UnencryptedMode)
            return;
        char answer = 0;
        socket->getChar(&answer);
        if (answer != 'S')
            return finish(std::nullopt, QStringLiteral("服务器不接受加密连接"));
        // Only read here, never trusted: the connection to the list checks it.
        socket->setPeerVerifyMode(QSslSocket::QueryPeer);
        // QueryPeer lets the handshake complete with a self-signed certificate too.
        socket->startClientEncryption();
    });
    QObject::connect(socket, &QSslSocket::encrypted, socket, [socket, finish] {
        const QSslCertificate certificate = socket->peerCertificate();
        if (certificate.isNull())
            return finish(std::nullopt, QStringLiteral("服务器没有出示证书"));
        QString subject = certificate.subjectDisplayName();
        if (subject.isEmpty())
            subject = certificate.subjectInfo(QSslCertificate::CommonName).join(u", ");
        finish(ServerCertificate{subject, QString::fromLatin1(certificate.digest(QCryptographicHash::Sha256).toHex(':').toUpper())},
               {});
    });
    QObject::connect(socket, &QAbstractSocket::errorOccurred, socket,
                     [socket, finish] { finish(std::nullopt, socket->errorString()); });
    socket->connectToHost(host, quint16(port));
}
