// The whole connection against a real RDP server: xrdp on a loopback port of
// its own, the program on a virtual screen, FreeRDP started by a double-click.
// Every process started here is ended here, by its id.
#include "core/store/password_codec.h"
#include "support/child_processes.h"
#include "support/xrdp_server.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

#include <signal.h>
#include <unistd.h>

namespace {

const QByteArray kHelperSecret = QByteArrayLiteral("HelperSecretKey1234");
const QString kUser = QStringLiteral("rsm_e2e");
const QString kPassword = QStringLiteral("Pa55 wörd|%");
const QString kLoggedOn = QStringLiteral("login successful for user rsm_e2e");
constexpr int kSessionManagerPort = 3350; // where xrdp looks for it, from /etc/xrdp/sesman.ini

using Server = XrdpServer;

// The program on the virtual screen, in a folder with the list file,
// double-clicking the first row. FreeRDP keeps the certificates it trusts
// in that folder too.
class Program final
{
public:
    // `settings`: the server's own connection settings, as the list file holds them.
    static bool write_list(const QString &folder, int port, const QString &settings = QString())
    {
        return QDir().mkpath(folder)
               && write_bytes(folder + "/server_config.txt",
                              QStringLiteral("127.0.0.1|%1|%2|%3|未检测|e2e|%4\n")
                                  .arg(port)
                                  .arg(kUser, PasswordCodec(kHelperSecret).encrypt_password(kPassword),
                                       settings.isEmpty() ? QString() : u'|' + settings)
                                  .toUtf8());
    }

    bool start(const QString &display, const QString &folder, const QString &resolution = QString())
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", display);
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("XDG_CONFIG_HOME", folder + "/config");
        program_.process.setProcessEnvironment(env);
        program_.process.setWorkingDirectory(folder);
        program_.process.setStandardErrorFile(folder + "/program.err", QIODevice::Append);
        program_.process.start(QDir(QCoreApplication::applicationDirPath()).filePath("app_helper"),
                               {"double-click", resolution});
        return program_.process.waitForStarted();
    }

    // What it printed so far: one line per box.
    QString output()
    {
        output_ += QString::fromUtf8(program_.process.readAllStandardOutput());
        return output_;
    }

    QString client_command_line() const
    {
        for (const ChildProcess &child : child_processes(program_.process.processId())) {
            if (child.name == "xfreerdp")
                return read_text(QStringLiteral("/proc/%1/cmdline").arg(child.pid)).replace(u'\0', u' ');
        }
        return {};
    }

    void stop() { program_.stop(); }

private:
    OwnedProcess program_;
    QString output_;
};

} // namespace

class TestRdpServer final : public QObject
{
    Q_OBJECT

    QTemporaryDir dir_;
    OwnedProcess xvfb_;
    QString display_;
    bool made_account_ = false;

