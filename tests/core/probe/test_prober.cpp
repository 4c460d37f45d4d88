#include "core/probe/availability.h"
#include "core/probe/prober.h"
#include "core/store/config_file.h"
#include "support/test_workspace.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#ifndef Q_OS_WIN
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

using namespace std::chrono_literals;

// Everything stays on 127.0.0.1; a fake ping first on PATH records its
// arguments and answers with the exit status the test chose.
class TestProber final : public QObject
{
    Q_OBJECT

    static void add_fake_ping(TestWorkspace &ws, FakeProgram fake = {})
    {
        // Set here for every caller, so a test may pass its own exit status or delay and still use
        // ping.args to tell whether ping ran.
        fake.record_args = ws.file_path("ping.args");
        ws.add_fake_program("ping", fake);
    }

    // What Windows' ping prints: an echo reply names its TTL.
    static QByteArray windows_ping_output(const char *kind)
    {
        const QByteArray head = "\r\nPinging 127.0.0.1 with 32 bytes of data:\r\n";
        if (qstrcmp(kind, "reply") == 0)
            return head + "Reply from 127.0.0.1: bytes=32 time<1ms TTL=128\r\nReply from 127.0.0.1: bytes=32 time<1ms TTL=128\r\n";
        if (qstrcmp(kind, "unreachable") == 0)
            return head + "Reply from 127.0.0.254: Destination host unreachable.\r\nReply from 127.0.0.254: Destination host unreachable.\r\n";
        return head + "Request timed out.\r\nRequest timed out.\r\n";
    }

    // One probe by a prober of its own, waited for on the event loop.
    static QString probe_once(const QString &ip, const QString &port, ProbeTimings timings = {})
    {
        Prober prober(timings);
        // Stays empty until the callback fires, which is what the wait below polls. After 30
        // seconds the helper returns a text that equals no expected status, so a lost callback
        // fails the comparison instead of hanging the run.
        std::optional<Reachability> result;
        prober.probe(ip, port, [&](Reachability r) { result = r; });
        if (!QTest::qWaitFor([&] { return result.has_value(); }, 30000))
            return QStringLiteral("no result");
        return config_format::status_text(status_of(*result));
    }

    static quint16 closed_port()
    {
        // Listening without a port number lets the system pick a free one. The number is read
        // while the server still listens, and its destructor then closes it, so a later connection
        // is refused at once.
        QTcpServer server;
        server.listen(QHostAddress::LocalHost);
        return server.serverPort(); // closed again when `server` goes
    }

private slots:
    void open_port_is_online_without_ping()
    {
        TestWorkspace ws;
        add_fake_ping(ws);
        QTcpServer server;
        // The test never accepts a connection: the system completes the handshake for a listening
        // socket, and that is enough for the port to count as open.
        QVERIFY(server.listen(QHostAddress::LocalHost));
        QCOMPARE(probe_once("127.0.0.1", QString::number(server.serverPort())), QStringLiteral("在线"));
        QVERIFY(!QFile::exists(ws.file_path("ping.args")));
    }

    // 127.0.0.010 is 127.0.0.8 to the system: nothing may reach that host.
    void an_address_read_as_another_is_never_contacted()
    {
        TestWorkspace ws;
        add_fake_ping(ws);
        QTcpServer other;
        // Both spellings below are probed with this listener's port, so a prober that read 010 as
        // octal, giving 8, would connect here and report online.
        QVERIFY(other.listen(QHostAddress(QStringLiteral("127.0.0.8"))));
        const QString port = QString::number(other.serverPort());
        QCOMPARE(probe_once("127.0.0.010", port), QStringLiteral("检测错误"));
        QCOMPARE(probe_once("0000000000000000000000127.0.0.8", port), QStringLiteral("检测错误"));
        // A zero wait just looks for a connection that is already pending.
        QVERIFY(!other.waitForNewConnection(0));
        QVERIFY(!QFile::exists(ws.file_path("ping.args")));
        // The control case: the listener does answer, so the two errors above came from the
        // spelling and not from a dead server.
        QCOMPARE(probe_once("127.0.0.8", port), QStringLiteral("在线")); // the right way to write it
    }

#ifdef Q_OS_UNIX
    void ping_never_sees_the_password_key()
    {
        TestWorkspace ws;
        // /proc/$$/environ holds the environment the script was started with, its entries
        // separated by NUL bytes; tr puts each on its own line.
        ws.add_fake_script("ping", "tr '\\0' '\\n' < /proc/$$/environ > '" + ws.file_path("ping.environ").toUtf8()
                                       + "'\nexit 0\n");
        // The variable must already be set in this process, or its absence from ping's environment
        // would prove nothing.
        QVERIFY(qEnvironmentVariableIsSet("RSM_ENC_SECRET"));
        // The team list's, from the environment: libpq reads these.
        qputenv("PGPASSWORD", "team-db-secret");
        qputenv("PGPASSFILE", "/home/u/.pgpass");
        qputenv("PGSSLKEY", "/home/u/client.key");
        QCOMPARE(probe_once("127.0.0.1", QString::number(closed_port())), QStringLiteral("在线(仅ping通)"));
        const QByteArray environ = ws.read_file("ping.environ");
        // Finding PATH shows that the dump worked; an empty file would pass the checks below as
        // well.
        QVERIFY(environ.contains("PATH="));
        for (const char *name : {"RSM_ENC_SECRET", "PGPASSWORD", "PGPASSFILE", "PGSSLKEY"})
            QVERIFY2(!environ.contains(name), name);
        for (const char *name : {"PGPASSWORD", "PGPASSFILE", "PGSSLKEY"})
            qunsetenv(name);
    }
#endif

