/*
 * Drives the manager window through whole connects against a shell script that stands in for
 * xfreerdp, then checks what the script recorded and what the window reported. Each test sets up a
 * workspace with its fake programs and server list first, opens the window with shortened delays,
 * and then connects. The launch runs asynchronously, so the tests poll for a file or a status text
 * before reading anything else. The files written by the script are the link between the two
 * processes, and their order of appearance matters.
 */
#include "core/launch/client_launch.h"
#include "core/store/password_codec.h"
#include "support/child_processes.h"
#include "support/test_workspace.h"

#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <algorithm>

#include <unistd.h>

using namespace std::chrono_literals;

// A fake xfreerdp records its arguments, what came on its standard input and
// its session id, then runs the given tail.
class TestFreeRdpLaunch final : public QObject
{
    Q_OBJECT

    static void add_fake_freerdp(TestWorkspace &ws, const QByteArray &tail = "exit 0\n")
    {
        const QByteArray dir = ws.path().toUtf8();
        // The arguments go to a temporary name that is renamed last, so once freerdp.args exists
        // the other records are complete and can be read without waiting. The cat returns only at
        // end of input, so a launch that left the pipe open would never get as far as the rename.
        // Field 6 of /proc/PID/stat is the session id. The tail runs after the rename and decides
        // how the client ends.
        ws.add_fake_script("xfreerdp", "printf '%s\\n' \"$@\" > '" + dir + "/freerdp.args.tmp'\n"
                                        "cat > '" + dir + "/freerdp.stdin'\n"
                                        "echo $$ > '" + dir + "/freerdp.pid'\n"
                                        "cut -d' ' -f6 /proc/$$/stat > '" + dir + "/freerdp.sid'\n"
                                        "tr '\\0' '\\n' < /proc/$$/environ > '" + dir + "/freerdp.environ'\n"
                                        "cp \"$1\" '" + dir + "/freerdp.rdp'\n"
                                        "mv '" + dir + "/freerdp.args.tmp' '" + dir + "/freerdp.args'\n" + tail);
        // Leaves a marker if it is ever run, which lets a test prove that it was not.
        ws.add_fake_script("cmdkey", "touch '" + dir + "/cmdkey.ran'\n");
    }

    static ManagerOptions fast(TestWorkspace &ws)
    {
        ManagerOptions options = ws.options();
        // The session file's removal and the end of the watch are set apart here; tests that
        // depend on which comes first override the watch time.
        options.launch.temp_file_delay = 300ms;
        options.launch.client_watch_time = 2s;
        // FreeRDP checks no signature: a certificate set changes nothing.
        options.launch.signing_thumbprint = QString(40, u'A');
        return options;
    }

    // The server list is written before the window opens, with the password encrypted under the
    // test secret, so connecting has to decrypt it again. Row 0 is left selected, ready for
    // connect_selected().
    static WindowDriver *open_with_one_server(TestWorkspace &ws, const QByteArray &password)
    {
        const QByteArray encrypted = PasswordCodec(kTestSecret).encrypt_password(QString::fromUtf8(password)).toUtf8();
        ws.write_file("server_config.txt", "127.0.0.1|3390|admin|" + encrypted + "|在线|r|g\n");
        WindowDriver *m = ws.open_window(fast(ws));
        select_rows(m, {0});
        return m;
    }

    // Children of this process that have ended but were never waited for.
    static qsizetype zombie_children()
    {
        // A child that has exited stays in state Z until its parent waits for it, so the count is
        // zero when every ended child has been reaped.
        const QList<ChildProcess> children = child_processes(::getpid());
        return std::count_if(children.begin(), children.end(), [](const ChildProcess &c) { return c.state == u'Z'; });
    }

private slots:
    void password_goes_to_standard_input_and_no_credential_tool_runs()
    {
        TestWorkspace ws;
        add_fake_freerdp(ws);
        WindowDriver *m = open_with_one_server(ws, "pä ss|wörd");
        m->local_disk_check->setChecked(true);
        m->connect_selected();
        QTRY_VERIFY(QFile::exists(ws.file_path("freerdp.args")));

        const QStringList args = lines_of(ws.read_file("freerdp.args"));
        // The first argument is the session file's path, which is checked only by its ending. The
        // local disk box adds /drives, and having a password adds /from-stdin:force.
        QCOMPARE(args.mid(1), (QStringList{"/cert:tofu,deny", "/from-stdin:force", "/drives"}));
        QVERIFY(args.first().endsWith(".rdp"));
        QCOMPARE(ws.read_file("freerdp.stdin"), QByteArray("pä ss|wörd\n"));
        // The password key stays with the program.
        QVERIFY(qEnvironmentVariableIsSet("RSM_ENC_SECRET"));
        qputenv("PGPASSWORD", "team-db-secret"); // the team list's, from the environment
        // An empty dump would also lack the password key, so a variable that must be present is
        // looked for first.
        QVERIFY(ws.read_file("freerdp.environ").contains("PATH="));
        QVERIFY(!ws.read_file("freerdp.environ").contains("RSM_ENC_SECRET"));
        QVERIFY(!ws.read_file("freerdp.environ").contains("PGPASSWORD"));
        qunsetenv("PGPASSWORD");
        QTRY_COMPARE(m->status_text->text(), QStringLiteral("远程桌面 127.0.0.1:3390 已结束")); // the fake ends at once
        QTRY_VERIFY(!QFile::exists(args.first()));
        QVERIFY(!QFile::exists(ws.file_path("cmdkey.ran")));
        // The original session file is gone by now, so the script's copy is read.
        const QByteArray bytes = ws.read_file("freerdp.rdp");
        // The file is UTF-16, two bytes to a unit, hence half the byte count as the length.
        const QString session = QString::fromUtf16(reinterpret_cast<const char16_t *>(bytes.constData()), bytes.size() / 2);
        QVERIFY(session.contains("\nfull address:s:127.0.0.1:3390\n"));
        QVERIFY(!session.contains("signscope") && !session.contains("signature"));
        QVERIFY(ws.dialogs->shown().isEmpty());
    }

