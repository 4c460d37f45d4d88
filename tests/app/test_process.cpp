#include "core/store/password_codec.h"
#include "support/test_workspace.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLockFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#ifndef Q_OS_WIN
#include <csignal>
#include <sys/types.h>
#endif

// The program's own start and end, in child processes.
class TestProcess final : public QObject
{
    Q_OBJECT

    static QString helper()
    {
        return QDir(QCoreApplication::applicationDirPath()).filePath(app_helper_name());
    }

private slots:
    // Probes of the monitor and of a connection test wait on a ping, a launch
    // on its credential tool (elsewhere than Windows) and its session file's
    // removal: the process still ends at once, and cleanly.
    void ends_at_once_and_cleanly_when_closed_while_busy()
    {
        TestWorkspace ws; // its bin/ and tmp/ are the helper's too
        // Nothing listens on port 1: each probe goes on to ping.
        const QByteArray password = PasswordCodec("HelperSecretKey1234").encrypt_password("pw").toUtf8();
        ws.write_file("server_config.txt", "127.0.0.1|1|u|" + password + "|未检测|r|g\n127.0.0.2|1|u||未检测|r|g\n");
#ifdef Q_OS_WIN
        ws.add_fake_program("ping", {.sleep_ms = 30000});
#else
        // Each ping leaves its process id, and is that process while it waits.
        ws.add_fake_script("ping", "echo $$ >> '" + ws.file_path("ping.pids").toUtf8() + "'\nexec sleep 30\n");
#endif
        ws.add_fake_program("cmdkey", {.sleep_ms = 30000});
        ws.add_fake_program("mstsc", {});

        QProcess process;
        process.setWorkingDirectory(ws.path());
        process.start(helper(), {"close-while-busy"});
        QByteArray out;
        QTRY_VERIFY_WITH_TIMEOUT((out += process.readAllStandardOutput()).contains("closing"), 20000);
        QElapsedTimer clock;
        clock.start();
        // It may have ended already, while its output was read.
        QTRY_COMPARE_WITH_TIMEOUT(process.state(), QProcess::NotRunning, 10000);
        QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        // Under the sanitizers a leak would end it with another status.
        QCOMPARE(process.exitCode(), 0);
        const QByteArray errors = process.readAllStandardError();
        QVERIFY2(!errors.contains("QProcess"), errors.constData()); // "Destroyed while process ... is still running"
        // No session file stays behind, and no ping outlives the program.
        QCOMPARE(QDir(ws.temp_dir()).entryList({"*.rdp"}, QDir::Files), QStringList());
#ifndef Q_OS_WIN
        const QStringList pings = lines_of(ws.read_file("ping.pids"));
        QVERIFY(!pings.isEmpty()); // the probes had got as far as ping
        for (const QString &pid : pings)
            QVERIFY2(!QFile::exists("/proc/" + pid), qPrintable(pid));
#endif
    }

#ifndef Q_OS_WIN // signals, and a shell-script client
    // Ctrl+C in its terminal, `kill`, the terminal closed: the program ends
    // as closing its window does, the session file and the lock gone.
    void a_signal_ends_it_as_closing_does_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGINT") << SIGINT;
        QTest::newRow("SIGTERM") << SIGTERM;
        QTest::newRow("SIGHUP") << SIGHUP;
    }

    void a_signal_ends_it_as_closing_does()
    {
        QFETCH(int, signal);
        TestWorkspace ws;
        const QByteArray password = PasswordCodec("HelperSecretKey1234").encrypt_password("pw").toUtf8();
        ws.write_file("server_config.txt", "127.0.0.1|3389|u|" + password + "|未检测|r|g\n");
        ws.add_fake_program("cmdkey", {});
        ws.add_fake_program("mstsc", {});
        QProcess process;
        process.setWorkingDirectory(ws.path());
        process.start(helper(), {"connect-and-wait"});
        QByteArray out;
        QTRY_VERIFY_WITH_TIMEOUT((out += process.readAllStandardOutput()).contains("connected"), 20000);
        QCOMPARE(QDir(ws.temp_dir()).entryList({"*.rdp"}, QDir::Files).size(), 1);
        ::kill(pid_t(process.processId()), signal);
        QVERIFY(process.waitForFinished(10000));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 0);
        QCOMPARE(QDir(ws.temp_dir()).entryList({"*.rdp"}, QDir::Files), QStringList());
        QVERIFY(!QFile::exists(ws.file_path("server_config.txt.lock")));
    }
    // A second request to end while the first waits (a save held by another
    // writer's lock) ends the program at once, with a failure code; what
    // the save still waited to write is not written.
    void a_second_signal_ends_it_at_once()
    {
        TestWorkspace ws;
        ws.write_file("server_config.txt", "127.0.0.1|3389|u||未检测|r|g\n");
        QLockFile other_writer(ws.file_path("server_config.txt.lock"));
        QVERIFY(other_writer.tryLock(0));
        QProcess process;
        process.setWorkingDirectory(ws.path());
        process.start(helper(), {"save-held"});
        QByteArray out;
        QTRY_VERIFY_WITH_TIMEOUT((out += process.readAllStandardOutput()).contains("saving"), 20000);
        ::kill(pid_t(process.processId()), SIGTERM);
        QTRY_VERIFY_WITH_TIMEOUT((out += process.readAllStandardOutput()).contains("waiting to close"), 10000);
        QCOMPARE(process.state(), QProcess::Running);
        QElapsedTimer clock;
        clock.start();
        ::kill(pid_t(process.processId()), SIGTERM);
        QVERIFY(process.waitForFinished(10000));
        // Long before the save would have given up on the lock.
        QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
        const QByteArray errors = process.readAllStandardError();
        QVERIFY2(process.exitStatus() == QProcess::NormalExit, errors.constData());
        QCOMPARE(process.exitCode(), EXIT_FAILURE);
        QVERIFY(!ws.read_file("server_config.txt").contains("127.0.0.9"));
    }

    void a_running_client_outlives_the_program()
    {
        TestWorkspace ws; // its bin/ comes first on the PATH the helper inherits
        ws.write_file("server_config.txt", "127.0.0.1|3389|u||未检测|r|g\n");
        // The client lives until the test says "go", after the program ended.
        ws.add_fake_script("xfreerdp", "cd '" + ws.path().toUtf8() + "'\ntouch started\n"
                                         "for i in $(seq 300); do [ -f go ] && break; sleep 0.1; done\ntouch alive\n");

        QProcess process;
        process.setWorkingDirectory(ws.path());
        process.start(helper(), {"connect-and-close"});
        QVERIFY(process.waitForFinished(20000));
        QCOMPARE(process.exitCode(), 0);
        QVERIFY(QFile::exists(ws.file_path("started")));
        QVERIFY(!QFile::exists(ws.file_path("alive")));

        ws.write_file("go", {});
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(ws.file_path("alive")), 10000);
    }
