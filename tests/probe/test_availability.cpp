/*
 * Runs the availability check against real loopback ports and a fake ping, and compares the status
 * text it returns. An open port must settle the matter alone, a refused or timed-out connection
 * must lead to ping, and malformed input must end in an error before either result counts. The
 * fake ping leaves a file of its arguments behind, so the presence of that file tells whether ping
 * ran at all.
 */
#include "probe/availability.h"
#include "support/test_workspace.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

using namespace std::chrono_literals;

// Everything stays on 127.0.0.1; a fake ping first on PATH records its
// arguments and answers with the exit status the test chose.
class TestAvailability final : public QObject
{
    Q_OBJECT

    static void add_fake_ping(TestWorkspace &ws, const QByteArray &body)
    {
        // The arguments are written before the body runs, so they are on record even when the body
        // kills the shell or never returns. Each is followed by one blank.
        ws.add_fake_program("ping", "printf '%s ' \"$@\" >> '" + ws.file_path("ping.args").toUtf8() + "'\n" + body);
    }

    // Lets the system pick a free port and gives it up on return, so that a connection to it is
    // refused at once.
    static quint16 closed_port()
    {
        QTcpServer server;
        server.listen(QHostAddress::LocalHost);
        return server.serverPort(); // closed again when `server` goes
    }

private slots:
    void open_port_is_online_without_ping()
    {
        TestWorkspace ws;
        add_fake_ping(ws, "exit 0\n");
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        QCOMPARE(check_server_availability("127.0.0.1", QString::number(server.serverPort())), QStringLiteral("在线"));
        // The fake would have succeeded too, so only the missing file proves that the open port
        // was enough.
        QVERIFY(!QFile::exists(ws.file_path("ping.args")));
    }

    void closed_port_falls_back_to_ping_data()
    {
        QTest::addColumn<QByteArray>("ping_body");
        QTest::addColumn<QString>("expected");
        QTest::newRow("ping answers") << QByteArray("exit 0\n") << QStringLiteral("在线(仅ping通)");
        QTest::newRow("no answer") << QByteArray("exit 1\n") << QStringLiteral("离线");
        // The shell kills itself and so leaves no exit status of its own; that must not pass for
        // the status 0 of a ping that was answered.
        QTest::newRow("ping killed by a signal") << QByteArray("kill -9 $$\n") << QStringLiteral("离线");
    }

    void closed_port_falls_back_to_ping()
    {
        QFETCH(QByteArray, ping_body);
        QFETCH(QString, expected);
        TestWorkspace ws;
        add_fake_ping(ws, ping_body);
        QCOMPARE(check_server_availability("127.0.0.1", QString::number(closed_port())), expected);
        // Two requests, one second each, and the address as the last argument; the blank at the
        // end comes from the fake's printf format.
        QCOMPARE(ws.read_file("ping.args"), QByteArray("-c 2 -W 1 127.0.0.1 "));
    }

    void connect_timeout_falls_back_to_ping()
    {
        TestWorkspace ws;
        add_fake_ping(ws, "exit 1\n");
        // A full backlog: the next connection attempt hangs until it times out.
        QTcpServer server;
        // The two filler sockets below take up the little room this leaves. They must stay alive
        // until the check is over, since closing them could make room again.
        server.setListenBacklogSize(0);
        QVERIFY(server.listen(QHostAddress::LocalHost));
        QTcpSocket filler;
        filler.connectToHost(QHostAddress::LocalHost, server.serverPort());
        filler.waitForConnected(1000);
        QTcpSocket filler2;
        filler2.connectToHost(QHostAddress::LocalHost, server.serverPort());
        filler2.waitForConnected(300);

        ProbeTimings timings;
        timings.connect_timeout = 300ms;
        QElapsedTimer clock;
        clock.start();
        const QString result = check_server_availability("127.0.0.1", QString::number(server.serverPort()), timings);
        // A refusal would come back at once: this waited for the time-out.
        QVERIFY2(clock.elapsed() >= 280, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(result, QStringLiteral("离线"));
        QVERIFY(QFile::exists(ws.file_path("ping.args")));
    }

    void probe_errors_never_run_ping_data()
    {
        QTest::addColumn<QString>("ip");
        QTest::addColumn<QString>("port");
        QTest::newRow("port not a number") << "127.0.0.1" << "abc";
        QTest::newRow("port out of range") << "127.0.0.1" << "70000";
        QTest::newRow("empty port") << "127.0.0.1" << "";
        // These rows cover text that could reach ping's command line as something other than an
        // address: "-f" would be read as an option, and the next row carries an option after a
        // blank.
        QTest::newRow("dotted digits that are no address") << "999.1.1.1" << "3389";
        QTest::newRow("looks like an option") << "-f" << "3389";
        QTest::newRow("white space inside") << "127.0.0.1 -c 99" << "3389";
        QTest::newRow("control character") << QStringLiteral("127.0.0.1\x01") << "3389";
        QTest::newRow("empty address") << "" << "3389";
    }

    void probe_errors_never_run_ping()
    {
        QFETCH(QString, ip);
        QFETCH(QString, port);
        TestWorkspace ws;
        add_fake_ping(ws, "exit 0\n");
        // The fake ping would answer with success, so an error here can come only from the check
        // of the input.
        QCOMPARE(check_server_availability(ip, port), QStringLiteral("检测错误"));
        QVERIFY(!QFile::exists(ws.file_path("ping.args")));
    }

    void missing_ping_is_an_error_and_a_stuck_one_is_offline()
    {
        TestWorkspace ws;
        const QByteArray old_path = qgetenv("PATH");
        // PATH is narrowed to the workspace's folder before the fake is added, so the lookup finds
        // no ping, neither the fake nor the system's.
        qputenv("PATH", ws.bin_dir().toLocal8Bit()); // nothing named ping there
        QCOMPARE(check_server_availability("127.0.0.1", QString::number(closed_port())), QStringLiteral("检测错误"));
        // Put back before the next part, whose script needs PATH to find sleep.
        qputenv("PATH", old_path);

        // With exec the shell becomes sleep itself, so there is one process to end and no child
        // that could outlive its shell.
        add_fake_ping(ws, "exec sleep 30\n");
        ProbeTimings timings;
        timings.ping_bound = 500ms;
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(check_server_availability("127.0.0.1", QString::number(closed_port()), timings), QStringLiteral("离线"));
        // Well above the 500 ms bound and well below the 30 s sleep: passing means the check did
        // not wait for ping to finish.
        QVERIFY(clock.elapsed() < 5000);
    }
};

QTEST_GUILESS_MAIN(TestAvailability)
#include "test_availability.moc"
