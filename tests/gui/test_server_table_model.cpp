#include "gui/server_table_model.h"
#include "core/store/config_file.h"

#include <QAbstractItemModelTester>
#include <QCollator>
#include <QSignalSpy>
#include <QTest>

// What the table shows of the book: group, search, sort and "测试中".
class TestServerTableModel final : public QObject
{
    Q_OBJECT

    static ServerRecord server(int n, const QString &group = QStringLiteral("g"), const QString &user = QStringLiteral("u"))
    {
        return ServerRecord{QStringLiteral("127.0.0.%1").arg(n), "3389", user, {}, ServerStatus::Unchecked, "r", group, {}};
    }

    static QList<ServerRecord> with_groups(const QStringList &groups)
    {
        QList<ServerRecord> records;
        for (const QString &group : groups)
            records.append(server(int(records.size()) + 1, group));
        return records;
    }

    static QStringList column(const ServerTableModel &model, ServerTableModel::Column c)
    {
        QStringList out;
        for (int row = 0; row < model.rowCount(); ++row)
            out.append(model.value(row, c));
        return out;
    }

private slots:
    void contract_holds_through_every_change()
    {
        ServerBook book;
        ServerTableModel model(book);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        book.load({server(0), server(1), server(2)}, std::nullopt);
        for (int i = 3; i < 8; ++i)
            book.add(server(i));
        model.set_testing(model.record_id(1), true);
        book.delete_group("g");
        QCOMPARE(model.data(model.index(1, ServerTableModel::Status)).toString(), QStringLiteral("测试中"));
        QCOMPARE(model.data(model.index(1, 0), ServerTableModel::RecordIdRole).value<ServerBook::RecordId>(),
                 book.id_at(1));
        book.remove({book.id_at(4), book.id_at(0), book.id_at(2)});
        model.sort(ServerTableModel::Ip, Qt::DescendingOrder);
        model.show_group(group_name::fallback); // new rows show the records' own status
        QCOMPARE(model.rowCount(), 5);
        QCOMPARE(model.data(model.index(4, ServerTableModel::Status)).toString(), QStringLiteral("未检测"));
        QCOMPARE(model.data(model.index(4, ServerTableModel::Ip)).toString(), QStringLiteral("127.0.0.1"));
        QCOMPARE(model.data(model.index(0, ServerTableModel::Group)).toString(), QStringLiteral("默认分组"));
        QCOMPARE(model.headerData(0, Qt::Horizontal).toString(), QStringLiteral("主机IP"));
        QCOMPARE(model.headerData(5, Qt::Horizontal).toString(), QStringLiteral("分组"));
    }

    // Two records with one address and port: "测试中" and an edit stay with
    // the row of their own record.
    void testing_is_per_record_and_an_edit_ends_it()
    {
        ServerBook book;
        ServerTableModel model(book);
        book.load({server(1, "g", "first"), server(2, "g", "other"), server(1, "g", "second")}, std::nullopt);
        const ServerBook::RecordId second = model.record_id(2);
        model.set_testing(second, true);
        QCOMPARE(column(model, ServerTableModel::Status), (QStringList{"未检测", "未检测", "测试中"}));
        QVERIFY(model.is_testing(second) && !model.is_testing(model.record_id(0)));
        // A measured status or another copy's change leaves it under test...
        book.set_status(second, ServerKey{"127.0.0.1", "3389"}, ServerStatus::Online);
        QCOMPARE(model.value(2, ServerTableModel::Status), QStringLiteral("测试中"));
        // ...an edit here shows at once.
        ServerRecord edited = book.at(2);
        edited.remark = "edited";
        book.replace(second, edited);
        QCOMPARE(column(model, ServerTableModel::Status), (QStringList{"未检测", "未检测", "在线"}));
        book.remove({second});
        QCOMPARE(column(model, ServerTableModel::Username), (QStringList{"first", "other"}));
    }

    void rows_follow_the_group_shown_and_new_records_always_get_one()
    {
        ServerBook book;
        ServerTableModel model(book);
        book.load(with_groups({"A", "B", "A"}), QStringList{"Empty"});
        model.show_group("A");
        QCOMPARE(model.rowCount(), 2);
        book.add(server(7, "B"));
        QCOMPARE(model.rowCount(), 3);
        book.assign_group({model.record_id(0)}, "B"); // stays in view until the next filter change
        QCOMPARE(model.rowCount(), 3);
        // Another copy's new servers are shown only where group and search let them.
        model.set_search("127.0.0.2");
        QCOMPARE(model.rowCount(), 0);
        book.take_changes({}, {}, {server(20, "A"), server(21, "A"), server(2, "B")}, {"Empty"});
        QCOMPARE(column(model, ServerTableModel::Ip), (QStringList{"127.0.0.20", "127.0.0.21"}));
        model.set_search("");
        model.show_group(group_name::all);
        QCOMPARE(model.rowCount(), 7);
        model.show_group("Empty");
        QCOMPARE(model.rowCount(), 0);
    }

