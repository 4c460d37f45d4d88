/*
 * Takes an import from entries to a changed server book and back again. Sources may first pass
 * through resolve_import_names, which rewrites their entries in place; plan_import then gives the
 * lines a verdict against a book or its key counts, and apply_import or ImportApplier carries the
 * plan out. Applying yields an outcome, and undo_import needs that outcome to take the change
 * back. The static helpers build servers and entries with known values and flatten a book into
 * strings, so that whole lists can be compared at once.
 */
#include "core/store/config_file.h"
#include "core/exchange/import_plan.h"
#include "core/exchange/name_resolution.h"
#include "core/model/connection_settings.h"

#include <QSignalSpy>
#include <QTest>

// What an import would do to a list, and doing it, without any widget.
class TestImportPlan final : public QObject
{
    Q_OBJECT

    static ServerRecord server(const QString &ip, const QString &port, const QString &group = group_name::fallback)
    {
        // The account, password and remark are recognisable old values, so a test can tell a field
        // that was overwritten from one that was kept.
        return ServerRecord{ip, port, QStringLiteral("old"), QStringLiteral("oldpw"), ServerStatus::Online,
                            QStringLiteral("旧备注"), group, {}};
    }

    static ImportEntry entry(const QString &source, const QString &ip, const QString &port = {},
                             const QString &user = {}, const QString &remark = {}, const QString &group = {})
    {
        // The password is left empty; a test that needs one sets it on the entry afterwards.
        return ImportEntry{source, ip, port, user, QString(), remark, group};
    }

    // Writes each record as ip|port|account|password|status|remark|group. One string is added per
    // record, so out.size() is the index of the record in hand and finds its id; skipping a record
    // in this loop would pair later rows with the wrong password. The password is asked of the
    // book by that id, not read from the record.
    static QStringList records(const ServerBook &book)
    {
        QStringList out;
        for (const ServerRecord &r : book.records())
            out.append(QStringList{r.ip, r.port, r.username, book.password(book.id_at(out.size())), config_format::status_text(r.status),
                                   r.remark, r.group}
                           .join(u'|'));
        return out;
    }

private slots:
    // Other managers name their servers: each name resolved once, the
    // address kept with the name for the client, what does not resolve said.
    void named_servers_come_in_by_their_addresses()
    {
        // Collects each name the resolver is asked for, so the test checks how often it is called
        // as well as what comes of the answers.
        QStringList asked;
        const NameResolver resolver = [&asked](const QString &name) {
            asked.append(name);
            return name == QLatin1String("server1") ? QStringLiteral("127.0.0.81")
                 : name == QLatin1String("db01.corp.example") ? QStringLiteral("127.0.0.82")
                 : name == QLatin1String("v6only") ? QStringLiteral("::1") : QString();
        };
        QList<ImportSource> sources{ImportSource{"a.rdg",
                                                 {entry("1", "server1"), entry("2", "db01.corp.example", "3390"),
                                                  entry("3", "SERVER1"), entry("4", "unknown.example"), entry("5", "v6only"),
                                                  entry("6", "127.0.0.9"), entry("7", "bad name")}}};
        resolve_import_names(sources, resolver);
        QCOMPARE(asked, (QStringList{"server1", "db01.corp.example", "unknown.example", "v6only"})); // once each
        const QList<ImportEntry> &e = sources.first().entries;
        QCOMPARE(e.at(0).ip, QStringLiteral("127.0.0.81"));
        QCOMPARE(read_connection_settings(e.at(0).settings).host_name, QStringLiteral("server1"));
        QCOMPARE(e.at(0).note, QStringLiteral("名称 server1 → 127.0.0.81"));
        QCOMPARE(e.at(1).ip, QStringLiteral("127.0.0.82"));
        QCOMPARE(e.at(2).ip, QStringLiteral("127.0.0.81"));
        // The lookup is shared but the spelling is not: this entry keeps SERVER1 as its own file
        // wrote it.
        QCOMPARE(read_connection_settings(e.at(2).settings).host_name, QStringLiteral("SERVER1"));
        QVERIFY2(e.at(3).refusal.contains(QStringLiteral("无法解析名称 unknown.example")), qPrintable(e.at(3).refusal));
        QVERIFY(!e.at(4).refusal.isEmpty()); // an IPv6 answer is no address for the list
        QCOMPARE(e.at(5).ip, QStringLiteral("127.0.0.9"));
        QCOMPARE(e.at(5).settings, QString());
        ImportPlan plan = plan_import(std::move(sources), ServerBook::KeyCounts{});
        QCOMPARE(plan.lines.at(0).kind, ImportLine::Add);
        QCOMPARE(plan.lines.at(3).kind, ImportLine::Refused);
        QCOMPARE(plan.lines.at(6).kind, ImportLine::Refused); // neither a name nor an address
        // Past the time it may take, the rest are not asked and say so.
        QList<ImportSource> late{ImportSource{"b.rdg", {entry("1", "server1")}}};
        asked.clear();
        // With a limit of 0 the time is used up before the first name, so the test reaches this
        // case without waiting.
        resolve_import_names(late, resolver, std::chrono::milliseconds(0));
        QCOMPARE(asked, QStringList());
        QVERIFY2(late.first().entries.first().refusal.contains(QStringLiteral("时间已超过")),
                 qPrintable(late.first().entries.first().refusal));
    }

