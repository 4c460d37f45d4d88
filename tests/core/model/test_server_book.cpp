/*
 * Checks the owner of the server list: it loads records, gives each an id, changes them by that
 * id, and answers from them which groups exist and which address and port pairs are present.
 * Records are addressed by id because two of them may share an address and port. Each kind of
 * change has to keep these answers in step with the records, and changes are announced by signals
 * that carry their kind.
 */
#include "core/model/server_book.h"

#include <QSignalSpy>
#include <QTest>

// The list owner on its own, without any view.
class TestServerBook final : public QObject
{
    Q_OBJECT

    static ServerRecord server(int n, const QString &group = QStringLiteral("g"), const QString &user = QStringLiteral("u"))
    {
        // Filled by position: the first {} is the password, the last the encoded password, and the
        // settings are left out. A member added in between shifts every value after it.
        return ServerRecord{QStringLiteral("127.0.0.%1").arg(n), QStringLiteral("3389"), user, {}, ServerStatus::Unchecked,
                            QStringLiteral("r"), group, {}};
    }

    static QList<ServerRecord> with_groups(const QStringList &groups)
    {
        QList<ServerRecord> records;
        for (const QString &group : groups)
            records.append(server(int(records.size()) + 1, group));
        return records;
    }

private slots:
    void filter_list_data()
    {
        QTest::addColumn<QStringList>("custom");
        QTest::addColumn<QStringList>("record_groups");
        QTest::addColumn<QStringList>("expected");

        const QString all = group_name::all;
        const QString def = group_name::fallback;
        QTest::newRow("empty") << QStringList{} << QStringList{} << QStringList{all, def};
        // Nothing is sorted: B stays before A as in the custom list, and from the records only C
        // is new, since A is already listed.
        QTest::newRow("custom first, then records")
            << QStringList{"B", "A"} << QStringList{"C", "A"} << QStringList{all, def, "B", "A", "C"};
        QTest::newRow("empty and reserved names add nothing")
            << QStringList{QString(), def} << QStringList{QString(), all, def, "X", "X"} << QStringList{all, def, "X"};
    }

    void filter_list()
    {
        QFETCH(QStringList, custom);
        QFETCH(QStringList, record_groups);
        QFETCH(QStringList, expected);
        ServerBook book;
        book.load(with_groups(record_groups), custom);
        QCOMPARE(book.filter_list(), expected);
    }

    void edit_dialog_list_starts_with_default_and_lists_each_name_once()
    {
        ServerBook book;
        book.load(with_groups({"A", group_name::fallback, "B", QString()}), QStringList{"A", group_name::fallback});
        // Unlike filter_list, this has no entry for all groups. Custom names come before those
        // found in records, and the default, present in both, appears once.
        QCOMPARE(book.edit_dialog_list(), (QStringList{group_name::fallback, "A", "B"}));
    }

    void keys_are_exact_text_and_follow_every_change()
    {
        ServerBook book;
        book.load({server(1), server(2)}, std::nullopt);
        QVERIFY(book.contains("127.0.0.1", "3389"));
        // The same port number but other text, and it is the text that makes the key.
        QVERIFY(!book.contains("127.0.0.1", "03389"));
        ServerRecord moved = server(1);
        moved.port = "4000";
        // The old key has to go as well as the new one come in; a set that only grew would still
        // report port 3389.
        book.replace(book.id_at(0), moved);
        QVERIFY(!book.contains("127.0.0.1", "3389"));
        QVERIFY(book.contains("127.0.0.1", "4000"));
        const auto added = book.add(server(9));
        QVERIFY(book.contains("127.0.0.9", "3389"));
        book.remove({added});
        QVERIFY(!book.contains("127.0.0.9", "3389"));
    }

