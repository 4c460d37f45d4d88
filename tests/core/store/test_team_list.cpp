#include "core/store/password_codec.h"
#include "core/store/team_cipher.h"
#include "core/store/team_list.h"
#include "support/event_loop_watch.h"
#include "support/pg_stand_in.h"
#include "support/tcp_relay.h"
#include "support/team_server.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QElapsedTimer>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>

// The team list against a real PostgreSQL server: each copy a book and its
// team list, as two windows (or two computers) have them.
class TestTeamList final : public QObject
{
    Q_OBJECT

    struct Copy
    {
        Copy(const TeamServer &server, const TeamListAddress &address,
             const QByteArray &key = QByteArrayLiteral("TestSecretKey123456"), const QString &copy_path = {},
             bool open_now = true)
            : codec(std::make_shared<PasswordCodec>(key)),
              book([this](QStringView encoded) { return codec->decrypt_password(encoded); }),
              list(address, server.password(), &book, codec)
        {
            list.retry_first = std::chrono::milliseconds(100);
            list.retry_last = std::chrono::milliseconds(400);
            list.keep_copy_at(copy_path);
            if (open_now)
                error = list.open();
        }
        std::shared_ptr<PasswordCodec> codec;
        ServerBook book;
        TeamList list;
        QString error;
    };

    static ServerRecord server(const QString &ip, const QString &remark = QStringLiteral("r"))
    {
        return ServerRecord{ip, QStringLiteral("3389"), QStringLiteral("u"), QStringLiteral("pw"), ServerStatus::Unchecked,
                            remark, group_name::fallback, {}};
    }

    // The list's address for a role of its own, made with `grants` where
    // it is not there yet (the cluster keeps roles across databases).
    static TeamListAddress role_in(const TeamServer &pg, const TeamListAddress &address, const QString &name,
                                   const QString &grants)
    {
        pg.sql(QStringLiteral("DO $$ BEGIN IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = '%1') THEN"
                              " CREATE ROLE %1 LOGIN PASSWORD '%2'; END IF; END $$;")
                       .arg(name, pg.password())
                   + grants,
               address.database);
        TeamListAddress theirs = address;
        theirs.user = name;
        return theirs;
    }

    static QByteArray stored_salt(const TeamServer &pg, const TeamListAddress &address)
    {
        return QByteArray::fromBase64(pg.sql("SELECT value FROM rsm_meta WHERE key = 'salt'", address.database).toLatin1());
    }

    // The server a stored password is sealed for, as the database has it.
    static TeamCipher::Binding binding(const TeamServer &pg, const TeamListAddress &address, const QString &ip)
    {
        const QStringList row = pg.sql(QStringLiteral("SELECT id || '|' || port || '|' || account FROM rsm_servers"
                                                      " WHERE address = '%1' AND NOT deleted")
                                           .arg(ip),
                                       address.database)
                                    .split(u'|');
        return {row.value(0), ip, row.value(1), row.value(2)};
    }

    static ServerBook::RecordId id_of(const ServerBook &book, const QString &ip)
    {
        for (qsizetype i = 0; i < book.size(); ++i) {
            if (book.at(i).ip == ip)
                return book.id_at(i);
        }
        return 0;
    }

    // "ip remark" of each record, sorted: copies may differ in order.
    static QStringList shown(const ServerBook &book)
    {
        QStringList out;
        for (const ServerRecord &r : book.records())
            out.append(r.ip + u' ' + r.remark);
        out.sort();
        return out;
    }

    static void edit(ServerBook &book, const QString &ip, const std::function<void(ServerRecord &)> &change)
    {
        const ServerBook::RecordId id = id_of(book, ip);
        QVERIFY(id != 0);
        ServerRecord r = *book.record(id);
        change(r);
        book.replace(id, r);
    }

    static void save(Copy &c, int conflicts = 0)
    {
        const TeamList::SaveResult saved = c.list.save_and_wait();
        QVERIFY2(saved.error.isEmpty(), qPrintable(saved.error));
        QCOMPARE(saved.conflicts, conflicts);
    }

    int database_number_ = 0;
    // The same list, reached through the relay.
    static TeamListAddress through(const TcpRelay &relay, TeamListAddress address)
    {
        address.port = relay.port();
        return address;
    }