    void every_line_gets_a_verdict()
    {
        ServerBook book;
        book.load({server("127.0.0.1", "3389")}, std::nullopt);
        // One character over the limit, the shortest text that has to be refused.
        const QString long_field(kMaxImportField + 1, u'x');
        const QList<ImportEntry> entries = {
            entry("1", "127.0.0.2"),
            entry("2", "127.0.0.1"),             // the list has it (port 3389 by default)
            entry("3", "127.0.0.2", "3389"),     // line 1 again
            entry("4", "127.0.0.3", "3390"),
            entry("5", ""),
            entry("6", "server.example"),
            entry("7", "256.1.1.1"),
            entry("8", "127.0.0.4", "65536"),
            entry("9", "127.0.0.4", "0"),
            entry("10", "127.0.0.4", "33a"),
            entry("11", "127.0.0.4", {}, {}, long_field),
            entry("12", "127.0.0.4", {}, {}, {}, group_name::all),
            ImportEntry{"13", "127.0.0.5", {}, {}, {}, {}, {}, "含有无法识别的字符"},
            entry("14", "127.0.0.6", {}, {}, "a\bb"),
            entry("15", "127.0.0.7", {}, {}, "two\r\nlines\tand a tab"),
            entry("16", "127.0.0.010"), // the system reads 127.0.0.8
            // Characters that would mislead a reader or another program.
            entry("17", "127.0.0.8", {}, QStringLiteral("admin\u202Egnp.exe")),
            entry("18", "127.0.0.8", {}, {}, QStringLiteral("a\u2028b")),
            entry("19", "127.0.0.8", {}, {}, {}, QStringLiteral("g\u0085")),
            entry("20", "127.0.0.8", {}, "a\tb"), // line breaks and tabs only in a remark
            ImportEntry{"21", "127.0.0.8", {}, {}, {}, {}, {}, {}, "gateway=a%20b"},
        };
        const ImportPlan plan = plan_import({ImportSource{"a.csv", entries}}, book);
        QStringList verdicts;
        // The verdict is written as its enum number: 0 is Add, 1 Existing, 2 a repeat of an
        // earlier line and 3 Refused. Reordering the enum changes the strings expected below.
        for (const ImportLine &line : plan.lines)
            verdicts.append(line.entry.source + u' ' + QString::number(line.kind) + u' ' + line.note);
        QCOMPARE(verdicts, (QStringList{
                               "1 0 ",
                               "2 1 列表中已有 127.0.0.1:3389",
                               "3 2 与 1 重复",
                               "4 0 ",
                               "5 3 缺少IP地址",
                               "6 3 IP地址格式不正确：server.example",
                               "7 3 IP地址格式不正确：256.1.1.1",
                               "8 3 端口超出范围（1-65535）：65536",
                               "9 3 端口超出范围（1-65535）：0",
                               "10 3 端口必须是数字：33a",
                               "11 3 字段过长（超过 1000 个字符）",
                               "12 3 “所有分组”不能用作分组名",
                               "13 3 含有无法识别的字符",
                               "14 3 含有控制字符",
                               "15 0 ",
                               "16 3 IP地址格式不正确：127.0.0.010",
                               "17 3 含有控制字符",
                               "18 3 含有控制字符",
                               "19 3 含有控制字符",
                               "20 3 含有控制字符",
                               "21 3 连接选项有误：网关应为主机名或地址，可带端口（如 gateway.example.com:443）",
                           }));
        QCOMPARE(plan.count(ImportLine::Add), 3);
    }

