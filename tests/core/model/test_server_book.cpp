#include "core/model/server_book.h"

#include <QSignalSpy>
#include <QTest>

// The list owner on its own, without any widget.
class TestServerBook final : public QObject
{
    Q_OBJECT

    static ServerRecord server(int n, const QString &group = QStringLiteral("g"), const QString &user = QStringLiteral("u"))
    {
        return ServerRecord{QStringLiteral("127.0.0.%1").arg(n), QStringLiteral("3389"), user, {}, status_text::unchecked,
                            QStringLiteral("r"), group, {}};
    }

    static QList<ServerRecord> with_groups(const QStringList &groups)
    {
        QList<ServerRecord> records;
        for (const QString &group : groups)
            records.append(server(int(records.size()) + 1, group));
        return records;
    }

    // The users of the shown rows, in table order.
    static QStringList shown_users(const ServerBook &book)
    {
        QStringList out;
        for (int row = 0; row < book.row_count(); ++row)
            out.append(book.record_of_row(row).username + u'/' + book.shown_status(row));
        return out;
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
        QCOMPARE(book.edit_dialog_list(), (QStringList{group_name::fallback, "A", "B"}));
    }

    void keys_are_exact_text_and_follow_every_change()
    {
        ServerBook book;
        book.load({server(1), server(2)}, std::nullopt);
        QVERIFY(book.contains("127.0.0.1", "3389"));
        QVERIFY(!book.contains("127.0.0.1", "03389"));
        ServerRecord moved = server(1);
        moved.port = "4000";
        book.replace(book.id_at(0), moved);
        QVERIFY(!book.contains("127.0.0.1", "3389"));
        QVERIFY(book.contains("127.0.0.1", "4000"));
        const auto added = book.add(server(9));
        QVERIFY(book.contains("127.0.0.9", "3389"));
        book.remove({added});
        QVERIFY(!book.contains("127.0.0.9", "3389"));
    }

    void each_row_acts_on_its_own_record_when_keys_repeat()
    {
        ServerBook book;
        book.load({server(1, "g", "first"), server(2, "g", "other"), server(1, "g", "second")}, std::nullopt);
        const ServerBook::RowId second_row = book.row(2).id;

        book.set_testing(second_row);
        QCOMPARE(shown_users(book), (QStringList{"first/未检测", "other/未检测", "second/测试中"}));
        book.apply_status(second_row, status_text::online);
        QCOMPARE(book.at(0).status, status_text::unchecked);
        QCOMPARE(book.at(2).status, status_text::online);

        book.assign_group({book.row(2).record}, "X");
        QCOMPARE(book.at(0).group, QStringLiteral("g"));
        QCOMPARE(book.at(2).group, QStringLiteral("X"));

        ServerRecord edited = book.at(2);
        edited.remark = "edited";
        book.replace(book.row(2).record, edited);
        QCOMPARE(book.at(0).remark, QStringLiteral("r"));

        book.remove({book.row(2).record});
        QCOMPARE(shown_users(book), (QStringList{"first/未检测", "other/未检测"}));
        QCOMPARE(book.size(), 2);
        QCOMPARE(book.at(0).username, QStringLiteral("first"));
    }

    void rows_follow_the_group_shown_and_new_records_always_get_one()
    {
        ServerBook book;
        book.load(with_groups({"A", "B", "A"}), QStringList{"Empty"});
        const ServerBook::RowId before = book.row(0).id;
        book.show_group("A");
        QCOMPARE(book.row_count(), 2);
        QVERIFY(!book.row_of(before)); // rows are new after a filter change
        book.add(server(7, "B"));
        QCOMPARE(book.row_count(), 3);
        book.assign_group({book.row(0).record}, "B"); // stays in view until the next filter change
        QCOMPARE(book.row_count(), 3);
        QCOMPARE(book.custom_groups(), (QStringList{"Empty", "B"}));
        book.show_group(group_name::all);
        QCOMPARE(book.row_count(), 4);
        book.show_group("Empty");
        QCOMPARE(book.row_count(), 0);
    }

    void delete_group_moves_hidden_records_too()
    {
        ServerBook book;
        book.load(with_groups({"A", "B", "A"}), QStringList{"A"});
        book.show_group("B");
        book.delete_group("A");
        QCOMPARE(book.at(0).group, group_name::fallback);
        QCOMPARE(book.at(2).group, group_name::fallback);
        QCOMPARE(book.custom_groups(), QStringList{});
        QVERIFY(!book.group_exists("A"));
        QVERIFY(book.group_exists("B") && book.group_exists(group_name::all) && book.group_exists(group_name::fallback));
    }