    void without_a_password_the_input_is_empty_and_closed()
    {
        TestWorkspace ws;
        add_fake_freerdp(ws);
        WindowDriver *m = open_with_one_server(ws, "");
        m->connect_selected();
        // This also shows that the input was closed: with an open, silent pipe the script would
        // hang in cat and the file would never appear.
        QTRY_VERIFY(QFile::exists(ws.file_path("freerdp.args")));
        QCOMPARE(lines_of(ws.read_file("freerdp.args")).mid(1), QStringList{"/cert:tofu,deny"});
        QCOMPARE(ws.read_file("freerdp.stdin"), QByteArray());
    }

    void a_servers_settings_become_arguments_and_an_own_gateway_login_is_refused()
    {
        TestWorkspace ws;
        add_fake_freerdp(ws);
        ws.write_file("server_config.txt", "127.0.0.1|3390|admin||在线|r|g|screen=1024x768;clipboard=off;admin=on\n"
                                           "127.0.0.2|3390|admin||在线|r|g|gateway=127.0.0.9;gateway_login=own\n");
        WindowDriver *m = ws.open_window(fast(ws));
        select_rows(m, {0});
        m->connect_selected();
        QTRY_VERIFY(QFile::exists(ws.file_path("freerdp.args")));
        // Each setting in the row maps to one argument: screen=1024x768 gives /size:1024x768,
        // clipboard=off gives -clipboard and admin=on gives /admin. The password field is empty,
        // so no /from-stdin appears.
        QCOMPARE(lines_of(ws.read_file("freerdp.args")).mid(1),
                 (QStringList{"/cert:tofu,deny", "/size:1024x768", "-clipboard", "/admin"}));

        // FreeRDP has no window to ask for the gateway's own account: said, and nothing started.
        QFile::remove(ws.file_path("freerdp.args"));
        select_rows(m, {1});
        m->connect_selected();
        QTRY_COMPARE(ws.dialogs->texts("error"),
                     QStringList{QStringLiteral("连接失败：xfreerdp 不能询问网关的账户和密码，"
                                                "请把此服务器的网关登录改为“与服务器相同的账户”")});
        // The first launch's record was deleted above, so a file here could only come from a
        // second start.
        QVERIFY(!QFile::exists(ws.file_path("freerdp.args")));
    }

    void mstsc_is_preferred_where_it_is_found()
    {
        TestWorkspace ws;
        add_fake_freerdp(ws);
        QCOMPARE(find_rdp_client({ws.bin_dir()}).kind, RdpClientKind::FreeRdp);
        ws.add_fake_program("mstsc", {});
        const RdpClient client = find_rdp_client({ws.bin_dir()});
        QCOMPARE(client.kind, RdpClientKind::Mstsc);
        QCOMPARE(client.program, QDir(ws.bin_dir()).filePath("mstsc"));
        // A directory without either program yields None.
        QCOMPARE(find_rdp_client({ws.file_path("nothing")}).kind, RdpClientKind::None);
    }

    // The expected texts carry the address and port that the test types in. Statuses 143 and 147
    // have messages of their own, other non-zero ones such as 7 are quoted as a number, and death
    // by a signal has no exit status to quote. An empty error marks the row that must succeed.
    void an_early_exit_is_reported_and_adds_nothing_data()
    {
        QTest::addColumn<QByteArray>("tail");
        QTest::addColumn<QString>("error");
        const QString known_hosts = freerdp_known_hosts_path();
        QTest::newRow("changed certificate") << QByteArray("exit 143\n")
            << QStringLiteral("连接失败：服务器 127.0.0.1:3391 的证书与此前信任的证书不同，已拒绝连接。"
                              "信任的证书记录在 %1 中；确认服务器确实更换了证书后，"
                              "删除其中以“127.0.0.1 3391”开头的一行，再重新连接").arg(known_hosts);
        QTest::newRow("nothing listening") << QByteArray("exit 147\n")
            << QStringLiteral("连接失败：无法连接到 127.0.0.1:3391（没有服务在监听，或网络不通）");
        QTest::newRow("other status") << QByteArray("exit 7\n")
            << QStringLiteral("连接失败：远程桌面客户端 xfreerdp 异常退出（退出码 7）");
        QTest::newRow("crash") << QByteArray("kill -SEGV $$\n")
            << QStringLiteral("连接失败：远程桌面客户端 xfreerdp 意外终止");
        QTest::newRow("ended well") << QByteArray("exit 0\n") << QString();
    }

