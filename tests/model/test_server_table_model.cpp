/*
 * Checks the server table model's edits through its public calls. Lists are built from rows whose
 * address ends in a chosen number, so after a removal the endings left show which rows survived
 * and in what order. Where Qt's model tester is attached, it listens to the model's signals during
 * the edits and fails the test if they break the item model contract.
 */
#include "model/server_table_model.h"

#include <QAbstractItemModelTester>
#include <QTest>

class TestServerTableModel final : public QObject
{
    Q_OBJECT

private:
    static ServerTableModel::Values row(int n)
    {
        return {QStringLiteral("127.0.0.%1").arg(n), QStringLiteral("3389"), QStringLiteral("u"),
                QStringLiteral("未检测"), QStringLiteral("r"), QStringLiteral("g")};
    }

    static QStringList ips(const ServerTableModel &model)
    {
        QStringList out;
        for (int i = 0; i < model.rowCount(); ++i)
            out.append(model.values(i)[ServerTableModel::Ip].section(u'.', 3));
        return out;
    }

private slots:
    void contract_holds_through_every_change()
    {
        ServerTableModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        for (int i = 0; i < 5; ++i)
            model.append_row(row(i));
        model.append_records({ServerRecord{"127.0.0.5", "3389", "u", "pw", "未检测", "r", "g"},
                              ServerRecord{"127.0.0.6", "3389", "u", "pw", "未检测", "r", "g"}});
        // All seven rows hold group "g", so each of these two calls changes the whole column and
        // the second restores it.
        model.replace_in_column(ServerTableModel::Group, "g", "h");
        model.replace_in_column(ServerTableModel::Group, "h", "g");
        model.set_value(1, ServerTableModel::Status, QStringLiteral("在线"));
        // The indexes are unsorted and count from before the call: of the endings 0 to 6, those at
        // 4, 0 and 2 go and 1, 3, 5, 6 stay. The row whose status was set at index 1 is therefore
        // looked up at index 0 below.
        model.remove_rows({4, 0, 2});
        QCOMPARE(ips(model), (QStringList{QStringLiteral("1"), QStringLiteral("3"), QStringLiteral("5"), QStringLiteral("6")}));
        QCOMPARE(model.data(model.index(0, ServerTableModel::Status)).toString(), QStringLiteral("在线"));
        QCOMPARE(model.headerData(0, Qt::Horizontal).toString(), QStringLiteral("主机IP"));
        QCOMPARE(model.headerData(5, Qt::Horizontal).toString(), QStringLiteral("分组"));
    }

    void row_ids_survive_removals_and_vanish_with_their_row()
    {
        ServerTableModel model;
        for (int i = 0; i < 6; ++i)
            model.append_row(row(i));
        const auto kept = model.id_of(4);
        const auto removed = model.id_of(2);
        model.remove_rows({0, 2});
        // Two rows above old index 4 are gone, so the same id now answers 2.
        QCOMPARE(model.row_of(kept), std::optional<int>(2));
        QCOMPARE(model.row_of(removed), std::nullopt);
        model.set_rows({row(9)});
        // Replacing the whole list ends the old ids, even though the new list has a row of its
        // own.
        QCOMPARE(model.row_of(kept), std::nullopt);
        QCOMPARE(model.row_of(model.id_of(0)), std::optional<int>(0));
    }

    void removing_many_scattered_rows_keeps_the_others_in_order()
    {
        ServerTableModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QList<ServerTableModel::Values> rows;
        for (int i = 0; i < 200; ++i)
            rows.append(row(i));
        model.set_rows(rows);
        QList<int> even;
        for (int i = 0; i < 200; i += 2)
            even.append(i);
        model.remove_rows(even); // 100 separate runs: one reset
        QCOMPARE(model.rowCount(), 100);
        QCOMPARE(model.values(0)[ServerTableModel::Ip], QStringLiteral("127.0.0.1"));
        // Only odd endings are left, so row k holds 2k + 1: row 0 ends in 1 and row 99 in 199.
        QCOMPARE(model.values(99)[ServerTableModel::Ip], QStringLiteral("127.0.0.199"));
        QVERIFY(model.row_of(model.id_of(50)).has_value());
    }
};

QTEST_GUILESS_MAIN(TestServerTableModel)
#include "test_server_table_model.moc"
