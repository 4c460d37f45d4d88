/*
 * Checks where passwords may go when several PostgreSQL roles write to one shared server list.
 * Each test starts from a database of its own that make_list fills with the same rows, then
 * changes it by raw SQL under another role or through a second Colleague's book, and looks at what
 * a window or another copy of the list makes of the change. Launches are seen through the files
 * that fake cmdkey and mstsc programs leave in the workspace, which connect_to deletes before each
 * launch. Changes arrive in the window some time after they are written, so tests poll for them
 * before they connect. Scripted dialog answers have to be in place before the step that asks.
 */
#include "support/dialog_part.h"
#include "core/store/personal_logins.h"
#include "gui/dialogs/import_preview_dialog.h"
#include "core/store/team_list.h"
#include "support/credential_steps.h"
#include "support/team_colleague.h"
#include "support/team_server.h"
#include "support/test_workspace.h"

#include <QEventLoop>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

// A member who may write the team list, or once could, never decides where
// another member's passwords go: the victim's window, a real PostgreSQL
// server, a member's role writing rows straight into the tables, and fake
// clients that record what they were given.
class TestTeamTrust final : public QObject
{
    Q_OBJECT

    static inline const QString kShared = QStringLiteral("shared-1");
    // Like kShared, this is an id: a server's settings hold it as "credential=personal-1". What
    // users see, and what an import file names, is the label 个人域账号.
    static inline const QString kPersonal = QStringLiteral("personal-1");

    // A role with what docs/team-list.md grants a member.
    static TeamListAddress member(const TeamServer &pg, const TeamListAddress &address, const QString &name)
    {
        // Roles belong to the whole PostgreSQL server while tables belong to one database, so the
        // role may be left from an earlier test and is made only if missing, but the grants are
        // given again on each call. ON ALL TABLES covers only tables that exist now, so the list
        // must have been made first. Both placeholders are filled in a single arg call, so a
        // percent sign in the password is not expanded again.
        pg.sql(QStringLiteral("DO $$ BEGIN IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = '%1') THEN"
                              " CREATE ROLE %1 LOGIN PASSWORD '%2'; END IF; END $$;"
                              "GRANT SELECT, INSERT, UPDATE ON ALL TABLES IN SCHEMA public TO %1;"
                              "GRANT USAGE ON ALL SEQUENCES IN SCHEMA public TO %1;")
                   .arg(name, pg.password()),
               address.database);
        // Only the user changes; the password in use stays pg.password(), which the role was
        // created with.
        TeamListAddress theirs = address;
        theirs.user = name;
        return theirs;
    }

    // SQL as the member `rsm_mallory` would type it into psql.
    static QString as_mallory(const TeamServer &pg, const TeamListAddress &address, const QString &statement)
    {
        // The statement shares one string with the SET because the identity lasts for that session
        // only. SET SESSION AUTHORIZATION changes session_user as well as current_user, so the
        // database sees rsm_mallory by either name. Errors are not checked here; callers read the
        // tables afterwards to learn what took effect.
        return pg.sql(QStringLiteral("SET SESSION AUTHORIZATION rsm_mallory; ") + statement, address.database);
    }