    void sorting_orders_rows_and_the_selection_follows()
    {
        ServerBook book;
        ServerTableModel model(book);
        QList<ServerRecord> records;
        for (const char *ip : {"127.0.0.10", "127.0.0.9", "name.example", "127.0.0.100"})
            records.append(ServerRecord{ip, "3389", "u", {}, ServerStatus::Unchecked, "r", "g", {}});
        records[0].port = "70";
        records[3].port = "x";
        book.load(records, std::nullopt);
        const QPersistentModelIndex kept = model.index(1, 0); // 127.0.0.9

        model.sort(ServerTableModel::Ip, Qt::AscendingOrder);
        QCOMPARE(column(model, ServerTableModel::Ip),
                 (QStringList{"127.0.0.9", "127.0.0.10", "127.0.0.100", "name.example"}));
        QCOMPARE(kept.row(), 0);

        model.sort(ServerTableModel::Port, Qt::DescendingOrder); // numbers first, then other text, reversed
        QCOMPARE(column(model, ServerTableModel::Ip),
                 (QStringList{"127.0.0.100", "127.0.0.9", "name.example", "127.0.0.10"}));
        book.add(ServerRecord{"127.0.0.1", "5000", "u", {}, ServerStatus::Unchecked, "r", "g", {}});
        QCOMPARE(model.value(1, ServerTableModel::Ip), QStringLiteral("127.0.0.1"));
        QCOMPARE(kept.row(), 2);
        QCOMPARE(model.row_of(book.id_at(1)), std::optional<int>(2));
    }

    // Sorted by status while the monitor changes statuses: rows stay where
    // they are, in the order of their values when sorted, and a new row
    // takes its place in that order.
    void a_new_row_takes_its_place_in_the_order_shown_while_values_change()
    {
        // The five statuses in the order the column sorts them: a < b < c < d < e.
        QList<ServerStatus> order;
        {
            ServerBook all;
            ServerTableModel sorted(all);
            int n = 0;
            for (ServerStatus status : {ServerStatus::Unchecked, ServerStatus::Online, ServerStatus::PingOnly,
                                        ServerStatus::Offline, ServerStatus::CheckError}) {
                ServerRecord r = server(++n);
                r.status = status;
                all.add(r);
            }
            sorted.sort(ServerTableModel::Status, Qt::AscendingOrder);
            for (int row = 0; row < sorted.rowCount(); ++row)
                order.append(sorted.record_of_row(row).status);
            // Five distinct places are needed: a collation that ranks some
            // of these texts alike (Wine's, for Chinese) cannot show it.
            QCollator collator;
            collator.setNumericMode(true);
            for (qsizetype i = 0; i + 1 < order.size(); ++i) {
                if (collator.compare(config_format::status_text(order[i]), config_format::status_text(order[i + 1])) >= 0)
                    QSKIP("this system's collation ranks some status texts alike");
            }
        }
        const auto text = [&](int i) { return config_format::status_text(order[i]); };
        const QString a = text(0), b = text(1), c = text(2), d = text(3), e = text(4);

        ServerBook book;
        ServerTableModel model(book);
        book.load({server(1), server(2), server(3)}, std::nullopt);
        const auto set = [&](int row, ServerStatus status) {
            const ServerRecord &r = model.record_of_row(row);
            book.set_status(model.record_id(row), ServerKey{r.ip, r.port}, status);
        };
        for (int i = 0; i < 3; ++i)
            set(i, order[QList<int>{1, 2, 4}[i]]);
        model.sort(ServerTableModel::Status, Qt::AscendingOrder);
        set(0, order[4]); // the monitor: b -> e
        QCOMPARE(column(model, ServerTableModel::Status), (QStringList{e, c, e})); // nothing moved
        // The rows stand as b, c, e: a "d" goes between c and e, an "a"
        // before the first, wherever the search for it starts.
        ServerRecord added = server(4);
        added.status = order[3];
        book.add(added);
        QCOMPARE(column(model, ServerTableModel::Status), (QStringList{e, c, d, e}));
        added.status = order[0];
        book.add(added);
        QCOMPARE(column(model, ServerTableModel::Status), (QStringList{a, e, c, d, e}));
        // Sorting again orders by the values of now.
        model.sort(ServerTableModel::Status, Qt::AscendingOrder);
        QCOMPARE(column(model, ServerTableModel::Status), (QStringList{a, c, d, e, e}));
        Q_UNUSED(b);
    }

    void many_scattered_removals_reset_once()
    {
        ServerBook book;
        ServerTableModel model(book);
        QList<ServerRecord> records;
        for (int i = 0; i < 200; ++i)
            records.append(server(i));
        book.load(records, std::nullopt);
        QList<ServerBook::RecordId> even;
        for (int i = 0; i < 200; i += 2)
            even.append(book.id_at(i));
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        QSignalSpy removals(&model, &QAbstractItemModel::rowsRemoved);
        book.remove(even);
        QCOMPARE(resets.size(), 1);
        QCOMPARE(removals.size(), 0);
        QCOMPARE(model.rowCount(), 100);
        QCOMPARE(model.value(99, ServerTableModel::Ip), QStringLiteral("127.0.0.199"));
    }

    void long_values_are_shown_cut_short()
    {
        QCOMPARE(ServerTableModel::shown_text("short"), QStringLiteral("short"));
        const QString exact(ServerTableModel::kMaxShownLength, u'x');
        QCOMPARE(ServerTableModel::shown_text(exact), exact);
        const QString shown = ServerTableModel::shown_text(exact + u'y');
        QCOMPARE(shown, exact + u'…');
        // A character outside the BMP is never cut in half.
        const QString pairs = QString(ServerTableModel::kMaxShownLength - 1, u'x') + QStringLiteral("😀😀");
        QCOMPARE(ServerTableModel::shown_text(pairs), QString(ServerTableModel::kMaxShownLength - 1, u'x') + u'…');
    }
};

QTEST_GUILESS_MAIN(TestServerTableModel)
#include "test_server_table_model.moc"
