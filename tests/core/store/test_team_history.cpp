// The servers' history on a team list, written by the database itself: what
// the copies did, who did it (the database's role, whatever a copy says),
// never a password, and nothing a member can alter or remove.
#include "support/team_colleague.h"

#include <QEventLoop>
#include <QTest>
#include <QTimer>

namespace {

// What a store answers on this thread, waited for on the event loop.
template<typename Answer, typename Ask>
Answer answer_of(Ask ask)
{
    std::optional<Answer> answer;
    QEventLoop loop;
    ask([&](Answer given) {
        answer = std::move(given);
        loop.quit();
    });
    if (!answer) {
        QTimer::singleShot(30'000, &loop, &QEventLoop::quit); // a guard, not a wait
        loop.exec();
    }
    Answer none;
    none.error = QStringLiteral("no answer");
    return answer.value_or(none);
}

ServerHistory history_of(TeamList &list, const QString &address, const QString &port = QStringLiteral("3389"))
{
    return answer_of<ServerHistory>([&](auto done) { list.read_history(address, port, 1000, done); });
}

ConnectionLog connections_of(TeamList &list, const QString &address = {}, const QString &port = {})
{
    return answer_of<ConnectionLog>([&](auto done) { list.read_connections(address, port, 1000, done); });
}

// A member as docs/team-list.md makes one, and more: every privilege on the
// history, as a careless GRANT ALL would give.
void make_member(const TeamServer &pg, const TeamListAddress &address, const QString &name)
{
    pg.sql(QStringLiteral("DO $$ BEGIN IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = '%1') THEN"
                          " CREATE ROLE %1 LOGIN PASSWORD '%2'; END IF; END $$;"
                          "GRANT SELECT, INSERT, UPDATE ON ALL TABLES IN SCHEMA public TO %1;"
                          "GRANT USAGE ON ALL SEQUENCES IN SCHEMA public TO %1;"
                          "GRANT ALL ON rsm_history TO %1;")
               .arg(name, pg.password()),
           address.database);
}

// SQL as the member `rsm_mallory` would type it into psql.
QString as_member(const TeamServer &pg, const TeamListAddress &address, const QString &statement)
{
    return pg.sql(QStringLiteral("SET SESSION AUTHORIZATION rsm_mallory; ") + statement, address.database);
}

} // namespace

class TestTeamHistory final : public QObject
{
    Q_OBJECT

private slots:
    // Each step as the history tells it, newest first, as a table.
    void every_change_is_told_by_the_database()
    {
        TEAM_SERVER_OR_SKIP(pg);
        const TeamListAddress address = pg->fresh_database(QStringLiteral("rsm_history_1"));
        Colleague owner(*pg, address);
        QVERIFY2(owner.error.isEmpty(), qPrintable(owner.error));
        QCOMPARE(owner.list.guards_tables(), true);

        owner.add(QStringLiteral("127.0.0.5"), QStringLiteral("网页"));
        QCOMPARE(owner.save(), QString());
        ServerChange two;
        two[ServerField::Remark] = QStringLiteral("网页服务器");
        two[ServerField::Group] = QStringLiteral("生产");
        owner.book.apply({owner.id_of(QStringLiteral("127.0.0.5"))}, two);
        QCOMPARE(owner.save(), QString());
        ServerChange password;
        password[ServerField::Password] = QStringLiteral("New-Secret-9");
        owner.book.apply({owner.id_of(QStringLiteral("127.0.0.5"))}, password);
        QCOMPARE(owner.save(), QString());
        const QString sealed = pg->sql(QStringLiteral("SELECT password FROM rsm_servers WHERE address = '127.0.0.5'"),
                                       address.database);
        QVERIFY(!sealed.isEmpty());
        owner.book.remove({owner.id_of(QStringLiteral("127.0.0.5"))});
        QCOMPARE(owner.save(), QString());
        pg->sql(QStringLiteral("SET SESSION AUTHORIZATION rsm_team; UPDATE rsm_servers SET deleted = false WHERE address = '127.0.0.5'"),
                address.database);

        const ServerHistory history = history_of(owner.list, QStringLiteral("127.0.0.5"));
        QVERIFY2(history.error.isEmpty(), qPrintable(history.error));
        QVERIFY(history.kept);
        using A = HistoryEntry::Action;
        using Changes = QMap<QString, std::pair<QString, QString>>;
        const struct
        {
            A action;
            Changes changes;
            bool password;
            const char *by;
        } expected[] = {
            {A::Restore, {}, false, "rsm_team"},
            {A::Delete, {}, false, "rsm_team"},
            {A::Change, {}, true, "rsm_team"},
            {A::Change, {{"remark", {"网页", "网页服务器"}}, {"group_name", {"默认分组", "生产"}}}, false, "rsm_team"},
            {A::Add,
             {{"address", {"", "127.0.0.5"}}, {"port", {"", "3389"}}, {"account", {"", "u"}}, {"remark", {"", "网页"}},
              {"group_name", {"", "默认分组"}}, {"settings", {"", ""}}},
             false, "rsm_team"},
        };
        QCOMPARE(history.entries.size(), qsizetype(std::size(expected)));
        for (size_t i = 0; i < std::size(expected); ++i) {
            const HistoryEntry &entry = history.entries.at(qsizetype(i));
            QCOMPARE(entry.action, expected[i].action);
            QCOMPARE(entry.changes, expected[i].changes);
            QCOMPARE(entry.password_changed, expected[i].password);
            QCOMPARE(entry.by, QLatin1String(expected[i].by));
            QCOMPARE(entry.fields.value(QStringLiteral("address")), QStringLiteral("127.0.0.5"));
            QVERIFY(entry.at.isValid());
        }
        QCOMPARE(history.entries.at(1).fields.value(QStringLiteral("remark")), QStringLiteral("网页服务器"));

        // The password is in the history neither in clear nor sealed.
        const QString kept = pg->sql(QStringLiteral("SELECT string_agg(fields::text || changes::text, ' ') FROM rsm_history"),
                                     address.database);
        QVERIFY(!kept.contains(sealed) && !kept.contains(QStringLiteral("New-Secret-9")));
        QVERIFY(!pg->dump(address.database).contains(QStringLiteral("New-Secret-9")));
    }

