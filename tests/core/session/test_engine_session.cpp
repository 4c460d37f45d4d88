// A session drawn by our engine process, against a private xrdp on a
// loopback port: its certificate asked about, the first picture its login
// screen, and an engine that crashes taking nothing else with it.
#include "core/session/engine_session.h"
#include "support/event_loop_watch.h"
#include "support/xrdp_server.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/types.h>

using State = RemoteSession::State;

class TestEngineSession final : public QObject
{
    Q_OBJECT

    QTemporaryDir dir_;
    std::unique_ptr<XrdpServer> server_; // stopped as the test goes

    RemoteSession::Target target() const
    {
        RemoteSession::Target to;
        to.host = QStringLiteral("127.0.0.1");
        to.port = quint16(server_->port);
        to.username = QStringLiteral("nobody-here");
        to.size = QSize(800, 600);
        return to;
    }

private slots:
    void initTestCase()
    {
        START_XRDP_OR_SKIP(server_, dir_.filePath(QStringLiteral("xrdp")));
    }

    // Its certificate is the user's to accept; the login screen arrives.
    void the_first_picture_is_the_servers_login_screen()
    {
        EngineSession session(target(), QStringLiteral(RSM_SESSION_ENGINE));
        QSignalSpy asked(&session, &RemoteSession::certificate_asked);
        QSignalSpy drawn(&session, &RemoteSession::picture_changed);
        QSignalSpy pointer(&session, &RemoteSession::pointer_changed);
        QObject::connect(&session, &RemoteSession::certificate_asked, &session,
                         [&session] { session.answer_certificate(RemoteSession::CertificateAnswer::AcceptOnce); });
        session.start();
        QTRY_VERIFY_WITH_TIMEOUT(session.state() == State::Connected, 20000);
        QCOMPARE(asked.size(), 1);
        const auto certificate = asked.first().first().value<RemoteSession::Certificate>();
        QCOMPARE(certificate.host, QStringLiteral("127.0.0.1"));
        QVERIFY2(certificate.subject.contains(QStringLiteral("127.0.0.1")), qPrintable(certificate.subject));
        QVERIFY(!certificate.fingerprint.isEmpty());
        // The login dialog: more than a few colours.
        QTRY_VERIFY_WITH_TIMEOUT(!drawn.isEmpty() && colours_in(session.picture()) > 8, 20000);
        QCOMPARE(session.picture().size(), QSize(800, 600));
        // The server's own pointer, as a picture with its hot spot inside.
        QTRY_VERIFY_WITH_TIMEOUT(!pointer.isEmpty() && !pointer.last().first().value<QImage>().isNull(), 10000);
        const QImage shape = pointer.last().first().value<QImage>();
        QVERIFY(QRect(QPoint(0, 0), shape.size()).contains(pointer.last().at(1).toPoint()));
    }

    // Refused, the session never comes up.
    void a_refused_certificate_ends_the_session()
    {
        EngineSession session(target(), QStringLiteral(RSM_SESSION_ENGINE));
        QObject::connect(&session, &RemoteSession::certificate_asked, &session,
                         [&session] { session.answer_certificate(RemoteSession::CertificateAnswer::Refuse); });
        session.start();
        QTRY_VERIFY_WITH_TIMEOUT(session.state() == State::Failed, 20000);
        QVERIFY(session.picture().isNull());
    }