    void several_files_name_their_lines()
    {
        ServerBook book;
        // Repeats are found across files as well as within one. With more than one source, a line
        // number alone would be ambiguous, so "2" becomes "b.csv:2"; an entry whose source is
        // already the file name stays as it is.
        const ImportPlan plan = plan_import({ImportSource{"a.rdp", {entry("a.rdp", "127.0.0.1")}},
                                             ImportSource{"b.csv", {entry("2", "127.0.0.1")}}},
                                            book);
        QCOMPARE(plan.lines[0].entry.source, QStringLiteral("a.rdp"));
        QCOMPARE(plan.lines[1].entry.source, QStringLiteral("b.csv:2"));
        QCOMPARE(plan.lines[1].note, QStringLiteral("与 a.rdp 重复"));
    }

    void apply_fills_in_defaults_and_creates_groups()
    {
        ServerBook book;
        // One group is known only through its server and the other only as an empty custom group.
        // The import uses the first, and it still does not turn up among the custom or the new
        // groups below.
        book.load({server("127.0.0.1", "3389", "已有")}, QStringList{"空组"});
        const ImportPlan plan = plan_import(
            {ImportSource{"a.csv",
                          {entry("1", "127.0.0.2"), entry("2", "127.0.0.3", "3390", "ops", "web", "新组"),
                           entry("3", "127.0.0.4", {}, {}, {}, "已有"), entry("4", "127.0.0.5", {}, {}, {}, "新组"),
                           ImportEntry{"5", "127.0.0.6", {}, {}, {}, {}, {}, {}, "screen=full"}}}},
            book);
        const ImportOutcome outcome = apply_import(plan, book, false, ImportGrouping{std::nullopt, "当前组"});
        QCOMPARE(outcome.added.size(), 5);
        // The server loaded first has index 0 and the five added follow in file order, so index 5
        // is the last line of the file.
        QCOMPARE(book.at(5).settings, QStringLiteral("screen=full"));
        // Its settings have been checked and do not show in records(), so it is taken out and the
        // table below needs only four rows.
        book.remove({outcome.added.last()});
        QCOMPARE(records(book).mid(1), (QStringList{
                                           "127.0.0.2|3389|administrator||未检测|导入|当前组",
                                           "127.0.0.3|3390|ops||未检测|web|新组",
                                           "127.0.0.4|3389|administrator||未检测|导入|已有",
                                           "127.0.0.5|3389|administrator||未检测|导入|新组",
                                       }));
        // New groups are added after the existing ones in the order the lines first need them, and
        // 新组 appears once although two lines name it.
        QCOMPARE(book.custom_groups(), (QStringList{"空组", "当前组", "新组"}));
        QCOMPARE(outcome.new_groups, (QStringList{"当前组", "新组"}));

        // A group chosen in the dialog wins over the file's.
        ServerBook other;
        // The plan holds nothing tied to the first book, so it can be applied to an empty one as
        // well.
        apply_import(plan, other, false, ImportGrouping{QStringLiteral("选定"), "当前组"});
        for (const ServerRecord &r : other.records())
            QCOMPARE(r.group, QStringLiteral("选定"));
        QCOMPARE(other.custom_groups(), QStringList{"选定"});

        // Where a group has a default credential, a server the file gives no
        // account keeps none: it logs in with its group's.
        ServerBook with_default;
        apply_import(plan, with_default, false, ImportGrouping{std::nullopt, "当前组", {QStringLiteral("新组")}});
        QCOMPARE(records(with_default).mid(0, 4), (QStringList{
                                                      "127.0.0.2|3389|administrator||未检测|导入|当前组",
                                                      "127.0.0.3|3390|ops||未检测|web|新组",
                                                      "127.0.0.4|3389|administrator||未检测|导入|已有",
                                                      "127.0.0.5|3389|||未检测|导入|新组",
                                                  }));
    }

