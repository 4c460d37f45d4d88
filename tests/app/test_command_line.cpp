/*
 * Runs the console commands against a throwaway workspace and compares exit status, both output
 * streams and the files left on disk. Most cases go through run(), which calls
 * run_console_command() in this process, while fake cmdkey and mstsc programs write down what they
 * were started with and seeded() turns that into one login form for either platform. The last two
 * cases start the built program instead, since they check a signal, process exit codes and a start
 * with no display. State passes from run to run through workspace files, the team database,
 * environment variables, the organization name and the working directory, so the order of steps
 * inside a test matters.
 */
#include "app/command_line.h"
#include "core/launch/credential.h"
#include "core/store/config_file.h"
#include "core/store/credential_file.h"
#include "core/store/team_sql.h"
#include "core/store/password_codec.h"
#include "core/store/secret_setting.h"
#include "core/store/team_list.h"
#include "support/foreign_sealing.h"
#include "support/team_server.h"
#include "support/test_workspace.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QDirIterator>
#include <QStandardPaths>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/types.h>
#endif

using namespace std::chrono_literals;

// --connect, --list, --help and --version: in process with fake clients,
// and through the real program for what its main() decides.
class TestCommandLine final : public QObject
{
    Q_OBJECT

    struct Run
    {
        // The same triple serves both ways of running: run_console_command()'s return value in
        // run(), a process's exit code in the_program_answers_without_a_window().
        int status;
        QByteArray out;
        QByteArray err;
    };

    // Builds a new context for each call, so two runs in one test share only what lies on disk, in
    // the database or in the process's environment. The key is handed in as kTestSecret, which is
    // why list_file() and the credential files read through here are sealed with that key.
    static Run run(TestWorkspace &ws, const QStringList &arguments)
    {
        CommandLineContext context;
        // Only a path: the file need not exist, as the first export in
        // the_key_moves_out_and_in_with_a_file() shows.
        context.config_file = ws.file_path("server_config.txt");
        context.enc_secret = kTestSecret;
        context.launch.temp_file_delay = 2s; // a slow fake under Wine still finds the file
        // The workspace's bin folder is the one place named for clients. The failure table relies
        // on this: with no fake mstsc added, it expects the message that no client was found.
        context.launch.client_search_paths = {ws.bin_dir()};
        context.name_resolver = test_names();
        // The two callbacks hold references to this local, so it is created before them. They
        // append, so output written in several pieces adds up to one text.
        Run result{0, {}, {}};
        context.write_out = [&](QByteArrayView bytes) { result.out += bytes; };
        context.write_err = [&](QByteArrayView bytes) { result.err += bytes; };
        // The first element takes the place of the program name, as argv[0] would, and the tested
        // arguments start after it.
        result.status = run_console_command(QStringList{"remote-server-manager"} + arguments, context);
        return result;
    }

    // Three servers, of which the second and third share an address and differ in port (3390 and
    // 3391), so a connection without a port has a duplicate to choose from. Tests compare the file
    // on disk with a second call of this function, so encrypt_password() has to give the same text
    // for the same password and key.
    static QByteArray list_file()
    {
        const PasswordCodec codec(kTestSecret);
        // Fields in order: address, port, user, encoded password, status, remark, group; an eighth
        // can follow with settings, such as credential=c1. The third server has neither password
        // nor remark, and the tab inside the second remark is there for --list to turn into a
        // space.
        return "#GROUPS|生产\n"
               "127.0.0.1|3389|administrator|" + codec.encrypt_password("first").toUtf8() + "|在线|主库|生产\n"
               "127.0.0.2|3390|ops|" + codec.encrypt_password("s3cret").toUtf8() + "|离线|tab\there|默认分组\n"
               "127.0.0.2|3391|other||未检测||默认分组\n";
    }

    // The path starts from the test binary's own folder, one level up and into src, so it holds
    // whatever the working directory is. That matters because the process cases run the program
    // inside a workspace.
    static QString program()
    {
#ifdef Q_OS_WIN
        return QDir(QCoreApplication::applicationDirPath()).filePath("../src/remote-server-manager.exe");
#else
        return QDir(QCoreApplication::applicationDirPath()).filePath("../src/remote-server-manager");
#endif
    }

    // A fake mstsc that, on Windows, writes down the credential it finds for
    // `ip` as it starts (the program removes it once the client is done).
    static void add_fake_mstsc(TestWorkspace &ws, [[maybe_unused]] const QString &ip, const QString &copy = {})
    {
        // The first path is where the fake writes its arguments, the second where it leaves a copy
        // of the session file. Tests that look into the session need the copy, because the session
        // file itself is gone once the command returns.
        FakeProgram fake{ws.file_path("mstsc.args"), copy};
#ifdef Q_OS_WIN
        fake.credential_target = "TERMSRV/" + ip;
        fake.credential_record = ws.file_path("mstsc.credential");
        // A record left by an earlier connection would be read by seeded() as the login of this
        // one.
        QFile::remove(fake.credential_record);
#endif
        ws.add_fake_program("mstsc", fake);
    }

    // Returns the login the client could use as two entries, /user:… and /pass:…, or an empty list
    // if none was stored. On Windows it comes from what the fake mstsc recorded, elsewhere from
    // the arguments the fake cmdkey was given, so the tests can compare both platforms with the
    // same expected list.
    static QStringList seeded([[maybe_unused]] TestWorkspace &ws, [[maybe_unused]] const QString &ip)
    {
#ifdef Q_OS_WIN
        // The last line of the record counts: the word none there, like an empty record, means
        // that no credential was found when the client started.
        const QStringList seen = lines_of(ws.read_file("mstsc.credential"));
        if (seen.isEmpty() || seen.last() == QLatin1String("none"))
            return {};
        // The user is the part before the first bar and the password is everything after it, so a
        // bar inside a password survives: u|a|b gives user u and password a|b.
        return {"/user:" + seen.last().section(u'|', 0, 0), "/pass:" + seen.last().section(u'|', 1)};
#else
        // The first recorded argument is left out so that only user and password remain to
        // compare. If cmdkey never ran there are no lines, and mid(1) of an empty list is again
        // empty, which reads as no login.
        QStringList args = lines_of(ws.read_file("cmdkey.args"));
        return args.mid(1);
#endif
    }

private slots:
    // Qt Test calls this once before the other slots. The version set here is what -v must print
    // in process, and the application name is part of the settings file name that the key import
    // reports.
    void initTestCase()
    {
        QCoreApplication::setApplicationName("remote-server-manager");
        QCoreApplication::setApplicationVersion("9.8.7");
    }

    // Port 3390 and user ops in the session show that the first of the two servers with this
    // address was taken, in file order, and not the one on port 3391.
    void connect_uses_the_first_matching_server()
    {
        TestWorkspace ws;
        ws.write_file("server_config.txt", list_file());
#ifdef Q_OS_WIN
        // The Windows credential store outlives a test run, so an entry left for this address is
        // removed before the fake client looks for one.
        delete_credential("127.0.0.2");
#endif
        ws.add_fake_program("cmdkey", {ws.file_path("cmdkey.args")});
        add_fake_mstsc(ws, "127.0.0.2", ws.file_path("session.copy"));

        // Without a port: the first server with that address.
        const Run result = run(ws, {"--connect", "127.0.0.2"});
        // Comparing standard error first makes a failing run show its message and not just a
        // number.
        QCOMPARE(result.err, QByteArray());
        QCOMPARE(result.status, 0);
        QCOMPARE(seeded(ws, "127.0.0.2"), (QStringList{"/user:ops", "/pass:s3cret"}));
        const QStringList mstsc = lines_of(ws.read_file("mstsc.args"));
        // The client gets a single argument, the session file's path. The check further down looks
        // for that very path on disk.
        QCOMPARE(mstsc.size(), 1);
        const QByteArray session = ws.read_file("session.copy");
        // The session file is UTF-16 behind a two-byte mark. Skipping the mark and halving the
        // rest gives the count of code units: a file of 102 bytes holds 50.
        const QString text = QString::fromUtf16(reinterpret_cast<const char16_t *>(session.constData() + 2),
                                                (session.size() - 2) / 2);
        QVERIFY2(text.contains("full address:s:127.0.0.2:3390"), qPrintable(text));
        QVERIFY(text.contains("username:s:ops"));
        // It returns only after the session file is gone.
        QVERIFY(!QFile::exists(mstsc.first()));
        // Connecting must leave the list byte for byte as it was, the stored status included.
        QCOMPARE(ws.read_file("server_config.txt"), list_file());
    }