    // Accepted for good, a certificate is not asked about again; once the
    // server shows another, the session is refused without a question.
    void a_certificate_accepted_for_good_and_then_changed()
    {
        QTemporaryDir kept;
        RemoteSession::Target to = target();
        to.certificate_folder = kept.path();
        QString accepted;
        {
            EngineSession session(to, QStringLiteral(RSM_SESSION_ENGINE));
            QObject::connect(&session, &RemoteSession::certificate_asked, &session,
                             [&](const RemoteSession::Certificate &certificate) {
                                 accepted = certificate.fingerprint;
                                 session.answer_certificate(RemoteSession::CertificateAnswer::AcceptAlways);
                             });
            session.start();
            QTRY_VERIFY_WITH_TIMEOUT(session.state() == State::Connected, 20000);
        }
        QVERIFY(!accepted.isEmpty());
        const auto connect_again = [&](State until, int *asked, QList<RemoteSession::Certificate> *changed,
                                       QString *reason) {
            EngineSession session(to, QStringLiteral(RSM_SESSION_ENGINE));
            QObject::connect(&session, &RemoteSession::certificate_asked, &session, [&] {
                ++*asked;
                session.answer_certificate(RemoteSession::CertificateAnswer::Refuse);
            });
            QObject::connect(&session, &RemoteSession::certificate_changed, &session,
                             [&](const RemoteSession::Certificate &certificate) { changed->append(certificate); });
            QObject::connect(&session, &RemoteSession::state_changed, &session,
                             [&](State, const QString &why) { *reason = why; });
            session.start();
            QTRY_VERIFY_WITH_TIMEOUT(session.state() == until, 20000);
        };
        int asked = 0;
        QList<RemoteSession::Certificate> changed;
        QString reason;
        connect_again(State::Connected, &asked, &changed, &reason);
        QCOMPARE(asked, 0);
        QVERIFY(changed.isEmpty());

        // The same server with a new certificate, as one standing between
        // us and the server would show.
        server_->stop();
        QVERIFY(server_->new_certificate());
        QVERIFY2(server_->start(), qPrintable(server_->log()));
        connect_again(State::Failed, &asked, &changed, &reason);
        QCOMPARE(asked, 0);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed.first().old_fingerprint, accepted);
        QVERIFY(changed.first().fingerprint != accepted);
        QCOMPARE(reason, QStringLiteral("服务器的证书已改变，连接已拒绝"));
    }

    // A server that takes the connection and never answers holds only the
    // engine: this thread goes on, and closing the session ends it at once.
    void a_server_that_never_answers_holds_nothing_here()
    {
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        QList<QTcpSocket *> held; // accepted, never read or written
        QObject::connect(&silent, &QTcpServer::newConnection, &silent,
                         [&] { held.append(silent.nextPendingConnection()); });
        RemoteSession::Target to = target();
        to.port = silent.serverPort();
        Heartbeat heartbeat;
        {
            EngineSession session(to, QStringLiteral(RSM_SESSION_ENGINE));
            session.start();
            QTRY_VERIFY_WITH_TIMEOUT(!held.isEmpty(), 10000); // the engine waits for an answer now
            QCOMPARE(session.state(), State::Connecting);
            session.close();
        } // closed while connecting: the engine is ended, not waited for
        QVERIFY2(heartbeat.longest_gap() <= 50, qPrintable(QString::number(heartbeat.longest_gap())));
    }

    // The engine crashes: this process goes on, and the session says so.
    void a_crashed_engine_takes_nothing_with_it()
    {
        EngineSession crashing(target(), QStringLiteral(RSM_SESSION_ENGINE));
        EngineSession other(target(), QStringLiteral(RSM_SESSION_ENGINE));
        for (EngineSession *session : {&crashing, &other}) {
            QObject::connect(session, &RemoteSession::certificate_asked, session,
                             [session] { session->answer_certificate(RemoteSession::CertificateAnswer::AcceptOnce); });
            session->start();
        }
        QTRY_VERIFY_WITH_TIMEOUT(crashing.state() == State::Connected && other.state() == State::Connected, 20000);
        QSignalSpy said(&crashing, &RemoteSession::state_changed);
        ::kill(pid_t(crashing.engine_pid()), SIGSEGV);
        QTRY_VERIFY_WITH_TIMEOUT(crashing.state() == State::Failed, 10000);
        QCOMPARE(said.last().at(1).toString(), QStringLiteral("会话程序意外结束"));
        QCOMPARE(other.state(), State::Connected);
        QTRY_VERIFY_WITH_TIMEOUT(colours_in(other.picture()) > 8, 20000);
    }
};

QTEST_GUILESS_MAIN(TestEngineSession)
#include "test_engine_session.moc"
