/*
 * Runs members of one team against a real PostgreSQL database and checks what each can see, open
 * and change of the list's named credentials. A test builds its Members on one fresh database,
 * sends credential changes through changed(), saves servers through the list, and lets another
 * member catch up with check_and_wait() before looking. The result is read through login_at(),
 * which resolves a server to the login a connection would use, or from a raw dump of the database
 * where a secret must not show. Members share nothing in memory, so whatever one learns of another
 * has passed through the database.
 */
#include "core/model/credentials.h"
#include "core/store/list_credentials.h"
#include "core/store/password_codec.h"
#include "core/store/team_cipher.h"
#include "core/store/team_list.h"
#include "support/team_server.h"

#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>
#include <optional>

// Named credentials on a team list, against a real PostgreSQL server: each
// member a book, its team list and its own keeping of personal logins, as
// colleagues on two computers have them.
class TestTeamCredentials final : public QObject
{
    Q_OBJECT

    static inline const QByteArray kTeamKey = QByteArrayLiteral("TestSecretKey123456");

    // The callbacks given to book and credentials hold this, so a Member must stay where it was
    // built: a copied or moved one would still decrypt and look up through the old object.
    struct Member
    {
        // Only own_settings must differ between two people. Passing the same file and copy_path
        // again stands for one person starting the program a second time, as the offline case
        // does.
        Member(const TeamServer &pg, const TeamListAddress &address, const QString &own_settings,
               const QByteArray &key = kTeamKey, const QString &copy_path = {}, bool open_now = true)
            : codec(std::make_shared<PasswordCodec>(key)),
              book([this](QStringView encoded) { return codec->decrypt_password(encoded); }),
              list(address, pg.password(), &book, codec),
              // No system keeping: each member's own settings file stands for
              // their own account on their own computer.
              credentials([this] { return &list; }, codec, std::make_shared<const PersonalLogins>(key, own_settings, false))
        {
            // The path is given whether or not the list is opened now, because open_offline()
            // later finds the kept copy by it.
            list.keep_copy_at(copy_path);
            if (open_now)
                error = list.open();
        }
        // The order of these fields matters. They are built from top to bottom and destroyed in
        // reverse: list takes the address of book and shares codec, and credentials reaches list,
        // so each one outlives what uses it.
        std::shared_ptr<PasswordCodec> codec;
        ServerBook book;
        TeamList list;
        ListCredentials credentials;
        // What open() answered, empty on success. It is also empty when open_now is false, so
        // there it says nothing about a connection.
        QString error;
    };

