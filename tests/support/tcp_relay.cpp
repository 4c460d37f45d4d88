/*
 * Accepts loopback connections and opens one to the target port for each, copying bytes both ways.
 * The sockets, the pairs and the settings belong to a worker object on the relay's thread. Public
 * methods that change something reach it by blocking queued calls, so the change is in force when
 * they return; the byte counts are atomics, read straight from the caller's thread. Received data
 * goes through pass(), which leaves it in its socket, forwards it at once or forwards it after the
 * delay.
 */
#include "tcp_relay.h"

#include <QHostAddress>

#include <atomic>
#include <QList>
#include <QPointer>
#include <QTimer>
#include <QTcpServer>
#include <QTcpSocket>

class TcpRelay::Worker final : public QObject
{
public:
    explicit Worker(quint16 target)
        : target_(target)
    {
    }

    quint16 listen(quint16 port)
    {
        // Created here rather than in the constructor, because listen() runs on the relay's thread
        // and the constructor on the caller's.
        server_ = new QTcpServer(this);
        QObject::connect(server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *client = server_->nextPendingConnection())
                pair_with_server(client);
        });
        if (!server_->listen(QHostAddress::LocalHost, port))
            qWarning("the relay cannot listen on port %d: %s", int(port), qPrintable(server_->errorString()));
        // With port 0 this is the port the system picked; after a failed listen it is 0.
        return server_->serverPort();
    }

    void set_stalled(bool stalled)
    {
        stalled_ = stalled;
        // Data that came during the stall has already raised its readyRead, which may not come
        // again, so both directions are emptied by hand.
        if (!stalled) {
            for (const auto &[a, b] : std::as_const(pairs_)) {
                if (a && b) {
                    pass(a, b, to_server);
                    pass(b, a, to_clients);
                }
            }
        }
    }

private:
    void pair_with_server(QTcpSocket *client)
    {
        auto *upstream = new QTcpSocket(this);
        client->setParent(this);
        pairs_.append(std::pair(QPointer(client), QPointer(upstream)));
        const auto link = [this](QTcpSocket *from, QTcpSocket *to, std::atomic<qint64> &count) {
            // `count` refers to a member of the worker, so it stays valid after link() returns.
            QObject::connect(from, &QTcpSocket::readyRead, this, [this, from, to, &count] { pass(from, to, count); });
            QObject::connect(from, &QTcpSocket::disconnected, to, &QTcpSocket::disconnectFromHost);
        };
        link(client, upstream, to_server);
        link(upstream, client, to_clients);
        // What the client sends before the server is reached waits in its socket.
        QObject::connect(upstream, &QTcpSocket::connected, this,
                         [this, client, upstream] { pass(client, upstream, to_server); });
        upstream->connectToHost(QHostAddress::LocalHost, target_);
    }

    void pass(QTcpSocket *from, QTcpSocket *to, std::atomic<qint64> &count)
    {
        if (stalled_ || to->state() != QAbstractSocket::ConnectedState)
            return; // left in `from` until data passes again
        const QByteArray bytes = from->readAll();
        // Counted when taken from `from`, before any delay: 5 bytes with a 20 ms delay raise the
        // count by 5 now and are written 20 ms later.
        count += bytes.size();
        if (delay_ms_ == 0) {
            to->write(bytes);
            return;
        }
        // Timers of one interval fire in the order they were started: the
        // bytes keep theirs.
        QTimer::singleShot(delay_ms_, to, [to = QPointer(to), bytes] {
            if (to)
                to->write(bytes);
        });
    }

public:
    // Bytes already waiting keep the delay they started with.
    void set_delay(int ms) { delay_ms_ = ms; }
    std::atomic<qint64> to_server{0};
    std::atomic<qint64> to_clients{0};

private:

    quint16 target_;
    QTcpServer *server_ = nullptr;
    bool stalled_ = false;
    int delay_ms_ = 0;
    QList<std::pair<QPointer<QTcpSocket>, QPointer<QTcpSocket>>> pairs_;
};

TcpRelay::TcpRelay(quint16 target_port, quint16 listen_port)
{
    worker_ = new Worker(target_port);
    worker_->moveToThread(&thread_);
    thread_.start();
    // The thread must already run, or this call would block forever; port_ is set once it returns.
    QMetaObject::invokeMethod(worker_, [this, listen_port] { port_ = worker_->listen(listen_port); }, Qt::BlockingQueuedConnection);
}

TcpRelay::~TcpRelay()
{
    // The worker is deleted on its own thread, where its sockets live, and before quit(), after
    // which no event loop would run the call.
    QMetaObject::invokeMethod(worker_, [worker = worker_] { delete worker; }, Qt::BlockingQueuedConnection);
    thread_.quit();
    thread_.wait();
}

void TcpRelay::set_one_way_delay(std::chrono::milliseconds delay)
{
    QMetaObject::invokeMethod(worker_, [worker = worker_, ms = int(delay.count())] { worker->set_delay(ms); },
                              Qt::BlockingQueuedConnection);
}

qint64 TcpRelay::bytes_to_server() const
{
    return worker_->to_server;
}

qint64 TcpRelay::bytes_to_clients() const
{
    return worker_->to_clients;
}

void TcpRelay::set_stalled(bool stalled)
{
    QMetaObject::invokeMethod(worker_, [worker = worker_, stalled] { worker->set_stalled(stalled); },
                              Qt::BlockingQueuedConnection);
}
