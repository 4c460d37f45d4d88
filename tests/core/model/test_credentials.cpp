/*
 * Checks which account a server record resolves to, how its reference to a credential is kept in
 * the settings text, and how references missing from a list are found again. Two helpers build the
 * credentials and the server records anew for each case, so no slot depends on another, and all of
 * it happens in memory. The tests with several cases take their rows from the _data slot of the
 * same name.
 */
#include "core/model/connection_settings.h"
#include "core/model/credentials.h"

#include <QTest>

// Which account a connection uses, and what a save by an older version
// that dropped a server's reference leaves to recover.
class TestCredentials final : public QObject
{
    Q_OBJECT

    static CredentialSet two_credentials()
    {
        // c2 is the default of the group 生产 and c1 is the default of none. A login that comes out
        // as c1 can therefore only come from a server's own reference, and in the rows below c2
        // only comes from the group.
        CredentialSet set;
        set.add({QStringLiteral("c1"), QStringLiteral("域管理员"), QStringLiteral("CORP\\admin"), QStringLiteral("g1:x")});
        set.add({QStringLiteral("c2"), QStringLiteral("运维"), QStringLiteral("ops@corp.example"), QString()});
        set.set_group_default(QStringLiteral("生产"), QStringLiteral("c2"));
        return set;
    }
    // Records made here share one address and port and differ in account, group and reference.
    // "clipboard=off" is there so that a test can see whether other settings survive a change of
    // the reference; an empty credential stands for a server without one.
    static ServerRecord server(const QString &account, const QString &group, const QString &credential = {})
    {
        ServerRecord r{QStringLiteral("127.0.0.5"), QStringLiteral("3389"), account, {}, ServerStatus::Unchecked,
                       {}, group};
        r.settings = with_credential_reference(QStringLiteral("clipboard=off"), credential);
        return r;
    }

private slots:
    void the_order_is_own_then_credential_then_group_default_data()
    {
        QTest::addColumn<QString>("account");
        QTest::addColumn<QString>("group");
        QTest::addColumn<QString>("credential");
        QTest::addColumn<int>("source");
        QTest::addColumn<QString>("used");
        using S = ResolvedLogin::Source;
        // A server that refers to a credential keeps a copy of its account:
        // the reference wins over it.
        QTest::newRow("own account") << "root" << "生产" << "" << int(S::Own) << "root";
        QTest::newRow("credential over the account's copy") << "CORP\\admin" << "生产" << "c1" << int(S::Credential)
                                                             << "CORP\\admin";
        // The group has a default too (c2), and the server's own reference still goes first.
        QTest::newRow("credential over the group's") << "" << "生产" << "c1" << int(S::Credential) << "CORP\\admin";
        QTest::newRow("no account: the group's") << "" << "生产" << "" << int(S::Group) << "ops@corp.example";
        // With nothing to fall back on the source is Own with an empty account, not an error of
        // its own.
        QTest::newRow("no account, group without one") << "" << "测试" << "" << int(S::Own) << "";
        // A reference to an id that is not in the set does not fall through to the group: 生产 has
        // c2 as its default, yet "old" is used and the source says Missing.
        QTest::newRow("a deleted credential: own account") << "old" << "生产" << "gone" << int(S::Missing) << "old";
    }
    void the_order_is_own_then_credential_then_group_default()
    {
        QFETCH(QString, account);
        QFETCH(QString, group);
        QFETCH(QString, credential);
        QFETCH(int, source);
        QFETCH(QString, used);
        const CredentialSet set = two_credentials();
        const ResolvedLogin login = resolve_login(server(account, group, credential), set);
        QCOMPARE(int(login.source), source);
        QCOMPARE(login.account, used);
        // The pointer is set for Credential and Group and null for Own and Missing, so callers
        // must look at it or at the source before they use it.
        QCOMPARE(login.credential != nullptr, source == int(ResolvedLogin::Source::Credential)
                                                  || source == int(ResolvedLogin::Source::Group));
    }