    void an_early_exit_is_reported_and_adds_nothing()
    {
        QFETCH(QByteArray, tail);
        QFETCH(QString, error);
        TestWorkspace ws;
        // The failing ones end without reading the password.
        ws.add_fake_script("xfreerdp", "touch '" + ws.file_path("freerdp.ran").toUtf8() + "'\n" + tail);
        WindowDriver *m = ws.open_window(fast(ws));
        m->ip_entry->setText("127.0.0.1");
        m->port_entry->setText("3391");
        // Gives the launch something to write to a client that never reads it; the error shown
        // must still be the one for the exit status.
        m->password_entry->setText("pw");
        m->connect();

        if (error.isEmpty()) {
            QTRY_COMPARE(m->book->size(), 1);
            // Ended at once without an error: the line says so, not "connecting".
            QTRY_COMPARE(m->status_text->text(), QStringLiteral("远程桌面 127.0.0.1:3391 已结束"));
            QVERIFY(ws.dialogs->shown().isEmpty());
            return;
        }
        QTRY_COMPARE(m->status_text->text(), QStringLiteral("连接 127.0.0.1:3391 失败"));
        QCOMPARE(ws.dialogs->texts("error"), QStringList{error});
        // A server typed by hand joins the list only after a launch that did not fail.
        QCOMPARE(m->book->size(), 0);
    }

    // Once the session file is gone the line says the desktop opened; a
    // FreeRDP that ends with an error later on says so there too.
    void the_status_line_follows_the_session()
    {
        TestWorkspace ws;
        add_fake_freerdp(ws, "while [ ! -e '" + ws.file_path("end").toUtf8() + "' ]; do sleep 0.05; done\nexit 7\n");
        ManagerOptions options = fast(ws);
        // The watch ends at 100 ms and the session file goes at 300 ms, so the launch already
        // counts as successful when the status line changes.
        options.launch.client_watch_time = 100ms; // launched before the file goes
        WindowDriver *m = ws.open_window(options);
        m->ip_entry->setText("127.0.0.1");
        m->connect();
        QTRY_COMPARE(m->status_text->text(), QStringLiteral("已打开远程桌面: 127.0.0.1:3389"));
        // The script polls for this file every 0.05 s and then exits with 7.
        ws.write_file("end", "");
        QTRY_COMPARE(m->status_text->text(),
                     QStringLiteral("远程桌面 127.0.0.1:3389 已结束：远程桌面客户端 xfreerdp 异常退出（退出码 7）"));
        // The same exit status within the watch time brings up an error dialog; after it, only the
        // status line tells.
        QCOMPARE(ws.dialogs->texts("error"), QStringList());
    }

    void a_password_with_a_line_break_is_refused()
    {
        TestWorkspace ws;
        add_fake_freerdp(ws);
        // The password travels as one line on standard input, so a break would cut it short after
        // "a". It is refused before the client starts.
        WindowDriver *m = open_with_one_server(ws, "a\nb");
        m->connect_selected();
        QTRY_COMPARE(m->status_text->text(), QStringLiteral("连接 127.0.0.1:3390 失败"));
        QCOMPARE(ws.dialogs->texts("error"), QStringList{"连接失败：密码中含有换行符"});
        QVERIFY(!QFile::exists(ws.file_path("freerdp.args")));
    }

    void the_client_runs_in_its_own_session_and_is_reaped()
    {
        TestWorkspace ws;
        // Lives on past the watch time, then ends.
        add_fake_freerdp(ws, "sleep 3\n");
        ManagerOptions options = fast(ws);
        // With a 500 ms watch and a client that sleeps 3 s, the server is added while the client
        // still has about 2.5 s to run.
        options.launch.client_watch_time = 500ms;
        WindowDriver *m = ws.open_window(options);
        m->ip_entry->setText("127.0.0.1");
        m->connect();
        QTRY_VERIFY(QFile::exists(ws.file_path("freerdp.sid")));
        QTRY_COMPARE(m->book->size(), 1); // added while the client still runs
        const QString client = QStringLiteral("/proc/") + ws.read_file("freerdp.pid").trimmed();
        QVERIFY(QFile::exists(client));
        // A session id other than this process's own shows that the client was detached from the
        // session the program runs in.
        QVERIFY(ws.read_file("freerdp.sid").trimmed().toLong() != ::getsid(0));

        // A zombie keeps its /proc entry: gone means it was waited for.
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(client), 15000);
        // Looks at all children, so a helper process left unreaped by the launch would be noticed
        // as well as the client.
        QCOMPARE(zombie_children(), 0);
        QVERIFY(ws.dialogs->shown().isEmpty());
    }
};

// The tests open real widgets, so they need the full application object that this macro creates.
QTEST_MAIN(TestFreeRdpLaunch)
#include "test_freerdp_launch.moc"