    void existing_servers_are_skipped_or_updated_and_undo_restores_all()
    {
        ServerBook book;
        // The same address and port stands in the list twice on purpose, to show that an update
        // reaches both records.
        book.load({server("127.0.0.1", "3389"), server("127.0.0.2", "3389"), server("127.0.0.1", "3389")},
                  QStringList{});
        const QStringList before = records(book);
        // The empty remark is part of the test: it must leave the old one in place, while the
        // account, password, settings and group take the new values.
        ImportEntry changed = entry("1", "127.0.0.1", "3389", "new", "", "新组");
        changed.password = QStringLiteral("newpw");
        changed.settings = QStringLiteral("admin=on");
        const ImportPlan plan = plan_import({ImportSource{"a.csv", {changed, entry("2", "127.0.0.2"),
                                                                    entry("3", "127.0.0.9")}}},
                                            book);
        QCOMPARE(plan.count(ImportLine::Existing), 2);

        ImportOutcome skipped = apply_import(plan, book, false, ImportGrouping{std::nullopt, group_name::fallback});
        QCOMPARE(skipped.replaced.size(), 0);
        QCOMPARE(records(book).mid(0, 3), before);
        // Undo has to bring back the exact earlier list here, because the second run starts from
        // it.
        undo_import(skipped, book);
        QCOMPARE(records(book), before);

        // Non-empty fields overwrite, every record with that address and
        // port; status and the remark the file leaves empty stay.
        const ImportOutcome updated = apply_import(plan, book, true, ImportGrouping{std::nullopt, group_name::fallback});
        QCOMPARE(updated.replaced.size(), 2); // the line for 127.0.0.2 changes nothing
        QCOMPARE(records(book)[0], QStringLiteral("127.0.0.1|3389|new|newpw|在线|旧备注|新组"));
        QCOMPARE(records(book)[2], QStringLiteral("127.0.0.1|3389|new|newpw|在线|旧备注|新组"));
        QCOMPARE(book.at(0).settings, QStringLiteral("admin=on"));
        QCOMPARE(book.at(1).settings, QString()); // the file gave none: the server's stay
        // The three loaded servers and the one added; an update replaces a record and does not
        // append one.
        QCOMPARE(book.size(), 4);
        // Takes out the added server, puts the old values back into both updated records, and
        // removes the group that the import created.
        undo_import(updated, book);
        QCOMPARE(records(book), before);
        QVERIFY(book.custom_groups().isEmpty());
    }
    // Applies one plan to two equal books, in one go and in three parts, and expects the same list
    // from both. In between, the server that the last line would update is removed, so the applier
    // has to look the server up when it reaches the line and not rely on what the plan saw.
    void applied_in_parts_it_is_the_same_import_and_reads_the_list_afresh()
    {
        ServerBook whole_book, parts_book;
        for (ServerBook *book : {&whole_book, &parts_book})
            book->load({server("127.0.0.1", "3389"), server("127.0.0.2", "3389")}, QStringList{});
        QList<ImportEntry> entries;
        for (int i = 1; i <= 7; ++i)
            entries.append(entry(QString::number(i), QStringLiteral("127.0.1.%1").arg(i), {}, {}, {}, QStringLiteral("组%1").arg(i % 2)));
        entries.append(entry("8", "127.0.0.2", "3389", "new"));
        // Planned against whole_book only; the plan fits parts_book too because both were loaded
        // with the same servers.
        const ImportPlan plan = plan_import({ImportSource{"a.txt", entries}}, whole_book);
        const ImportGrouping grouping{std::nullopt, group_name::fallback};
        apply_import(plan, whole_book, true, grouping);

        ImportApplier applier(plan, parts_book, true, grouping);
        // Has to be set up before the first part, or that part's signal would be missed.
        QSignalSpy added(&parts_book, &ServerBook::records_added);
        // The argument is the number of lines for this part, and the return value says whether the
        // plan is finished. Eight lines in steps of three make parts of 3, 3 and 2, so only the
        // third call returns true.
        QVERIFY(!applier.apply_some(3));
        QCOMPARE(applier.lines_done(), 3);
        // Between two parts the list changes: the server the file updates goes.
        parts_book.remove({parts_book.id_at(1)});
        // The whole import had already updated this server. Removing it here as well leaves the
        // two books with the same servers to compare.
        whole_book.remove({whole_book.id_at(1)});
        QVERIFY(!applier.apply_some(3));
        QVERIFY(applier.apply_some(3));
        QCOMPARE(records(parts_book), records(whole_book));
        QCOMPARE(parts_book.custom_groups(), whole_book.custom_groups());
        QCOMPARE(added.size(), 3); // one signal a part
        QCOMPARE(applier.outcome().added.size(), 7);
        QCOMPARE(applier.outcome().replaced.size(), 0);

        undo_import(applier.outcome(), parts_book);
        QCOMPARE(records(parts_book), QStringList{records(whole_book).first()});
        QVERIFY(parts_book.custom_groups().isEmpty());
    }

