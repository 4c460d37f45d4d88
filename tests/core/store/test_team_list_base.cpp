#include "core/store/team_list_base.h"

#include <QTest>

#include <functional>
#include <memory>

// The team list's base keeps the rows read at an opening as the book's own
// records: whatever the book does to a record, the base must still answer
// with what the database had, or a save would write a colleague's change
// over, or miss an edit made here.
class TestTeamListBase final : public QObject
{
    Q_OBJECT

    static ServerRecord server(int n, const QString &group = QStringLiteral("生产"))
    {
        return ServerRecord{QStringLiteral("127.0.0.%1").arg(n), QStringLiteral("3389"), QStringLiteral("admin"), {},
                            {}, QStringLiteral("机房 %1").arg(n), group, QStringLiteral("c2VjcmV0"), {}};
    }

    // A book of four servers read as rows 10, 20, 30, 40 at version 1.
    struct Opened
    {
        ServerBook book;
        std::unique_ptr<TeamListBase> base = std::make_unique<TeamListBase>(&book);
        QList<ServerBook::RecordId> ids;
        Opened()
        {
            book.load({server(1), server(2), server(3), server(4, QStringLiteral("测试"))}, QStringList{});
            base->adopt(book.id_at(0), {{10, 1}, {20, 1}, {30, 1}, {40, 1}});
            for (qsizetype i = 0; i < book.size(); ++i)
                ids.append(book.id_at(i));
        }
    };

private slots:
    void every_change_of_the_book_leaves_the_read_record_in_the_base_data()
    {
        using Change = std::function<void(ServerBook &, const QList<ServerBook::RecordId> &)>;
        QTest::addColumn<Change>("change");
        QTest::addColumn<QList<int>>("touched"); // indexes of the records changed
        QTest::addRow("replace") << Change([](ServerBook &b, const auto &ids) {
            ServerRecord r = server(9);
            b.replace(ids[1], r);
        }) << QList<int>{1};
        QTest::addRow("replace many") << Change([](ServerBook &b, const auto &ids) {
            b.replace_many({{ids[0], server(7)}, {ids[2], server(8)}});
        }) << QList<int>{0, 2};
        QTest::addRow("apply a change") << Change([](ServerBook &b, const auto &ids) {
            ServerChange change;
            change[ServerField::Remark] = QStringLiteral("新备注");
            b.apply({ids[3]}, change);
        }) << QList<int>{3};
        QTest::addRow("assign a group") << Change([](ServerBook &b, const auto &ids) {
            b.assign_group({ids[2], ids[0]}, QStringLiteral("新组"));
        }) << QList<int>{0, 2};
        QTest::addRow("delete a group") << Change([](ServerBook &b, const auto &) {
            b.delete_group(QStringLiteral("测试"));
        }) << QList<int>{3};
        QTest::addRow("remove") << Change([](ServerBook &b, const auto &ids) { b.remove({ids[1], ids[3]}); })
                                << QList<int>{1, 3};
        QTest::addRow("others' changes taken in") << Change([](ServerBook &b, const auto &ids) {
            b.take_changes({ids[0]}, {{ids[2], server(5)}}, {server(6)}, {});
        }) << QList<int>{0, 2};
    }
    void every_change_of_the_book_leaves_the_read_record_in_the_base()
    {
        QFETCH(std::function<void(ServerBook &, const QList<ServerBook::RecordId> &)>, change);
        QFETCH(QList<int>, touched);
        Opened o;
        // A measurement is not a change of what the database holds.
        o.book.set_status(o.ids[0], ServerKey{server(1).ip, server(1).port}, ServerStatus::Online);
        const TeamListBase::Snapshot before = o.base->snapshot();
        change(o.book, o.ids);

        for (int i = 0; i < o.ids.size(); ++i) {
            const std::optional<StoredRow> row = o.base->row(o.ids[i]);
            QVERIFY(row);
            QCOMPARE(row->id, qint64(i + 1) * 10);
            QCOMPARE(row->record.remark, server(i + 1).remark);
            QCOMPARE(row->record.ip, server(i + 1).ip);
            QCOMPARE(row->record.group, i == 3 ? QStringLiteral("测试") : QStringLiteral("生产"));
            QCOMPARE(row->record.status, ServerStatus::Unchecked);
            QCOMPARE(o.base->same_as_book(o.ids[i]), !touched.contains(i));
            QCOMPARE(o.base->id_of_row(qint64(i + 1) * 10), o.ids[i]);
        }
        // What the changed records were, and only those, is apart from the book.
        QList<ServerBook::RecordId> apart;
        o.base->for_each_apart([&](ServerBook::RecordId id, const StoredRow &) { apart.append(id); });
        std::sort(apart.begin(), apart.end());
        QList<ServerBook::RecordId> want;
        for (int i : touched)
            want.append(o.ids[i]);
        std::sort(want.begin(), want.end());
        QCOMPARE(apart, want);

        // Rows gathered for the copy, before and after: always what was read.
        for (const QList<StoredRow> &rows : {before.rows(), o.base->snapshot().rows()}) {
            QCOMPARE(rows.size(), qsizetype(4));
            for (int i = 0; i < 4; ++i) {
                QCOMPARE(rows[i].id, qint64(i + 1) * 10);
                QCOMPARE(rows[i].record.remark, server(i + 1).remark);
                QCOMPARE(rows[i].record.status, ServerStatus::Unchecked);
            }
        }
    }