    void each_id_acts_on_its_own_record_when_keys_repeat()
    {
        ServerBook book;
        // The first and third records share a key, so a lookup by key would reach the first. That
        // is why index 0 is checked after each change made to index 2.
        book.load({server(1, "g", "first"), server(2, "g", "other"), server(1, "g", "second")}, std::nullopt);
        const ServerBook::RecordId second = book.id_at(2);
        QSignalSpy changed(&book, &ServerBook::records_changed);

        book.set_status(second, ServerKey{"127.0.0.1", "3389"}, ServerStatus::Online);
        QCOMPARE(book.at(0).status, ServerStatus::Unchecked);
        QCOMPARE(book.at(2).status, ServerStatus::Online);
        // A result measured for another address is not this server's.
        book.set_status(second, ServerKey{"127.0.0.2", "3389"}, ServerStatus::Offline);
        QCOMPARE(book.at(2).status, ServerStatus::Online);

        book.assign_group({second}, "X");
        QCOMPARE(book.at(0).group, QStringLiteral("g"));
        QCOMPARE(book.at(2).group, QStringLiteral("X"));

        // A copy: the book keeps its own record until replace hands the edited one back.
        ServerRecord edited = book.at(2);
        edited.remark = "edited";
        book.replace(second, edited);
        QCOMPARE(book.at(0).remark, QStringLiteral("r"));
        // The table tells an edit here from every other change.
        QCOMPARE(changed.size(), 3);
        // The three signals come from the accepted status, the group and the edit; the refused
        // status sent none. Argument 1 of each is the kind of change.
        QCOMPARE(changed.at(0).at(1).value<ServerBook::Change>(), ServerBook::Change::Other);
        QCOMPARE(changed.at(2).at(1).value<ServerBook::Change>(), ServerBook::Change::Edited);

        QSignalSpy removing(&book, &ServerBook::records_about_to_be_removed);
        book.remove({second});
        QCOMPARE(removing.size(), 1);
        QCOMPARE(book.size(), 2);
        // Removal by key would have taken this one too.
        QCOMPARE(book.at(0).username, QStringLiteral("first"));
        // The id of a removed record gives null, so whoever holds on to an id must test the
        // pointer.
        QCOMPARE(book.record(second), nullptr);
    }

    void delete_group_moves_hidden_records_too()
    {
        ServerBook book;
        book.load(with_groups({"A", "B", "A"}), QStringList{"A"});
        book.delete_group("A");
        // Records 0 and 2 were both in A; the book moves every record of the group, whatever a
        // view may be showing.
        QCOMPARE(book.at(0).group, group_name::fallback);
        QCOMPARE(book.at(2).group, group_name::fallback);
        QCOMPARE(book.custom_groups(), QStringList{});
        QVERIFY(!book.group_exists("A"));
        // B was never a custom group: one record in it is enough for it to exist. The two reserved
        // names exist without either.
        QVERIFY(book.group_exists("B") && book.group_exists(group_name::all) && book.group_exists(group_name::fallback));
    }

    void passwords_are_decoded_only_when_asked_for()
    {
        int decoded = 0;
        // This decoder counts its calls and returns upper case, so a decoded password can be told
        // from one handed out as stored.
        ServerBook book([&](QStringView encoded) {
            ++decoded;
            return encoded.toString().toUpper();
        });
        ServerRecord stored = server(1);
        stored.encoded_password = "secret";
        ServerRecord typed = server(2);
        typed.password = "typed";
        book.load({stored, typed}, std::nullopt);
        QCOMPARE(decoded, 0);
        QCOMPARE(book.password(book.id_at(0)), QStringLiteral("SECRET"));
        QCOMPARE(book.password(book.id_at(1)), QStringLiteral("typed"));
        // Still one: the typed password was returned as it is, without the decoder.
        QCOMPARE(decoded, 1);
        // No record has this id. The result is an empty string, which a caller cannot tell from an
        // empty password.
        QCOMPARE(book.password(9999), QString());
    }
};

QTEST_GUILESS_MAIN(TestServerBook)
#include "test_server_book.moc"
