#pragma once

#include <QByteArray>
#include <QThread>

// A stranger on the path posing as the team's PostgreSQL server, on a thread
// of its own: it answers TLS with a certificate of its own, then asks for
// the password the way it is told to, and keeps whatever password message
// (`p`) a client sends it. A client that authenticates the server sends none.
class PgStandIn final
{
public:
    enum class Ask { ClearText, Md5, ScramWithoutChannelBinding };

    // The certificate and key in PEM.
    PgStandIn(Ask ask, const QByteArray &certificate, const QByteArray &key);
    ~PgStandIn();
    PgStandIn(const PgStandIn &) = delete;
    PgStandIn &operator=(const PgStandIn &) = delete;

    // Where it can run: TLS server sockets of Qt's OpenSSL backend.
    static bool can_run();

    quint16 port() const { return port_; }
    // Clients that got as far as its request for a password.
    int asked() const;
    // The bodies of the password messages received, one after another.
    QByteArray password_messages() const;

    class Worker;

private:
    QThread thread_;
    Worker *worker_ = nullptr; // lives on thread_
    quint16 port_ = 0;
};