    // Turns the list's callback into a return value: an empty string is success, anything else is
    // the error.
    static QString update_credentials(Colleague &c, TeamList::CredentialChange change)
    {
        // An empty error means success, so "not answered yet" needs a state of its own, which the
        // optional gives.
        std::optional<QString> answer;
        QEventLoop loop;
        c.list.update_credentials(std::move(change), [&](const QString &error) {
            answer = error;
            loop.quit();
        });
        // The callback may already have run inside the call above. Its quit() would then have hit
        // a loop that was not running and been lost, and exec() would sit until the 30 second
        // guard.
        if (!answer) {
            QTimer::singleShot(30'000, &loop, &QEventLoop::quit); // a guard, not a wait
            loop.exec();
        }
        // After a timeout this text is not empty, so comparing the result with QString() fails and
        // says why.
        return answer.value_or(QStringLiteral("no answer"));
    }

    static ServerRecord server(const QString &ip, const QString &settings = {}, const QString &password = {})
    {
        return ServerRecord{ip, QStringLiteral("3389"), QStringLiteral("u"), password, ServerStatus::Unchecked,
                            QStringLiteral("r"), group_name::fallback, {}, settings};
    }

    // The owner's copy made the list: a server with its own password, one
    // with the shared credential, one with the personal one.
    static void make_list(Colleague &owner)
    {
        // A failed check in this helper returns from the helper, not from the test that called it;
        // the failure is still recorded against the running test.
        QVERIFY2(owner.error.isEmpty(), qPrintable(owner.error));
        QCOMPARE(update_credentials(owner, [](CredentialSet &set, const CredentialFile::Sealer &seal) {
                     set.add(NamedCredential{kShared, QStringLiteral("共享账号"), QStringLiteral("CORP\\ops"),
                                             seal(kShared, QStringLiteral("Shared-Pw-1"))});
                     // No account and no password are stored with the personal credential: each
                     // member supplies a login of their own, as bob does at his first connect.
                     set.add(NamedCredential{kPersonal, QStringLiteral("个人域账号"), {}, {}, true});
                     return QString();
                 }),
                 QString());
        // Four rows, one for each case: own password, shared credential, personal credential, and
        // neither. Tests refer to them by address and compare counts with 4. add() changes the
        // owner's book; save() is what brings the rows to the other copies.
        owner.book.add(server(QStringLiteral("127.0.0.10"), {}, QStringLiteral("Own-Pw-10")));
        owner.book.add(server(QStringLiteral("127.0.0.11"), QStringLiteral("credential=") + kShared));
        owner.book.add(server(QStringLiteral("127.0.0.12"), QStringLiteral("credential=") + kPersonal));
        owner.book.add(server(QStringLiteral("127.0.0.13")));
        QCOMPARE(owner.save(), QString());
    }

    static int row_of(const WindowDriver *m, const QString &ip)
    {
        const QStringList rows = table_rows(m);
        for (int i = 0; i < rows.size(); ++i) {
            if (rows[i].startsWith(ip + u'|'))
                return i;
        }
        return -1;
    }

    // What one connect led to. When no client is expected, connect_to fills in only `started`; the
    // login and session stay empty whatever happened.
    struct Launch
    {
        QStringList login;   // what the credential tool was given, if anything
        QByteArray session;  // the session file the client was started with
        bool started = false;
    };

    // Connects to `ip` and waits for the client, or for the launch to be
    // given up (no client within the time the launch takes).
    static Launch connect_to(TestWorkspace &ws, WindowDriver *m, const QString &ip, bool expect_client = true)
    {
        // The existence of these files is the signal that a program ran, so one left by the
        // previous connect would be taken for this launch.
        for (const char *file : {"cmdkey.args", "mstsc.args", "session.rdp"})
            QFile::remove(ws.file_path(QString::fromLatin1(file)));
        // The row is looked up at each connect because a reload of the list can move it.
        select_rows(m, {row_of(m, ip)});
        m->connect_selected();
        Launch launch;
        if (expect_client) {
            // QTRY_VERIFY contains a plain return, which a function returning Launch cannot hold,
            // so it runs in a lambda that returns nothing.
            [&] { QTRY_VERIFY(QFile::exists(ws.file_path("session.rdp"))); }();
            launch.started = true;
            launch.session = ws.read_file("session.rdp");
            // Read after the session file has appeared, so an empty login means none had been
            // given to the credential tool by the time the client ran.
            launch.login = last_login(ws);
        } else {
            QTest::qWait(0);
            launch.started = QFile::exists(ws.file_path("mstsc.args"));
        }
        return launch;
    }

    static void add_clients(TestWorkspace &ws)
    {
        ws.add_fake_program("cmdkey", {ws.file_path("cmdkey.args")});
        // The first argument mstsc gets is the session file. Its copy can be read at leisure,
        // however soon the launch removes its temporary one.
        ws.add_fake_program("mstsc", {.record_args = ws.file_path("mstsc.args"),
                                      .copy_first_arg = ws.file_path("session.rdp")});
    }

    // Options for bob's window. The user inside `address` decides which database role it logs in
    // with, which is how the reader's test gets a window that may not write.
    ManagerOptions bobs_options(TestWorkspace &ws, const TeamServer &pg, const TeamListAddress &address)
    {
        ManagerOptions options = ws.options();
        options.team_list = address;
        options.team_password = pg.password();
        // Short enough for a change to be picked up well within the time QTRY polls.
        options.list_check_interval = std::chrono::milliseconds(200);
        options.launch.temp_file_delay = std::chrono::seconds(2);
        // bob's own login is kept in a file of this workspace, apart from the shared list, so each
        // test starts with none and has to type it.
        options.personal_logins = std::make_shared<const PersonalLogins>(kTestSecret, ws.file_path("personal.conf"), false);
        return options;
    }

private slots:
    // The first two connects show that both credentials do send their logins. Without them, the
    // empty logins after the SQL changes would prove nothing.
    void a_stranger_without_the_key_sends_no_password_anywhere()
    {
        // The macro provides pg. The database name differs from test to test, so rows changed in
        // one cannot turn up in another.
        TEAM_SERVER_OR_SKIP(pg);
        const TeamListAddress address = pg->fresh_database(QStringLiteral("rsm_trust_1"));
        Colleague owner(*pg, address);
        make_list(owner);
        member(*pg, address, QStringLiteral("rsm_mallory"));

        TestWorkspace ws;
        add_clients(ws);
        WindowDriver *m = ws.open_window(bobs_options(ws, *pg, address));
        // Compared without polling: the list must be loaded by the time open_window returns.
        QCOMPARE(table_rows(m).size(), 4);
        // bob's own login for the personal credential, typed at the first connect.
        ws.dialogs->text_answers = {QStringLiteral("CORP\\bob"), QStringLiteral("Bob-Pw-1"), QStringLiteral("Bob-Pw-1")};
        ws.dialogs->yes_no_answers = {true};
        QCOMPARE(connect_to(ws, m, "127.0.0.12").login, (QStringList{"/user:CORP\\bob", "/pass:Bob-Pw-1"}));
        QCOMPARE(connect_to(ws, m, "127.0.0.11").login, (QStringList{"/user:CORP\\ops", "/pass:Shared-Pw-1"}));
        ws.dialogs->clear();

        // What a member without the key can write with docs/team-list.md's grants.
        const QString shared = QStringLiteral("credential=") + kShared;
        const QString personal = QStringLiteral("credential=") + kPersonal;
        // Five cases in one go: new rows naming the shared (.66) and the personal credential
        // (.68), existing rows moved from .11 to .67 and from .12 to .69, and .10 left at its
        // address but given a gateway and redirections. NOTIFY tells listening copies that there
        // is something to read.
        as_mallory(*pg, address,
                   QStringLiteral("INSERT INTO rsm_servers (address, port, account, password, remark, group_name, settings,"
                                  " change_seq) VALUES ('127.0.0.66', '3389', 'u', '', 'r', '默认分组', '%1', 0),"
                                  " ('127.0.0.68', '3389', '', '', 'r', '默认分组', '%2', 0);"
                                  "UPDATE rsm_servers SET address = '127.0.0.67' WHERE address = '127.0.0.11';"
                                  "UPDATE rsm_servers SET address = '127.0.0.69' WHERE address = '127.0.0.12';"
                                  "UPDATE rsm_servers SET settings = 'gateway=127.0.0.66:443;drives=all;printers=on;"
                                  "smartcards=on;admin=on' WHERE address = '127.0.0.10';"
                                  "NOTIFY rsm_list_changed")
                       .arg(shared, personal));
        QTRY_COMPARE(row_of(m, "127.0.0.69") >= 0 && row_of(m, "127.0.0.68") >= 0, true);

        for (const char *ip : {"127.0.0.66", "127.0.0.67", "127.0.0.68", "127.0.0.69", "127.0.0.10"}) {
            const Launch launch = connect_to(ws, m, QString::fromLatin1(ip));
            QVERIFY2(launch.started, ip);
            QVERIFY2(launch.login.isEmpty(), qPrintable(QStringLiteral("%1 got %2").arg(ip, launch.login.join(u' '))));
            // The bare word "gateway" catches any gateway line at all, while the others match just
            // the switched-on form, so a line such as redirectprinters:i:0 is allowed.
            for (const char *setting : {"gateway", "drivestoredirect:s:*", "redirectprinters:i:1",
                                        "redirectsmartcards:i:1", "administrative session:i:1"})
                QVERIFY2(!launch.session.contains(setting), qPrintable(QStringLiteral("%1: %2").arg(ip, setting)));
            QVERIFY2(m->status_text->text().contains(QStringLiteral("不是由持有团队密钥的成员保存的")),
                     qPrintable(m->status_text->text()));
            QVERIFY2(m->status_text->text().contains(QStringLiteral("rsm_mallory")), qPrintable(m->status_text->text()));
        }

        // The credentials' document, changed by the same member.
        as_mallory(*pg, address,
                   QStringLiteral("UPDATE rsm_meta SET value = replace(value, 'CORP\\\\ops', 'CORP\\\\ops2')"
                                  " WHERE key = 'credentials'; UPDATE rsm_meta SET value = '0' WHERE key = 'credentials_seq';"
                                  "NOTIFY rsm_list_changed"));
        owner.book.add(server(QStringLiteral("127.0.0.14"), shared));
        QCOMPARE(owner.save(), QString()); // its binding is the key's; the document's is not
        QTRY_VERIFY(row_of(m, "127.0.0.14") >= 0);
        // The row is the owner's and names the shared credential, so an empty login here can come
        // only from the changed credentials document.
        const Launch launch = connect_to(ws, m, "127.0.0.14");
        QVERIFY2(launch.login.isEmpty(), qPrintable(launch.login.join(u' ')));
        QVERIFY2(m->status_text->text().contains(QStringLiteral("团队列表的凭据不是由持有团队密钥的成员保存的")),
                 qPrintable(m->status_text->text()));
    }

    // The counterpart of the test before: alice holds the key, so her rows count, and what
    // protects bob is a question whenever his login would take a way it has not taken yet. The
    // connects build on one another: first use, same place again, a refusal, two acceptances, and
    // a remembered acceptance.
    void a_colleague_with_the_key_asks_before_my_personal_login_goes_somewhere_new()
    {
        TEAM_SERVER_OR_SKIP(pg);
        const TeamListAddress address = pg->fresh_database(QStringLiteral("rsm_trust_2"));
        Colleague owner(*pg, address);
        make_list(owner);
        // member() has to run first: the grants need the owner's tables, and her copy needs the
        // role in order to log in.
        Colleague alice(*pg, member(*pg, address, QStringLiteral("rsm_alice")));
        QVERIFY2(alice.error.isEmpty(), qPrintable(alice.error));

        TestWorkspace ws;
        add_clients(ws);
        WindowDriver *m = ws.open_window(bobs_options(ws, *pg, address));
        ws.dialogs->text_answers = {QStringLiteral("CORP\\bob"), QStringLiteral("Bob-Pw-1"), QStringLiteral("Bob-Pw-1")};
        ws.dialogs->yes_no_answers = {true};
        QCOMPARE(connect_to(ws, m, "127.0.0.12").login, (QStringList{"/user:CORP\\bob", "/pass:Bob-Pw-1"}));
        ws.dialogs->clear();
        // The same server a second time, now with no answers scripted: it goes through because
        // nothing is asked.
        QCOMPARE(connect_to(ws, m, "127.0.0.12").login, (QStringList{"/user:CORP\\bob", "/pass:Bob-Pw-1"}));
        QCOMPARE(ws.dialogs->texts("question"), QStringList()); // a place it went before

        // alice has the key: her rows are bound, and bob is asked.
        ServerChange to_personal;
        to_personal[ServerField::Settings] = QStringLiteral("credential=") + kPersonal;
        alice.book.apply({alice.id_of(QStringLiteral("127.0.0.13"))}, to_personal);
        ServerChange through_gateway;
        // Same server and same credential as bob used before; only the way there is new. This
        // shows that the gateway is part of what he agreed to.
        through_gateway[ServerField::Settings] = QStringLiteral("credential=%1;gateway=127.0.0.66:443").arg(kPersonal);
        alice.book.apply({alice.id_of(QStringLiteral("127.0.0.12"))}, through_gateway);
        QCOMPARE(alice.save(), QString());
        // Settings are not shown in the table, so they are read from the window's book. A missing
        // row gives an empty string, and the polling below simply goes on.
        const auto settings_of = [m](const QString &ip) {
            for (const ServerRecord &r : m->book->records()) {
                if (r.ip == ip)
                    return r.settings;
            }
            return QString();
        };
        QTRY_VERIFY(settings_of(QStringLiteral("127.0.0.13")).contains(kPersonal));
        QTRY_VERIFY(settings_of(QStringLiteral("127.0.0.12")).contains(QStringLiteral("gateway")));

        ws.dialogs->yes_no_answers = {false};
        const Launch refused = connect_to(ws, m, "127.0.0.13", false);
        QVERIFY(!refused.started);
        // After a no, the login must not even reach the credential tool. The check means something
        // because connect_to removed the file of the earlier connect.
        QVERIFY(!QFile::exists(ws.file_path("cmdkey.args")));
        const QStringList asked = ws.dialogs->texts("question");
        QCOMPARE(asked.size(), 1);
        QVERIFY2(asked.first().contains(QStringLiteral("从未发往 127.0.0.13:3389")), qPrintable(asked.first()));
        QVERIFY2(asked.first().contains(QStringLiteral("rsm_alice")), qPrintable(asked.first()));

        ws.dialogs->clear();
        ws.dialogs->yes_no_answers = {true, true};
        QCOMPARE(connect_to(ws, m, "127.0.0.13").login, (QStringList{"/user:CORP\\bob", "/pass:Bob-Pw-1"}));
        const Launch gateway = connect_to(ws, m, "127.0.0.12");
        QCOMPARE(gateway.login, (QStringList{"/user:CORP\\bob", "/pass:Bob-Pw-1"}));
        QCOMPARE(ws.dialogs->texts("question").size(), 2);
        QVERIFY2(ws.dialogs->texts("question").last().contains(QStringLiteral("经网关 127.0.0.66:443")),
                 qPrintable(ws.dialogs->texts("question").last()));
        // The launch goes on while the test reads the label, so it may show the connecting message
        // or already the one after it.
        QVERIFY2(m->status_text->text().contains(QStringLiteral("正在连接到 127.0.0.12:3389（经网关 127.0.0.66:443）"))
                     || m->status_text->text().contains(QStringLiteral("已打开远程桌面")),
                 qPrintable(m->status_text->text()));
        ws.dialogs->clear();
        QCOMPARE(connect_to(ws, m, "127.0.0.13").login, (QStringList{"/user:CORP\\bob", "/pass:Bob-Pw-1"}));
        QCOMPARE(ws.dialogs->texts("question"), QStringList());
    }

    // A file may name the team's credentials: a personal one (bob's own
    // login) is taken only with his yes.
    void an_import_takes_my_personal_credential_only_with_a_yes()
    {
        TEAM_SERVER_OR_SKIP(pg);
        const TeamListAddress address = pg->fresh_database(QStringLiteral("rsm_trust_5"));
        Colleague owner(*pg, address);
        make_list(owner);
        TestWorkspace ws;
        WindowDriver *m = ws.open_window(bobs_options(ws, *pg, address));
        // The file uses the credentials' labels, not their ids. Both rows name one, yet a single
        // question follows: the shared credential is taken without asking.
        ws.write_file("strangers.csv", "IP地址,用户名,密码,凭据\n127.0.0.70,u,p,个人域账号\n127.0.0.71,u,p,共享账号\n");
        ws.dialogs->yes_no_answers = {false};
        m->import_files({ws.file_path("strangers.csv")});
        QTRY_VERIFY(m->import_dialog);
        const QStringList asked = ws.dialogs->texts("question");
        QCOMPARE(asked.size(), 1);
        QVERIFY2(asked.first().contains(QStringLiteral("您的个人凭据“个人域账号”")), qPrintable(asked.first()));
        part<QPushButton>(m->import_dialog, "import_button")->click();
        // An optional, because the row with the refused credential ends up with empty settings:
        // "not imported yet" and "imported with none" must be told apart.
        const auto settings_of = [m](const QString &ip) -> std::optional<QString> {
            for (const ServerRecord &r : m->book->records()) {
                if (r.ip == ip)
                    return r.settings;
            }
            return std::nullopt;
        };
        QTRY_VERIFY(settings_of(QStringLiteral("127.0.0.70")));
        // The no removes the credential from the row, not the row from the import.
        QCOMPARE(*settings_of(QStringLiteral("127.0.0.70")), QString());
        QCOMPARE(*settings_of(QStringLiteral("127.0.0.71")), QStringLiteral("credential=") + kShared);
    }

    // A reader's account: its window says it cannot change the list before
    // anything is read or typed, and the label says so meanwhile.
    void a_readers_window_says_it_only_reads()
    {
        TEAM_SERVER_OR_SKIP(pg);
        const TeamListAddress address = pg->fresh_database(QStringLiteral("rsm_trust_6"));
        Colleague owner(*pg, address);
        make_list(owner);
        // SELECT alone, with neither INSERT nor UPDATE nor the sequences that member() grants.
        pg->sql(QStringLiteral("DO $$ BEGIN IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'rsm_auditor') THEN"
                               " CREATE ROLE rsm_auditor LOGIN PASSWORD '%1'; END IF; END $$;"
                               "GRANT SELECT ON ALL TABLES IN SCHEMA public TO rsm_auditor;")
                    .arg(pg->password()),
                address.database);
        TeamListAddress reader = address;
        reader.user = QStringLiteral("rsm_auditor");
        TestWorkspace ws;
        WindowDriver *m = ws.open_window(bobs_options(ws, *pg, reader));
        QCOMPARE(table_rows(m).size(), 4);
        QVERIFY2(m->list_label->text().contains(QStringLiteral("只读（此账号只能读取）")), qPrintable(m->list_label->text()));
        ws.write_file("in.csv", "IP地址\n127.0.0.80\n");
        m->import_files({ws.file_path("in.csv")});
        // Checked at once, without polling: the import is turned down before import_files returns.
        QVERIFY(!m->import_dialog);
        QCOMPARE(ws.dialogs->texts("warning").size(), 1);
        QVERIFY2(ws.dialogs->texts("warning").first().contains(QStringLiteral("只能读取团队列表")),
                 qPrintable(ws.dialogs->texts("warning").first()));
    }

    // Covers what the database enforces by itself, whatever a client sends: change numbers,
    // authors, the key's rows, and who may replace the key.
    void the_database_keeps_its_own_change_numbers_authors_and_key()
    {
        TEAM_SERVER_OR_SKIP(pg);
        const TeamListAddress address = pg->fresh_database(QStringLiteral("rsm_trust_3"));
        Colleague owner(*pg, address);
        make_list(owner);
        member(*pg, address, QStringLiteral("rsm_mallory"));
        const auto value = [&](const QString &query) { return pg->sql(query, address.database); };
        // The salt and the key check are noted before any attempt, to be compared after each one.
        const QString salt = value("SELECT value FROM rsm_meta WHERE key = 'salt'");
        const QString check = value("SELECT value FROM rsm_meta WHERE key = 'key_check'");

        TestWorkspace ws;
        WindowDriver *m = ws.open_window(bobs_options(ws, *pg, address));
        // The number is 807 short of the largest bigint. Had it been kept, the owner's later save
        // would carry a lower number than one the copies had already seen. The false author would
        // hide who made the change.
        as_mallory(*pg, address,
                   "UPDATE rsm_servers SET change_seq = 9223372036854775000, changed_by = 'rsm_team', remark = 'mallory'"
                   " WHERE address = '127.0.0.10'; UPDATE rsm_meta SET value = '9223372036854775000'"
                   " WHERE key = 'credentials_seq'; NOTIFY rsm_list_changed");
        QCOMPARE(value("SELECT changed_by FROM rsm_servers WHERE address = '127.0.0.10'"), QStringLiteral("rsm_mallory"));
        // The stored number is no higher than the last one the sequence gave out, so the claimed
        // one was replaced. "t" is PostgreSQL's text for true.
        QCOMPARE(value("SELECT change_seq <= pg_sequence_last_value('rsm_change_seq') FROM rsm_servers"
                       " WHERE address = '127.0.0.10'"),
                 QStringLiteral("t"));
        QCOMPARE(value("SELECT value::bigint <= pg_sequence_last_value('rsm_change_seq') FROM rsm_meta"
                       " WHERE key = 'credentials_seq'"),
                 QStringLiteral("t"));
        // The remark itself is a change a member may make, and it arrives.
        QTRY_VERIFY(table_rows(m).contains("127.0.0.10|3389|u|未检测|mallory|默认分组"));
        // Later changes still reach every copy.
        owner.set_remark(QStringLiteral("127.0.0.11"), QStringLiteral("later"));
        QCOMPARE(owner.save(), QString());
        QTRY_VERIFY(table_rows(m).contains("127.0.0.11|3389|u|未检测|later|默认分组"));

        // The team key's rows and the tables' version are the owner's alone.
        for (const QString &statement : {QStringLiteral("UPDATE rsm_meta SET value = 'AAAAAAAAAAAAAAAAAAAAAA==' WHERE key = 'salt'"),
                                         QStringLiteral("UPDATE rsm_meta SET value = 'h1:x' WHERE key = 'key_check'"),
                                         QStringLiteral("INSERT INTO rsm_schema (version) VALUES (99)"),
                                         QStringLiteral("INSERT INTO rsm_meta (key, value) VALUES ('x', repeat('x', 100000))")})
            as_mallory(*pg, address, statement);
        // The output of the four statements is not looked at, so the tables are read back: old
        // salt and check, no version 99, no row "x".
        QCOMPARE(value("SELECT value FROM rsm_meta WHERE key = 'salt'"), salt);
        QCOMPARE(value("SELECT value FROM rsm_meta WHERE key = 'key_check'"), check);
        QCOMPARE(value("SELECT max(version) FROM rsm_schema"), QString::number(TeamList::kSchemaVersion));
        QCOMPARE(value("SELECT count(*) FROM rsm_meta WHERE key = 'x'"), QStringLiteral("0"));

        // A member with the key cannot make a new one either; the owner can.
        Colleague alice(*pg, member(*pg, address, QStringLiteral("rsm_alice")));
        const PasswordCodec new_codec(QByteArrayLiteral("AnotherKey987654321"));
        qsizetype dropped = 0;
        const QString refused = TeamList::rotate_key(alice.list.address(), pg->password(), *alice.codec, new_codec, &dropped);
        QVERIFY2(refused.contains(QStringLiteral("只有团队列表数据表的所有者")), qPrintable(refused));
        // An unchanged salt shows that the refused call left the key's rows alone.
        QCOMPARE(value("SELECT value FROM rsm_meta WHERE key = 'salt'"), salt);
        QCOMPARE(TeamList::rotate_key(address, pg->password(), *owner.codec, new_codec, &dropped), QString());
        QCOMPARE(dropped, 0);
        // Under the new key every row the owner vouched for is still bound
        // (a remark is not what decides where a password goes).
        auto codec = std::make_shared<PasswordCodec>(QByteArrayLiteral("AnotherKey987654321"));
        // A new book and list with a codec for the new key, because the owner's copy still holds
        // the old one.
        ServerBook book([&](QStringView encoded) { return codec->decrypt_password(encoded); });
        TeamList list(address, pg->password(), &book, codec);
        QCOMPARE(list.open(), QString());
        QCOMPARE(book.size(), 4);
        QCOMPARE(list.unbound_rows(), 0);
        // The member's update of credentials_seq left the document itself untouched, so it still
        // counts as saved with the key.
        QVERIFY(list.credentials_bound());
    }

    // Two limits, each met by a copy that is already open: it must report the refusal and keep
    // what it read last. A copy opened afterwards has nothing to keep and must stay empty.
    void what_a_member_stores_past_the_limits_is_refused_with_a_word()
    {
        TEAM_SERVER_OR_SKIP(pg);
        const TeamListAddress address = pg->fresh_database(QStringLiteral("rsm_trust_4"));
        Colleague owner(*pg, address);
        make_list(owner);
        member(*pg, address, QStringLiteral("rsm_mallory"));
        Colleague reader(*pg, address);
        reader.list.watch(std::chrono::milliseconds(200));
        // The spy is set up before the first change, so no refusal can be missed.
        QSignalSpy refused(&reader.list, &TeamList::unreadable);

        // A credentials' document past its limit: the last one read stays.
        as_mallory(*pg, address,
                   QStringLiteral("UPDATE rsm_meta SET value = '{\"credentials\":[],\"pad\":\"' || repeat('x', %1) || '\"}'"
                                  " WHERE key = 'credentials'; UPDATE rsm_meta SET value = '1' WHERE key = 'credentials_seq';"
                                  "NOTIFY rsm_list_changed")
                       .arg(5 * 1024 * 1024));
        // The padding is 5 × 1024 × 1024 = 5242880 characters, past the 4 MB the message names.
        QVERIFY(refused.wait(10000));
        QVERIFY2(refused.last().first().toString().contains(QStringLiteral("凭据超过 4 MB")),
                 qPrintable(refused.last().first().toString()));
        // Both credentials from make_list are still there; the oversized document replaced
        // nothing.
        QCOMPARE(reader.list.credentials().all().size(), 2);

        // More servers than a reading takes, however small each.
        as_mallory(*pg, address,
                   QStringLiteral("INSERT INTO rsm_servers (address, port, account, password, remark, group_name, settings,"
                                  " change_seq) SELECT '127.1.' || (n / 250) || '.' || (n % 250), '3389', 'u', '', '', '默认分组',"
                                  " '', 0 FROM generate_series(1, %1) n; NOTIFY rsm_list_changed")
                       .arg(TeamList::kMostServers));
        // kMostServers rows were added to the four already there, so the total is 4 over the
        // limit. The "% 250" in that SQL is no placeholder for arg, since a space follows the
        // percent sign.
        QVERIFY(refused.wait(20000));
        QVERIFY2(refused.last().first().toString().contains(QStringLiteral("超过本程序读取的上限")),
                 qPrintable(refused.last().first().toString()));
        // The four rows read earlier stay, rather than a part of the long list.
        QCOMPARE(reader.book.size(), 4);
        // A copy opened now refuses the list whole, with the same words.
        Colleague late(*pg, address);
        QVERIFY2(late.error.contains(QStringLiteral("超过本程序读取的上限（200000 台")), qPrintable(late.error));
        QCOMPARE(late.book.size(), 0);
    }
};

// The tests open widgets, so the main function has to create a full application object; the moc
// include below is needed because the Q_OBJECT class is declared in a .cpp.
QTEST_MAIN(TestTeamTrust)
#include "test_team_trust.moc"