    void closed_port_falls_back_to_ping_data()
    {
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<int>("exit_code");
        QTest::addColumn<QString>("expected");
#ifdef Q_OS_WIN
        QTest::newRow("echo reply") << windows_ping_output("reply") << 0 << QStringLiteral("在线(仅ping通)");
        // Windows' ping ends with 0 when a router says the host is unreachable.
        QTest::newRow("unreachable, status 0") << windows_ping_output("unreachable") << 0 << QStringLiteral("离线");
        QTest::newRow("timed out") << windows_ping_output("timeout") << 1 << QStringLiteral("离线");
#else
        // Here the exit status alone decides, so the output stays empty: 0 means an answer, 1
        // means none.
        QTest::newRow("ping answers") << QByteArray() << 0 << QStringLiteral("在线(仅ping通)");
        QTest::newRow("no answer") << QByteArray() << 1 << QStringLiteral("离线");
#endif
    }

    void closed_port_falls_back_to_ping()
    {
        QFETCH(QByteArray, output);
        QFETCH(int, exit_code);
        QFETCH(QString, expected);
        TestWorkspace ws;
        add_fake_ping(ws, {.output = output, .exit_code = exit_code});
        QCOMPARE(probe_once("127.0.0.1", QString::number(closed_port())), expected);
#ifdef Q_OS_WIN
        // Two echo requests with one second for each reply: Windows' -w counts milliseconds, hence
        // 1000, while Linux's -W counts seconds, hence 1.
        QCOMPARE(lines_of(ws.read_file("ping.args")), (QStringList{"-n", "2", "-w", "1000", "127.0.0.1"}));
#else
        QCOMPARE(lines_of(ws.read_file("ping.args")), (QStringList{"-c", "2", "-W", "1", "127.0.0.1"}));
#endif
    }

#ifndef Q_OS_WIN
    void no_file_handles_left_is_a_check_error()
    {
        TestWorkspace ws;
        add_fake_ping(ws);
        // Found before the fork, because the child could no longer open a socket to find one.
        const QString port = QString::number(closed_port());
        // In a child: with no descriptor to spare, neither the socket nor
        // ping's pipes can be made.
        const pid_t child = fork();
        if (child == 0) {
            // dup returns the lowest free number and leaves it open. If 0 to 6 are in use it
            // returns 7, and a limit of 7 allows numbers up to 6, all of them taken.
            const rlimit limit{rlim_t(::dup(0)), rlim_t(1024)};
            setrlimit(RLIMIT_NOFILE, &limit);
            // _exit skips the destructors, so the child does not tear down the workspace it shares
            // with the parent. The comparison travels back as the exit status.
            _exit(probe_once("127.0.0.1", port) == QStringLiteral("检测错误") ? 0 : 1);
        }
        int status = 0;
        QCOMPARE(waitpid(child, &status, 0), child);
        // False if the child died from a signal, in which case it has no exit status to read.
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 0);
    }

    void a_ping_killed_by_a_signal_is_no_answer()
    {
        TestWorkspace ws;
        // The script kills its own shell, so ping starts properly but ends without an exit status.
        // That counts as offline, not as a check error.
        ws.add_fake_script("ping", "kill -9 $$\n");
        QCOMPARE(probe_once("127.0.0.1", QString::number(closed_port())), QStringLiteral("离线"));
    }