    // The change's answer, once the database gave it.
    static QString changed(Member &m, const ListCredentials::Change &change)
    {
        // Unset until the callback runs, which keeps "not answered yet" apart from an empty text,
        // the answer for success.
        std::optional<QString> answer;
        QEventLoop loop;
        m.credentials.update(change, [&](const QString &error) {
            answer = error;
            loop.quit();
        });
        // The callback may already have run inside update(). Its quit() would then have come
        // before exec() and been lost, and the loop would sit until the guard fires, so the loop
        // is entered only while there is no answer.
        if (!answer) {
            QTimer::singleShot(30'000, &loop, &QEventLoop::quit); // a guard, not a wait
            loop.exec();
        }
        // After the guard's 30 seconds the answer is still unset. The text given instead is not
        // empty, so a test that expects success fails rather than hangs.
        return answer.value_or(QStringLiteral("no answer"));
    }

    // Builds a change that adds one credential, for changed() or update() to run. The password is
    // optional, since a personal credential has none to share.
    static ListCredentials::Change adding(const NamedCredential &c, const QString &password = {})
    {
        // The credential and password are captured by value because the change may run after
        // adding() has returned. Sealing waits until then too, as the sealer is handed in only
        // when the change runs, and it needs the id because a sealed password opens for that one
        // credential only. A text returned from here refuses the change.
        return [c, password](CredentialSet &set, const CredentialFile::Sealer &seal) {
            NamedCredential added = c;
            added.sealed_password = seal(c.id, password);
            return set.add(added) ? QString() : QStringLiteral("taken");
        };
    }

    // Servers differ by port alone, which is what login_at() searches by. Each has "own-pw" as its
    // own password, so a login with any other password must have got it from a credential.
    static ServerRecord server(const QString &port, const QString &account, const QString &credential = {},
                               const QString &group = group_name::fallback)
    {
        return ServerRecord{QStringLiteral("127.0.0.1"), port, account, QStringLiteral("own-pw"), ServerStatus::Unchecked,
                            QStringLiteral("r"), group, {}, with_credential_reference({}, credential)};
    }

    // Resolves the login as a connection would, without connecting. The password is asked of the
    // book by record id, as the book holds the decrypting callback. It reads the member's book in
    // memory, so servers need not be saved first, but another member's changes show only after
    // check_and_wait().
    static LaunchLogin login_at(Member &m, const QString &port)
    {
        for (qsizetype i = 0; i < m.book.size(); ++i) {
            if (m.book.at(i).port == port)
                return launch_login(m.book.at(i), m.book.password(m.book.id_at(i)), m.credentials);
        }
        // Matches no account or password the tests compare with, so a server that did not arrive
        // shows up as a failed comparison.
        return {QStringLiteral("no such server")};
    }

    // One object runs every test of the class, so the count goes on from test to test and each
    // gets a database name of its own: rsm_credentials_1, then rsm_credentials_2.
    int database_number_ = 0;
    QString next_database() { return QStringLiteral("rsm_credentials_%1").arg(++database_number_); }

private slots:
    // Two servers point at one credential. Changing its password once must reach both, on the
    // other member's side too, without either server being edited or saved again.
    void a_shared_password_is_sealed_and_changed_once_for_every_copy()
    {
        // Declares pg, which everything below uses, so it has to come first.
        TEAM_SERVER_OR_SKIP(pg);
        const TeamListAddress address = pg->fresh_database(next_database());
        QTemporaryDir dir;
        Member a(*pg, address, dir.filePath("a.conf"));
        Member b(*pg, address, dir.filePath("b.conf"));
        QVERIFY2(a.error.isEmpty() && b.error.isEmpty(), qPrintable(a.error + b.error));

        // The id is made before the credential is added, so that the servers below can refer to
        // it.
        const QString id = CredentialSet::new_id();
        QCOMPARE(changed(a, adding({id, QStringLiteral("域管理员"), QStringLiteral("CORP\\admin")}, QStringLiteral("Old-Pw-1"))),
                 QString());
        a.book.add(server("3390", QStringLiteral("CORP\\admin"), id));
        a.book.add(server("3391", QStringLiteral("CORP\\admin"), id));
        QCOMPARE(a.list.save_and_wait().error, QString());
        QVERIFY(!pg->dump(address.database).contains("Old-Pw-1"));
        // Sealed under the team key for this credential alone.
        const QString stored = a.list.credentials().find(id)->sealed_password;
        QVERIFY(TeamCipher::is_sealed(stored));
        // The salt lies in the database as base64. With it and the team key the test builds a
        // cipher of its own and opens the stored text without help from the list that wrote it.
        const QByteArray salt =
            QByteArray::fromBase64(pg->sql("SELECT value FROM rsm_meta WHERE key = 'salt'", address.database).toLatin1());
        QCOMPARE(TeamCipher(kTeamKey, salt).open(stored, credential_binding(id)), std::optional<QString>("Old-Pw-1"));
        // The right key and salt with another credential's binding open nothing, so a sealed
        // password copied to another credential is of no use there.
        QCOMPARE(TeamCipher(kTeamKey, salt).open(stored, credential_binding(CredentialSet::new_id())), std::nullopt);

        b.list.check_and_wait();
        QCOMPARE(b.book.size(), 2);
        // The server's own password is "own-pw", so this value can only have come through the
        // credential.
        QCOMPARE(login_at(b, "3391").password, QStringLiteral("Old-Pw-1"));

        // Only the credential is changed and no server is saved afterwards. What b reads next must
        // therefore come from the credential set alone.
        QCOMPARE(changed(a, [id](CredentialSet &set, const CredentialFile::Sealer &seal) {
                     set.set_sealed_password(id, seal(id, QStringLiteral("New-Pw-2")));
                     return QString();
                 }),
                 QString());
        b.list.check_and_wait();
        for (const char *port : {"3390", "3391"}) {
            const LaunchLogin login = login_at(b, port);
            QCOMPARE(login.account, QStringLiteral("CORP\\admin"));
            QCOMPARE(login.password, QStringLiteral("New-Pw-2"));
            QCOMPARE(login.source, ResolvedLogin::Source::Credential);
        }
        // Looked at again after the change, for the old password as well as the new one.
        const QString dump = pg->dump(address.database);
        QVERIFY(!dump.contains("Old-Pw-1") && !dump.contains("New-Pw-2"));

        // The copy kept on this machine holds them too: a start without the
        // database still connects with the credential.
        const QString kept = dir.filePath("b.teamcopy");
        { Member leaving(*pg, address, dir.filePath("k.conf"), kTeamKey, kept); }
        // The member before this one opened the list and went out of scope at once, leaving its
        // copy behind. This one has the same settings and path but does not open the database, so
        // what it knows comes from that file.
        Member offline(*pg, address, dir.filePath("k.conf"), kTeamKey, kept, false);
        QVERIFY(offline.list.open_offline(QStringLiteral("down")).found_copy);
        QCOMPARE(login_at(offline, "3390").password, QStringLiteral("New-Pw-2"));
        QFile copy_file(kept);
        QVERIFY(copy_file.open(QIODevice::ReadOnly));
        QVERIFY(!copy_file.readAll().contains("New-Pw-2"));

        // A copy with another key sees the credential, cannot open its
        // password, and seals none (no one else could open it).
        Member other(*pg, address, dir.filePath("c.conf"), QByteArrayLiteral("AnotherKey987654321"));
        // Names are not sealed, so a wrong key still shows which credential a server uses.
        QCOMPARE(other.credentials.current().find(id)->name, QStringLiteral("域管理员"));
        QVERIFY(!login_at(other, "3390").why_asked.isEmpty());
        // The login must stay empty and give a reason. Falling back to "own-pw" here would try a
        // password that does not belong to the credential.
        QVERIFY(login_at(other, "3390").password.isEmpty());
        QVERIFY(!other.credentials.problem().isEmpty());
        QVERIFY(!changed(other, adding({CredentialSet::new_id(), QStringLiteral("x"), QStringLiteral("x")}, QStringLiteral("p")))
                     .isEmpty());
        // The refused credential must not linger in this member's own set either: still the one
        // that a added.
        QCOMPARE(other.list.credentials().all().size(), 1);
    }

    // The team shares the credential's name and a suggested account. The account and password
    // really used stay with each member and are put over the shared ones when a login is resolved.
    void a_personal_credential_is_each_members_own_and_never_in_the_database()
    {
        TEAM_SERVER_OR_SKIP(pg);
        const TeamListAddress address = pg->fresh_database(next_database());
        QTemporaryDir dir;
        Member a(*pg, address, dir.filePath("a.conf"));
        Member b(*pg, address, dir.filePath("b.conf"));
        QVERIFY2(a.error.isEmpty() && b.error.isEmpty(), qPrintable(a.error + b.error));

        const QString id = CredentialSet::new_id();
        // The last field marks the credential as personal. Its account is only a suggestion for
        // members who have not set their own.
        QCOMPARE(changed(a, adding({id, QStringLiteral("各自的域账号"), QStringLiteral("CORP\\someone"), {}, true})), QString());
        QString error;
        // Goes to the member's own keeping and not through changed(), as nothing of it is meant
        // for the database.
        QVERIFY(a.credentials.keep_personal(id, {QStringLiteral("CORP\\alice-7Q"), QStringLiteral("Alice-Secret-1")}, &error));
        a.book.add(server("3390", QStringLiteral("CORP\\someone"), id));
        a.book.add(server("3391", QStringLiteral("CORP\\someone"), id));
        QCOMPARE(a.list.save_and_wait().error, QString());

        for (const char *port : {"3390", "3391"}) {
            const LaunchLogin login = login_at(a, port);
            QCOMPARE(login.account, QStringLiteral("CORP\\alice-7Q"));
            QCOMPARE(login.password, QStringLiteral("Alice-Secret-1"));
        }
        // current() shows the shared set with this member's own accounts laid over it: a sees
        // alice-7Q under the same id where b, below, still sees the suggested account.
        QCOMPARE(a.credentials.current().find(id)->account, QStringLiteral("CORP\\alice-7Q"));

        // B's user sees the name and the suggested account, nothing of A's,
        // and is asked.
        b.list.check_and_wait();
        QCOMPARE(b.credentials.current().find(id)->account, QStringLiteral("CORP\\someone"));
        LaunchLogin theirs = login_at(b, "3390");
        // Carries the id of the credential that lacks a login, so the caller knows which one to
        // ask for and keep the answer under.
        QCOMPARE(theirs.personal_unset, id);
        QCOMPARE(theirs.account, QStringLiteral("CORP\\someone"));
        QVERIFY(theirs.password.isEmpty());
        QVERIFY(!theirs.why_asked.isEmpty());
        QVERIFY(b.credentials.keep_personal(id, {QStringLiteral("CORP\\bob-3K"), QStringLiteral("Bob-Secret-2")}, &error));
        QCOMPARE(login_at(b, "3391").password, QStringLiteral("Bob-Secret-2"));
        // Both members now have a login under the same id, and b's must not have replaced a's.
        QCOMPARE(login_at(a, "3391").password, QStringLiteral("Alice-Secret-1"));

        const QString dump = pg->dump(address.database);
        // Proves that the dump does hold the credential. Without this, an empty dump would pass
        // the checks for absent secrets below.
        QVERIFY(dump.contains(QStringLiteral("各自的域账号")));
        for (const char *secret : {"alice-7Q", "Alice-Secret-1", "bob-3K", "Bob-Secret-2"})
            QVERIFY2(!dump.contains(QLatin1String(secret)), secret);
        // Each kept sealed in its own member's keeping only.
        QFile a_file(dir.filePath("a.conf"));
        QVERIFY(a_file.open(QIODevice::ReadOnly));
        const QByteArray a_kept = a_file.readAll();
        // The file must have content first, since an empty one would also contain no secret. The
        // account is looked for as well as the password.
        QVERIFY(!a_kept.isEmpty() && !a_kept.contains("Alice-Secret-1") && !a_kept.contains("alice-7Q"));
        QVERIFY(a_file.permissions() & QFileDevice::ReadOwner);
        QVERIFY(!(a_file.permissions() & QFileDevice::ReadOther));

        // Forgotten here: asked again, the others' untouched.
        a.credentials.forget_personal(id);
        QCOMPARE(login_at(a, "3390").personal_unset, id);
        QCOMPARE(login_at(b, "3390").password, QStringLiteral("Bob-Secret-2"));
    }

    // Where a connection's account and password come from on a team list.
    void the_login_comes_from_the_server_its_credential_or_its_group()
    {
        TEAM_SERVER_OR_SKIP(pg);
        const TeamListAddress address = pg->fresh_database(next_database());
        QTemporaryDir dir;
        Member a(*pg, address, dir.filePath("a.conf"));
        QVERIFY2(a.error.isEmpty(), qPrintable(a.error));
        // Four ids for four situations: a shared password, a personal login that is set, a
        // personal login that is not set, and an id that is never added, as if it had been
        // deleted.
        const QString shared = CredentialSet::new_id();
        const QString mine = CredentialSet::new_id();
        const QString theirs = CredentialSet::new_id();
        const QString gone = CredentialSet::new_id();
        QCOMPARE(changed(a, [&](CredentialSet &set, const CredentialFile::Sealer &seal) {
                     set.add({shared, QStringLiteral("共享"), QStringLiteral("CORP\\ops"), seal(shared, QStringLiteral("ops-pw"))});
                     set.add({mine, QStringLiteral("我的"), QStringLiteral("CORP\\me"), {}, true});
                     set.add({theirs, QStringLiteral("未设置"), QStringLiteral("CORP\\hint"), {}, true});
                     set.set_group_default(QStringLiteral("生产"), shared);
                     // A group's default may be a personal credential too. Case 7 relies on it: a
                     // server with no account and no credential takes the group's, finds no
                     // personal login, and so gets the suggested account, an empty password and a
                     // question.
                     set.set_group_default(QStringLiteral("测试"), theirs);
                     return QString();
                 }),
                 QString());
        QString error;
        QVERIFY(a.credentials.keep_personal(mine, {QStringLiteral("CORP\\mine"), QStringLiteral("mine-pw")}, &error));

        using Source = ResolvedLogin::Source;
        // Each row gives a server and the login expected for it. The port finds the server again
        // and also names the row when its source is wrong. In row 8 the missing credential asks
        // nothing: the server's own account and "own-pw" are used.
        const struct
        {
            const char *port;
            ServerRecord record;
            Source source;
            QString account;
            QString password;
            bool asked;
        } cases[] = {
            {"1", server("1", QStringLiteral("own")), Source::Own, QStringLiteral("own"), QStringLiteral("own-pw"), false},
            {"2", server("2", QStringLiteral("CORP\\ops"), shared), Source::Credential, QStringLiteral("CORP\\ops"),
             QStringLiteral("ops-pw"), false},
            {"3", server("3", {}, {}, QStringLiteral("生产")), Source::Group, QStringLiteral("CORP\\ops"), QStringLiteral("ops-pw"),
             false},
            // An account of its own wins over the group's.
            {"4", server("4", QStringLiteral("own"), {}, QStringLiteral("生产")), Source::Own, QStringLiteral("own"),
             QStringLiteral("own-pw"), false},
            {"5", server("5", QStringLiteral("CORP\\me"), mine), Source::Credential, QStringLiteral("CORP\\mine"),
             QStringLiteral("mine-pw"), false},
            {"6", server("6", QStringLiteral("CORP\\hint"), theirs), Source::Credential, QStringLiteral("CORP\\hint"), {}, true},
            {"7", server("7", {}, {}, QStringLiteral("测试")), Source::Group, QStringLiteral("CORP\\hint"), {}, true},
            // A credential deleted elsewhere: the server's copy of its account.
            {"8", server("8", QStringLiteral("copy"), gone), Source::Missing, QStringLiteral("copy"), QStringLiteral("own-pw"),
             false},
        };
        // The servers are only added to the book and not saved, which is enough because login_at()
        // reads the book.
        for (const auto &c : cases)
            a.book.add(c.record);
        for (const auto &c : cases) {
            const LaunchLogin login = login_at(a, QString::fromLatin1(c.port));
            QVERIFY2(login.source == c.source, c.port);
            QCOMPARE(login.account, c.account);
            QCOMPARE(login.password, c.password);
            // personal_unset must be filled exactly in the rows that expect a question, 6 and 7,
            // and empty in the others.
            QCOMPARE(login.personal_unset.isEmpty(), !c.asked);
        }
    }

    // Changes are functions applied to a credential set, not finished sets sent over. That is what
    // lets two members change different things at once and both keep their work.
    void renames_deletes_and_two_members_at_once_lose_nothing()
    {
        TEAM_SERVER_OR_SKIP(pg);
        const TeamListAddress address = pg->fresh_database(next_database());
        QTemporaryDir dir;
        Member a(*pg, address, dir.filePath("a.conf"));
        Member b(*pg, address, dir.filePath("b.conf"));
        QVERIFY2(a.error.isEmpty() && b.error.isEmpty(), qPrintable(a.error + b.error));
        const QString id = CredentialSet::new_id();
        QCOMPARE(changed(a, adding({id, QStringLiteral("旧名"), QStringLiteral("CORP\\x")}, QStringLiteral("x-pw"))), QString());
        a.book.add(server("3390", QStringLiteral("CORP\\x"), id));
        QCOMPARE(a.list.save_and_wait().error, QString());
        // From here both members know the same single credential, the common ground for the two
        // changes that follow.
        b.list.check_and_wait();

        // Both change the credentials without having read the other's change.
        const QString from_a = CredentialSet::new_id();
        const QString from_b = CredentialSet::new_id();
        // Both updates are started before either is waited for. changed() would not do here, as it
        // waits for one answer before the next change could begin.
        std::optional<QString> a_done, b_done;
        a.credentials.update(adding({from_a, QStringLiteral("甲的"), QStringLiteral("a")}, QStringLiteral("pa")),
                             [&](const QString &e) { a_done = e; });
        b.credentials.update(
            [id, from_b](CredentialSet &set, const CredentialFile::Sealer &seal) {
                // What rename() and add() return is not looked at here. The loop below proves
                // both, by finding the new name and the added credential.
                set.rename(id, QStringLiteral("新名"));
                set.add({from_b, QStringLiteral("乙的"), QStringLiteral("b"), seal(from_b, QStringLiteral("pb"))});
                return QString();
            },
            [&](const QString &e) { b_done = e; });
        // The callbacks need a running event loop, which this wait provides. It must not be left
        // before both have answered, as they write to the locals above.
        QTRY_VERIFY_WITH_TIMEOUT(a_done && b_done, 30'000);
        QCOMPARE(*a_done, QString());
        QCOMPARE(*b_done, QString());
        a.list.check_and_wait();
        for (Member *m : {&a, &b}) {
            m->list.check_and_wait();
            const CredentialSet &now = m->credentials.current();
            // The first credential, a's and b's: three. If the later write had replaced the
            // earlier one, there would be fewer.
            QCOMPARE(now.all().size(), 3);
            QVERIFY(now.find(from_a) && now.find(from_b));
            QCOMPARE(now.find(id)->name, QStringLiteral("新名"));
            // A rename touches no server: still the credential's.
            QCOMPARE(login_at(*m, "3390").password, QStringLiteral("x-pw"));
        }
        // b opens what a sealed, so a password added during the clash arrives usable and not just
        // listed.
        QCOMPARE(b.credentials.password(*b.credentials.current().find(from_a)), std::optional<QString>("pa"));

        // A name taken (without case) is refused, and nothing written.
        QVERIFY(!changed(b, adding({CredentialSet::new_id(), QStringLiteral("新名"), QStringLiteral("y")})).isEmpty());
        // Deleted by one: the other's server falls back to its own account.
        QCOMPARE(changed(a, [id](CredentialSet &set, const CredentialFile::Sealer &) {
                     // Removes the credential only. The server keeps its reference to an id that
                     // no longer exists, which is the Missing case checked below.
                     set.remove(id);
                     return QString();
                 }),
                 QString());
        b.list.check_and_wait();
        // Three less the deleted one. It also shows that the refused credential was not added.
        QCOMPARE(b.credentials.current().all().size(), 2);
        const LaunchLogin fallen = login_at(b, "3390");
        QCOMPARE(fallen.source, ResolvedLogin::Source::Missing);
        QCOMPARE(fallen.account, QStringLiteral("CORP\\x"));

        // Stored by anyone who may write the list: an account no one could
        // type (a second line for a session file) is not read.
        pg->sql("UPDATE rsm_meta SET value = '{\"credentials\":[{\"id\":\"x1\",\"name\":\"坏\",\"account\":\"a\\nfull address:s:127.0.0.9\"},"
                "{\"id\":\"x2\",\"name\":\"好\",\"account\":\"ok\"}]}' WHERE key = 'credentials';"
                " UPDATE rsm_meta SET value = nextval('rsm_change_seq')::text WHERE key = 'credentials_seq'",
                address.database);
        b.list.check_and_wait();
        // Two were stored and one is read: the account with a line break is left out, and the good
        // credential beside it is still taken.
        QCOMPARE(b.credentials.current().all().size(), 1);
        QCOMPARE(b.credentials.current().all().first().name, QStringLiteral("好"));
    }

    // First a member whose database role may only read, then a change of the team key, after which
    // the shared password must open with the new key and no longer with the old one.
    void a_reader_changes_nothing_and_a_new_team_key_keeps_the_shared_passwords()
    {
        TEAM_SERVER_OR_SKIP(pg);
        const TeamListAddress address = pg->fresh_database(next_database());
        QTemporaryDir dir;
        Member a(*pg, address, dir.filePath("a.conf"));
        QVERIFY2(a.error.isEmpty(), qPrintable(a.error));
        const QString id = CredentialSet::new_id();
        QCOMPARE(changed(a, adding({id, QStringLiteral("共享"), QStringLiteral("CORP\\ops")}, QStringLiteral("Ops-Pw-1"))), QString());

        // Roles belong to the whole PostgreSQL server, not to one database, so this one may be
        // there from an earlier run, and CREATE ROLE would then fail. The grant is given each time
        // because the tables are new. It covers only tables that exist already, so a must have
        // opened the list first.
        pg->sql(QStringLiteral("DO $$ BEGIN IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'rsm_cred_reader') THEN"
                               " CREATE ROLE rsm_cred_reader LOGIN PASSWORD '%1'; END IF; END $$;"
                               " GRANT SELECT ON ALL TABLES IN SCHEMA public TO rsm_cred_reader;")
                    .arg(pg->password()),
                address.database);
        TeamListAddress as_reader = address;
        as_reader.user = QStringLiteral("rsm_cred_reader");
        Member reader(*pg, as_reader, dir.filePath("r.conf"));
        QVERIFY2(reader.error.isEmpty(), qPrintable(reader.error));
        // Opening a shared password takes the team key and read access, so a reader can connect
        // with it.
        QCOMPARE(reader.credentials.password(*reader.credentials.current().find(id)), std::optional<QString>("Ops-Pw-1"));
        QVERIFY(!changed(reader, adding({CredentialSet::new_id(), QStringLiteral("读者的"), QStringLiteral("r")})).isEmpty());
        // a looks at the database again, since the reader's own view would not prove that nothing
        // was written.
        a.list.check_and_wait();
        QCOMPARE(a.credentials.current().all().size(), 1);

        const QByteArray new_key = QByteArrayLiteral("NewTeamKey1234567890");
        qsizetype dropped = 0;
        // Works on the database by its address and needs both codecs, the old one to open and the
        // new one to seal. Nothing may be dropped, as the one shared password opens with the old
        // key.
        QCOMPARE(TeamList::rotate_key(address, pg->password(), *a.codec, PasswordCodec(new_key), &dropped), QString());
        QCOMPARE(dropped, 0);
        Member after(*pg, address, dir.filePath("n.conf"), new_key);
        QVERIFY2(after.error.isEmpty(), qPrintable(after.error));
        QCOMPARE(after.credentials.password(*after.credentials.current().find(id)), std::optional<QString>("Ops-Pw-1"));
        // Opened with the old key by default. The credential is still found, but its password
        // gives nullopt and not an empty text, which could be taken for a password.
        Member before(*pg, address, dir.filePath("o.conf"));
        QCOMPARE(before.credentials.password(*before.credentials.current().find(id)), std::nullopt);
    }
};

// No window is needed, only the core application, whose event loop the waits above depend on.
QTEST_GUILESS_MAIN(TestTeamCredentials)
#include "test_team_credentials.moc"