    // The history is the database's: a member reads it, and neither writes,
    // changes, removes nor empties it, whatever privileges they were given;
    // a change of theirs is theirs, whatever their copy says its name is.
    void a_member_can_read_the_history_and_not_alter_it()
    {
        TEAM_SERVER_OR_SKIP(pg);
        const TeamListAddress address = pg->fresh_database(QStringLiteral("rsm_history_2"));
        Colleague owner(*pg, address);
        QVERIFY2(owner.error.isEmpty(), qPrintable(owner.error));
        owner.add(QStringLiteral("127.0.0.6"), QStringLiteral("r"));
        QCOMPARE(owner.save(), QString());
        make_member(*pg, address, QStringLiteral("rsm_mallory"));
        const auto as_mallory = [&](const QString &statement) { return as_member(*pg, address, statement); };
        QCOMPARE(as_mallory(QStringLiteral("SELECT count(*) FROM rsm_history")), QStringLiteral("1"));
        for (const char *statement : {"UPDATE rsm_history SET changed_by = 'someone'", "DELETE FROM rsm_history",
                                      "TRUNCATE rsm_history",
                                      "INSERT INTO rsm_history (server_id, action, changed_by, changed_from, fields, changes)"
                                      " VALUES (1, 'add', 'rsm_team', 'x', '{}', '{}')",
                                      "INSERT INTO rsm_meta (key, value) VALUES ('history_days', '0')"})
            as_mallory(QString::fromLatin1(statement)); // refused by the database (said on the test's output)
        QCOMPARE(as_mallory(QStringLiteral("SELECT count(*) || ' ' || min(changed_by) FROM rsm_history")),
                 QStringLiteral("1 rsm_team"));
        QCOMPARE(pg->sql(QStringLiteral("SELECT count(*) FROM rsm_meta WHERE key = 'history_days'"), address.database),
                 QStringLiteral("0"));

        // Mallory's own change, her copy claiming another computer and author.
        as_mallory(QStringLiteral("UPDATE rsm_servers SET remark = 'hers', changed_by = 'rsm_team', changed_from = 'OWNERS-PC'"
                                  " WHERE address = '127.0.0.6'"));
        const ServerHistory history = history_of(owner.list, QStringLiteral("127.0.0.6"));
        QCOMPARE(history.entries.size(), 2);
        QCOMPARE(history.entries.first().by, QStringLiteral("rsm_mallory"));
        QCOMPARE(history.entries.first().from, QStringLiteral("OWNERS-PC")); // said by the copy, and shown as such
        QCOMPARE(history.entries.first().changes.value(QStringLiteral("remark")),
                 std::pair(QStringLiteral("r"), QStringLiteral("hers")));
    }