    // A server of a credential, one of its group's default, one of its own.
    void list_and_connect_resolve_credentials()
    {
        TestWorkspace ws;
        const auto codec = std::make_shared<const PasswordCodec>(kTestSecret);
        const CredentialFile file(ws.file_path("server_config.credentials"), codec);
        // update() lets the callback change the set and returns an error text, where empty means
        // success; the callback's own empty string lets the change go through. seal() takes the
        // credential's id along with the password, and both calls pass the id the credential is
        // stored under.
        QCOMPARE(file.update([](CredentialSet &set, const CredentialFile::Sealer &seal) {
            set.add({QStringLiteral("c1"), QStringLiteral("域管理员"), QStringLiteral("CORP\\admin"), seal(QStringLiteral("c1"), QStringLiteral("Dom-Pw"))});
            set.add({QStringLiteral("c2"), QStringLiteral("运维"), QStringLiteral("ops@corp"), seal(QStringLiteral("c2"), QStringLiteral("Ops-Pw"))});
            // Makes c2 the login for servers of this group that bring none of their own.
            set.set_group_default(QStringLiteral("生产"), QStringLiteral("c2"));
            return QString();
        }),
                 QString());
        // One server for each source of a login. The first names c1 in its settings, the second
        // has no user and falls back to its group's default c2, and the third sits in that same
        // group but has its own login, which must win.
        ws.write_file("server_config.txt", "127.0.0.2|3390|CORP\\admin||未检测|r|测试|credential=c1\n"
                                           "127.0.0.3|3389|||未检测|r|生产\n"
                                           "127.0.0.4|3389|own|" + codec->encrypt_password("own-pw").toUtf8() + "|未检测|r|生产\n");
        const Run list = run(ws, {"--list"});
        QCOMPARE(list.status, 0);
        // The last column is the credential's name. The third server uses none, yet its tab stays,
        // so every line here has seven fields; in list_help_and_version(), where no credential
        // exists, the lines end at the group.
        QCOMPARE(QString::fromUtf8(list.out),
                 QStringLiteral("127.0.0.2\t3390\tCORP\\admin\t未检测\tr\t测试\t域管理员\n"
                                "127.0.0.3\t3389\tops@corp\t未检测\tr\t生产\t运维\n"
                                "127.0.0.4\t3389\town\t未检测\tr\t生产\t\n"));

        ws.add_fake_program("cmdkey", {ws.file_path("cmdkey.args")});
        // The first case gives a port and the other two leave it out, so credentials are resolved
        // for both ways of naming a server.
        const struct
        {
            const char *address;
            QStringList login;
        } cases[] = {{"127.0.0.2:3390", {"/user:CORP\\admin", "/pass:Dom-Pw"}},
                     {"127.0.0.3", {"/user:ops@corp", "/pass:Ops-Pw"}},
                     {"127.0.0.4", {"/user:own", "/pass:own-pw"}}};
        for (const auto &c : cases) {
            // The record of the round before would otherwise pass for this round's login.
            QFile::remove(ws.file_path("cmdkey.args"));
            // Logins are stored by address alone, so the port is cut off: section() takes the text
            // before the first colon, and an address without a colon comes through whole.
            add_fake_mstsc(ws, QString::fromLatin1(c.address).section(u':', 0, 0));
#ifdef Q_OS_WIN
            delete_credential(QString::fromLatin1(c.address).section(u':', 0, 0));
#endif
            const Run connected = run(ws, {"--connect", QString::fromLatin1(c.address)});
            QCOMPARE(connected.err, QByteArray());
            QCOMPARE(seeded(ws, QString::fromLatin1(c.address).section(u':', 0, 0)), c.login);
        }
    }