    QString next_database() { return QStringLiteral("rsm_list_%1").arg(++database_number_); }

private slots:
    void addresses_are_read_strictly_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("canonical"); // "" for refused
        QTest::addColumn<QString>("refusal");
        QTest::newRow("plain") << "postgresql://ops@db.example:5433/servers?sslmode=require"
                               << "postgresql://ops@db.example:5433/servers?sslmode=require" << "";
        QTest::newRow("TLS by default") << "postgres://ops@db.example/servers"
                                        << "postgresql://ops@db.example:5432/servers?sslmode=require" << "";
        QTest::newRow("a CA file checks the name")
            << "postgresql://ops@db.example/servers?sslrootcert=/etc/ca.crt"
            << "postgresql://ops@db.example:5432/servers?sslmode=verify-full&sslrootcert=/etc/ca.crt" << "";
        QTest::newRow("password") << "postgresql://ops:secret@db.example/servers" << "" << "不能包含密码";
        QTest::newRow("no TLS") << "postgresql://ops@db.example/servers?sslmode=disable" << "" << "加密连接";
        QTest::newRow("prefer is no TLS") << "postgresql://ops@db.example/servers?sslmode=prefer" << "" << "加密连接";
        QTest::newRow("verify without a CA") << "postgresql://ops@db.example/servers?sslmode=verify-full" << ""
                                             << "sslrootcert";
        QTest::newRow("no user") << "postgresql://db.example/servers" << "" << "用户名";
        QTest::newRow("no database") << "postgresql://ops@db.example/" << "" << "数据库名";
        QTest::newRow("other option") << "postgresql://ops@db.example/s?host=evil" << "" << "不认识的选项";
        QTest::newRow("other scheme") << "mysql://ops@db.example/s" << "" << "postgresql://";
        QTest::newRow("option in the CA name") << "postgresql://ops@db/s?sslrootcert=a;sslmode=disable" << ""
                                               << "证书文件名";
    }
    void addresses_are_read_strictly()
    {
        QFETCH(QString, text);
        QFETCH(QString, canonical);
        QFETCH(QString, refusal);
        QString error;
        const std::optional<TeamListAddress> address = parse_team_list_address(text, &error);
        if (canonical.isEmpty()) {
            QVERIFY(!address);
            QVERIFY2(error.contains(refusal), qPrintable(error));
            return;
        }
        QVERIFY2(address, qPrintable(error));
        QCOMPARE(address->text(), canonical);
        QCOMPARE(parse_team_list_address(address->text(), &error), address);
    }

    void a_file_name_cannot_add_options_to_the_connection()
    {
        TeamListAddress a;
        a.ca_file = QStringLiteral("C:\\ca's dir\\x' sslmode='disable");
        a.ssl_mode = QStringLiteral("verify-full");
        QVERIFY(a.connect_options().contains(
            QStringLiteral("sslrootcert='C:\\\\ca\\'s dir\\\\x\\' sslmode=\\'disable'")));
        // Never a password in clear or to a relay, whatever the mode.
        QVERIFY(a.connect_options().split(u';').contains(QStringLiteral("channel_binding=require")));
    }

    void the_list_goes_in_and_comes_back_with_its_groups_but_no_statuses()
    {
        TEAM_SERVER_OR_SKIP(pg);
        const TeamListAddress address = pg->fresh_database(next_database());
        Copy a(*pg, address);
        QVERIFY2(a.error.isEmpty(), qPrintable(a.error));
        a.book.add_custom_group(QStringLiteral("生产"));
        a.book.add(server("127.0.0.1", QStringLiteral("甲")));
        ServerRecord b = server("127.0.0.2", QStringLiteral("乙|;=%"));
        b.group = QStringLiteral("生产");
        b.settings = QStringLiteral("screen=1024x768");
        a.book.add(b);
        save(a);
        a.book.set_status(id_of(a.book, "127.0.0.1"), {"127.0.0.1", "3389"}, ServerStatus::Online);
        save(a);

        Copy other(*pg, address);
        QVERIFY2(other.error.isEmpty(), qPrintable(other.error));
        QCOMPARE(shown(other.book), shown(a.book));
        QCOMPARE(other.book.custom_groups(), QStringList{QStringLiteral("生产")});
        const ServerRecord *read = other.book.record(id_of(other.book, "127.0.0.2"));
        QCOMPARE(read->settings, QStringLiteral("screen=1024x768"));
        QCOMPARE(read->group, QStringLiteral("生产"));
        QCOMPARE(other.book.password(id_of(other.book, "127.0.0.2")), QStringLiteral("pw"));
        for (const ServerRecord &r : other.book.records())
            QCOMPARE(r.status, ServerStatus::Unchecked); // measured by each copy itself
        // Sealed for its row under the team's key and the list's salt, the
        // key check the cipher's own.
        const TeamCipher cipher(a.codec->key(), stored_salt(*pg, address));
        QCOMPARE(cipher.open(pg->sql("SELECT password FROM rsm_servers WHERE address = '127.0.0.2'", address.database),
                             binding(*pg, address, "127.0.0.2")),
                 std::optional<QString>(QStringLiteral("pw")));
        QCOMPARE(pg->sql("SELECT max(version) FROM rsm_schema", address.database), QString::number(TeamList::kSchemaVersion));
        QCOMPARE(pg->sql("SELECT value FROM rsm_meta WHERE key = 'key_check'", address.database), cipher.key_check());
    }

    void a_save_writes_only_the_changed_records()
    {
        TEAM_SERVER_OR_SKIP(pg);
        const TeamListAddress address = pg->fresh_database(next_database());
        Copy a(*pg, address);
        for (int i = 1; i <= 5; ++i)
            a.book.add(server(QStringLiteral("127.0.0.%1").arg(i)));
        save(a);
        edit(a.book, "127.0.0.3", [](ServerRecord &r) { r.remark = QStringLiteral("changed"); });
        a.book.remove({id_of(a.book, "127.0.0.5")});
        save(a);
        QCOMPARE(pg->sql("SELECT string_agg(address || ':' || row_version || ':' || deleted, ' ' ORDER BY id)"
                         " FROM rsm_servers",
                         address.database),
                 QStringLiteral("127.0.0.1:1:false 127.0.0.2:1:false 127.0.0.3:2:false 127.0.0.4:1:false "
                                "127.0.0.5:2:true"));
        QCOMPARE(pg->sql("SELECT changed_by FROM rsm_servers WHERE address = '127.0.0.3'", address.database),
                 QStringLiteral("rsm_team"));
        // Nothing changed: nothing written.
        save(a);
        QCOMPARE(pg->sql("SELECT max(row_version) FROM rsm_servers", address.database), QStringLiteral("2"));
    }

    // The cases of two copies on one list file, on one team list.
    void two_copies_merge_as_they_do_on_a_file()
    {
        TEAM_SERVER_OR_SKIP(pg);
        const TeamListAddress address = pg->fresh_database(next_database());
        Copy a(*pg, address);
        for (const char *ip : {"127.0.0.1", "127.0.0.2", "127.0.0.3", "127.0.0.4"})
            a.book.add(server(ip));
        save(a);
        Copy b(*pg, address);
        QCOMPARE(b.book.size(), 4);

        // Different fields of one server; the same field of another; a
        // server deleted there and edited here; one added on each side.
        edit(a.book, "127.0.0.1", [](ServerRecord &r) { r.remark = QStringLiteral("a's remark"); });
        edit(b.book, "127.0.0.1", [](ServerRecord &r) { r.username = QStringLiteral("b-user"); });
        edit(a.book, "127.0.0.2", [](ServerRecord &r) { r.remark = QStringLiteral("a"); });
        edit(b.book, "127.0.0.2", [](ServerRecord &r) { r.remark = QStringLiteral("b"); });
        a.book.remove({id_of(a.book, "127.0.0.3")});
        edit(b.book, "127.0.0.3", [](ServerRecord &r) { r.remark = QStringLiteral("kept"); });
        a.book.add(server("127.0.1.1", QStringLiteral("a new")));
        b.book.add(server("127.0.2.1", QStringLiteral("b new")));
        a.book.add_custom_group(QStringLiteral("A组"));
        save(a);
        save(b, 2); // the remark of .2 both changed; .3 deleted there, edited here

        QSignalSpy a_took(&a.list, &TeamList::changed_elsewhere);
        a.list.check_and_wait();
        QCOMPARE(a_took.size(), 1);
        b.list.check_and_wait(); // its save took in only the rows it wrote over
        const QStringList expected{"127.0.0.1 a's remark", "127.0.0.2 b", "127.0.0.3 kept", "127.0.0.4 r",
                                   "127.0.1.1 a new", "127.0.2.1 b new"};
        QCOMPARE(shown(a.book), expected);
        QCOMPARE(shown(b.book), expected);
        QCOMPARE(a.book.record(id_of(a.book, "127.0.0.1"))->username, QStringLiteral("b-user"));
        QCOMPARE(b.book.record(id_of(b.book, "127.0.0.1"))->remark, QStringLiteral("a's remark"));
        QCOMPARE(b.book.custom_groups(), QStringList{QStringLiteral("A组")});

        // A deletion reaches the other copy; a group deleted there goes here.
        b.book.remove({id_of(b.book, "127.0.0.4")});
        b.book.delete_group(QStringLiteral("A组"));
        save(b);
        a.list.check_and_wait();
        QVERIFY(id_of(a.book, "127.0.0.4") == 0);
        QVERIFY(a.book.custom_groups().isEmpty());
        QCOMPARE(shown(a.book), shown(b.book));
    }

    void another_copy_hears_of_a_change_without_waiting_for_its_heartbeat()
    {
        TEAM_SERVER_OR_SKIP(pg);
        const TeamListAddress address = pg->fresh_database(next_database());
        Copy a(*pg, address);
        Copy b(*pg, address);
        b.list.watch(std::chrono::hours(1)); // only the notification can bring it
        QSignalSpy took(&b.list, &TeamList::changed_elsewhere);
        a.book.add(server("127.0.0.9", QStringLiteral("live")));
        save(a);
        QVERIFY(took.wait(5000));
        QCOMPARE(shown(b.book), QStringList{"127.0.0.9 live"});
    }

    // A burst of notifications (a role that can only read may send them)
    // is one reading of the changes, not one each; and this copy's own
    // changes, groups included, are no news to it.
    void a_burst_of_notifications_is_few_readings_and_own_changes_none()
    {
        TEAM_SERVER_OR_SKIP(pg);
        const TeamListAddress address = pg->fresh_database(next_database());
        Copy a(*pg, address);
        Copy b(*pg, address);
        b.list.watch(std::chrono::hours(1)); // only notifications bring readings
        pg->sql(QStringLiteral("DO $$ BEGIN PERFORM pg_notify('rsm_list_changed', i::text) "
                               "FROM generate_series(1, 30000) i; END $$"),
                address.database);
        // Two changes after the burst: their notifications come after all of
        // its own, so once B has both, the burst has been heard to its end.
        for (const QString &ip : {QStringLiteral("127.0.0.8"), QStringLiteral("127.0.0.9")}) {
            a.book.add(server(ip));
            save(a);
            QTRY_VERIFY_WITH_TIMEOUT(shown(b.book).contains(ip + QStringLiteral(" r")), 20000);
        }
        QVERIFY2(b.list.readings() <= 5, qPrintable(QString::number(b.list.readings())));

        QSignalSpy news(&a.list, &TeamList::changed_elsewhere);
        a.book.add_custom_group(QStringLiteral("mine"));
        edit(a.book, QStringLiteral("127.0.0.8"), [](ServerRecord &r) { r.group = QStringLiteral("mine"); });
        a.book.add(server(QStringLiteral("127.0.0.10")));
        save(a);
        a.list.check_and_wait();
        QCOMPARE(news.count(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(b.book.custom_groups(), QStringList{QStringLiteral("mine")}, 20000);
    }

    // A colleague's maintenance holds a table lock for a long time: a save
    // gives up after the lock limit and says why; the list stays online
    // and the change is written by the next save once the lock is gone.
    void a_long_table_lock_elsewhere_refuses_a_save_after_the_lock_limit()
    {
        TEAM_SERVER_OR_SKIP(pg);
        const TeamListAddress address = pg->fresh_database(next_database());
        Copy a(*pg, address);
        a.book.add(server(QStringLiteral("127.0.0.1")));
        save(a);
        const QString held = QStringLiteral("SELECT count(*) FROM pg_locks WHERE mode = 'AccessExclusiveLock'"
                                            " AND relation = 'rsm_servers'::regclass");
        QProcess holder;
        pg->start_sql(holder,
                      QStringLiteral("BEGIN; LOCK TABLE rsm_servers IN ACCESS EXCLUSIVE MODE; SELECT pg_sleep(120); COMMIT;"),
                      address.database);
        QTRY_COMPARE_WITH_TIMEOUT(pg->sql(held, address.database), QStringLiteral("1"), 20000);
        edit(a.book, QStringLiteral("127.0.0.1"), [](ServerRecord &r) { r.remark = QStringLiteral("after"); });
        const TeamList::SaveResult refused = a.list.save_and_wait();
        QVERIFY2(refused.error.contains(QStringLiteral("团队列表正被其他连接锁定，等待超过 5 秒")), qPrintable(refused.error));
        QVERIFY(a.list.is_online());

        pg->sql(QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_locks WHERE mode = 'AccessExclusiveLock'"
                               " AND relation = 'rsm_servers'::regclass"),
                address.database);
        QVERIFY(holder.waitForFinished(20000));
        save(a);
        const Copy b(*pg, address);
        QCOMPARE(shown(b.book), QStringList{"127.0.0.1 after"});
    }

    // Anyone who can write rows could store a server of 100 MB, or an
    // address with a line break: the tables refuse rows over their limits,
    // and a row stored before the tables had them is neither read nor
    // merged into a save, while the rest works on.
    void rows_over_the_limits_are_refused_and_never_read()
    {
        TEAM_SERVER_OR_SKIP(pg);
        const TeamListAddress address = pg->fresh_database(next_database());
        Copy a(*pg, address);
        a.list.watch(std::chrono::hours(1));
        a.book.add(server(QStringLiteral("127.0.0.1")));
        a.book.add(server(QStringLiteral("127.0.0.2")));
        save(a);
        const QString count = QStringLiteral("SELECT count(*) FROM rsm_servers");
        const QString too_long_remark = QStringLiteral(
            "INSERT INTO rsm_servers (address, port, account, password, remark, group_name, settings, change_seq)"
            " VALUES ('127.0.0.66', '3389', 'u', '', repeat('x', 2000000), '默认分组', '', nextval('rsm_change_seq'))");
        pg->sql(too_long_remark, address.database); // any role, even the tables' owner
        QCOMPARE(pg->sql(count, address.database), QStringLiteral("2"));

        // As a table made before the limits holds them.
        pg->sql(QStringLiteral("ALTER TABLE rsm_servers DROP CONSTRAINT rsm_servers_limits"), address.database);
        pg->sql(too_long_remark + QStringLiteral(";"
                "INSERT INTO rsm_servers (address, port, account, password, remark, group_name, settings, change_seq)"
                " VALUES (E'127.0.0.77\\nfull address:s:127.0.0.99', '3389', 'u', '', 'r', '默认分组', '',"
                " nextval('rsm_change_seq'));"
                "UPDATE rsm_servers SET remark = repeat('y', 5000), row_version = row_version + 1,"
                " change_seq = nextval('rsm_change_seq') WHERE address = '127.0.0.2'"),
                address.database);
        QCOMPARE(pg->sql(count, address.database), QStringLiteral("4"));
        a.list.check_and_wait();
        QCOMPARE(shown(a.book), (QStringList{"127.0.0.1 r", "127.0.0.2 r"}));
        const Copy b(*pg, address);
        QCOMPARE(shown(b.book), QStringList{"127.0.0.1 r"});
        QCOMPARE(b.list.skipped_rows(), 3);
        // The owner's copy gave the tables their limits back; the rows stay.
        QCOMPARE(pg->sql(QStringLiteral("SELECT count(*) FROM pg_constraint WHERE conname = 'rsm_servers_limits'"),
                         address.database),
                 QStringLiteral("1"));

        edit(a.book, QStringLiteral("127.0.0.1"), [](ServerRecord &r) { r.remark = QStringLiteral("fine"); });
        save(a);
        edit(a.book, QStringLiteral("127.0.0.2"), [](ServerRecord &r) { r.remark = QStringLiteral("mine"); });
        const TeamList::SaveResult refused = a.list.save_and_wait();
        QVERIFY2(refused.error.contains(QStringLiteral("内容过大")), qPrintable(refused.error));
        QCOMPARE(pg->sql(QStringLiteral("SELECT length(remark) FROM rsm_servers WHERE address = '127.0.0.2'"),
                         address.database),
                 QStringLiteral("5000"));

        // This copy's own server over a limit: refused, said, nothing written.
        Copy c(*pg, address);
        edit(c.book, QStringLiteral("127.0.0.1"), [](ServerRecord &r) { r.remark = QString(4097, u'备'); });
        const TeamList::SaveResult over = c.list.save_and_wait();
        QVERIFY2(over.error.contains(QStringLiteral("超过团队列表允许的长度")), qPrintable(over.error));
        QCOMPARE(pg->sql(QStringLiteral("SELECT remark FROM rsm_servers WHERE address = '127.0.0.1'"), address.database),
                 QStringLiteral("fine"));

        // A login role of the team's password, with these grants; its address.
        const auto role = [&](const QString &name, const QString &grants) { return role_in(*pg, address, name, grants); };
        // A member whose role does not own the tables cannot give them their
        // limits, and opens the list all the same.
        const Copy d(*pg, role(QStringLiteral("rsm_member"),
                               QStringLiteral("GRANT SELECT, INSERT, UPDATE ON ALL TABLES IN SCHEMA public TO rsm_member;"
                                              "GRANT USAGE ON ALL SEQUENCES IN SCHEMA public TO rsm_member;"
                                              "ALTER TABLE rsm_servers DROP CONSTRAINT rsm_servers_limits")));
        QCOMPARE(d.error, QString());
        QCOMPARE(shown(d.book), QStringList{"127.0.0.1 fine"});

        // A role that may only read: the list opens, a save is refused.
        Copy reader(*pg, role(QStringLiteral("rsm_reader"),
                              QStringLiteral("GRANT SELECT ON ALL TABLES IN SCHEMA public TO rsm_reader")));
        QCOMPARE(reader.error, QString());
        QCOMPARE(shown(reader.book), QStringList{"127.0.0.1 fine"});
        edit(reader.book, QStringLiteral("127.0.0.1"), [](ServerRecord &r) { r.remark = QStringLiteral("reader's"); });
        QVERIFY(!reader.list.save_and_wait().error.isEmpty());
        QCOMPARE(pg->sql(QStringLiteral("SELECT remark FROM rsm_servers WHERE address = '127.0.0.1'"), address.database),
                 QStringLiteral("fine"));
    }

    void a_lost_connection_makes_the_list_read_only_until_it_is_back()
    {
        TEAM_SERVER_OR_SKIP(pg);
        const TeamListAddress address = pg->fresh_database(next_database());
        Copy a(*pg, address);
        Copy b(*pg, address);
        a.book.add(server("127.0.0.1"));
        save(a);
        b.list.watch(std::chrono::milliseconds(200));
        QSignalSpy offline(&b.list, &TeamList::went_offline);
        QSignalSpy back(&b.list, &TeamList::back_online);
        QTRY_COMPARE(b.book.size(), 1);

        // Every connection of b cut by the server, and new ones refused for
        // a while: b finds out at its next heartbeat.
        pg->sql(QStringLiteral("ALTER DATABASE %1 WITH ALLOW_CONNECTIONS false").arg(address.database), "postgres");
        pg->sql(QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = '%1'"
                               " AND pid <> pg_backend_pid()")
                    .arg(address.database),
                "postgres");
        QVERIFY(offline.wait(5000));
        QVERIFY(!b.list.is_online());
        QCOMPARE(b.list.save_and_wait().error, QString()); // nothing to write, nothing refused (a status test saves)
        edit(b.book, "127.0.0.1", [](ServerRecord &r) { r.remark = QStringLiteral("typed offline"); });
        const TeamList::SaveResult refused = b.list.save_and_wait();
        QVERIFY2(refused.error.contains(QStringLiteral("只读")), qPrintable(refused.error));

        pg->sql(QStringLiteral("ALTER DATABASE %1 WITH ALLOW_CONNECTIONS true").arg(address.database), "postgres");
        QVERIFY(back.wait(10000));
        QVERIFY(b.list.is_online());
        // What a wrote meanwhile arrives; what b had in its book goes now.
        save(b);
        Copy c(*pg, address);
        QCOMPARE(shown(c.book), QStringList{"127.0.0.1 typed offline"});
    }

    // The network to the database stops passing data (the connections stay
    // open, nothing arrives): the readings wait on the reader's thread, not
    // here; the list turns read-only within the answer limit and writable
    // again once data passes, and what changed elsewhere meanwhile arrives.
    void a_stalled_network_makes_the_list_read_only_and_holds_nothing_here()
    {
        TEAM_SERVER_OR_SKIP(pg);
        const TeamListAddress direct = pg->fresh_database(next_database());
        TcpRelay relay(quint16(pg->port()));
        const TeamListAddress relayed = through(relay, direct);
        Copy a(*pg, direct);
        Copy b(*pg, relayed);
        QVERIFY2(b.error.isEmpty(), qPrintable(b.error));
        b.list.watch(std::chrono::milliseconds(200));
        QSignalSpy offline(&b.list, &TeamList::went_offline);
        QSignalSpy back(&b.list, &TeamList::back_online);
        QTRY_VERIFY(b.list.readings() > 0); // the reader's connection is up

        const Heartbeat heartbeat;
        relay.set_stalled(true);
        a.book.add(server("127.0.0.1", "while stalled"));
        save(a);
        QVERIFY(offline.wait(int(TeamList::kAnswerLimit.count()) + 5000));
        QVERIFY2(offline.first().first().toString().contains(QStringLiteral("没有应答")), qPrintable(offline.first().first().toString()));
        QVERIFY(!b.list.is_online());
        QCOMPARE(b.book.size(), 0);
        // A blocking wait would have held this thread for the whole stall.
        QVERIFY2(heartbeat.longest_gap() < 1000, qPrintable(QString::number(heartbeat.longest_gap())));

        relay.set_stalled(false);
        QVERIFY(back.wait(15000));
        QVERIFY(b.list.is_online());
        QCOMPARE(shown(b.book), QStringList{"127.0.0.1 while stalled"});
    }

    // The list as last read, kept here for a start without the database:
    // owner-only; opened while the database cannot be reached, it is the
    // list until the database answers; then what changed since comes in,
    // or the whole list where the database now holds another one (dropped
    // and made anew at the same address). A damaged copy is refused.
    void the_copy_kept_here_stands_in_until_the_database_answers()
    {
        TEAM_SERVER_OR_SKIP(pg);
        const QString name = next_database();
        const TeamListAddress direct = pg->fresh_database(name);
        const QByteArray key = QByteArrayLiteral("TestSecretKey123456");
        QTemporaryDir dir;
        auto relay = std::make_unique<TcpRelay>(quint16(pg->port()));
        const quint16 port = relay->port();
        TeamListAddress relayed = direct;
        relayed.port = port;
        const QString copy_path = team_list_copy::path(dir.path(), relayed);
        {
            Copy a(*pg, relayed, key, copy_path);
            QVERIFY2(a.error.isEmpty(), qPrintable(a.error));
            a.book.add(server("127.0.0.1", "kept"));
            a.book.add_custom_group(QStringLiteral("空组"));
            save(a);
            // Written after its own save, while it runs on: a copy killed
            // now (a crash, a power cut) still has the server.
            const auto records_kept = [&] {
                QString error;
                const std::optional<TeamListCopy> kept = team_list_copy::read(copy_path, key, &error);
                return kept ? kept->records.size() : -1;
            };
            QTRY_COMPARE(records_kept(), 1);
        }
        QVERIFY(QFile::exists(copy_path));
#ifndef Q_OS_WIN
        QCOMPARE(QFile::permissions(copy_path) & 0x00FF, 0);
#endif
        // Opened while the relay is gone: refused, then from the copy.
        const auto offline = [&](std::unique_ptr<Copy> &c) {
            c = std::make_unique<Copy>(*pg, relayed, key, copy_path);
            return c->error.isEmpty() ? TeamList::OfflineOpening{} : c->list.open_offline(c->error);
        };

        relay.reset();
        std::unique_ptr<Copy> b;
        TeamList::OfflineOpening opening = offline(b);
        QVERIFY(opening.found_copy);
        QCOMPARE(shown(b->book), QStringList{"127.0.0.1 kept"});
        QCOMPARE(b->book.custom_groups(), QStringList{QStringLiteral("空组")});
        QCOMPARE(b->book.password(b->book.id_at(0)), QStringLiteral("pw"));
        QVERIFY(!b->list.is_online());
        Copy colleague(*pg, direct, key);
        colleague.book.add(server("127.0.0.2", "meanwhile"));
        save(colleague);
        QSignalSpy back(&b->list, &TeamList::back_online);
        relay = std::make_unique<TcpRelay>(quint16(pg->port()), port);
        QVERIFY(back.wait(10000));
        QCOMPARE(shown(b->book), (QStringList{"127.0.0.1 kept", "127.0.0.2 meanwhile"}));
        b.reset();

        // Another list at the same address: none of the copy's servers stay.
        relay.reset();
        pg->fresh_database(name);
        Copy other(*pg, direct, key);
        other.book.add(server("127.0.0.7", "new list"));
        save(other);
        opening = offline(b);
        QCOMPARE(shown(b->book), (QStringList{"127.0.0.1 kept", "127.0.0.2 meanwhile"}));
        QSignalSpy back_again(&b->list, &TeamList::back_online);
        relay = std::make_unique<TcpRelay>(quint16(pg->port()), port);
        QVERIFY(back_again.wait(10000));
        QCOMPARE(shown(b->book), QStringList{"127.0.0.7 new list"});
        QCOMPARE(b->book.custom_groups(), QStringList());
        b.reset();

        relay.reset();
        QFile damaged(copy_path);
        QVERIFY(damaged.open(QIODevice::ReadWrite));
        damaged.resize(damaged.size() - 3);
        damaged.close();
        opening = offline(b);
        QVERIFY(!opening.found_copy);
        QVERIFY2(opening.copy_error.contains(QStringLiteral("已被改动")), qPrintable(opening.copy_error));
        QCOMPARE(b->book.size(), 0);
    }

    // Started while the database was away, a copy is online within 10 s of
    // its answering again, with the back-off the program uses.
    void a_copy_started_offline_is_online_soon_after_the_database_answers()
    {
        TEAM_SERVER_OR_SKIP(pg);
        const TeamListAddress direct = pg->fresh_database(next_database());
        QTemporaryDir dir;
        const QByteArray key = QByteArrayLiteral("TestSecretKey123456");
        auto relay = std::make_unique<TcpRelay>(quint16(pg->port()));
        const quint16 port = relay->port();
        TeamListAddress relayed = direct;
        relayed.port = port;
        const QString copy_path = team_list_copy::path(dir.path(), relayed);
        {
            Copy a(*pg, relayed, key, copy_path);
            a.book.add(server("127.0.0.1", "kept"));
            save(a);
        }
        relay.reset(); // refused, as a stopped server refuses
        Copy b(*pg, relayed, key, copy_path, false);
        b.list.retry_first = TeamList::kRetryFirst;
        b.list.retry_last = TeamList::kRetryLast;
        QSignalSpy opened(&b.list, &TeamList::back_online);
        std::optional<QString> opening;
        b.list.watch(std::chrono::seconds(2));
        QVERIFY(b.list.open_in_background([&](const QString &error) { opening = error; }).found_copy);
        QTRY_VERIFY(opening && !opening->isEmpty());
        // The outage itself: until the back-off has reached its longest.
        QTRY_VERIFY_WITH_TIMEOUT(b.list.retry_interval() == b.list.retry_last, 30000);
        QElapsedTimer clock;
        clock.start();
        relay = std::make_unique<TcpRelay>(quint16(pg->port()), port);
        QVERIFY(opened.wait(10000));
        QVERIFY2(clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(b.list.is_online());
    }

    // A member who imported the team's new key: the copy kept here under the
    // old one does not open with it, the list is read whole, and nothing
    // says "another key".
    void the_copy_follows_a_new_key()
    {
        TEAM_SERVER_OR_SKIP(pg);
        const TeamListAddress address = pg->fresh_database(next_database());
        QTemporaryDir dir;
        const QString copy_path = team_list_copy::path(dir.path(), address);
        const QByteArray old_key = QByteArrayLiteral("TestSecretKey123456");
        const QByteArray new_key = QByteArrayLiteral("AnotherKey987654321");
        {
            Copy a(*pg, address, old_key, copy_path);
            a.book.add(server("127.0.0.1", "kept"));
            save(a);
        }
        QVERIFY(QFile::exists(copy_path));
        qsizetype dropped = 0;
        QCOMPARE(TeamList::rotate_key(address, pg->password(), PasswordCodec(old_key), PasswordCodec(new_key), &dropped),
                 QString());
        Copy b(*pg, address, new_key, copy_path, false);
        QSignalSpy other_key(&b.list, &TeamList::other_key_found);
        std::optional<QString> opened;
        const TeamList::OfflineOpening opening = b.list.open_in_background([&](const QString &error) { opened = error; });
        QVERIFY(!opening.found_copy);
        QTRY_VERIFY(opened);
        QCOMPARE(*opened, QString());
        QVERIFY(!b.list.written_with_another_key());
        QCOMPARE(other_key.count(), 0);
        QCOMPARE(b.book.password(id_of(b.book, "127.0.0.1")), QStringLiteral("pw"));
    }

    // The opening beside the window: the copy is the list before anything
    // is read; an edit meanwhile waits for the database and is written;
    // only what changed since the copy is read (the copy's records keep
    // their ids). A network that answers nothing ends the opening within
    // the limit, read-only, and the attempts after it back off.
    void an_opening_beside_the_window_starts_from_the_copy()
    {
        TEAM_SERVER_OR_SKIP(pg);
        const TeamListAddress direct = pg->fresh_database(next_database());
        QTemporaryDir dir;
        TcpRelay relay(quint16(pg->port()));
        const TeamListAddress relayed = through(relay, direct);
        const QString copy_path = team_list_copy::path(dir.path(), relayed);
        const QByteArray key = QByteArrayLiteral("TestSecretKey123456");
        {
            Copy a(*pg, relayed, key, copy_path);
            QVERIFY2(a.error.isEmpty(), qPrintable(a.error));
            a.book.add(server("127.0.0.1", "kept"));
            a.book.add(server("127.0.0.2", "kept"));
            save(a);
            a.list.check_and_wait(); // its own changes read: the copy's change number is past them
        }
        Copy colleague(*pg, direct, key);
        colleague.book.add(server("127.0.0.3", "meanwhile"));
        save(colleague);
        // A change no change number tells of (the database's own triggers
        // off, as only its superuser can): the copy's versions are checked.
        pg->sql("SET session_replication_role = replica; UPDATE rsm_servers SET remark = 'unannounced',"
                " row_version = row_version + 1 WHERE address = '127.0.0.2'",
                direct.database);

        Copy b(*pg, relayed, key, copy_path, false);
        QSignalSpy opened(&b.list, &TeamList::back_online);
        std::optional<QString> opening_error;
        b.list.watch(std::chrono::hours(1));
        QVERIFY(b.list.open_in_background([&](const QString &error) { opening_error = error; }).found_copy);
        QCOMPARE(shown(b.book), (QStringList{"127.0.0.1 kept", "127.0.0.2 kept"}));
        const ServerBook::RecordId kept = id_of(b.book, "127.0.0.1");
        QVERIFY(b.list.is_opening());
        QCOMPARE(b.list.read_only_reason(), QString());
        b.book.add(server("127.0.0.4", "while opening"));
        std::optional<TeamList::SaveResult> saved;
        b.list.save([&](const TeamList::SaveResult &result) { saved = result; });
        QVERIFY(opened.wait(10000));
        QCOMPARE(opening_error, QString());
        QCOMPARE(id_of(b.book, "127.0.0.1"), kept);
        QCOMPARE(shown(b.book), (QStringList{"127.0.0.1 kept", "127.0.0.2 unannounced", "127.0.0.3 meanwhile",
                                             "127.0.0.4 while opening"}));
        QTRY_VERIFY_WITH_TIMEOUT(saved.has_value(), 10000);
        QVERIFY2(saved->error.isEmpty(), qPrintable(saved->error));
        Copy c(*pg, direct, key);
        QCOMPARE(shown(c.book), shown(b.book));

        // Stalled: the opening ends within the limit, a save waiting for it is refused.
        relay.set_stalled(true);
        Copy d(*pg, relayed, key, copy_path, false);
        opening_error.reset();
        QElapsedTimer clock;
        clock.start();
        d.list.open_in_background([&](const QString &error) { opening_error = error; });
        saved.reset();
        d.book.add(server("127.0.0.5", "refused"));
        d.list.save([&](const TeamList::SaveResult &result) { saved = result; });
        QTRY_VERIFY_WITH_TIMEOUT(opening_error.has_value(), 10000);
        QVERIFY(clock.elapsed() < 7000);
        QVERIFY(!opening_error->isEmpty()); // the connect's own limit, or the answer's
        QVERIFY(saved.has_value() && !saved->error.isEmpty());
        QVERIFY(!d.list.read_only_reason().isEmpty());
        QSignalSpy d_back(&d.list, &TeamList::back_online);
        relay.set_stalled(false);
        QVERIFY(d_back.wait(15000));
        QCOMPARE(shown(d.book), shown(c.book) << QStringLiteral("127.0.0.5 refused")); // kept, for the next save

        // Nothing answers at all: each attempt waits longer than the last.
        QTcpServer refusing;
        QVERIFY(refusing.listen(QHostAddress::LocalHost));
        QList<qint64> attempts;
        clock.restart();
        QObject::connect(&refusing, &QTcpServer::newConnection, &refusing, [&] {
            attempts.append(clock.elapsed());
            delete refusing.nextPendingConnection();
        });
        TeamListAddress nowhere = direct;
        nowhere.port = refusing.serverPort();
        Copy e(*pg, nowhere, key, {}, false);
        e.list.open_in_background([](const QString &) {});
        QTRY_VERIFY_WITH_TIMEOUT(attempts.size() >= 4, 10000);
        QVERIFY2(attempts.at(3) - attempts.at(0) >= 100 + 200 + 400 - 50,
                 qPrintable(QString::number(attempts.at(3) - attempts.at(0))));
    }

    // A save is written on the reader's thread: a network that stops
    // passing data in the middle holds nothing here; the list says it is
    // read-only within the limit, and the save lands once data passes.
    void a_save_through_a_stalled_network_holds_nothing_here()
    {
        TEAM_SERVER_OR_SKIP(pg);
        const TeamListAddress direct = pg->fresh_database(next_database());
        TcpRelay relay(quint16(pg->port()));
        const TeamListAddress relayed = through(relay, direct);
        Copy b(*pg, relayed);
        QVERIFY2(b.error.isEmpty(), qPrintable(b.error));
        b.list.watch(std::chrono::hours(1));
        QSignalSpy offline(&b.list, &TeamList::went_offline);
        QSignalSpy back(&b.list, &TeamList::back_online);
        b.book.add(server("127.0.0.1", "first"));
        std::optional<ListStore::SaveResult> first;
        b.list.save([&](const ListStore::SaveResult &r) { first = r; });
        QTRY_VERIFY(first.has_value());
        QVERIFY2(first->error.isEmpty(), qPrintable(first->error));

        const Heartbeat heartbeat;
        relay.set_stalled(true);
        b.book.add(server("127.0.0.2", "while stalled"));
        std::optional<ListStore::SaveResult> saved;
        b.list.save([&](const ListStore::SaveResult &r) { saved = r; });
        QVERIFY(offline.wait(int(TeamList::kAnswerLimit.count()) + 5000));
        QVERIFY(!saved.has_value());
        QVERIFY2(heartbeat.longest_gap() < 1000, qPrintable(QString::number(heartbeat.longest_gap())));
        // Refused at once meanwhile, not queued behind the stalled one.
        b.book.add(server("127.0.0.3", "refused"));
        std::optional<ListStore::SaveResult> refused;
        b.list.save([&](const ListStore::SaveResult &r) { refused = r; });
        QVERIFY(refused.has_value() && refused->error.contains(QStringLiteral("暂时只读")));
        b.book.remove({id_of(b.book, "127.0.0.3")});

        relay.set_stalled(false);
        QTRY_VERIFY_WITH_TIMEOUT(saved.has_value(), 15000);
        QVERIFY2(saved->error.isEmpty(), qPrintable(saved->error));
        QVERIFY(back.wait(15000) || b.list.is_online());
        Copy later(*pg, direct);
        QCOMPARE(shown(later.book), (QStringList{"127.0.0.1 first", "127.0.0.2 while stalled"}));
        // Nothing is left for a save to write: the base took what was committed.
        std::optional<ListStore::SaveResult> nothing;
        b.list.save([&](const ListStore::SaveResult &r) { nothing = r; });
        QTRY_VERIFY(nothing.has_value());
        QVERIFY(nothing->error.isEmpty() && !nothing->merged);
        QCOMPARE(pg->sql("SELECT max(row_version) FROM rsm_servers", direct.database), QStringLiteral("1"));
    }

    void both_copies_recover_from_a_server_restart()
    {
        TEAM_SERVER_OR_SKIP(pg);
        const TeamListAddress address = pg->fresh_database(next_database());
        Copy a(*pg, address);
        Copy b(*pg, address);
        a.list.watch(std::chrono::milliseconds(200));
        b.list.watch(std::chrono::milliseconds(200));
        a.book.add(server("127.0.0.1", QStringLiteral("before")));
        save(a);
        QTRY_COMPARE(b.book.size(), 1);

        // Whether a copy saw the connection end (read-only, then back) or
        // only connected anew at its next reading, nothing is lost.
        pg->control(QStringLiteral("restart"));
        a.book.add(server("127.0.0.2", QStringLiteral("after")));
        save(a);
        QTRY_COMPARE_WITH_TIMEOUT(shown(b.book), (QStringList{"127.0.0.1 before", "127.0.0.2 after"}), 20000);
        b.book.add(server("127.0.0.3", QStringLiteral("from b")));
        std::optional<ListStore::SaveResult> saved;
        b.list.save([&](const ListStore::SaveResult &r) { saved = r; });
        QTRY_VERIFY_WITH_TIMEOUT(saved.has_value(), 20000);
        QVERIFY2(saved->error.isEmpty(), qPrintable(saved->error));
        QTRY_COMPARE_WITH_TIMEOUT(a.book.size(), 3, 20000);
        QVERIFY(a.list.is_online() && b.list.is_online());
    }

    void a_wrong_password_and_no_server_are_told_plainly()
    {
        TEAM_SERVER_OR_SKIP(pg);
        TeamListAddress address = pg->address(QStringLiteral("rsm_team"));
        ServerBook book;
        auto codec = std::make_shared<PasswordCodec>(QByteArrayLiteral("TestSecretKey123456"));
        TeamList wrong(address, QStringLiteral("not-the-password"), &book, codec);
        QString error = wrong.open();
        QVERIFY2(error.startsWith(QStringLiteral("无法连接团队列表 rsm_team@127.0.0.1:")), qPrintable(error));
        QVERIFY2(error.contains(QStringLiteral("密码不对，或数据库中没有这个用户（")), qPrintable(error));
        QVERIFY2(error.contains(QStringLiteral("password authentication failed")), qPrintable(error)); // for whoever helps

        address.port = pg->port() + 1; // nobody listens there
        TeamList nowhere(address, pg->password(), &book, codec);
        error = nowhere.open();
        QVERIFY2(error.contains(QStringLiteral("无法连接到服务器（")) && error.contains(QStringLiteral("Connection refused")),
                 qPrintable(error));
        QCOMPARE(book.size(), 0);

        address.port = pg->port();
        address.database = QStringLiteral("rsm_no_such_database");
        TeamList no_database(address, pg->password(), &book, codec);
        error = no_database.open();
        QVERIFY2(error.contains(QStringLiteral("数据库或用户不存在")), qPrintable(error));
        address.database = QStringLiteral("rsm_team");
        address.port = pg->port() + 1;

        QString summary;
        QVERIFY(!TeamList::test_connection(address, pg->password(), &summary).isEmpty());
        address.port = pg->port();
        QCOMPARE(TeamList::test_connection(address, pg->password(), &summary), QString());
        QVERIFY2(summary.contains(QStringLiteral("连接成功")), qPrintable(summary));
    }

    // A server (or one on the path) that asks for the password in clear
    // gets nothing: only SCRAM bound to the TLS channel is answered.
    void a_server_asking_for_the_password_in_clear_is_refused()
    {
        TEAM_SERVER_OR_SKIP(pg);
        const TeamListAddress address = pg->fresh_database(QStringLiteral("rsm_clear_text"));
        ServerBook book;
        auto codec = std::make_shared<PasswordCodec>(QByteArrayLiteral("TestSecretKey123456"));
        TeamList asked(address, pg->password(), &book, codec);
        const QString error = asked.open();
        QVERIFY2(error.contains(QStringLiteral("服务器没有以受保护的方式验证密码")) && error.contains(QStringLiteral("channel binding")),
                 qPrintable(error));
    }

    // A stranger on the path with a certificate of its own (accepted, as
    // sslmode=require accepts any) asks for the password in each way a
    // server may: in clear, as MD5, or by SCRAM without binding it to this
    // TLS channel (which a relay to the real server could pass on). None
    // gets a password message, and the refusal says why.
    void a_stranger_on_the_path_gets_no_password_data()
    {
        QTest::addColumn<PgStandIn::Ask>("ask");
        QTest::addRow("in clear") << PgStandIn::Ask::ClearText;
        QTest::addRow("MD5") << PgStandIn::Ask::Md5;
        QTest::addRow("SCRAM without channel binding") << PgStandIn::Ask::ScramWithoutChannelBinding;
    }
    void a_stranger_on_the_path_gets_no_password()
    {
        QFETCH(PgStandIn::Ask, ask);
        if (!PgStandIn::can_run())
            QSKIP("TLS server sockets need Qt's OpenSSL backend");
        QTemporaryDir dir;
        QProcess openssl;
        openssl.start(QStringLiteral("openssl"),
                      {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
                       QStringLiteral("-nodes"), QStringLiteral("-keyout"), dir.filePath(QStringLiteral("key.pem")),
                       QStringLiteral("-out"), dir.filePath(QStringLiteral("cert.pem")), QStringLiteral("-subj"),
                       QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-days"), QStringLiteral("2")});
        if (!openssl.waitForFinished(60000) || openssl.exitCode() != 0)
            QSKIP("no openssl command to make the stranger's certificate");
        const auto contents = [&dir](const char *name) {
            QFile file(dir.filePath(QString::fromLatin1(name)));
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };
        const PgStandIn stranger(ask, contents("cert.pem"), contents("key.pem"));
        QVERIFY(stranger.port() != 0);

        TeamListAddress address;
        address.user = QStringLiteral("rsm_team");
        address.host = QStringLiteral("127.0.0.1");
        address.port = stranger.port();
        address.database = QStringLiteral("rsm_team");
        QString summary;
        const QString error = TeamList::test_connection(address, QStringLiteral("Team-Test-Pw-1"), &summary);
        QCOMPARE(stranger.asked(), 1); // it got as far as asking
        QCOMPARE(stranger.password_messages(), QByteArray());
        QVERIFY2(error.contains(QStringLiteral("服务器没有以受保护的方式验证密码")), qPrintable(error));

        ServerBook book;
        TeamList list(address, QStringLiteral("Team-Test-Pw-1"), &book,
                      std::make_shared<PasswordCodec>(QByteArrayLiteral("TestSecretKey123456")));
        QVERIFY(!list.open().isEmpty());
        QCOMPARE(stranger.password_messages(), QByteArray());
    }

    void the_connection_is_encrypted_and_checked_against_a_ca_when_given()
    {
        TEAM_SERVER_OR_SKIP(pg);
        TeamListAddress address = pg->fresh_database(next_database());
        address.ssl_mode = QStringLiteral("verify-full");
        address.ca_file = pg->ca_file();
        Copy checked(*pg, address);
        QVERIFY2(checked.error.isEmpty(), qPrintable(checked.error));
        QCOMPARE(pg->sql(QStringLiteral("SELECT bool_and(ssl) FROM pg_stat_ssl JOIN pg_stat_activity USING (pid)"
                                        " WHERE datname = '%1'")
                             .arg(address.database),
                         "postgres"),
                 QStringLiteral("t"));
        // The certificate is not for this name.
        address.host = QStringLiteral("127.0.0.2");
        Copy wrong_name(*pg, address);
        QVERIFY2(wrong_name.error.contains(QStringLiteral("127.0.0.2")), qPrintable(wrong_name.error));

        // A CA file that cannot be read would leave the server unchecked
        // where the mode is only "require": refused before connecting.
        address.host = QStringLiteral("127.0.0.1");
        address.ssl_mode = QStringLiteral("require");
        address.ca_file = pg->ca_file() + QStringLiteral(".missing");
        Copy no_ca(*pg, address);
        QVERIFY2(no_ca.error.contains(QStringLiteral("无法读取 CA 证书文件")), qPrintable(no_ca.error));
        QString summary;
        QVERIFY(TeamList::test_connection(address, pg->password(), &summary).contains(QStringLiteral("无法读取 CA 证书文件")));
    }

    void a_team_list_of_another_key_keeps_its_passwords()
    {
        TEAM_SERVER_OR_SKIP(pg);
        const TeamListAddress address = pg->fresh_database(next_database());
        Copy a(*pg, address);
        a.book.add(server("127.0.0.1"));
        save(a);
        const QString stored = pg->sql("SELECT password FROM rsm_servers", address.database);
        Copy b(*pg, address, QByteArrayLiteral("AnotherKey987654321"));
        QVERIFY(b.list.written_with_another_key());
        edit(b.book, "127.0.0.1", [](ServerRecord &r) {
            r.password = QStringLiteral("typed here");
            r.encoded_password.clear();
            r.remark = QStringLiteral("edited");
        });
        save(b);
        QCOMPARE(pg->sql("SELECT password FROM rsm_servers", address.database), stored);
        QCOMPARE(pg->sql("SELECT remark FROM rsm_servers", address.database), QStringLiteral("edited"));
    }

    // What anyone with write access but not the key can do to a row: point
    // it at another host, or give it another row's password.
    void a_password_opens_only_for_its_own_server()
    {
        TEAM_SERVER_OR_SKIP(pg);
        const TeamListAddress address = pg->fresh_database(next_database());
        Copy a(*pg, address);
        a.book.add(server("127.0.0.1"));
        a.book.add(server("127.0.0.2"));
        save(a);
        const QString first = pg->sql("SELECT password FROM rsm_servers WHERE address = '127.0.0.1'", address.database);
        QVERIFY(TeamCipher::is_sealed(first));
        QCOMPARE(a.codec->decrypt_password(first), QString()); // nothing of the list file's codec

        const auto tamper = [&](const QString &set, const QString &ip) {
            pg->sql(QStringLiteral("UPDATE rsm_servers SET %1, row_version = row_version + 1,"
                                   " change_seq = nextval('rsm_change_seq') WHERE address = '%2'")
                        .arg(set, ip),
                    address.database);
        };
        tamper(QStringLiteral("address = '127.0.0.9'"), QStringLiteral("127.0.0.1"));
        tamper(QStringLiteral("password = '%1'").arg(first), QStringLiteral("127.0.0.2"));
        Copy b(*pg, address);
        a.list.check_and_wait();
        for (const Copy *copy : {&a, &b}) {
            QCOMPARE(copy->book.password(id_of(copy->book, "127.0.0.9")), QString());
            QCOMPARE(copy->book.password(id_of(copy->book, "127.0.0.2")), QString());
            QCOMPARE(copy->list.sealed_passwords(), 2);
        }
        // Kept as it is through an edit of the row, and it opens again once
        // the row is its server's again.
        edit(b.book, "127.0.0.9", [](ServerRecord &r) { r.remark = QStringLiteral("edited"); });
        save(b);
        QCOMPARE(pg->sql("SELECT password FROM rsm_servers WHERE address = '127.0.0.9'", address.database), first);
        edit(b.book, "127.0.0.9", [](ServerRecord &r) { r.ip = QStringLiteral("127.0.0.1"); });
        // A password typed anew is sealed for its row, and a new row's for its own.
        edit(b.book, "127.0.0.2", [](ServerRecord &r) {
            r.password = QStringLiteral("新的");
            r.encoded_password.clear();
        });
        b.book.add(server("127.0.0.3"));
        save(b);
        const Copy c(*pg, address);
        QCOMPARE(c.book.password(id_of(c.book, "127.0.0.1")), QStringLiteral("pw"));
        QCOMPARE(c.book.password(id_of(c.book, "127.0.0.2")), QStringLiteral("新的"));
        QCOMPARE(c.book.password(id_of(c.book, "127.0.0.3")), QStringLiteral("pw"));
        QCOMPARE(c.list.sealed_passwords(), 0);
        const TeamCipher cipher(c.codec->key(), stored_salt(*pg, address));
        QCOMPARE(cipher.open(pg->sql("SELECT password FROM rsm_servers WHERE address = '127.0.0.3'", address.database),
                             binding(*pg, address, "127.0.0.3")),
                 std::optional<QString>(QStringLiteral("pw")));
    }

    void an_older_list_is_sealed_by_the_first_copy_with_its_key()
    {
        TEAM_SERVER_OR_SKIP(pg);
        const TeamListAddress address = pg->fresh_database(next_database());
        {
            Copy maker(*pg, address);
            for (const char *ip : {"127.0.0.1", "127.0.0.2", "127.0.0.3"})
                maker.book.add(server(ip));
            save(maker);
            maker.book.remove({id_of(maker.book, "127.0.0.3")});
            save(maker);
        }
        // As the older version left its tables: the list file's encoding and
        // its key check, no salt.
        const PasswordCodec codec(QByteArrayLiteral("TestSecretKey123456"));
        const QString encoded = codec.encrypt_password(QStringLiteral("pw"));
        pg->sql(QStringLiteral("DELETE FROM rsm_schema WHERE version >= 2; DELETE FROM rsm_meta WHERE key = 'salt';"
                               "DROP TRIGGER rsm_stamp ON rsm_servers; DROP TRIGGER rsm_stamp ON rsm_groups;"
                               "DROP TRIGGER rsm_guard ON rsm_meta; DROP TRIGGER rsm_guard ON rsm_schema;"
                               "ALTER TABLE rsm_servers DROP COLUMN binding;"
                               "UPDATE rsm_meta SET value = '%1' WHERE key = 'key_check';"
                               "ALTER TABLE rsm_servers DROP CONSTRAINT rsm_servers_sealed;"
                               "UPDATE rsm_servers SET password = '%2'")
                    .arg(codec.key_check(), encoded),
                address.database);
        const QString version = QStringLiteral("SELECT max(version) FROM rsm_schema");
        const QString passwords = QStringLiteral("SELECT string_agg(password, ',' ORDER BY id) FROM rsm_servers");

        // A copy with another key cannot seal them: left as they are, also
        // through its edits.
        Copy other(*pg, address, QByteArrayLiteral("AnotherKey987654321"));
        QVERIFY2(other.error.isEmpty(), qPrintable(other.error));
        QVERIFY(other.list.written_with_another_key());
        edit(other.book, "127.0.0.1", [](ServerRecord &r) { r.remark = QStringLiteral("other's"); });
        save(other);
        QCOMPARE(pg->sql(version, address.database), QStringLiteral("1"));
        QCOMPARE(pg->sql(passwords, address.database), QStringList(3, encoded).join(u','));
        // Nor can a role with the key that may write servers but not upgrade
        // the tables: the list opens, and it writes nothing in the old form.
        Copy limited(*pg, role_in(*pg, address, QStringLiteral("rsm_no_upgrade"),
                                  QStringLiteral("GRANT SELECT ON ALL TABLES IN SCHEMA public TO rsm_no_upgrade;"
                                                 "GRANT INSERT, UPDATE ON rsm_servers, rsm_groups, rsm_meta TO rsm_no_upgrade;"
                                                 "GRANT USAGE ON ALL SEQUENCES IN SCHEMA public TO rsm_no_upgrade")));
        QVERIFY2(limited.error.isEmpty(), qPrintable(limited.error));
        QCOMPARE(limited.book.password(id_of(limited.book, "127.0.0.1")), QStringLiteral("pw"));
        edit(limited.book, "127.0.0.1", [](ServerRecord &r) {
            r.password = QStringLiteral("typed");
            r.encoded_password.clear();
        });
        const TeamList::SaveResult not_sealed = limited.list.save_and_wait();
        QVERIFY2(not_sealed.error.contains(QStringLiteral("旧版本的格式")), qPrintable(not_sealed.error));
        QCOMPARE(pg->sql(version, address.database), QStringLiteral("1"));
        QCOMPARE(pg->sql(passwords, address.database), QStringList(3, encoded).join(u','));

        // The first copy with the key seals every password at its opening; a
        // deleted server's is dropped.
        Copy a(*pg, address);
        QVERIFY2(a.error.isEmpty(), qPrintable(a.error));
        QVERIFY(!a.list.written_with_another_key());
        QCOMPARE(pg->sql(version, address.database), QString::number(TeamList::kSchemaVersion));
        const QStringList stored = pg->sql(passwords, address.database).split(u',');
        QCOMPARE(stored.size(), 3);
        QVERIFY(TeamCipher::is_sealed(stored.at(0)) && TeamCipher::is_sealed(stored.at(1)));
        QCOMPARE(stored.at(2), QString());
        QCOMPARE(a.book.size(), 2);
        QCOMPARE(a.book.password(id_of(a.book, "127.0.0.1")), QStringLiteral("pw"));
        QCOMPARE(a.book.record(id_of(a.book, "127.0.0.1"))->remark, QStringLiteral("other's"));
        QCOMPARE(pg->sql("SELECT value FROM rsm_meta WHERE key = 'key_check'", address.database),
                 TeamCipher(codec.key(), stored_salt(*pg, address)).key_check());

        // The copy still open with the old form writes nothing any more.
        edit(other.book, "127.0.0.2", [](ServerRecord &r) { r.remark = QStringLiteral("late"); });
        const TeamList::SaveResult refused = other.list.save_and_wait();
        QVERIFY2(refused.error.contains(QStringLiteral("重新加密")), qPrintable(refused.error));
        QCOMPARE(pg->sql("SELECT remark FROM rsm_servers WHERE address = '127.0.0.2'", address.database),
                 QStringLiteral("r"));
        // Nor does an older version still running: the tables refuse its encoding.
        pg->sql(QStringLiteral("UPDATE rsm_servers SET password = '%1' WHERE address = '127.0.0.1'").arg(encoded),
                address.database);
        QCOMPARE(pg->sql(passwords, address.database).split(u',').at(0), stored.at(0));
    }

    void a_new_team_key_is_seen_by_every_copy()
    {
        TEAM_SERVER_OR_SKIP(pg);
        const TeamListAddress address = pg->fresh_database(next_database());
        QTemporaryDir dir;
        const QString kept = dir.filePath(QStringLiteral("b.teamcopy"));
        Copy a(*pg, address);
        for (const char *ip : {"127.0.0.1", "127.0.0.2"})
            a.book.add(server(ip));
        save(a);
        { Copy b(*pg, address, QByteArrayLiteral("TestSecretKey123456"), kept); } // leaves its copy here
        QVERIFY(QFile::exists(kept));
        // Pointed elsewhere: the old key does not open it either.
        pg->sql("UPDATE rsm_servers SET address = '127.0.0.9' WHERE address = '127.0.0.1'", address.database);
        a.list.watch(std::chrono::hours(1));
        QTRY_VERIFY(a.list.readings() > 0);

        const QByteArray new_key = QByteArrayLiteral("NewTeamKey1234567890");
        QSignalSpy told(&a.list, &ListStore::other_key_found);
        qsizetype dropped = 0;
        QCOMPARE(TeamList::rotate_key(address, pg->password(), *a.codec, PasswordCodec(new_key), &dropped), QString());
        QCOMPARE(dropped, 1);
        // A copy that listens hears of it at once, and writes nothing more.
        QVERIFY(told.wait());
        QVERIFY(a.list.written_with_another_key());
        QVERIFY(a.list.state().other_key);
        QVERIFY(a.list.state().key_replaced); // the window's box says a new key is to be imported
        edit(a.book, "127.0.0.2", [](ServerRecord &r) { r.remark = QStringLiteral("late"); });
        QVERIFY(!a.list.save_and_wait().error.isEmpty());
        // One opened from its copy of before says the same once it reads the list.
        Copy b(*pg, address, QByteArrayLiteral("TestSecretKey123456"), kept, false);
        QSignalSpy b_told(&b.list, &ListStore::other_key_found);
        QVERIFY(b.list.open_offline(QStringLiteral("test")).found_copy);
        QVERIFY(b_told.wait());
        QVERIFY(b.list.state().key_replaced);
        // The new key opens every password still of use.
        const Copy c(*pg, address, new_key);
        QVERIFY(!c.list.written_with_another_key());
        QCOMPARE(c.book.password(id_of(c.book, "127.0.0.2")), QStringLiteral("pw"));
        QCOMPARE(pg->sql("SELECT password FROM rsm_servers WHERE address = '127.0.0.9'", address.database), QString());
        QCOMPARE(pg->sql("SELECT remark FROM rsm_servers WHERE address = '127.0.0.2'", address.database),
                 QStringLiteral("r"));
    }

    // Two processes, 200 changes each, at once: every change is there.
    void two_writers_at_once_lose_nothing()
    {
        TEAM_SERVER_OR_SKIP(pg);
        const TeamListAddress address = pg->fresh_database(next_database());
        {
            Copy a(*pg, address); // makes the tables
            a.book.add(server("127.0.0.1", QStringLiteral("0")));
            save(a);
        }
        const QString helper = QDir(QCoreApplication::applicationDirPath()).filePath("team_list_helper");
        QProcess writers[2];
        for (int w = 0; w < 2; ++w) {
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert("PGPASSWORD", pg->password());
            writers[w].setProcessEnvironment(env);
            writers[w].setProcessChannelMode(QProcess::ForwardedErrorChannel);
            writers[w].start(helper, {address.text(), QString::number(w + 1), "200"});
        }
        for (QProcess &w : writers) {
            QVERIFY(w.waitForFinished(240000));
            QCOMPARE(w.exitCode(), 0);
        }
        QCOMPARE(pg->sql("SELECT count(*) FROM rsm_servers WHERE NOT deleted", address.database),
                 QStringLiteral("401"));
        // Each changed its own field of one shared server, 200 times.
        QCOMPARE(pg->sql("SELECT remark || ' ' || account FROM rsm_servers WHERE address = '127.0.0.1'",
                         address.database),
                 QStringLiteral("200 200"));
        Copy reader(*pg, address);
        QCOMPARE(reader.book.size(), 401);
    }

    // The Windows program under Wine against a server on Linux, run by
    // scripts/test-windows-team-list.sh: it writes three servers, says so
    // in a file, and a copy on Linux then adds one and edits another.
    void a_copy_elsewhere_sees_this_ones_changes_and_this_one_theirs()
    {
        const QString text = qEnvironmentVariable("RSM_OTHER_COPY_TEAM_LIST");
        if (text.isEmpty())
            QSKIP("run by scripts/test-windows-team-list.sh, with a copy on another system");
        QString error;
        const std::optional<TeamListAddress> address = parse_team_list_address(text, &error);
        QVERIFY2(address, qPrintable(error));
        QCOMPARE(address->ssl_mode, QStringLiteral("verify-full"));
        auto codec = std::make_shared<PasswordCodec>(QByteArrayLiteral("TestSecretKey123456"));
        ServerBook book([&](QStringView encoded) { return codec->decrypt_password(encoded); });
        TeamList list(*address, {}, &book, codec); // the password: PGPASSWORD
        error = list.open();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        for (const char *ip : {"127.0.0.1", "127.0.0.2", "127.0.0.3"})
            book.add(server(ip, QStringLiteral("从这里")));
        QCOMPARE(list.save_and_wait().error, QString());
        QFile ready(qEnvironmentVariable("RSM_OTHER_COPY_READY"));
        QVERIFY(ready.open(QIODevice::WriteOnly));
        ready.close();

        list.watch(std::chrono::milliseconds(500));
        QTRY_VERIFY_WITH_TIMEOUT(id_of(book, "127.9.1.1") != 0, 120000);
        QCOMPARE(book.password(id_of(book, "127.9.1.1")), QStringLiteral("pw"));
        QTRY_COMPARE(book.record(id_of(book, "127.0.0.1"))->username, QStringLiteral("1"));
        QCOMPARE(book.record(id_of(book, "127.0.0.1"))->remark, QStringLiteral("从这里"));
    }
};

QTEST_GUILESS_MAIN(TestTeamList)
#include "test_team_list.moc"