    // Who connected where: the member as the database knows them, whatever a
    // copy writes; nobody changes or removes an entry; the owner turns the
    // log off for the team, and a member cannot.
    void the_connection_log_is_the_databases_account()
    {
        TEAM_SERVER_OR_SKIP(pg);
        const TeamListAddress address = pg->fresh_database(QStringLiteral("rsm_history_4"));
        Colleague owner(*pg, address);
        QVERIFY2(owner.error.isEmpty(), qPrintable(owner.error));
        owner.add(QStringLiteral("127.0.0.8"), QStringLiteral("r"));
        QCOMPARE(owner.save(), QString());
        make_member(*pg, address, QStringLiteral("rsm_mallory"));
        pg->sql(QStringLiteral("GRANT INSERT, SELECT ON rsm_connections TO rsm_mallory;"
                               "GRANT USAGE ON SEQUENCE rsm_connections_id_seq TO rsm_mallory"),
                address.database);
        const auto as_mallory = [&](const QString &statement) { return as_member(*pg, address, statement); };

        owner.list.record_connection(QStringLiteral("127.0.0.8"), QStringLiteral("3389"), true);
        as_mallory(QStringLiteral("INSERT INTO rsm_connections (address, port, member, computer, at)"
                                  " VALUES ('127.0.0.8', '3389', 'rsm_team', 'OWNERS-PC', now() - interval '1 day')"));
        ConnectionLog log = connections_of(owner.list, QStringLiteral("127.0.0.8"), QStringLiteral("3389"));
        QVERIFY2(log.error.isEmpty(), qPrintable(log.error));
        QCOMPARE(log.entries.size(), 2);
        QCOMPARE(log.entries.at(0).member, QStringLiteral("rsm_mallory")); // hers, not the owner's
        QVERIFY(log.entries.at(0).at.secsTo(QDateTime::currentDateTime()) < 600); // the database's time
        QCOMPARE(log.entries.at(1).member, QStringLiteral("rsm_team"));
        QVERIFY(log.entries.at(1).in_tab);

        for (const char *statement : {"UPDATE rsm_connections SET member = 'someone'", "DELETE FROM rsm_connections",
                                      "TRUNCATE rsm_connections",
                                      "INSERT INTO rsm_meta (key, value) VALUES ('connection_log', 'off')"})
            as_mallory(QString::fromLatin1(statement)); // refused by the database
        QCOMPARE(pg->sql(QStringLiteral("SELECT count(*) || ' ' || min(member) FROM rsm_connections"), address.database),
                 QStringLiteral("2 rsm_mallory"));

        pg->sql(QStringLiteral("SET SESSION AUTHORIZATION rsm_team;"
                               " INSERT INTO rsm_meta (key, value) VALUES ('connection_log', 'off')"),
                address.database);
        owner.list.record_connection(QStringLiteral("127.0.0.8"), QStringLiteral("3389"), false);
        QCOMPARE(connections_of(owner.list).entries.size(), 2);
    }

    // The owner says how long it is kept; older entries go as new ones come.
    void the_history_is_kept_as_long_as_the_owner_says()
    {
        TEAM_SERVER_OR_SKIP(pg);
        const TeamListAddress address = pg->fresh_database(QStringLiteral("rsm_history_3"));
        Colleague owner(*pg, address);
        QVERIFY2(owner.error.isEmpty(), qPrintable(owner.error));
        owner.add(QStringLiteral("127.0.0.7"), QStringLiteral("r"));
        QCOMPARE(owner.save(), QString());
        pg->sql(QStringLiteral("UPDATE rsm_history SET changed_at = now() - interval '40 days';"
                               "INSERT INTO rsm_meta (key, value) VALUES ('history_days', '30')"),
                address.database);
        owner.set_remark(QStringLiteral("127.0.0.7"), QStringLiteral("later"));
        QCOMPARE(owner.save(), QString());
        const ServerHistory history = history_of(owner.list, QStringLiteral("127.0.0.7"));
        QCOMPARE(history.entries.size(), 1);
        QCOMPARE(history.entries.first().action, HistoryEntry::Action::Change);
    }
};

QTEST_GUILESS_MAIN(TestTeamHistory)
#include "test_team_history.moc"