    // Uses one progress object for reading and planning, each with its own half of the scale, and
    // then a cancelled one for both. Stopping is not an error here: the functions return early
    // with what they have, so a caller has to look at the progress object to know that the result
    // is incomplete.
    void a_long_read_or_plan_tells_how_far_it_came_and_stops_when_told()
    {
        QByteArray text;
        for (int i = 0; i < 20'000; ++i)
            text += "127.0." + QByteArray::number(i / 250) + '.' + QByteArray::number(i % 250 + 1) + '\n';
        ImportProgress progress;
        QList<int> seen;
        // The span is set before the work starts, and the progress reported inside parse_import is
        // scaled into it, so reading cannot pass the halfway mark.
        progress.set_span(0, ImportProgress::kWhole / 2);
        ImportParse parsed = parse_import(text, "list.txt", std::nullopt, &progress);
        QCOMPARE(parsed.entries.size(), 20'000);
        QVERIFY(progress.reached() > 0 && progress.reached() <= ImportProgress::kWhole / 2);
        // Planning continues from where reading may end, so the figure does not fall back to the
        // start between the two steps.
        progress.set_span(ImportProgress::kWhole / 2, ImportProgress::kWhole);
        const ImportPlan plan = plan_import({ImportSource{"list.txt", parsed.entries}}, ServerBook::KeyCounts{}, &progress);
        QCOMPARE(plan.lines.size(), 20'000);
        QVERIFY(progress.reached() > ImportProgress::kWhole / 2);

        ImportProgress stopped;
        // Cancelled before any work begins, so the result does not depend on timing. The checks
        // ask only for fewer than 20,000, as the work may go on for a while before it looks at the
        // flag.
        stopped.cancel();
        QVERIFY(parse_import(text, "list.txt", std::nullopt, &stopped).entries.size() < 20'000);
        QVERIFY(plan_import({ImportSource{"list.txt", parsed.entries}}, ServerBook::KeyCounts{}, &stopped).lines.size()
                < 20'000);
    }
};

// The import code runs without a window system, so a plain QCoreApplication is enough and no
// display is needed.
QTEST_GUILESS_MAIN(TestImportPlan)
#include "test_import_plan.moc"
