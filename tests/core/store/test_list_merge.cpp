/*
 * Feeds merge_lists three versions of a list, the common base, this copy's and the other copy's,
 * and compares the outcome with lines written by hand. The tables name a situation in each row;
 * merge() covers servers and their conflict count, groups() the group names. A separate test
 * checks the origins reported for each merged server. Only this copy's servers come with indices
 * into the base, so pairing the other copy's servers with it is the merge's own work, and several
 * rows aim at just that.
 */
#include "core/store/config_file.h"
#include "core/store/list_merge.h"

#include <QTest>

// The three-way merge of two copies' lists, without files or widgets.
// Lists are written in the file's own format, passwords as stored.
class TestListMerge final : public QObject
{
    Q_OBJECT

    static ConfigData parsed(const QString &lines)
    {
        return parse_config(lines.toUtf8()).data;
    }

    // Writes the merged records the way the file has them, so that expected results can be given
    // as plain lines. The eighth field appears only where there are settings; otherwise each
    // expected line would need a trailing bar.
    static QStringList lines_of(const MergeResult &result)
    {
        QStringList out;
        for (const MergedServer &s : result.servers) {
            const ServerRecord &r = s.record;
            QStringList fields{r.ip, r.port, r.username, r.encoded_password, config_format::status_text(r.status), r.remark, r.group};
            if (!r.settings.isEmpty())
                fields.append(r.settings);
            out.append(fields.join(u'|'));
        }
        return out;
    }

private slots:
    void merge_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("mine");
        QTest::addColumn<QList<qsizetype>>("mine_base"); // each of mine's base record, -1 for new
        QTest::addColumn<QString>("theirs");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<int>("conflicts");

        const QString a = QStringLiteral("127.0.0.1|3389|u|pa|在线|ra|g\n");
        const QString b = QStringLiteral("127.0.0.2|3389|u|pb|在线|rb|g\n");
        const QString c = QStringLiteral("127.0.0.3|3389|u|pc|未检测|rc|g\n");
        // The sample lines end in a line break so that they can be joined into a list; the
        // expected ones have none.
        const auto line = [](const QString &text) { return text.trimmed(); };