    void sorting_orders_rows_and_keeps_them_findable()
    {
        ServerBook book;
        QList<ServerRecord> records;
        for (const char *ip : {"127.0.0.10", "127.0.0.9", "name.example", "127.0.0.100"})
            records.append(ServerRecord{ip, "3389", "u", {}, "s", "r", "g", {}});
        records[0].port = "70";
        records[3].port = "x";
        book.load(records, std::nullopt);
        const ServerBook::RowId kept = book.row(1).id; // 127.0.0.9
        QSignalSpy reordered(&book, &ServerBook::rows_reordered);

        book.sort_rows(ServerBook::ByIp, Qt::AscendingOrder);
        const auto ips = [&] {
            QStringList out;
            for (int row = 0; row < book.row_count(); ++row)
                out.append(book.record_of_row(row).ip);
            return out;
        };
        QCOMPARE(ips(), (QStringList{"127.0.0.9", "127.0.0.10", "127.0.0.100", "name.example"}));
        QCOMPARE(reordered.size(), 1);
        QCOMPARE(reordered.first().first().value<QList<int>>(), (QList<int>{1, 0, 3, 2}));
        QCOMPARE(book.row_of(kept), std::optional<int>(0));

        book.sort_rows(ServerBook::ByPort, Qt::DescendingOrder); // numbers first, then other text, reversed
        QCOMPARE(ips(), (QStringList{"127.0.0.100", "127.0.0.9", "name.example", "127.0.0.10"}));
        book.add(ServerRecord{"127.0.0.1", "5000", "u", {}, "s", "r", "g", {}});
        QCOMPARE(ips().at(1), QStringLiteral("127.0.0.1"));
        QCOMPARE(book.row_of(kept), std::optional<int>(2));
    }

    // Sorted by status while the monitor changes statuses: rows stay where
    // they are, in the order of their values when sorted, and a new row
    // takes its place in that order.
    void a_new_row_takes_its_place_in_the_order_shown_while_values_change()
    {
        ServerBook book;
        book.load({server(1), server(2), server(3)}, std::nullopt);
        for (int i = 0; i < 3; ++i)
            book.apply_status(book.row(i).id, QStringList{"a", "c", "e"}[i]);
        book.sort_rows(ServerBook::ByStatus, Qt::AscendingOrder);
        book.apply_status(book.row(0).id, "f"); // the monitor: a -> f
        const auto statuses = [&] {
            QStringList out;
            for (int row = 0; row < book.row_count(); ++row)
                out.append(book.shown_status(row));
            return out;
        };
        QCOMPARE(statuses(), (QStringList{"f", "c", "e"})); // nothing moved
        // The rows stand as a, c, e: a "d" goes between c and e, a "b"
        // between the first two, wherever the search for it starts.
        ServerRecord added = server(4);
        added.status = "d";
        book.add(added);
        QCOMPARE(statuses(), (QStringList{"f", "c", "d", "e"}));
        added.status = "b";
        book.add(added);
        QCOMPARE(statuses(), (QStringList{"f", "b", "c", "d", "e"}));
        // Sorting again orders by the values of now.
        book.sort_rows(ServerBook::ByStatus, Qt::AscendingOrder);
        QCOMPARE(statuses(), (QStringList{"b", "c", "d", "e", "f"}));
    }

    void passwords_are_decoded_only_when_asked_for()
    {
        int decoded = 0;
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
        QCOMPARE(decoded, 1);
        QCOMPARE(book.password(9999), QString());
    }

    void many_scattered_removals_reset_once()
    {
        ServerBook book;
        QList<ServerRecord> records;
        for (int i = 0; i < 200; ++i)
            records.append(server(i));
        book.load(records, std::nullopt);
        QList<ServerBook::RecordId> even;
        for (int i = 0; i < 200; i += 2)
            even.append(book.id_at(i));
        QSignalSpy resets(&book, &ServerBook::rows_reset);
        QSignalSpy removals(&book, &ServerBook::rows_removed);
        book.remove(even);
        QCOMPARE(resets.size(), 1);
        QCOMPARE(removals.size(), 0);
        QCOMPARE(book.row_count(), 100);
        QCOMPARE(book.record_of_row(99).ip, QStringLiteral("127.0.0.199"));
    }
};

QTEST_GUILESS_MAIN(TestServerBook)
#include "test_server_book.moc"
