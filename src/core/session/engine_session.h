#pragma once

#include "core/session/remote_session.h"

#include <QByteArray>
#include <QPointer>
#include <QProcess>
#include <QSharedMemory>

#include <memory>

class QLocalServer;
class QLocalSocket;

// A session drawn by our engine process (FreeRDP): it is started for the
// session, told where to connect and the password over a local socket only
// this user may open, draws into memory shared with this process, and ends
// with the session. A crash or a hang of the engine touches nothing here:
// the session says so, and may be started again.
class EngineSession final : public RemoteSession
{
    Q_OBJECT

public:
    // `engine`: the engine program's path.
    EngineSession(Target target, QString engine, QObject *parent = nullptr);
    ~EngineSession() override;

    void start() override;
    State state() const override { return state_; }
    QImage picture() const override;
    void send_key(quint16 scancode, bool down) override;
    void send_pointer(quint16 flags, QPoint at) override;
    void answer_certificate(CertificateAnswer answer) override;
    void close() override;

    // The engine program beside this one (a build) or where the package puts
    // it; "" where there is none (sessions in tabs are then not offered).
    static QString engine_program();

    // The engine's process, while it runs (tests end it as a crash would).
    qint64 engine_pid() const { return engine_->processId(); }

private:
    // How long an engine may take to say goodbye to its server once its
    // session goes.
    static constexpr int kGoodbyeTime = 1000;

    void set_state(State state, const QString &reason = {});
    void take_connection();
    void read_messages();
    void take(const QByteArray &body);
    void engine_ended();

    Target target_;
    QString engine_path_;
    State state_ = State::Connecting;
    QProcess *engine_; // outlives this session until it has ended (see the destructor)
    QLocalServer *server_ = nullptr;
    QPointer<QLocalSocket> socket_;
    QByteArray buffer_;
    std::unique_ptr<QSharedMemory> memory_; // a new one for each start
    QSize desktop_;
    bool closing_ = false;
};