    // --store: the team's list in PostgreSQL instead of the file, for --list
    // and --connect; the password from PGPASSWORD, never the address.
    void the_team_list_is_listed_and_connected_to()
    {
        TEAM_SERVER_OR_SKIP(pg);
        const TeamListAddress address = pg->fresh_database(QStringLiteral("rsm_command_line"));
        {
            auto codec = std::make_shared<PasswordCodec>(kTestSecret);
            // Declared before the TeamList that is given a pointer to it, so it is destroyed after
            // it. The enclosing block ends both before the command under test opens the same list
            // for itself.
            ServerBook book;
            TeamList team(address, pg->password(), &book, codec);
            QCOMPARE(team.open(), QString());
            // Added as Online, yet the listing below must show 未检测: the status a member's program
            // holds does not come back from the team list.
            book.add(ServerRecord{"127.0.0.5", "3389", "ops", "team-pw", ServerStatus::Online, "团队的", "生产", {}});
            // The command reads the database, not this book, so the save has to be complete before
            // the block is left.
            QCOMPARE(team.save_and_wait().error, QString());
        }
        TestWorkspace ws;
        ws.write_file("server_config.txt", list_file()); // not read
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"); // no keyring of the user's
        qputenv("PGPASSWORD", pg->password().toUtf8());
        Run listed = run(ws, {"--store", address.text(), "--list"});
        QCOMPARE(listed.err, QByteArray());
        QCOMPARE(listed.status, 0);
        QCOMPARE(QString::fromUtf8(listed.out), QStringLiteral("127.0.0.5\t3389\tops\t未检测\t团队的\t生产\n"));

#ifdef Q_OS_WIN
        delete_credential("127.0.0.5");
#endif
        ws.add_fake_program("cmdkey", {ws.file_path("cmdkey.args")});
        add_fake_mstsc(ws, "127.0.0.5");
        const Run connected = run(ws, {"--store", address.text(), "--connect", "127.0.0.5"});
        QCOMPARE(connected.status, 0);
        QCOMPARE(seeded(ws, "127.0.0.5"), (QStringList{"/user:ops", "/pass:team-pw"}));

        // What happened to a server and who connected to it, as the database
        // wrote them, in one log; the file list keeps none.
        {
            auto codec = std::make_shared<PasswordCodec>(kTestSecret);
            ServerBook book;
            TeamList team(address, pg->password(), &book, codec);
            QCOMPARE(team.open(), QString());
            // The true here is logged as a connection in a tab, while the --connect run above was
            // logged as one in a window of its own. The history must show both, newest first,
            // above the entry for adding the server.
            team.record_connection("127.0.0.5", "3389", true);
            QEventLoop recorded; // behind the record on the same connection
            team.read_connections({}, {}, 1, [&](ConnectionLog) { recorded.quit(); });
            // The answer has to arrive from within this loop: QEventLoop forgets a quit() that was
            // called before exec(), and the wait would then not end.
            recorded.exec();
        }
        const Run history = run(ws, {"--store", address.text(), "--history", "127.0.0.5"});
        QCOMPARE(history.status, 0);
        // Without trimmed() the final line break would give a fourth, empty entry. The three lines
        // are the tab connection, the --connect run and the adding.
        const QStringList lines = QString::fromUtf8(history.out).trimmed().split(u'\n');
        QCOMPARE(lines.size(), 3);
        // Fields count from 0: time, database user, where the change came from, what happened,
        // server, details. mid(3, 2) therefore takes the action and the server.
        QCOMPARE(lines.at(0).split(u'\t').mid(3, 2), (QStringList{"连接（标签页）", "127.0.0.5:3389"}));
        // The command ran in this very process, so its origin must equal what
        // team_sql::changed_from() returns here.
        QCOMPARE(lines.at(1).split(u'\t').mid(1, 4), (QStringList{"rsm_team", team_sql::changed_from(), "连接（独立窗口）", "127.0.0.5:3389"}));
        const QStringList entry = lines.last().split(u'\t');
        // Field 2 is left out by joining field 1 with everything from field 3 on. The details list
        // address, port, user, remark and group, but do not mention the password the server was
        // added with.
        QCOMPARE(entry.mid(1, 1) + entry.mid(3), (QStringList{"rsm_team", "添加", "127.0.0.5:3389",
                                                              "IP地址: 127.0.0.5; 端口: 3389; 用户名: ops; 备注: 团队的; 分组: 生产"}));
        QVERIFY(QDateTime::fromString(entry.first(), Qt::ISODate).isValid());
        // --history needs a server to report on; without one it is a usage error.
        QCOMPARE(run(ws, {"--history"}).status, kExitUsage);

        // A key is taken only if it is the team's.
        ws.write_file("other-key.txt", "OtherKeyOtherKey12345\n");
        // --force is given as well, which shows that it does not get a key past the team's key
        // check.
        const Run other_key = run(ws, {"--store", address.text(), "--import-key", ws.file_path("other-key.txt"), "--force"});
        QCOMPARE(other_key.status, kExitFailed);
        QVERIFY2(QString::fromUtf8(other_key.err).contains(QStringLiteral("不是团队列表 %1 的密钥（密钥校验不符）").arg(address.short_text())),
                 other_key.err.constData());

        // A new team key: not where the key comes from the environment (it
        // would still win); else the team's passwords sealed anew and this
        // list file's encoded anew under it, the old key backed up.
        const QByteArray variable = qgetenv(kSecretEnvVar);
        // The variable holds the same key the context does, so the refusal can only come from
        // where the key is kept, and the message has to name the environment variable.
        qputenv(kSecretEnvVar, kTestSecret);
        const Run from_variable = run(ws, {"--store", address.text(), "--rotate-team-key"});
        QCOMPARE(from_variable.status, kExitFailed);
        QVERIFY2(QString::fromUtf8(from_variable.err).contains(QStringLiteral("环境变量")), from_variable.err.constData());
        // From here on the rotation can store a key, and resolve_enc_secret() below reads back the
        // stored one instead of the variable's.
        qunsetenv(kSecretEnvVar);
#ifdef Q_OS_UNIX
        // Settings and application data would otherwise go into the user's own folders; on Unix
        // both now lie inside the workspace.
        qputenv("XDG_CONFIG_HOME", ws.file_path("config").toLocal8Bit());
        qputenv("XDG_DATA_HOME", ws.file_path("data").toLocal8Bit());
#endif
        // The organization name is part of where Qt puts settings and application data, so the
        // rotated key is kept apart from one stored under another organization.
        QCoreApplication::setOrganizationName("RsmTest");
        // The list file's credentials too.
        QCOMPARE(CredentialFile(ws.file_path("server_config.credentials"), std::make_shared<const PasswordCodec>(kTestSecret))
                     .update([](CredentialSet &set, const CredentialFile::Sealer &seal) {
                         // Sealed under the old key, so that the rotation has a credential to seal
                         // anew next to the list's passwords and the team's.
                         set.add({QStringLiteral("c1"), QStringLiteral("域"), QStringLiteral("a"), seal(QStringLiteral("c1"), QStringLiteral("cred-pw"))});
                         return QString();
                     }),
                 QString());
        // run() still hands over kTestSecret as the current key, which is the one everything is
        // sealed with up to this point. The command makes the new key itself, and the test learns
        // it only by reading it back.
        const Run rotated = run(ws, {"--store", address.text(), "--rotate-team-key"});
        QVERIFY2(rotated.status == 0, rotated.err.constData());
        // Nothing here is under the old key afterwards: it is kept nowhere.
        QVERIFY2(QString::fromUtf8(rotated.out).contains(QStringLiteral("旧密钥已删除")), rotated.out.constData());
        QStringList backups;
        // Where a backup would go depends on the platform, so both the workspace's data folder and
        // Qt's application data folder are searched with their subfolders. A folder that does not
        // exist yields no entries.
        for (const QString &folder : {ws.file_path("data"), QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)}) {
            QDirIterator it(folder, {QStringLiteral("password-key-backup-*")}, QDir::Files, QDirIterator::Subdirectories);
            while (it.hasNext())
                backups.append(it.next());
        }
        QCOMPARE(backups, QStringList());
        // Reads the new key from where the rotation stored it, which also shows that it was
        // stored. If the variable were still set, this would return its key.
        const QByteArray new_key = resolve_enc_secret().key;
        QVERIFY(new_key != kTestSecret);
        const ParseResult file = read_config_file(ws.file_path("server_config.txt"));
        QVERIFY(!written_with_another_key(file.data, PasswordCodec(new_key)));
        // A matching key check alone would not show that the passwords were encoded anew, so one
        // is opened with the new key and compared with what list_file() put in.
        QCOMPARE(PasswordCodec(new_key).decrypt_password(file.data.servers.at(0).encoded_password), QStringLiteral("first"));
        const CredentialFile credentials(ws.file_path("server_config.credentials"), std::make_shared<const PasswordCodec>(new_key));
        const CredentialFile::Reading resealed = credentials.read();
        QVERIFY(!resealed.other_key);
        // password() needs the salt that read() returned together with the credentials; the
        // optional would be empty if the password did not open.
        QCOMPARE(credentials.password(resealed.credentials.all().at(0), resealed.salt), std::optional<QString>("cred-pw"));
        // open() succeeds with either key, and written_with_another_key() tells which one fits:
        // false for the new key, true for the old. Only under the new key is the password
        // compared.
        for (const QByteArray &key : {new_key, kTestSecret}) {
            auto codec = std::make_shared<PasswordCodec>(key);
            // The book's decoder holds codec by reference; codec is declared first and so outlives
            // the book that calls it.
            ServerBook book([&](QStringView encoded) { return codec->decrypt_password(encoded); });
            TeamList team(address, pg->password(), &book, codec);
            QCOMPARE(team.open(), QString());
            QCOMPARE(team.written_with_another_key(), key == kTestSecret);
            if (key == new_key)
                QCOMPARE(book.password(book.id_at(0)), QStringLiteral("team-pw"));
        }
        // The variable is shared by the whole process, so its earlier value goes back for the
        // tests that follow.
        qputenv(kSecretEnvVar, variable);