    void rows_read_or_written_later_are_found_by_row_and_kept_in_row_order()
    {
        Opened o;
        const ServerBook::RecordId added = o.book.add(server(5));
        QVERIFY(!o.base->contains(added));
        // Saved: a new row between the read ones.
        o.base->put(added, StoredRow{25, 1, server(5)});
        // A read row written anew as another row (deleted there, kept here).
        o.base->put(o.ids[0], StoredRow{50, 1, server(1)});
        // A colleague's edit of a read row: its version moves on.
        ServerRecord theirs = server(2);
        theirs.remark = QStringLiteral("同事改的");
        o.base->put(o.ids[1], StoredRow{20, 2, theirs});
        // Deleted in the database.
        o.base->remove(o.ids[2]);

        QCOMPARE(o.base->id_of_row(25), added);
        QCOMPARE(o.base->id_of_row(50), o.ids[0]);
        QCOMPARE(o.base->id_of_row(10), ServerBook::RecordId(0));
        QCOMPARE(o.base->id_of_row(30), ServerBook::RecordId(0));
        QCOMPARE(o.base->row(o.ids[1])->version, qint64(2));
        QCOMPARE(o.base->row(o.ids[1])->record.remark, QStringLiteral("同事改的"));
        QVERIFY(!o.base->contains(o.ids[2]));
        QCOMPARE(o.base->ids(), (QList<ServerBook::RecordId>{o.ids[0], o.ids[1], o.ids[3], added}));

        QList<qint64> order;
        for (const StoredRow &row : o.base->snapshot().rows())
            order.append(row.id);
        QCOMPARE(order, (QList<qint64>{20, 25, 40, 50}));
    }

    void without_its_book_the_base_gives_no_copy()
    {
        // The copy would miss the rows the book held: none is written.
        auto book = std::make_unique<ServerBook>();
        book->load({server(1), server(2)}, QStringList{});
        TeamListBase base(book.get());
        base.adopt(book->id_at(0), {{1, 1}, {2, 1}});
        book->remove({book->id_at(1)});
        QVERIFY(base.snapshot().valid);
        book.reset();
        QVERIFY(!base.snapshot().valid);

        // A base whose read rows were all changed needs no book.
        auto other = std::make_unique<ServerBook>();
        other->load({server(1)}, QStringList{});
        TeamListBase kept(other.get());
        kept.adopt(other->id_at(0), {{1, 1}});
        other->remove({other->id_at(0)});
        other.reset();
        QVERIFY(kept.snapshot().valid);
        QCOMPARE(kept.snapshot().rows().size(), qsizetype(1));
    }
};

QTEST_GUILESS_MAIN(TestTeamListBase)
#include "test_team_list_base.moc"
