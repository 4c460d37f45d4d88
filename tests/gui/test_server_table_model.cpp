#include "gui/server_table_model.h"

#include <QAbstractItemModelTester>
#include <QTest>

class TestServerTableModel final : public QObject
{
    Q_OBJECT

    static ServerRecord server(int n)
    {
        return ServerRecord{QStringLiteral("127.0.0.%1").arg(n), "3389", "u", {}, "未检测", "r", "g", {}};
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
        book.set_testing(book.row(1).id);
        book.delete_group("g");
        QCOMPARE(model.data(model.index(1, ServerTableModel::Status)).toString(), QStringLiteral("测试中"));
        book.remove({book.id_at(4), book.id_at(0), book.id_at(2)});
        book.show_group(group_name::fallback); // new rows show the records' own status
        QCOMPARE(model.rowCount(), 5);
        QCOMPARE(model.data(model.index(0, ServerTableModel::Status)).toString(), QStringLiteral("未检测"));
        QCOMPARE(model.data(model.index(0, ServerTableModel::Ip)).toString(), QStringLiteral("127.0.0.1"));
        QCOMPARE(model.data(model.index(0, ServerTableModel::Group)).toString(), QStringLiteral("默认分组"));
        QCOMPARE(model.headerData(0, Qt::Horizontal).toString(), QStringLiteral("主机IP"));
        QCOMPARE(model.headerData(5, Qt::Horizontal).toString(), QStringLiteral("分组"));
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