        qputenv("PGPASSWORD", "wrong");
        // The server's own message has to reach standard error, which is why the check looks for
        // PostgreSQL's wording.
        listed = run(ws, {"--store", address.text(), "--list"});
        QCOMPARE(listed.status, kExitFailed);
        QVERIFY2(listed.err.contains("password authentication failed"), listed.err.constData());
        // A password inside the address is refused for being there, before it matters whether it
        // is right.
        listed = run(ws, {"--store", "postgresql://ops:pw@127.0.0.1/x", "--list"});
        QCOMPARE(listed.status, kExitFailed);
        QVERIFY2(QString::fromUtf8(listed.err).contains(QStringLiteral("不能包含密码")), listed.err.constData());
        qunsetenv("PGPASSWORD");
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    }

    // A team list's shared credential, and a personal one not set on this
    // computer: --list names them, --connect resolves what it can.
    void a_team_lists_credentials_are_listed_and_resolved()
    {
        TEAM_SERVER_OR_SKIP(pg);
        const TeamListAddress address = pg->fresh_database(QStringLiteral("rsm_command_line_credentials"));
        {
            auto codec = std::make_shared<PasswordCodec>(kTestSecret);
            ServerBook book;
            TeamList team(address, pg->password(), &book, codec);
            QCOMPARE(team.open(), QString());
            // Three states in one variable: no value while the change is under way, an empty
            // string for success, any other text for an error.
            std::optional<QString> answer;
            team.update_credentials(
                [](CredentialSet &set, const CredentialFile::Sealer &seal) {
                    // The shared credential carries its sealed password into the database, so any
                    // member with the team's key can connect with it.
                    set.add({QStringLiteral("t1"), QStringLiteral("团队凭据"), QStringLiteral("CORP\\team"),
                             seal(QStringLiteral("t1"), QStringLiteral("Team-Cred-Pw"))});
                    // The final true marks the credential as personal. Its password field stays
                    // empty, so the team list holds its name and a user name and each member has
                    // to set the rest on their own computer.
                    set.add({QStringLiteral("p1"), QStringLiteral("个人的"), QStringLiteral("CORP\\hint"), {}, true});
                    return QString();
                },
                [&](const QString &error) { answer = error; });
            // The answer comes through the callback, so the macro keeps handling events until it
            // is there or 30 seconds have passed. The value is read only after that.
            QTRY_VERIFY_WITH_TIMEOUT(answer.has_value(), 30'000);
            QCOMPARE(*answer, QString());
            // The servers have no password of their own. What ties them to their credentials is
            // the id in the settings, t1 here and p1 in the next one.
            book.add(ServerRecord{"127.0.0.6", "3389", "CORP\\team", {}, ServerStatus::Unchecked, "共享", "生产", {},
                                  "credential=t1"});
            book.add(ServerRecord{"127.0.0.7", "3389", "CORP\\hint", {}, ServerStatus::Unchecked, "个人", "生产", {},
                                  "credential=p1"});
            QCOMPARE(team.save_and_wait().error, QString());
        }
        TestWorkspace ws;
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"); // no keyring of the user's
        qputenv("PGPASSWORD", pg->password().toUtf8());
        const Run listed = run(ws, {"--store", address.text(), "--list"});
        QCOMPARE(listed.err, QByteArray());
        // Both credentials are named, the personal one too, although its password is not set on
        // this computer.
        QCOMPARE(QString::fromUtf8(listed.out), QStringLiteral("127.0.0.6\t3389\tCORP\\team\t未检测\t共享\t生产\t团队凭据\n"
                                                               "127.0.0.7\t3389\tCORP\\hint\t未检测\t个人\t生产\t个人的\n"));

#ifdef Q_OS_WIN
        delete_credential("127.0.0.6");
        delete_credential("127.0.0.7");
#endif
        ws.add_fake_program("cmdkey", {ws.file_path("cmdkey.args")});
        add_fake_mstsc(ws, "127.0.0.6");
        const Run shared = run(ws, {"--store", address.text(), "--connect", "127.0.0.6"});
        QCOMPARE(shared.status, 0);
        QCOMPARE(seeded(ws, "127.0.0.6"), (QStringList{"/user:CORP\\team", "/pass:Team-Cred-Pw"}));
        // Not set here: the client asks, and says why.
        QFile::remove(ws.file_path("cmdkey.args"));
        add_fake_mstsc(ws, "127.0.0.7");
        // A missing personal password does not stop the connection: the status stays 0, the reason
        // goes to standard error, and nothing is stored for the client to log in with.
        const Run personal = run(ws, {"--store", address.text(), "--connect", "127.0.0.7"});
        QCOMPARE(personal.status, 0);
        QVERIFY2(QString::fromUtf8(personal.err).contains(QStringLiteral("个人凭据“个人的”在本机还没有设置")), personal.err.constData());
        QVERIFY(seeded(ws, "127.0.0.7").isEmpty());

        // --import into the team list: its profile matches the team's credential
        // of that name, and says so server by server; a member's personal
        // one is never taken without a yes, which the command line cannot give.
        ws.write_file("team.rdg", "<RDCMan schemaVersion=\"3\"><file><credentialsProfiles><credentialsProfile inherit=\"None\">"
                                  "<profileName scope=\"Local\">团队凭据</profileName><userName>x</userName></credentialsProfile>"
                                  "<credentialsProfile inherit=\"None\">"
                                  "<profileName scope=\"Local\">个人的</profileName><userName>y</userName></credentialsProfile>"
                                  "</credentialsProfiles><server><properties><name>127.0.0.8</name></properties>"
                                  "<logonCredentials inherit=\"None\"><profileName scope=\"Local\">团队凭据</profileName></logonCredentials>"
                                  "</server><server><properties><name>127.0.0.9</name></properties>"
                                  "<logonCredentials inherit=\"None\"><profileName scope=\"Local\">个人的</profileName></logonCredentials>"
                                  "</server></file></RDCMan>");
        // Both servers come in. The profile names decide the rest: one matches the shared
        // credential t1, which is used, the other the personal p1, which is not.
        const Run imported = run(ws, {"--store", address.text(), "--import", ws.file_path("team.rdg")});
        QVERIFY2(imported.status == 0, imported.err.constData());
        const QString said = QString::fromUtf8(imported.out);
        QVERIFY2(said.startsWith(QStringLiteral("已添加 2 台")), imported.out.constData());
        QVERIFY2(said.contains(QStringLiteral("说明：\n")), imported.out.constData());
        QVERIFY2(said.contains(QStringLiteral("127.0.0.8  使用已有凭据“团队凭据”")), imported.out.constData());
        QVERIFY2(said.contains(QStringLiteral("127.0.0.9  没有使用个人凭据“个人的”")), imported.out.constData());
        const Run relisted = run(ws, {"--store", address.text(), "--list"});
        // The user name is that of the team's credential, not the x in the file's profile, and the
        // last column names the credential now in use.
        QVERIFY2(QString::fromUtf8(relisted.out).contains(QStringLiteral("127.0.0.8\t3389\tCORP\\team\t未检测\t导入\t默认分组\t团队凭据\n")),
                 relisted.out.constData());
        // This server keeps y, the user name from the file, since the personal credential was not
        // taken.
        QVERIFY2(QString::fromUtf8(relisted.out).contains(QStringLiteral("127.0.0.9\t3389\ty\t")), relisted.out.constData());
        qunsetenv("PGPASSWORD");
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    }

    // --import: other managers' files and a folder of profiles, without the
    // window; a file that cannot be read is said and the rest goes in; a
    // master password from a file, a wrong one importing nothing.
    void import_without_the_window()
    {
        TestWorkspace ws;
        ws.write_file("server_config.txt", list_file());
        ws.write_file("old.rdg",
                      "<RDCMan programVersion=\"2.7\" schemaVersion=\"3\"><file><credentialsProfiles>"
                      "<credentialsProfile inherit=\"None\"><profileName scope=\"Local\">域管理员</profileName><userName>admin</userName>"
                      "<password storeAsClearText=\"True\">Profile-Pw</password><domain>CORP</domain></credentialsProfile>"
                      "</credentialsProfiles><properties><name>f</name></properties>"
                      "<group><properties><name>生产</name></properties><group><properties><name>Web</name></properties>"
                      "<server><properties><name>127.0.0.61</name><displayName>网站</displayName></properties>"
                      "<logonCredentials inherit=\"None\"><profileName scope=\"Local\">域管理员</profileName></logonCredentials></server>"
                      "<server><properties><name>127.0.0.1</name><displayName>已有的</displayName></properties>"
                      // A password no computer opens: said only where its server comes in.
                      "<logonCredentials inherit=\"None\"><userName>u</userName>"
                      "<password>AQAAANCMnd8BFdERjHoAwE/Cl+sBAAAAnotablob</password></logonCredentials></server>"
                      "</group></group></file></RDCMan>");
        QVERIFY(QDir().mkpath(ws.file_path("remmina")));
        // The port is part of the server value and the group has two levels, so both have to be
        // taken apart or kept as the list writes them.
        ws.write_file("remmina/a.remmina", "[remmina]\nprotocol=RDP\nserver=127.0.0.62:3392\nusername=u\nname=家里的\ngroup=家/里\n");
        // In a subfolder: a folder is searched all the way down.
        QVERIFY(QDir().mkpath(ws.file_path("remmina/vnc")));
        ws.write_file("remmina/vnc/b.remmina", "[remmina]\nprotocol=VNC\nserver=127.0.0.63\nname=vnc\n");
        // The Node element is closed by the wrong tag on the second line, which is the position
        // the error message must give.
        ws.write_file("broken.xml", "<Connections>\n<Node></Connections>");

        // Three sources in one run: a file with two servers, a folder with two profiles, and a
        // file that cannot be read. Since something could be imported, the status is 0 all the
        // same.
        Run imported = run(ws, {"--import", ws.file_path("old.rdg"), ws.file_path("remmina"), ws.file_path("broken.xml")});
        QCOMPARE(imported.status, 0);
        const QString out = QString::fromUtf8(imported.out);
        // The two added are the new server of the group file and the RDP profile. The two skipped
        // are the server the list already has and the VNC profile. The unreadable file is in
        // neither count and shows up on standard error alone.
        QVERIFY2(out.startsWith(QStringLiteral("已添加 2 台，已更新 0 台，跳过 2 台\n")), imported.out.constData());
        QVERIFY2(out.contains(QStringLiteral("列表中已有 127.0.0.1:3389")), imported.out.constData());
        QVERIFY2(out.contains(QStringLiteral("不是远程桌面连接（VNC）")), imported.out.constData());
        // A profile is one server: its file named once.
        QVERIFY2(!out.contains(QStringLiteral("b.remmina:")), imported.out.constData());
        QVERIFY2(out.contains(QStringLiteral("b.remmina  127.0.0.63")), imported.out.constData());
        QVERIFY2(out.contains(QStringLiteral("新建凭据：域管理员")), imported.out.constData());
        QVERIFY2(!out.contains(QStringLiteral("解不开")), imported.out.constData()); // the one was skipped
        QVERIFY2(QString::fromUtf8(imported.err).contains(QStringLiteral("broken.xml：XML 格式有误（第 2 行")), imported.err.constData());
        QVERIFY2(QString::fromUtf8(imported.err).contains(QStringLiteral("列）：标记写得不对")), imported.err.constData());
        ParseResult list = read_config_file(ws.file_path("server_config.txt"));
        // Three servers from list_file() and the two added. New ones go to the end, so they are at
        // indexes 3 and 4.
        QCOMPARE(list.data.servers.size(), 5);
        // Refers into list.data, so it may be used only until list is assigned again further down.
        const ServerRecord &web = list.data.servers.at(3);
        QCOMPARE(web.ip, QStringLiteral("127.0.0.61"));
        // The profile keeps domain and user name apart; the list joins them with a backslash.
        QCOMPARE(web.username, QStringLiteral("CORP\\admin"));
        // Nested groups become one path with slashes. The file's own name, f, is not part of it.
        QCOMPARE(web.group, QStringLiteral("生产/Web"));
        QVERIFY(web.settings.contains(QStringLiteral("credential=")));
        // Split off from the profile's server value, which had the port after a colon.
        QCOMPARE(list.data.servers.at(4).port, QStringLiteral("3392"));
        QCOMPARE(list.data.servers.at(4).group, QStringLiteral("家/里"));
        const CredentialFile credentials(ws.file_path("server_config.credentials"), std::make_shared<const PasswordCodec>(kTestSecret));
        const CredentialFile::Reading reading = credentials.read();
        QCOMPARE(reading.credentials.all().size(), 1);
        // The profile's clear-text password was sealed on the way in and opens with the list's
        // key.
        QCOMPARE(credentials.password(reading.credentials.all().first(), reading.salt), std::optional<QString>("Profile-Pw"));

        // Again, updating: the one the list had takes the file's remark and group.
        imported = run(ws, {"--import", "--import-update", ws.file_path("old.rdg")});
        QCOMPARE(imported.status, 0);
        // Of the file's two servers, the one the first import added is found unchanged and the one
        // the list had from the start is updated. The default without --import-update was to skip
        // it.
        QVERIFY2(QString::fromUtf8(imported.out).startsWith(QStringLiteral("已添加 0 台，已更新 1 台，1 台已有且没有变化，跳过 0 台\n")),
                 imported.out.constData());
        // In the first run this server was skipped and its password not mentioned. Now that it is
        // taken, the password that cannot be opened has to be reported.
        QVERIFY2(QString::fromUtf8(imported.out).contains(QStringLiteral("1 台服务器的密码在本机解不开")), imported.out.constData());
        // Named, server by server, as the preview's 说明 says it.
        QVERIFY2(QString::fromUtf8(imported.out).contains(QStringLiteral("127.0.0.1  列表中已有 127.0.0.1:3389；密码无法在本机解开")), imported.out.constData());
        list = read_config_file(ws.file_path("server_config.txt"));
        QCOMPARE(list.data.servers.at(0).remark, QStringLiteral("已有的"));

        const QString nodes = QStringLiteral("<Node Name=\"db\" Type=\"Connection\" Protocol=\"RDP\" Hostname=\"127.0.0.64\" "
                                             "Username=\"dba\" Password=\"%1\" />")
                                  .arg(mrng_seal("Mrng-Pw", "Master-9"));
        // Both the Protected value and the password in the node are sealed with the master
        // password, so neither can be opened until the right one is given.
        ws.write_file("confCons.xml", QStringLiteral("<Connections EncryptionEngine=\"AES\" BlockCipherMode=\"GCM\" "
                                                     "KdfIterations=\"1000\" Protected=\"%1\">%2</Connections>")
                                          .arg(mrng_seal("ThisIsProtected", "Master-9"), nodes)
                                          .toUtf8());
        // A console run cannot open a dialog to ask, so it fails and names the option that
        // supplies the password.
        const Run unasked = run(ws, {"--import", ws.file_path("confCons.xml")});
        QCOMPARE(unasked.status, kExitFailed);
        QVERIFY2(unasked.err.contains("--master-password-file"), unasked.err.constData());
        ws.write_file("wrong.txt", "Not-It\n");
        const Run wrong = run(ws, {"--import", "--master-password-file", ws.file_path("wrong.txt"), ws.file_path("confCons.xml")});
        QCOMPARE(wrong.status, kExitFailed);
        QVERIFY2(QString::fromUtf8(wrong.err).contains(QStringLiteral("主密码不正确")), wrong.err.constData());
        // The count is still 5: a wrong master password must not let the server in without its
        // password.
        QCOMPARE(read_config_file(ws.file_path("server_config.txt")).data.servers.size(), 5);
        // Ends in a carriage return and a line feed; neither may count as part of the password.
        ws.write_file("master.txt", "Master-9\r\n");
        const Run right = run(ws, {"--import", "--master-password-file", ws.file_path("master.txt"), ws.file_path("confCons.xml")});
        QCOMPARE(right.status, 0);
        list = read_config_file(ws.file_path("server_config.txt"));
        QCOMPARE(list.data.servers.size(), 6);
        // The password left the file's sealing and was encoded with the list's key, so the list
        // opens it without the master password.
        QCOMPARE(PasswordCodec(kTestSecret).decrypt_password(list.data.servers.last().encoded_password), QStringLiteral("Mrng-Pw"));

        // Two usage errors follow, --import without a file and --import-update without --import.
        // The third run names a readable command but only a broken file: with nothing to import
        // the status is kExitFailed, unlike the mixed run above.
        QCOMPARE(run(ws, {"--import"}).status, kExitUsage);
        QCOMPARE(run(ws, {"--import-update", ws.file_path("old.rdg")}).status, kExitUsage);
        QCOMPARE(run(ws, {"--import", ws.file_path("broken.xml")}).status, kExitFailed);
    }

    // The list has this address twice, on ports 3390 and 3391, but a port that is given must match
    // as well. With 4000 nothing matches, so the user becomes administrator and no password is
    // passed. The equals sign form of the option is covered here too.
    void connect_without_a_match_takes_the_defaults()
    {
        TestWorkspace ws;
        ws.write_file("server_config.txt", list_file());
        ws.add_fake_program("cmdkey", {ws.file_path("cmdkey.args")});
        ws.add_fake_program("mstsc", {ws.file_path("mstsc.args"), ws.file_path("session.copy")});
        const Run result = run(ws, {"--connect=127.0.0.2:4000"});
        QCOMPARE(result.status, 0);
        const QByteArray session = ws.read_file("session.copy");
        const QString text = QString::fromUtf16(reinterpret_cast<const char16_t *>(session.constData() + 2),
                                                (session.size() - 2) / 2);
        QVERIFY(text.contains("full address:s:127.0.0.2:4000"));
        QVERIFY(text.contains("username:s:administrator"));
        QVERIFY(!QFile::exists(ws.file_path("cmdkey.args"))); // no password, nothing to store
        QCOMPARE(ws.read_file("server_config.txt"), list_file()); // nothing added
    }

    void failures_exit_non_zero_with_a_reason()
    {
        TestWorkspace ws;
        ws.write_file("server_config.txt", list_file());
        // In this table kExitUsage stands for a command line that cannot be carried out as typed,
        // and kExitFailed for one that was understood but did not succeed. Only the start of the
        // message is compared, so what follows it may differ.
        struct Case
        {
            QStringList arguments;
            int status;
            QByteArray err_start;
        };
        // The address rows cover text that is no address and leading zeros; the port rows sit just
        // outside the range at 0 and 65536. The last two rows cover commands that exclude each
        // other and a file where none is taken.
        const Case cases[] = {
            {{"--connect", "127.0.0.1"}, kExitFailed, "连接失败：未找到远程桌面客户端"}, // bin/ holds no client
            {{"--connect", "not-an-address"}, kExitUsage, "连接失败：请输入有效的IP地址（not-an-address）"},
            {{"--connect"}, kExitUsage, "选项 --connect 缺少值"},
            {{"--bogus"}, kExitUsage, "未知选项: bogus"},
            {{"--list=1"}, kExitUsage, "未知选项: --list"},
            {{"--connect", "127.0.0.010"}, kExitUsage, "连接失败：IP地址格式不正确"},
            {{"--connect", "0000000000000000000000127.0.0.1"}, kExitUsage, "连接失败：IP地址格式不正确"},
            {{"--connect", "127.0.0.1:0"}, kExitUsage, "连接失败：端口超出范围（1-65535）：0"},
            {{"--connect=127.0.0.1:65536"}, kExitUsage, "连接失败：端口超出范围（1-65535）：65536"},
            {{"--list", "--connect", "127.0.0.1"}, kExitUsage, "--list、--connect、--history、--export-key、--import-key、--rotate-team-key 和 --import 不能同时使用"},
            {{"--list", "extra.csv"}, kExitUsage, "--list 和 --connect 不带文件参数"},
        };
        for (const Case &c : cases) {
            const Run result = run(ws, c.arguments);
            QVERIFY2(result.err.startsWith(c.err_start), result.err.constData());
            QCOMPARE(result.status, c.status);
            // Nothing may reach standard output on failure, so a script reading it gets no partial
            // answer.
            QCOMPARE(result.out, QByteArray());
        }

        // A folder in place of the list file makes reading fail, whereas a missing or empty file
        // would not test this.
        QDir(ws.path()).mkdir("folder");
        CommandLineContext context;
        context.config_file = ws.file_path("folder");
        QByteArray err;
        context.write_err = [&](QByteArrayView bytes) { err += bytes; };
        // QFAIL returns from the lambda only, but it records the failure, so the test still ends
        // as failed if something is printed.
        context.write_out = [](QByteArrayView) { QFAIL("nothing to list"); };
        QCOMPARE(run_console_command({"x", "--list"}, context), kExitFailed);
        QVERIFY(err.startsWith("加载配置失败: "));
        // With an unreadable list --connect must fail too, and not go on as if the address simply
        // had no match.
        QCOMPARE(run_console_command({"x", "--connect", "127.0.0.1"}, context), kExitFailed);
    }

    // The key goes out to a file and comes in from one; a key that does not
    // open the list's passwords is refused.
    void the_key_moves_out_and_in_with_a_file()
    {
        TestWorkspace ws;
        const Run exported = run(ws, {"--export-key", ws.file_path("key.txt")});
        QCOMPARE(exported.status, 0);
        QCOMPARE(ws.read_file("key.txt"), kTestSecret + "\n");
#ifdef Q_OS_UNIX
        // The file holds the key in clear text, so neither the group nor others may have read
        // access; masking with both bits has to leave nothing.
        QCOMPARE(QFile::permissions(ws.file_path("key.txt")) & (QFileDevice::ReadGroup | QFileDevice::ReadOther),
                 QFileDevice::Permissions());
#endif
        QVERIFY(QString::fromUtf8(exported.out).contains(QStringLiteral("请妥善保管")));
        // An existing file is not overwritten unless asked to be.
        ws.write_file("kept.txt", "brought along\n");
        const Run over = run(ws, {"--export-key", ws.file_path("kept.txt")});
        QCOMPARE(over.status, kExitFailed);
        QVERIFY2(QString::fromUtf8(over.err).contains(QStringLiteral("已存在，未覆盖（确要覆盖时加 --force）")), over.err.constData());
        // The refusal has to come before the file is opened for writing, since that alone would
        // empty it.
        QCOMPARE(ws.read_file("kept.txt"), QByteArray("brought along\n"));
        QCOMPARE(run(ws, {"--export-key", ws.file_path("kept.txt"), "--force"}).status, 0);
        QCOMPARE(ws.read_file("kept.txt"), kTestSecret + "\n");

        // Kept where the program keeps its key: here a folder and a bus of the test's own.
        const QByteArray variable = qgetenv(kSecretEnvVar);
        // While the variable is set its key wins, and resolve_enc_secret() would not show what an
        // import has stored.
        qunsetenv(kSecretEnvVar);
#ifdef Q_OS_UNIX
        qputenv("XDG_CONFIG_HOME", ws.file_path("config").toLocal8Bit());
        // There is no bus at this path, so no Secret Service can be reached and the key goes to
        // the settings file, as the message checked below says.
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + ws.file_path("no-bus").toLocal8Bit());
#endif
        QCoreApplication::setOrganizationName("RsmTest");

        // The check line belongs to a different key than the one in key.txt, so the import has to
        // be refused for not fitting the list.
        ws.write_file("server_config.txt", "#KEYCHECK|" + PasswordCodec("AnotherKey").key_check().toLatin1()
                                               + "\n127.0.0.1|3389|u|AAAA|未检测|r|g\n");
        const Run refused = run(ws, {"--import-key", ws.file_path("key.txt")});
        QCOMPARE(refused.status, kExitFailed);
        QVERIFY(QString::fromUtf8(refused.err).contains(QStringLiteral("密钥校验不符")));
        // Only what --export-key writes is taken for a key.
        for (const QByteArray &text : {QByteArray("\n"), QByteArray("x\n"), QByteArray("hello world and more\n")}) {
            ws.write_file("not-a-key.txt", text);
            // An empty line, a single letter and a sentence with blanks are all turned away, and
            // --force does not change that.
            const Run not_a_key = run(ws, {"--import-key", ws.file_path("not-a-key.txt"), "--force"});
            QCOMPARE(not_a_key.status, kExitFailed);
            QVERIFY2(QString::fromUtf8(not_a_key.err).contains(QStringLiteral("不是 --export-key 或“导出密钥…”写出的密钥文件")),
                     not_a_key.err.constData());
        }
        const Run missing = run(ws, {"--import-key", ws.file_path("missing.txt")});
        QCOMPARE(missing.status, kExitFailed);
        QVERIFY2(QString::fromUtf8(missing.err).contains(QStringLiteral("不存在")), missing.err.constData());

        // Now the check line fits the key in key.txt, so the list no longer stands in the way of
        // the same import.
        ws.write_file("server_config.txt", "#KEYCHECK|" + PasswordCodec(kTestSecret).key_check().toLatin1()
                                               + "\n127.0.0.1|3389|u|AAAA|未检测|r|g\n");
        // Whatever an earlier run left kept here is replaced.
        const Run imported = run(ws, {"--import-key", ws.file_path("key.txt"), "--force"});
        QCOMPARE(imported.status, 0);
#ifdef Q_OS_UNIX
        // No Secret Service answers here: the message names the file it went to.
        QVERIFY2(QString::fromUtf8(imported.out).contains(QStringLiteral("保存在设置文件 ")), imported.out.constData());
        QVERIFY2(QString::fromUtf8(imported.out).contains("remote-server-manager.conf"), imported.out.constData());
#endif
        QCOMPARE(resolve_enc_secret().key, kTestSecret);

        // Another key replaces the kept one only when asked to, and the old
        // one is kept in a file of the user's own.
#ifdef Q_OS_UNIX
        qputenv("XDG_DATA_HOME", ws.file_path("data").toLocal8Bit());
#endif
        // With an empty list there is no key check to fail, so the refusal that follows can only
        // be about replacing the key already kept.
        ws.write_file("server_config.txt", "");
        ws.write_file("other-key.txt", "OtherKeyOtherKey12345\n");
        const Run asked = run(ws, {"--import-key", ws.file_path("other-key.txt")});
        QCOMPARE(asked.status, kExitFailed);
        QVERIFY2(QString::fromUtf8(asked.err).contains(QStringLiteral("加 --force")), asked.err.constData());
        // Being asked for --force must leave the kept key as it was.
        QCOMPARE(resolve_enc_secret().key, kTestSecret);
        const Run replaced = run(ws, {"--import-key", ws.file_path("other-key.txt"), "--force"});
        QCOMPARE(replaced.status, 0);
        QCOMPARE(resolve_enc_secret().key, QByteArray("OtherKeyOtherKey12345"));
        const QString out = QString::fromUtf8(replaced.out);
        const qsizetype at = out.indexOf(QStringLiteral("旧密钥已备份到 "));
        QVERIFY2(at >= 0, replaced.out.constData());
        // The searched phrase is 8 characters long, its trailing blank included, so at + 8 is
        // where the path begins. It ends before the full-width bracket that follows it.
        const QString backup = out.mid(at + 8).section(QStringLiteral("（"), 0, 0);
        // The message shows the path with the platform's separators, and QFile is given Qt's
        // forward slashes.
        QFile kept(QDir::fromNativeSeparators(backup));
        QVERIFY2(kept.open(QIODevice::ReadOnly), qPrintable(backup));
        QCOMPARE(kept.readAll(), kTestSecret + "\n");
#ifdef Q_OS_UNIX
        QCOMPARE(kept.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions());
#endif
        // The same QFile is opened again below to see whether its content changed, and a file that
        // is still open cannot be opened a second time.
        kept.close();
        // Back to the first key at once: the second backup does not replace the first.
        const Run back = run(ws, {"--import-key", ws.file_path("key.txt"), "--force"});
        QCOMPARE(back.status, 0);
        // The second import backs up the other key, and the file it reports must have a different
        // name from the first backup.
        QVERIFY(!back.out.contains(QFileInfo(backup).fileName().toUtf8()));
        // If the file cannot be opened, the comparison is with an empty array and fails, so a
        // vanished backup is noticed as well.
        QCOMPARE(kept.open(QIODevice::ReadOnly) ? kept.readAll() : QByteArray(), kTestSecret + "\n");
        qputenv(kSecretEnvVar, variable);
    }

    void list_help_and_version()
    {
        TestWorkspace ws;
        ws.write_file("server_config.txt", list_file());
        const Run list = run(ws, {"--list"});
        QCOMPARE(list.status, 0);
        // The tab inside the second remark comes out as a blank, which keeps each line at six
        // fields for whoever splits it at tabs.
        QCOMPARE(list.out, QByteArray("127.0.0.1\t3389\tadministrator\t在线\t主库\t生产\n"
                                      "127.0.0.2\t3390\tops\t离线\ttab here\t默认分组\n"
                                      "127.0.0.2\t3391\tother\t未检测\t\t默认分组\n"));
        // A field cannot drive the terminal: control characters come out escaped.
        ws.write_file("server_config.txt", "127.0.0.1|3389|u\x1b[2J||在线|r\x07\u202e|g\n");
        QCOMPARE(run(ws, {"--list"}).out, QByteArray("127.0.0.1\t3389\tu\\x1b[2J\t在线\tr\\x07\\u202e\tg\n"));
        ws.write_file("server_config.txt", "");
        QCOMPARE(run(ws, {"--list"}).out, QByteArray());

        const Run help = run(ws, {"--help"});
        QCOMPARE(help.status, 0);
        // The blanks around --import are part of the searched text; without them --import-key or
        // --import-update would satisfy it.
        for (const char *part : {"用法:", "--connect <地址[:端口]>", "--list", "--version", "[文件...]", "  --import  ",
                                 "--import-update", "--master-password-file <文件>", "--rotate-team-key"})
            QVERIFY2(help.out.contains(part), part);
        // Every option the parser takes, whatever is added later.
        const QStringList options = command_line_option_names();
        // The lower bound keeps the loop below from passing on an empty or shortened list of
        // names.
        QVERIFY(options.size() >= 13);
        for (const QString &name : options) {
            const QString shown = (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
            // The name must be followed by a blank, a comma or a line break. Otherwise --import
            // would count as described wherever --import-key is.
            QVERIFY2(QRegularExpression(QRegularExpression::escape(shown) + QStringLiteral("[ ,\\n]")).match(QString::fromUtf8(help.out)).hasMatch(),
                     qPrintable(shown));
        }
        QCOMPARE(run(ws, {"-v"}).out, QByteArray("remote-server-manager 9.8.7\n"));
        // In a terminal, where a Chinese character takes two columns, every
        // description starts in one column and no line passes the 80th; no
        // line starts with a closing mark, and an address is never cut.
        const auto columns = [](QStringView text) {
            // Code units from U+2E80 upwards count as two columns and all others as one, so 用法: is
            // 2 + 2 + 1 = 5 wide.
            int width = 0;
            for (QChar c : text)
                width += c.unicode() >= 0x2E80 ? 2 : 1;
            return width;
        };
        QList<int> starts;
        const QStringList lines = QString::fromUtf8(help.out).split(u'\n');
        // The address must stand whole and alone on a line; if it were wrapped, no trimmed line
        // would equal it.
        QVERIFY(std::any_of(lines.cbegin(), lines.cend(), [](const QString &line) {
            return line.trimmed() == QStringLiteral("postgresql://用户@主机:5432/数据库?sslmode=require");
        }));
        for (const QString &line : lines.mid(1)) {
            QVERIFY2(columns(line) <= 80, qPrintable(line));
            // QString::contains() is true for an empty string, so a blank line would fail here
            // without the second half of the condition.
            QVERIFY2(!QStringLiteral("，。：；、）").contains(line.trimmed().left(1)) || line.trimmed().isEmpty(), qPrintable(line));
            if (!line.startsWith(QLatin1String("  ")))
                continue;
            // Finds the first double blank after the two of the indent. In "  --list    text" the
            // gap is at 8 and the loop moves start to 12, the column of the description. A gap of
            // 2 means the line is indented further and only continues a description; -1 means it
            // has none.
            const qsizetype gap = line.indexOf(QLatin1String("  "), 2);
            qsizetype start = gap;
            while (start >= 0 && start < line.size() && line[start] == u' ')
                ++start;
            if (gap > 2)
                starts.append(columns(QStringView(line).first(start)));
        }
        // At least six descriptions must have been found, or the single start column checked next
        // would say little.
        QVERIFY(starts.size() >= 6);
        QCOMPARE(QSet<int>(starts.cbegin(), starts.cend()).size(), 1);

        // These lists come without the program name, unlike those for files_to_import() and
        // settle_working_directory(). After a bare -- the word --list is a file name and no longer
        // an option.
        QVERIFY(is_console_command({"--list"}));
        QVERIFY(is_console_command({"a.csv", "--connect=127.0.0.1"}));
        QVERIFY(!is_console_command({"a.csv"}));
        QVERIFY(!is_console_command({"--", "--list"}));
        // The leading program name and the --from-menu option are dropped, and the files keep
        // their order.
        QCOMPARE(files_to_import({"p", "a.csv", "--from-menu", "b.rdp"}), (QStringList{"a.csv", "b.rdp"}));
        QVERIFY(!is_console_command({"--from-menu"}));
        // Mistyped options are answered on the console; Qt's own are not ours.
        for (const QStringList &mistyped : {QStringList{"--lsit"}, {"--foo", "a.csv"}, {"-x"}, {"--list=1"}})
            QVERIFY2(is_console_command(mistyped), qPrintable(mistyped.join(u' ')));
        // Options that Qt itself understands, with or without a value, must not turn a normal
        // start into a console command.
        QVERIFY(!is_console_command({"-platform", "offscreen", "a.csv"}));
        QVERIFY(!is_console_command({"-style", "fusion", "-reverse"}));
    }

    // Follows a process-wide effect: settle_working_directory() returns the folder it moved to, or
    // nothing if it stayed, and the working directory has to agree with that in each case.
    void a_start_from_the_menu_finds_the_list_in_the_data_folder()
    {
        TestWorkspace ws;
        const QString data = ws.file_path("data/Chenglan/remote-server-manager");
        const auto settle = [&](const QStringList &arguments) {
            return settle_working_directory(arguments, QStringLiteral("server_config.txt"), data);
        };

        // From a terminal, or with a list in the working directory: it stays.
        QCOMPARE(settle({"p"}), std::nullopt);
        ws.write_file("server_config.txt", "");
        // A list in the working directory wins even over a start from the menu, and an empty one
        // is enough.
        QCOMPARE(settle({"p", "--from-menu"}), std::nullopt);
        // Both sides are made canonical because a temporary folder may be reached through a
        // symbolic link, and the plain paths could then differ.
        QCOMPARE(QDir::current().canonicalPath(), QDir(ws.path()).canonicalPath());
        QVERIFY(!QFileInfo::exists(data));

        // From the menu without one: the data folder, made on the way.
        QFile::remove(ws.file_path("server_config.txt"));
        QCOMPARE(settle({"p", "--from-menu"}), std::optional(data));
        QCOMPARE(QDir::current().canonicalPath(), QDir(data).canonicalPath());
        // The working directory belongs to the whole process, so it is moved out of the data
        // folder again.
        QDir::setCurrent(ws.path());
    }

#ifdef Q_OS_UNIX
    // Ctrl+C while an mRemoteNG file's passwords are derived (a second and
    // more each): the program stops soon after, says so, and writes nothing.
    void an_import_ends_cleanly_on_ctrl_c()
    {
        TestWorkspace ws;
        ws.write_file("server_config.txt", list_file());
        // Sealed only once at a million rounds and reused for 200 nodes, so the program is left
        // with far more work than the test and is still busy when the signal arrives.
        const QString one = mrng_seal("Slow-Pw-1", "mR3m", 1'000'000);
        QString nodes;
        // The same value with trailing blanks: each a derivation of its own.
        for (int i = 1; i <= 200; ++i)
            nodes += QStringLiteral("<Node Name=\"s%1\" Type=\"Connection\" Protocol=\"RDP\" Hostname=\"127.0.3.%1\""
                                    " Username=\"u\" Password=\"%2\" />")
                         .arg(i)
                         .arg(one + QString(i, u' '));
        ws.write_file("confCons.xml", QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?><mrng:Connections"
                                                     " xmlns:mrng=\"http://mremoteng.org\" Name=\"Connections\" EncryptionEngine=\"AES\""
                                                     " BlockCipherMode=\"GCM\" KdfIterations=\"1000000\" ConfVersion=\"2.6\">%1"
                                                     "</mrng:Connections>")
                                          .arg(nodes)
                                          .toUtf8());
        const QByteArray before = ws.read_file("server_config.txt");
        QProcess process;
        process.setWorkingDirectory(ws.path());
        process.start(program(), {"--import", ws.file_path("confCons.xml")});
        QVERIFY(process.waitForStarted());
        // At work on the derivations: some CPU time spent.
        const auto cpu_ticks = [&] {
            // The program name in this file is in brackets and may contain blanks, so counting
            // starts after the last closing bracket. Split at blanks, entry 0 is empty and entry 1
            // is the third field, so entry 12 is the fourteenth: CPU time spent in user mode, in
            // ticks. An unreadable file counts as 0.
            QFile stat(QStringLiteral("/proc/%1/stat").arg(process.processId()));
            return stat.open(QIODevice::ReadOnly) ? stat.readAll().split(')').last().split(' ').value(12).toLongLong() : 0;
        };
        // At the usual 100 ticks a second this is 0.6 seconds of computing, which puts the signal
        // after the start-up and into the derivations.
        QTRY_VERIFY_WITH_TIMEOUT(cpu_ticks() >= 60, 60'000);
        ::kill(pid_t(process.processId()), SIGINT);
        // The whole import would take far longer than these 20 seconds, so finishing in time shows
        // that the work was cut short.
        QVERIFY(process.waitForFinished(20'000));
        // A process ended by the signal itself would be reported as CrashExit. NormalExit shows
        // that the program caught it and left through its own exit code.
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), kExitInterrupted);
        QVERIFY2(process.readAllStandardError().contains("已中断"), "no word of it");
        QCOMPARE(ws.read_file("server_config.txt"), before);
        // A lock file left behind would show that the interrupted run did not clean up after
        // itself.
        QVERIFY(!QFile::exists(ws.file_path("server_config.txt.lock")));
    }
#endif

    void the_program_answers_without_a_window()
    {
        TestWorkspace ws;
        ws.write_file("server_config.txt", list_file());
        // Starts the real program in the workspace, where it finds server_config.txt by its
        // working directory, and reads both streams once it has ended.
        const auto start = [&](const QStringList &arguments) {
            QProcess process;
            process.setWorkingDirectory(ws.path());
            process.start(program(), arguments);
            process.waitForFinished(60'000);
            return Run{process.exitCode(), process.readAllStandardOutput(), process.readAllStandardError()};
        };
        const Run list = start({"--list"});
        QCOMPARE(list.status, 0);
        QCOMPARE(lines_of(list.out).size(), 3);
        QVERIFY(list.out.startsWith("127.0.0.1\t3389\tadministrator\t在线\t主库\t生产"));
        const Run version = start({"--version"});
        // The program sets its own version in main(), so this is not the one initTestCase() gave
        // to the test process.
        QVERIFY(version.out.startsWith("remote-server-manager 1."));
        const Run bad = start({"--connect", "x"});
        QCOMPARE(bad.status, kExitUsage);
        QVERIFY(bad.err.startsWith("连接失败："));

        // No display at all: a window would abort the program.
        QProcessEnvironment bare = QProcessEnvironment::systemEnvironment();
        // The platform variables go as well as the displays: an offscreen platform inherited from
        // the test's environment would let a window open unnoticed.
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "WINEQT_QPA_PLATFORM"})
            bare.remove(QString::fromLatin1(name));
        for (const QStringList &mistyped : {QStringList{"--lsit"}, {"--foo"}, {"-x"}, {"--list=1"}}) {
            QProcess process;
            process.setWorkingDirectory(ws.path());
            process.setProcessEnvironment(bare);
            process.start(program(), mistyped);
            QVERIFY(process.waitForFinished(60'000));
            // The exit code shows that the mistyped option was answered on the console; an attempt
            // to open a window would have aborted the process before that.
            QCOMPARE(process.exitCode(), kExitUsage);
            QVERIFY2(process.readAllStandardError().startsWith("未知选项"), qPrintable(mistyped.join(u' ')));
        }
    }
};

// Creates only a QCoreApplication, unlike the QTEST_MAIN of TestApplication, so every command that
// goes through run() has to work without a GUI application object.
QTEST_GUILESS_MAIN(TestCommandLine)
#include "test_command_line.moc"