        QTest::newRow("nothing changed") << a + b << a + b << QList<qsizetype>{0, 1} << a + b
                                         << QStringList{line(a), line(b)} << 0;
        // This copy's servers come first in their own order, and the other copy's new ones follow.
        QTest::newRow("added on both sides")
            << a << a + b << QList<qsizetype>{0, -1} << a + c << QStringList{line(a), line(b), line(c)} << 0;
        // A deletion goes through when the other side left the server as it was, and is not a
        // conflict.
        QTest::newRow("deleted there, unchanged here")
            << a + b << a + b << QList<qsizetype>{0, 1} << a << QStringList{line(a)} << 0;
        QTest::newRow("deleted here, unchanged there")
            << a + b << a << QList<qsizetype>{0} << a + b << QStringList{line(a)} << 0;
        QTest::newRow("deleted on both sides") << a + b << a << QList<qsizetype>{0} << a << QStringList{line(a)} << 0;
        // An edit outweighs a deletion, so no typed work is lost, but it counts as a conflict
        // because one side's wish was not followed.
        QTest::newRow("deleted there, edited here: kept")
            << a + b << a + "127.0.0.2|3389|u|pb|在线|edited|g\n" << QList<qsizetype>{0, 1} << a
            << QStringList{line(a), "127.0.0.2|3389|u|pb|在线|edited|g"} << 1;
        QTest::newRow("deleted here, edited there: kept")
            << a + b << a << QList<qsizetype>{0} << a + "127.0.0.2|3389|u|pb|在线|edited|g\n"
            << QStringList{line(a), "127.0.0.2|3389|u|pb|在线|edited|g"} << 1;
        // Fields are merged one by one: the remark changed only here, the account and the group
        // only there, so all three changes are kept.
        QTest::newRow("different fields on each side")
            << a << "127.0.0.1|3389|u|pa|在线|mine|g\n" << QList<qsizetype>{0} << "127.0.0.1|3389|root|pa|在线|ra|G2\n"
            << QStringList{"127.0.0.1|3389|root|pa|在线|mine|G2"} << 0;
        // The remark changed on both sides, so mine stays and one conflict is counted. The
        // password changed only there and is still taken over.
        QTest::newRow("one field changed differently on both sides: mine")
            << a << "127.0.0.1|3389|u|pa|在线|mine|g\n" << QList<qsizetype>{0} << "127.0.0.1|3389|u|px|在线|theirs|g\n"
            << QStringList{"127.0.0.1|3389|u|px|在线|mine|g"} << 1;
        QTest::newRow("one field changed alike on both sides")
            << a << "127.0.0.1|3389|u|pa|在线|same|g\n" << QList<qsizetype>{0} << "127.0.0.1|3389|u|pa|在线|same|g\n"
            << QStringList{"127.0.0.1|3389|u|pa|在线|same|g"} << 0;
        // Both sides differ from the base and from each other, which for any other field would be
        // a conflict.
        QTest::newRow("status measured here wins, never a conflict")
            << a << "127.0.0.1|3389|u|pa|离线|ra|g\n" << QList<qsizetype>{0} << "127.0.0.1|3389|u|pa|在线(仅ping通)|ra|g\n"
            << QStringList{"127.0.0.1|3389|u|pa|离线|ra|g"} << 0;
        QTest::newRow("status measured there only")
            << a << a << QList<qsizetype>{0} << "127.0.0.1|3389|u|pa|离线|ra|g\n"
            << QStringList{"127.0.0.1|3389|u|pa|离线|ra|g"} << 0;
        // The index 0 ties the edited server to its base record whatever its address is now; the
        // other side is still found under the old one.
        QTest::newRow("address edited here is the same server")
            << a << "127.0.0.9|3390|u|pa|在线|ra|g\n" << QList<qsizetype>{0} << "127.0.0.1|3389|u|pa|在线|theirs|g\n"
            << QStringList{"127.0.0.9|3390|u|pa|在线|theirs|g"} << 0;
        // There is no index for the other side, so the server has to be recognized by what did not
        // change: account, password, remark and group.
        QTest::newRow("address edited there is the same server")
            << a << "127.0.0.1|3389|u|pa|在线|mine|g\n" << QList<qsizetype>{0} << "127.0.0.9|3389|u|pa|未检测|ra|g\n"
            << QStringList{"127.0.0.9|3389|u|pa|未检测|mine|g"} << 0;
        // Both base servers are alike but for the address, so the new addresses cannot be matched
        // to them and count as a deletion of two servers and an addition of two. The first was
        // edited here and is kept, with one conflict; the second was not and goes; .8 and .9 are
        // added.
        QTest::newRow("an address edited there is not guessed among servers alike")
            << "127.0.0.1|3389|u||在线|r|g\n127.0.0.2|3389|u||在线|r|g\n"
            << "127.0.0.1|3389|u||在线|mine|g\n127.0.0.2|3389|u||在线|r|g\n" << QList<qsizetype>{0, 1}
            << "127.0.0.8|3389|u||在线|r|g\n127.0.0.9|3389|u||在线|r|g\n"
            << QStringList{"127.0.0.1|3389|u||在线|mine|g", "127.0.0.8|3389|u||在线|r|g", "127.0.0.9|3389|u||在线|r|g"}
            << 1;
        // The address alone fits both base records. The remark tells that the one left over there
        // is the second, so the first is the one to go.
        QTest::newRow("duplicates: the first deleted there")
            << "127.0.0.5|3389|u||在线|first|g\n127.0.0.5|3389|u||在线|second|g\n"
            << "127.0.0.5|3389|u||在线|first|g\n127.0.0.5|3389|u||在线|second|g\n" << QList<qsizetype>{0, 1}
            << "127.0.0.5|3389|u||在线|second|g\n" << QStringList{"127.0.0.5|3389|u||在线|second|g"} << 0;
        // Each edit must reach its own twin. Pairing them crosswise would report conflicts or lose
        // one of the edits.
        QTest::newRow("duplicates: the second edited there, the first here")
            << "127.0.0.5|3389|u||在线|first|g\n127.0.0.5|3389|u||在线|second|g\n"
            << "127.0.0.5|3389|u||在线|FIRST|g\n127.0.0.5|3389|u||在线|second|g\n" << QList<qsizetype>{0, 1}
            << "127.0.0.5|3389|u||在线|first|g\n127.0.0.5|3389|u||在线|SECOND|g\n"
            << QStringList{"127.0.0.5|3389|u||在线|FIRST|g", "127.0.0.5|3389|u||在线|SECOND|g"} << 0;
        // Records equal in every field are still two servers, and must not be folded into one.
        QTest::newRow("duplicates kept when nothing changed")
            << "127.0.0.5|3389|u||在线|x|g\n127.0.0.5|3389|u||在线|x|g\n"
            << "127.0.0.5|3389|u||在线|x|g\n127.0.0.5|3389|u||在线|x|g\n" << QList<qsizetype>{0, 1}
            << "127.0.0.5|3389|u||在线|x|g\n127.0.0.5|3389|u||在线|x|g\n" << QStringList(2, "127.0.0.5|3389|u||在线|x|g")
            << 0;
        // Without a base record the two are paired by address, and their differing remarks are
        // settled as for an edit on both sides.
        QTest::newRow("the same server added on both sides is one")
            << QString() << "127.0.0.7|3389|u||未检测|mine|g\n" << QList<qsizetype>{-1}
            << "127.0.0.7|3389|u||未检测|theirs|g\n" << QStringList{"127.0.0.7|3389|u||未检测|mine|g"} << 1;
        QTest::newRow("the same server added alike on both sides")
            << QString() << "127.0.0.7|3389|u||未检测|r|g\n" << QList<qsizetype>{-1} << "127.0.0.7|3389|u||在线|r|g\n"
            << QStringList{"127.0.0.7|3389|u||未检测|r|g"} << 0;
        QTest::newRow("settings set there, remark here")
            << a << "127.0.0.1|3389|u|pa|在线|mine|g\n" << QList<qsizetype>{0} << "127.0.0.1|3389|u|pa|在线|ra|g|clipboard=off\n"
            << QStringList{"127.0.0.1|3389|u|pa|在线|mine|g|clipboard=off"} << 0;
        // Emptying a field is a change like any other: the base and the other side agree on the
        // settings, so the removal here wins.
        QTest::newRow("settings removed here, kept there")
            << "127.0.0.1|3389|u|pa|在线|ra|g|admin=on\n" << a << QList<qsizetype>{0}
            << "127.0.0.1|3389|u|pa|在线|theirs|g|admin=on\n" << QStringList{"127.0.0.1|3389|u|pa|在线|theirs|g"} << 0;
        QTest::newRow("settings changed differently on both sides: mine")
            << a << "127.0.0.1|3389|u|pa|在线|ra|g|screen=full\n" << QList<qsizetype>{0}
            << "127.0.0.1|3389|u|pa|在线|ra|g|screen=1024x768\n" << QStringList{"127.0.0.1|3389|u|pa|在线|ra|g|screen=full"}
            << 1;
        QTest::newRow("everything deleted there") << a + b << a + b << QList<qsizetype>{0, 1} << QString()
                                                  << QStringList{} << 0;
    }

    void merge()
    {
        QFETCH(QString, base);
        QFETCH(QString, mine);
        QFETCH(QList<qsizetype>, mine_base);
        QFETCH(QString, theirs);
        QFETCH(QStringList, expected);
        QFETCH(int, conflicts);

        // The order is base servers and groups, mine with its indices and groups, then theirs. The
        // groups are left empty, since groups() covers them.
        const MergeResult result =
            merge_lists({parsed(base).servers, {}, parsed(mine).servers, mine_base, {}, parsed(theirs).servers, {}});
        QCOMPARE(lines_of(result), expected);
        QCOMPARE(result.conflicts, conflicts);
    }

    // Which side each merged server came from, for the caller that applies it.
    void merged_servers_name_their_origins()
    {
        const ConfigData base = parsed("127.0.0.1|1|u||未检测|r|g\n127.0.0.2|1|u||未检测|r|g\n");
        const ConfigData mine = parsed("127.0.0.2|1|u||未检测|r|g\n127.0.0.3|1|u||未检测|r|g\n");
        const ConfigData theirs = parsed("127.0.0.4|1|u||未检测|r|g\n127.0.0.1|1|u||未检测|r|g\n127.0.0.2|1|u||未检测|r|g\n");
        // The indices say that mine's first server is base record 1 and its second is new. Base
        // record 0 is named by none of them, which is how the merge knows it was deleted here.
        const MergeResult result = merge_lists({base.servers, {}, mine.servers, {1, -1}, {}, theirs.servers, {}});
        QList<std::pair<qsizetype, qsizetype>> origins;
        // Each pair holds the positions in mine and in theirs, with -1 for a side that does not
        // have the server.
        for (const MergedServer &s : result.servers)
            origins.append({s.mine, s.theirs});
        // .2 from both; .3 only mine; .4 only theirs; .1 deleted here.
        QCOMPARE(origins, (QList<std::pair<qsizetype, qsizetype>>{{0, 2}, {1, -1}, {-1, 0}}));
    }

    void groups_data()
    {
        QTest::addColumn<QStringList>("base");
        QTest::addColumn<QStringList>("mine");
        QTest::addColumn<QStringList>("theirs");
        QTest::addColumn<QStringList>("expected");

        QTest::newRow("unchanged") << QStringList{"A", "B"} << QStringList{"A", "B"} << QStringList{"A", "B"}
                                   << QStringList{"A", "B"};
        // Mine's names keep their order and the other side's additions go to the end.
        QTest::newRow("added on both sides") << QStringList{"A"} << QStringList{"A", "M"} << QStringList{"A", "T"}
                                             << QStringList{"A", "M", "T"};
        // B is gone here and C there. A name that was in the base survives only if both sides
        // still have it.
        QTest::newRow("deleted on either side") << QStringList{"A", "B", "C"} << QStringList{"A", "C"}
                                                << QStringList{"A", "B"} << QStringList{"A"};
        QTest::newRow("added alike on both sides") << QStringList{} << QStringList{"N"} << QStringList{"N"}
                                                   << QStringList{"N"};
    }

    void groups()
    {
        QFETCH(QStringList, base);
        QFETCH(QStringList, mine);
        QFETCH(QStringList, theirs);
        QFETCH(QStringList, expected);
        // Only the three group lists are filled, so the result depends on names alone.
        QCOMPARE(merge_lists({{}, base, {}, {}, mine, {}, theirs}).groups, expected);
    }
};

QTEST_GUILESS_MAIN(TestListMerge)
#include "test_list_merge.moc"