#endif

    void a_failed_start_writes_the_log_beside_the_executable_and_says_so()
    {
        QTemporaryDir dir;
        // The executable's folder gets the log: run a copy from a folder of our own.
        const QString exe = dir.filePath(app_helper_name());
        QVERIFY(QFile::copy(helper(), exe));
        QFile list(dir.filePath("server_config.txt"));
        QVERIFY(list.open(QIODevice::WriteOnly));
        list.write("127.0.0.1|1|u||未检测|r|\xFF\n"); // the load error box throws
        list.close();

        QProcess process;
        process.setWorkingDirectory(dir.path());
#ifdef Q_OS_WIN
        // The copy finds Qt's libraries and plugins where the tests have them.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        const QString tests = QDir::toNativeSeparators(QCoreApplication::applicationDirPath());
        environment.insert("PATH", tests + ';' + environment.value("PATH"));
        environment.insert("QT_PLUGIN_PATH", tests);
        process.setProcessEnvironment(environment);
#endif
        process.start(exe, {"fail-at-start"});
        QVERIFY(process.waitForFinished(30000));
        QCOMPARE(process.exitCode(), 1);
        QCOMPARE(QString::fromUtf8(process.readAllStandardOutput()).trimmed(),
                 QStringLiteral("startup box: 启动异常，详情见 startup_error.log"));
        QFile log(dir.filePath("startup_error.log"));
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(log.readAll());
        QVERIFY(text.startsWith("box failed on purpose"));
        QVERIFY(text.contains("调用栈"));
        // Frames name their module and the offset in it.
        QVERIFY2(text.contains(QRegularExpression(app_helper_name() + "(\\(|\\+0x)")), qPrintable(text));
    }
};

QTEST_GUILESS_MAIN(TestProcess)
#include "test_process.moc"
