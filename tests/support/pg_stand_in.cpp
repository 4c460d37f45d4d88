/*
 * Plays the server side of PostgreSQL's connection start: it accepts the request for TLS,
 * encrypts, reads the startup packet, asks for a password and stores what comes back. It never
 * completes a login. The sockets live in a worker on its own thread, which lets a test block in a
 * client call meanwhile. The test's thread reads the count and the messages under a mutex, and the
 * outer object starts and ends the worker through blocking calls into that thread.
 */
#include "pg_stand_in.h"

#include <QHostAddress>
#include <QMutex>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QtEndian>

namespace {

constexpr quint32 kSslRequest = 80877103;
constexpr quint32 kGssRequest = 80877104;

// The protocol sends its integers with the high byte first, whatever the machine's own order.
QByteArray int32(quint32 value)
{
    char bytes[4];
    qToBigEndian(value, bytes);
    return QByteArray(bytes, 4);
}

} // namespace

class PgStandIn::Worker final : public QTcpServer
{
public:
    Worker(Ask ask, const QByteArray &certificate, const QByteArray &key)
        : ask_(ask), certificate_(certificate), key_(key, QSsl::Rsa)
    {
    }

    int asked() const
    {
        QMutexLocker lock(&mutex_);
        return asked_;
    }
    QByteArray password_messages() const
    {
        QMutexLocker lock(&mutex_);
        return passwords_;
    }

protected:
    // Takes over the raw descriptor, because the default would make a plain QTcpSocket, which
    // cannot switch to TLS.
    void incomingConnection(qintptr descriptor) override
    {
        auto *socket = new QSslSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        socket->setLocalCertificate(certificate_);
        socket->setPrivateKey(key_);
        // The client is not asked for a certificate of its own.
        socket->setPeerVerifyMode(QSslSocket::VerifyNone);
        QObject::connect(socket, &QSslSocket::readyRead, socket, [this, socket] { read(socket); });
        QObject::connect(socket, &QSslSocket::disconnected, this, [this, socket] {
            // The map is keyed by address, so an entry left behind could hand its old state to a
            // later socket allocated at the same place.
            states_.remove(socket);
            socket->deleteLater();
        });
    }

private:
    // BeforeTls must stay first: its value 0 is what the map gives a socket it sees for the first
    // time.
    enum class State { BeforeTls, Startup, Asked };

    void read(QSslSocket *socket)
    {
        State &state = states_[socket];
        if (state == State::BeforeTls) {
            // A loop, because a client may ask for GSS encryption first and, once refused with
            // "N", send its TLS request on the same connection.
            while (socket->bytesAvailable() >= 8 && !socket->isEncrypted()) {
                const QByteArray request = socket->read(8);
                const quint32 code = qFromBigEndian<quint32>(request.constData() + 4);
                if (code == kGssRequest) {
                    socket->write("N");
                } else if (code == kSslRequest) {
                    socket->write("S");
                    // The state changes before the handshake starts, so the next plain data to
                    // arrive is read as the startup packet. The return leaves the handshake's
                    // bytes to the TLS layer.
                    state = State::Startup;
                    socket->startServerEncryption();
                    return;
                } else {
                    // Any other opening, such as a startup packet sent unencrypted, ends the
                    // connection.
                    socket->abort();
                    return;
                }
            }
            return;
        }
        if (state == State::Startup) {
            // Length, then the protocol's version and the parameters.
            if (socket->bytesAvailable() < 4)
                return;
            // Only peeked at, so that an incomplete packet stays whole in the buffer until more
            // data arrives. The length counts its own four bytes, so reading that many takes the
            // entire packet.
            const quint32 length = qFromBigEndian<quint32>(socket->peek(4).constData());
            if (quint32(socket->bytesAvailable()) < length)
                return;
            socket->read(length);
            state = State::Asked;
            {
                QMutexLocker lock(&mutex_);
                ++asked_;
            }
            switch (ask_) {
            case Ask::ClearText:
                // The length covers itself and the code but not the "R": 4 + 4 = 8. The MD5
                // request adds four bytes of salt, which makes 12.
                socket->write("R" + int32(8) + int32(3));
                break;
            case Ask::Md5:
                socket->write("R" + int32(12) + int32(5) + QByteArray("salt"));
                break;
            case Ask::ScramWithoutChannelBinding: {
                // The size is given because the text holds zero bytes: 13 characters, one zero to
                // end the name and one to end the list make 15, and so a message length of 23.
                const QByteArray mechanisms("SCRAM-SHA-256\0\0", 15);
                socket->write("R" + int32(quint32(8 + mechanisms.size())) + int32(10) + mechanisms);
                break;
            }
            }
        }
        // Messages: a type byte, a length that counts itself, the body.
        while (socket->bytesAvailable() >= 5) {
            const QByteArray head = socket->peek(5);
            const quint32 length = qFromBigEndian<quint32>(head.constData() + 1);
            // The type byte is not part of the length. A password "pw" with its closing zero has
            // length 4 + 3 = 7, so 8 bytes must be there, and the 3 after the head are kept.
            if (quint32(socket->bytesAvailable()) < 1 + length)
                return;
            const QByteArray message = socket->read(1 + length);
            if (message.at(0) == 'p') {
                QMutexLocker lock(&mutex_);
                passwords_ += message.mid(5);
            }
        }
    }

    Ask ask_;
    QSslCertificate certificate_;
    QSslKey key_;
    // Used on the worker's thread alone, so it needs no lock; the mutex guards the two members
    // after it.
    QHash<QSslSocket *, State> states_;
    mutable QMutex mutex_;
    int asked_ = 0;
    QByteArray passwords_;
};

PgStandIn::PgStandIn(Ask ask, const QByteArray &certificate, const QByteArray &key)
{
    // Created without a parent, since an object that has one cannot be moved to another thread.
    worker_ = new Worker(ask, certificate, key);
    worker_->moveToThread(&thread_);
    thread_.start();
    // Listening must happen on the thread that will serve the socket. The call blocks, so the port
    // is known once the constructor returns; it stays 0 if listening fails.
    QMetaObject::invokeMethod(worker_, [this] {
        if (worker_->listen(QHostAddress::LocalHost))
            port_ = worker_->serverPort();
    }, Qt::BlockingQueuedConnection);
}

PgStandIn::~PgStandIn()
{
    // The worker and its child sockets are deleted on their own thread. This has to come before
    // quit(), as the blocking call needs an event loop that still runs.
    QMetaObject::invokeMethod(worker_, [worker = worker_] { delete worker; }, Qt::BlockingQueuedConnection);
    thread_.quit();
    thread_.wait();
}

bool PgStandIn::can_run()
{
    return QSslSocket::supportsSsl() && QSslSocket::activeBackend() == QLatin1String("openssl");
}

int PgStandIn::asked() const
{
    return worker_->asked();
}

QByteArray PgStandIn::password_messages() const
{
    return worker_->password_messages();
}
