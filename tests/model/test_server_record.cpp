/*
 * Covers the server list and the group names derived from it. The group tests build records that
 * differ in address and group, then compare complete lists, so both order and duplicates count.
 * The lookup and removal tests work on lists where several records share one address and port,
 * since such duplicates are allowed and positions must stay right as the list changes.
 */
#include "model/server_record.h"

#include <QTest>

class TestServerRecord final : public QObject
{
    Q_OBJECT

private:
    static ServerList list_with_groups(const QStringList &groups)
    {
        ServerList list;
        int n = 0;
        for (const QString &group : groups)
            list.append(ServerRecord{QStringLiteral("127.0.0.%1").arg(++n), QStringLiteral("3389"), {}, {}, {}, {}, group});
        return list;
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
        // The two fixed names lead, then the custom ones in their given order, not sorted: B, A.
        // Of the record groups C, A only C is added, as A is already listed.
        QTest::newRow("custom first, then records")
            << QStringList{QStringLiteral("B"), QStringLiteral("A")} << QStringList{QStringLiteral("C"), QStringLiteral("A")}
            << QStringList{all, def, QStringLiteral("B"), QStringLiteral("A"), QStringLiteral("C")};
        QTest::newRow("empty and reserved names add nothing")
            << QStringList{QString(), def} << QStringList{QString(), all, def, QStringLiteral("X"), QStringLiteral("X")}
            << QStringList{all, def, QStringLiteral("X")};
    }

    void filter_list()
    {
        QFETCH(QStringList, custom);
        QFETCH(QStringList, record_groups);
        QFETCH(QStringList, expected);
        QCOMPARE(group_filter_list(list_with_groups(record_groups), custom), expected);
    }

    void edit_dialog_list_starts_with_default_and_lists_each_name_once()
    {
        // Unlike the filter list, this one has no entry for all groups, because a server must be
        // put in one real group. The default name appears in both inputs and the empty name in
        // one, yet the result is just default, A, B.
        const ServerList list = list_with_groups({QStringLiteral("A"), group_name::fallback, QStringLiteral("B"), QString()});
        QCOMPARE(edit_dialog_group_list(list, {QStringLiteral("A"), group_name::fallback}),
                 (QStringList{group_name::fallback, QStringLiteral("A"), QStringLiteral("B")}));
    }

    void lookup_finds_first_record_by_exact_text()
    {
        ServerList list;
        list.append(ServerRecord{QStringLiteral("127.0.0.1"), QStringLiteral("3389"), QStringLiteral("first"), {}, {}, {}, {}});
        list.append(ServerRecord{QStringLiteral("127.0.0.1"), QStringLiteral("3390"), QStringLiteral("other port"), {}, {}, {}, {}});
        list.append(ServerRecord{QStringLiteral("127.0.0.1"), QStringLiteral("3389"), QStringLiteral("duplicate"), {}, {}, {}, {}});
        QCOMPARE(list.find(QStringLiteral("127.0.0.1"), QStringLiteral("3389")), 0);
        QCOMPARE(list.find(QStringLiteral("127.0.0.1"), QStringLiteral("3390")), 1);
        // Ports are compared as text, so a leading zero makes a different key even though the
        // number is equal.
        QCOMPARE(list.find(QStringLiteral("127.0.0.1"), QStringLiteral("03389")), -1);

        // The index follows a key change and a removal.
        ServerRecord moved = list.at(0);
        moved.port = QStringLiteral("4000");
        list.replace(0, moved);
        // Record 0 has given up port 3389, so the duplicate at position 2 becomes the first match.
        // An index that kept only one position per key would have to find it again here.
        QCOMPARE(list.find(QStringLiteral("127.0.0.1"), QStringLiteral("3389")), 2);
        QCOMPARE(list.find(QStringLiteral("127.0.0.1"), QStringLiteral("4000")), 0);
        list.remove_first_matches({ServerKey{QStringLiteral("127.0.0.1"), QStringLiteral("4000")}});
        // Removing position 0 shifts the rest down by one: the duplicate moves from 2 to 1, and
        // the next append lands at 2.
        QCOMPARE(list.find(QStringLiteral("127.0.0.1"), QStringLiteral("3389")), 1);
        list.append(ServerRecord{QStringLiteral("127.0.0.9"), QStringLiteral("1"), {}, {}, {}, {}, {}});
        QCOMPARE(list.find(QStringLiteral("127.0.0.9"), QStringLiteral("1")), 2);
    }

    void remove_first_matches_removes_one_record_per_key_occurrence()
    {
        ServerList list;
        for (const char *user : {"a", "b", "c", "d"})
            list.append(ServerRecord{QStringLiteral("127.0.0.1"), QStringLiteral("1"), QLatin1String(user), {}, {}, {}, {}});
        list.append(ServerRecord{QStringLiteral("127.0.0.2"), QStringLiteral("1"), QStringLiteral("e"), {}, {}, {}, {}});
        const ServerKey dup{QStringLiteral("127.0.0.1"), QStringLiteral("1")};
        // The key is given twice, so the first two of its four records go, a and b. The key that
        // matches nothing is ignored, which leaves c, d, e in their old order.
        list.remove_first_matches({dup, dup, ServerKey{QStringLiteral("127.0.0.3"), QStringLiteral("1")}});
        QCOMPARE(list.size(), 3);
        QCOMPARE(list.at(0).username, QStringLiteral("c"));
        QCOMPARE(list.at(2).username, QStringLiteral("e"));
    }
};

QTEST_GUILESS_MAIN(TestServerRecord)
#include "test_server_record.moc"