    // The local account the session logs on with, with the listed password.
    bool make_test_account()
    {
        if (QProcess::execute(tool("id"), {"-u", kUser}) != 0) {
            if (QProcess::execute(tool("useradd"), {"--create-home", "--shell", "/bin/sh", kUser}) != 0)
                return false;
            made_account_ = true;
        }
        QProcess chpasswd;
        chpasswd.start(tool("chpasswd"));
        chpasswd.write((kUser + u':' + kPassword + u'\n').toUtf8());
        chpasswd.closeWriteChannel();
        return chpasswd.waitForFinished() && chpasswd.exitCode() == 0;
    }

private slots:
    void initTestCase()
    {
        // The test command installs everything; elsewhere a missing piece skips.
        const bool required = qEnvironmentVariableIntValue("RSM_REQUIRE_RDP_SERVER") == 1;
        QString missing;
        for (const char *name : {"xrdp", "xfreerdp", "Xvfb", "openssl"}) {
            if (tool(name).isEmpty())
                missing = QStringLiteral("%1 is missing: install xrdp freerdp2-x11 xvfb openssl").arg(name);
        }
        // xrdp keeps its session sockets there even when nobody logs on.
        if (missing.isEmpty() && !QDir().mkpath("/run/xrdp/sockdir"))
            missing = QStringLiteral("cannot create /run/xrdp/sockdir");
        if (!missing.isEmpty() && required)
            QFAIL(qPrintable(missing));
        if (!missing.isEmpty())
            QSKIP(qPrintable(missing));

        // Xvfb picks a free display and writes its number to standard output.
        xvfb_.process.start(tool("Xvfb"), {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1280x1024x24"});
        QVERIFY(xvfb_.process.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(xvfb_.process.canReadLine(), 15000);
        display_ = u':' + QString::fromLatin1(xvfb_.process.readLine()).trimmed();
    }

    void cleanupTestCase()
    {
        xvfb_.stop();
        if (made_account_)
            QProcess::execute(tool("userdel"), {"--remove", kUser});
    }

    void a_double_click_logs_on_with_the_listed_account()
    {
        Server server(dir_.filePath("logon"), free_loopback_port());
        QVERIFY(server.start());
        QVERIFY(Program::write_list(server.folder, server.port));
        Program program;
        QVERIFY(program.start(display_, server.folder, "1024x768"));

        // The last of the lines below to be written.
        QTRY_VERIFY_WITH_TIMEOUT(server.log().contains("Client supplied password: <omitted from log>"), 30000);
        const QString log = server.log();
        QVERIFY(log.contains("connection received from 127.0.0.1 port"));
        QVERIFY(log.contains("Client requested auto logon"));
        QVERIFY(log.contains(QStringLiteral("Client supplied username: %1\n").arg(kUser)));

        // The password went on standard input, never on the command line.
        const QString command_line = program.client_command_line();
        QVERIFY2(command_line.contains("/cert:tofu,deny /from-stdin:force"), qPrintable(command_line));
        QVERIFY(!command_line.contains(kPassword));
        QCOMPARE(program.output(), QString()); // no box
    }

    // A full logon where the machine allows it: a local account, xorgxrdp and
    // the session manager on the port xrdp expects it on. A wrong password
    // fails here. The size is the window's choice, or the server's own.
    void a_double_click_opens_a_session_of_the_chosen_size_data()
    {
        QTest::addColumn<QString>("resolution");
        QTest::addColumn<QString>("settings");
        QTest::addColumn<QString>("size");
        QTest::newRow("the window's") << "800x600" << "" << "width 800, height 600";
        QTest::newRow("the server's own") << "800x600" << "screen=1024x768" << "width 1024, height 768";
    }

    void a_double_click_opens_a_session_of_the_chosen_size()
    {
        QFETCH(QString, resolution);
        QFETCH(QString, settings);
        QFETCH(QString, size);
        if (::geteuid() != 0 || !QFile::exists("/usr/lib/xorg/modules/libxorgxrdp.so") || tool("xrdp-sesman").isEmpty())
            QSKIP("needs root, xorgxrdp and xrdp-sesman");
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHost, kSessionManagerPort))
            QSKIP("the session manager's port is taken");
        probe.close();
        QVERIFY(make_test_account());

        Server server(dir_.filePath("session-" + QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-')),
                      free_loopback_port());
        QVERIFY(server.start());
        const QString sesman_log = server.folder + "/sesman.log";
        QVERIFY(write_bytes(server.folder + "/sesman.ini",
                            edited_config("/etc/xrdp/sesman.ini",
                                          {{"[Logging]",
                                            {{"LogFile", sesman_log}, {"LogLevel", "DEBUG"}, {"EnableSyslog", "false"}}}})));
        OwnedProcess sesman;
        sesman.process.setProcessChannelMode(QProcess::MergedChannels);
        sesman.process.setStandardOutputFile(server.folder + "/sesman.out");
        sesman.process.start(tool("xrdp-sesman"), {"--nodaemon", "--config", server.folder + "/sesman.ini"});
        QVERIFY(sesman.process.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(read_text(sesman_log).contains(
                                     QStringLiteral("listening_transport: address 127.0.0.1 port %1").arg(kSessionManagerPort)),
                                 15000);

        QVERIFY(Program::write_list(server.folder, server.port, settings));
        Program program;
        QVERIFY(program.start(display_, server.folder, resolution));
        QTRY_VERIFY_WITH_TIMEOUT(server.log().contains(kLoggedOn) || read_text(sesman_log).contains("AUTHFAIL"),
                                 60000);
        const QString log = read_text(sesman_log);
        QVERIFY2(server.log().contains(kLoggedOn), qPrintable(log));
        QVERIFY2(log.contains(size), qPrintable(log));
        QVERIFY(log.contains(QStringLiteral("user name %1").arg(kUser)));

        program.stop();
        sesman.stop(); // with the session: X server, desktop, channels
    }

    void a_changed_certificate_is_refused_and_said_so()
    {
        Server server(dir_.filePath("certificate"), free_loopback_port());
        QVERIFY(server.start());
        QVERIFY(Program::write_list(server.folder, server.port));
        {
            Program first;
            QVERIFY(first.start(display_, server.folder));
            QTRY_VERIFY_WITH_TIMEOUT(server.log().contains("Client supplied password"), 30000);
        }

        // Same address and port, another certificate.
        server.stop();
        QVERIFY(server.new_certificate());
        QVERIFY(server.start());
        Program program;
        QVERIFY(program.start(display_, server.folder));
        QTRY_VERIFY_WITH_TIMEOUT(program.output().startsWith("error: "), 30000);
        const QString known_hosts = server.folder + "/config/freerdp/known_hosts2";
        QCOMPARE(program.output().trimmed(),
                 QStringLiteral("error: 连接失败：服务器 127.0.0.1:%1 的证书与此前信任的证书不同，已拒绝连接。"
                                "信任的证书记录在 %2 中；确认服务器确实更换了证书后，"
                                "删除其中以“127.0.0.1 %1”开头的一行，再重新连接")
                     .arg(server.port)
                     .arg(known_hosts));
        QVERIFY(QFile::exists(known_hosts));
        QCOMPARE(server.log().count("Client supplied username"), 1); // from the first connection only
    }

    void nothing_listening_is_said_so()
    {
        const QString folder = dir_.filePath("nobody");
        const int port = free_loopback_port();
        QVERIFY(Program::write_list(folder, port));
        Program program;
        QVERIFY(program.start(display_, folder));
        QTRY_VERIFY_WITH_TIMEOUT(program.output().startsWith("error: "), 30000);
        QCOMPARE(program.output().trimmed(),
                 QStringLiteral("error: 连接失败：无法连接到 127.0.0.1:%1（没有服务在监听，或网络不通）").arg(port));
    }
};

QTEST_GUILESS_MAIN(TestRdpServer)
#include "test_rdp_server.moc"