    void a_reference_lives_among_the_settings()
    {
        ServerRecord r = server(QStringLiteral("a"), {}, QStringLiteral("c1"));
        QCOMPARE(credential_reference(r), QStringLiteral("c1"));
        QVERIFY(r.settings.contains(QStringLiteral("clipboard=off")));
        // The form for many servers sets it; its other settings stay.
        ConnectionSettingsEdit edit;
        // An empty string is a change here, to no credential, so the edit does not count as empty.
        edit.credential = QString();
        QVERIFY(!edit.isEmpty());
        // The text is parsed, edited and written again; it must end as exactly the one setting
        // server() started from.
        r.settings = connection_settings_text(edit.applied_to(read_connection_settings(r.settings)));
        QCOMPARE(r.settings, QStringLiteral("clipboard=off"));
        QCOMPARE(credential_reference(r), QString());
    }

    void a_rename_and_a_delete_in_use_data()
    {
        QTest::addColumn<bool>("rename");
        QTest::newRow("renamed") << true;
        QTest::newRow("deleted") << false;
    }
    void a_rename_and_a_delete_in_use()
    {
        QFETCH(bool, rename);
        CredentialSet set = two_credentials();
        // The first server refers to c1 in a group without a default; the second has neither
        // account nor reference and depends on the default of its group, c2.
        const QList<ServerRecord> servers{server(QStringLiteral("CORP\\admin"), QStringLiteral("测试"), QStringLiteral("c1")),
                                          server({}, QStringLiteral("生产"))};
        QCOMPARE(credential_use_counts(servers).value(QStringLiteral("c1")), 1);
        if (rename) {
            // 运维 is the name of c2. A refused rename leaves the set usable, as the next line
            // shows.
            QVERIFY(!set.rename(QStringLiteral("c1"), QStringLiteral("运维"))); // taken, case and all
            QVERIFY(set.rename(QStringLiteral("c1"), QStringLiteral("新名字")));
            // Servers refer by id: they still use it.
            QCOMPARE(resolve_login(servers.at(0), set).credential->name, QStringLiteral("新名字"));
        } else {
            set.remove(QStringLiteral("c1"));
            set.remove(QStringLiteral("c2"));
            // Back to its own account (the copy it kept); the group's default is gone.
            QCOMPARE(int(resolve_login(servers.at(0), set).source), int(ResolvedLogin::Source::Missing));
            QCOMPARE(resolve_login(servers.at(0), set).account, QStringLiteral("CORP\\admin"));
            // Removing c2 must also drop the group default that named it.
            QVERIFY(set.group_defaults().isEmpty());
            // Own, not Missing: no default is left that points at a removed credential.
            QCOMPARE(int(resolve_login(servers.at(1), set).source), int(ResolvedLogin::Source::Own));
        }
    }

    void a_reference_an_older_version_dropped_is_found_data()
    {
        QTest::addColumn<QString>("account");
        QTest::addColumn<QString>("reference");
        QTest::addColumn<bool>("lost");
        QTest::newRow("dropped, account as the credential's") << "CORP\\admin" << "" << true;
        QTest::newRow("still there") << "CORP\\admin" << "c1" << false;
        // The account no longer matches the one of c1, so the server is taken as changed on
        // purpose and is not reported.
        QTest::newRow("dropped, and its account changed since") << "someone" << "" << false;
    }
    void a_reference_an_older_version_dropped_is_found()
    {
        QFETCH(QString, account);
        QFETCH(QString, reference);
        QFETCH(bool, lost);
        CredentialSet set = two_credentials();
        const QList<ServerRecord> written{server(QStringLiteral("CORP\\admin"), {}, QStringLiteral("c1"))};
        // Who used which credential is remembered in the set, apart from the server list, so it
        // outlasts a list that comes back without its references.
        set.set_used_by(credential_uses(written));
        // Another server first, never used with one.
        QList<ServerRecord> read{server(QStringLiteral("x"), {}), server(account, {}, reference)};
        // server() gives both records the same address; this one needs its own, or it could be
        // taken for the server recorded above.
        read[0].ip = QStringLiteral("127.0.0.9");
        const auto found = lost_references(read, set);
        QCOMPARE(found.size(), lost ? 1 : 0);
        // The result pairs the row in the list just read with the id of the credential: row 1,
        // since the unrelated server is row 0.
        if (lost)
            QCOMPARE(found.first(), std::make_pair(qsizetype(1), QStringLiteral("c1")));
    }
};

QTEST_GUILESS_MAIN(TestCredentials)
#include "test_credentials.moc"