#endif

    void connect_timeout_falls_back_to_ping()
    {
        TestWorkspace ws;
        add_fake_ping(ws, {.exit_code = 1});
        // A full backlog: the next connection attempt hangs until it times out.
        QTcpServer server;
        server.setListenBacklogSize(0);
        QVERIFY(server.listen(QHostAddress::LocalHost));
        QTcpSocket filler;
        filler.connectToHost(QHostAddress::LocalHost, server.serverPort());
        filler.waitForConnected(1000);
        QTcpSocket filler2;
        filler2.connectToHost(QHostAddress::LocalHost, server.serverPort());
        // The outcome is ignored: this attempt is there to use up whatever room the queue still
        // has.
        filler2.waitForConnected(300);

        ProbeTimings timings;
        timings.connect_timeout = 300ms;
        QElapsedTimer clock;
        clock.start();
        const QString result = probe_once("127.0.0.1", QString::number(server.serverPort()), timings);
        // A refusal would come back at once: this waited for the time-out.
        QVERIFY2(clock.elapsed() >= 280, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(result, QStringLiteral("离线"));
        // Ping ran after the time-out, so the offline result comes from its exit status of 1.
        QVERIFY(QFile::exists(ws.file_path("ping.args")));
    }

    void probe_errors_never_run_ping_data()
    {
        QTest::addColumn<QString>("ip");
        QTest::addColumn<QString>("port");
        QTest::newRow("port not a number") << "127.0.0.1" << "abc";
        // Ports end at 65535.
        QTest::newRow("port out of range") << "127.0.0.1" << "70000";
        QTest::newRow("empty port") << "127.0.0.1" << "";
        QTest::newRow("dotted digits that are no address") << "999.1.1.1" << "3389";
        // Passed on to ping, this would be read as a switch and not as a host.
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
        add_fake_ping(ws);
        QCOMPARE(probe_once(ip, port), QStringLiteral("检测错误"));
        QVERIFY(!QFile::exists(ws.file_path("ping.args")));
    }

    void missing_ping_is_an_error_and_a_stuck_one_is_offline()
    {
        TestWorkspace ws;
        const QByteArray old_path = qgetenv("PATH");
        // PATH holds just the workspace's program folder, so the system's own ping cannot be found
        // either. The fake one is added only after this half is done.
        qputenv("PATH", QDir::toNativeSeparators(ws.bin_dir()).toLocal8Bit()); // nothing named ping there
        QCOMPARE(probe_once("127.0.0.1", QString::number(closed_port())), QStringLiteral("检测错误"));
        qputenv("PATH", old_path);

        add_fake_ping(ws, {.sleep_ms = 30000});
        ProbeTimings timings;
        // The fake sleeps for 30 seconds, so an answer within the 5 seconds checked below can only
        // come from this bound.
        timings.ping_bound = 500ms;
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(probe_once("127.0.0.1", QString::number(closed_port()), timings), QStringLiteral("离线"));
        QVERIFY(clock.elapsed() < 5000);
    }

    // Many silent servers at once: pings wait for one of their places, and
    // every probe still ends with its own answer.
    void pings_never_exceed_their_places()
    {
        TestWorkspace ws;
#ifdef Q_OS_WIN
        add_fake_ping(ws, {.output = windows_ping_output("reply"), .sleep_ms = 300});
#else
        add_fake_ping(ws, {.sleep_ms = 300});
#endif
        ProbeTimings timings;
        // Ten probes over three places run as 3, 3, 3 and 1, so seven of them have to wait for a
        // place.
        timings.max_pings = 3;
        Prober prober(timings);
        const QString port = QString::number(closed_port());
        QList<Reachability> results;
        for (int i = 0; i < 10; ++i)
            prober.probe("127.0.0.1", port, [&](Reachability r) { results.append(r); });
        QTRY_COMPARE_WITH_TIMEOUT(results.size(), 10, 20000);
        QCOMPARE(results, QList<Reachability>(10, Reachability::PingOnly));
        // Exactly three: not above the limit, and the places were really used side by side.
        QCOMPARE(prober.most_pings_at_once(), 3);
        QCOMPARE(prober.pings_running(), 0);
    }

#ifndef Q_OS_WIN // a shell-script ping
    // The window closing mid-probe: no answer comes, and the ping is ended.
    void a_destroyed_prober_never_answers_and_ends_its_ping()
    {
        TestWorkspace ws;
        // exec replaces the shell with sleep under the same process id, so the id written to the
        // file is that of the process to be ended.
        ws.add_fake_script("ping", "echo $$ > '" + ws.file_path("ping.pid").toUtf8() + "'\nexec sleep 30\n");
        bool answered = false;
        {
            Prober prober;
            prober.probe("127.0.0.1", QString::number(closed_port()), [&](Reachability) { answered = true; });
            // The shell creates the file before echo writes to it, so existing is not enough: the
            // id must be in it too.
            QTRY_VERIFY(QFile::exists(ws.file_path("ping.pid")) && !ws.read_file("ping.pid").isEmpty());
        }
        QCoreApplication::processEvents();
        QVERIFY(!answered);
#ifdef Q_OS_LINUX
        // The /proc entry of a killed process remains until its parent has collected it, so this
        // also shows that the prober waited for the process to end.
        QVERIFY(!QFile::exists(QStringLiteral("/proc/") + QString::fromLatin1(ws.read_file("ping.pid").trimmed())));
#endif
    }
#endif
};

// Runs the tests under a QCoreApplication: sockets, timers and processes get an event loop, and no
// display is needed.
QTEST_GUILESS_MAIN(TestProber)
#include "test_prober.moc"
