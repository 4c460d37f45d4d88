/*
 * Opens the program's window on a temporary list file and checks its two ways of probing servers,
 * the monitor in the background and the test the user starts: which rows they probe, how many at
 * once, what they show and what they save. Most tests hand the window a ScriptedProbe, which
 * records each call and answers through the event loop, so a test can change the table while an
 * answer is still out. The usual order is to write the list, open the window, wait for a held
 * probe, change something, release it and compare table and file.
 */
#include "support/dialog_part.h"
#include "gui/dialogs/edit_dialog.h"
#include "support/test_workspace.h"
#include "core/probe/status_monitor.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTcpServer>
#include <QTest>
#include <QTableView>
#include <QTimer>


using namespace std::chrono_literals;

namespace {

// The reverse of status_of(), found by trying each value: PingOnly matches on the second try. A
// status that matches none of the three, such as one never measured, gives CheckError.
Reachability reachability_of(ServerStatus status)
{
    for (Reachability r : {Reachability::Online, Reachability::PingOnly, Reachability::Offline})
        if (status_of(r) == status)
            return r;
    return Reachability::CheckError;
}

// A probe that answers from a table on the next turn of the event loop, or,
// for the addresses in `held`, only at release(); it records every call.
struct ScriptedProbe
{
    QHash<QString, ServerStatus> results; // offline for the rest
    QSet<QString> held;
    QStringList calls;
    QHash<QString, int> counts;
    // Answers delivered so far; the calls beyond this number are still out.
    int returned = 0;
    std::function<void(const QString &ip)> hook; // runs as each probe starts
    QList<std::function<void()>> waiting;
    QObject context; // pending answers go with the probe

    // The list is swapped out before the answers run, because an answer can start the next probe
    // and that one can be held as well. Appending to the list being walked would break the loop;
    // the new answer waits for the next release() instead.
    void release()
    {
        for (const auto &answer : std::exchange(waiting, {}))
            answer();
    }

    bool was_called(const QString &ip) const { return calls.contains(ip); }
    int count_of(const QString &ip) const { return counts.value(ip); }
    // Empties the list of calls but leaves the counts: afterwards was_called() speaks of the time
    // since, count_of() still of the whole run.
    QStringList taken_calls() { return std::exchange(calls, {}); }

    ProbeFunction function()
    {
        // The function keeps a pointer to this object, so the probe has to stay alive and in place
        // as long as anyone can call it.
        return [this](const QString &ip, const QString &, ProbeDone done) {
            calls.append(ip);
            ++counts[ip];
            // Runs before there is an answer, so a hook sees the table as it stands while this
            // address is being probed.
            if (hook)
                hook(ip);
            // The result is looked up now, not on delivery: changing the table of results does not
            // alter an answer already held.
            auto answer = [this, done, result = reachability_of(results.value(ip, ServerStatus::Offline))] {
                ++returned;
                done(result);
            };
            // Also decided at the call. Even an answer that is not held comes through a timer, so
            // done() never runs inside the caller's own call.
            if (held.contains(ip))
                waiting.append(answer);
            else
                QTimer::singleShot(0, &context, answer);
        };
    }
};

// Three different stored statuses, so a row that was touched can be told from one that was not,
// and groups A, B, A for the filter.
const QByteArray kList = "127.0.0.1|1|u||在线|r|A\n127.0.0.2|1|u||离线|r|B\n127.0.0.3|1|u||未检测|r|A\n";

// What the table shows, from top to bottom; rows hidden by a search or a filter are not in it.
QStringList statuses(const WindowDriver *m)
{
    QStringList out;
    for (int row = 0; row < m->table->rowCount(); ++row)
        out.append(m->table->values(row)[ServerTableModel::Status]);
    return out;
}

} // namespace

// Each slot has a workspace, a probe and a window of its own, so the order of the slots does not
// matter.
class TestStatusMonitor final : public QObject
{
    Q_OBJECT

    static ManagerOptions monitored(TestWorkspace &ws, ScriptedProbe &probe, std::chrono::milliseconds first = 200ms)
    {
        // The short interval lets several passes fit into the five seconds a QTRY check waits by
        // default. The probe is captured by address and must outlive the window.
        ManagerOptions options = ws.options();
        options.probe = probe.function();
        options.start_monitor = true;
        options.monitor_first_delay = first;
        options.monitor_interval = 300ms;
        return options;
    }

private slots:
    void stored_statuses_stand_until_the_first_pass_which_touches_only_changes()
    {
        TestWorkspace ws;
        ScriptedProbe probe;
        probe.results = {{"127.0.0.1", ServerStatus::Online}, {"127.0.0.2", ServerStatus::PingOnly}, {"127.0.0.3", ServerStatus::CheckError}};
        ws.write_file("server_config.txt", kList);
        QElapsedTimer since_open;
        // Started before the window opens, so a slow opening can only lengthen the time measured,
        // never make it shorter than the delay.
        since_open.start();
        WindowDriver *m = ws.open_window(monitored(ws, probe, 500ms));
        QList<int> touched;
        QObject::connect(m->table, &QAbstractItemModel::dataChanged, m->root,
                         [&](const QModelIndex &from) { touched.append(from.row()); });

        qint64 first_probe_at = -1;
        probe.hook = [&](const QString &) {
            // Only the first probe sets it; had none run, the -1 would fail the check below.
            if (first_probe_at < 0)
                first_probe_at = since_open.elapsed();
        };
        QCOMPARE(statuses(m), (QStringList{"在线", "离线", "未检测"}));

        QTRY_COMPARE(statuses(m), (QStringList{"在线", "在线(仅ping通)", "检测错误"}));
        QVERIFY2(first_probe_at >= 500, qPrintable(QString::number(first_probe_at))); // not before the first delay
        QCOMPARE(m->book->at(1).status, ServerStatus::PingOnly);
        QCOMPARE(m->book->at(2).status, ServerStatus::CheckError);
        // A second pass changes nothing more: a third has begun, so the
        // second pass's results (posted before it) have all arrived.
        QTRY_VERIFY(probe.count_of("127.0.0.1") >= 3);
        QCoreApplication::processEvents();
        std::sort(touched.begin(), touched.end()); // probes run side by side: any order
        // Row 0 was stored as online and measured as online, so it is absent. Writing equal
        // statuses again would show as repeats, such as 1, 1, 2, 2.
        QCOMPARE(touched, (QList<int>{1, 2}));
        // The monitor never saves: the file and its folder are as they were.
        QCOMPARE(ws.read_file("server_config.txt"), kList);
        // No backup or temporary file beside the list either.
        QCOMPARE(QDir(ws.path()).entryList(QDir::Files), QStringList{"server_config.txt"});
    }

    void rows_under_test_and_rows_hidden_by_the_filter_are_not_probed()
    {
        TestWorkspace ws;
        ScriptedProbe probe;
        ws.write_file("server_config.txt", kList);
        WindowDriver *m = ws.open_window(monitored(ws, probe, 300ms));
        m->table->set_testing(m->table->record_id(0), true);
        m->group_combobox->setCurrentText("B");
        m->filter_by_group();

        QTRY_VERIFY(probe.was_called("127.0.0.2"));
        QTest::qWait(50);
        m->group_combobox->setCurrentText("所有分组");
        m->filter_by_group();
        // The filter took the row out of the table and back, so it is marked again for the passes
        // to come.
        m->table->set_testing(m->table->record_id(0), true);
        // Forgets the calls up to here; the checks below judge only the ones after it.
        probe.taken_calls();
        // From the next pass on, the newly shown rows are probed; the row
        // showing "测试中" never is, in two whole passes.
        const int before = probe.count_of("127.0.0.2");
        // One pass starts after the other has ended, so when the third further probe of this row
        // begins, the passes of the first two are complete.
        QTRY_VERIFY(probe.count_of("127.0.0.2") >= before + 3);
        QVERIFY(probe.was_called("127.0.0.3"));
        QVERIFY(!probe.taken_calls().contains("127.0.0.1"));
        QCOMPARE(statuses(m).first(), QStringLiteral("测试中"));
    }

    void a_row_deleted_during_a_pass_is_skipped()
    {
        TestWorkspace ws;
        ScriptedProbe probe;
        probe.held = {"127.0.0.1"};
        ws.write_file("server_config.txt", kList);
        // One probe at a time: the next row is read only after this one.
        ManagerOptions options = monitored(ws, probe);
        options.monitor_parallel_probes = 1;
        WindowDriver *m = ws.open_window(options);
        // From here the pass stands still at row 0, with row 1 still to come.
        QTRY_COMPARE(probe.waiting.size(), 1);
        select_rows(m, {1});
        m->delete_server();
        // Lets the probes of later passes answer by themselves; the one already held still needs
        // release().
        probe.held.clear();
        probe.release();
        // Neither address has a scripted result, so both become offline, from online and from
        // unchecked.
        QTRY_COMPARE(statuses(m), (QStringList{"离线", "离线"}));
        // Time for a late probe of the deleted row to be recorded.
        QTest::qWait(100);
        const QStringList calls = probe.taken_calls();
        QCOMPARE(calls.first(), QStringLiteral("127.0.0.1"));
        QVERIFY(calls.contains("127.0.0.3"));
        QVERIFY(!calls.contains("127.0.0.2"));
    }

    void probes_run_up_to_the_bound_at_once_in_table_order_data()
    {
        QTest::addColumn<int>("bound");
        // Taken from the program's own constant, so this row follows a change of the default.
        QTest::newRow("default") << MonitorSettings::kDefaultParallelProbes;
        QTest::newRow("four") << 4;
        QTest::newRow("one after another") << 1;
    }

    void probes_run_up_to_the_bound_at_once_in_table_order()
    {
        QFETCH(int, bound);
        TestWorkspace ws;
        QByteArray list;
        QStringList ips;
        for (int i = 1; i <= 24; ++i) {
            ips.append(QStringLiteral("127.0.1.%1").arg(i));
            list += ips.last().toUtf8() + "|1|u||未检测|r|A\n";
        }
        ws.write_file("server_config.txt", list);
        int running = 0;
        int most = 0;
        QStringList started;
        QStringList overlapping_passes; // a row probed again while its last probe runs
        QSet<QString> busy;
        // Declared after the variables the timers use, so it is destroyed before them and takes
        // the pending timers with it.
        QObject context;
        ManagerOptions options = ws.options();
        options.start_monitor = true;
        options.monitor_first_delay = 0ms;
        // Much shorter than a probe, so a pass that did not wait for the one before it would be
        // caught by the check for overlaps.
        options.monitor_interval = 10ms;
        options.monitor_parallel_probes = bound;
        options.probe = [&, bound](const QString &ip, const QString &, ProbeDone done) {
            started.append(ip);
            if (busy.contains(ip))
                overlapping_passes.append(ip);
            busy.insert(ip);
            most = std::max(most, ++running);
            // ip and done are copied, since the parameters are gone when the timer fires. Probes
            // of 50 ms are long enough to overlap; one at a time, the 48 probes of two passes
            // would take 2.4 seconds that way and take about 0.24 with 5 ms.
            QTimer::singleShot(bound == 1 ? 5ms : 50ms, &context, [&, ip, done] {
                // Counted down before done(), which may start the next probe at once; the other
                // way round that probe would seem to exceed the bound.
                --running;
                busy.remove(ip);
                done(Reachability::Online);
            });
        };
        ws.open_window(options);
        QTRY_VERIFY_WITH_TIMEOUT(started.size() >= 2 * ips.size(), 20000);
        ws.close_window();

        // Every row once per pass; one after another in table order exactly.
        for (int pass = 0; pass < 2; ++pass) {
            // Starts 0 to 23 are the first pass, 24 to 47 the second. A row skipped or probed
            // twice in a pass would spoil the comparison.
            QStringList probed = started.mid(pass * ips.size(), ips.size());
            if (bound > 1)
                std::sort(probed.begin(), probed.end(), [&](const QString &a, const QString &b) { return ips.indexOf(a) < ips.indexOf(b); });
            QCOMPARE(probed, ips);
        }
        // Never more than the bound; more than one at once where allowed.
        QVERIFY2(most <= bound, qPrintable(QString::number(most)));
        // One at a time must peak at exactly 1. A larger bound has to reach four, or itself if
        // smaller, so a high default need not be filled on a slow machine.
        if (bound == 1)
            QCOMPARE(most, 1);
        else
            QVERIFY2(most >= std::min(bound, 4), qPrintable(QString::number(most)));
        QVERIFY(overlapping_passes.isEmpty());
    }

#ifndef Q_OS_WIN // a shell-script ping
    void concurrent_pings_never_exceed_the_bound()
    {
        TestWorkspace ws;
        const QString log = ws.file_path("ping.log");
        // Writes s at the start and e at the end, with 0.2 seconds between so that several
        // overlap. Exit code 1 is ping's answer for no reply.
        ws.add_fake_script("ping", "echo s >> '" + log.toUtf8() + "'\nsleep 0.2\necho e >> '" + log.toUtf8() + "'\nexit 1\n");
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        // The system picks a free port here; its number is kept because closing the server makes
        // the port refuse connections.
        const QByteArray closed = QByteArray::number(server.serverPort());
        server.close(); // refused at once: every probe goes on to ping
        QByteArray list;
        for (int i = 1; i <= 10; ++i)
            list += "127.0.2." + QByteArray::number(i) + "|" + closed + "|u||未检测|r|A\n";
        ws.write_file("server_config.txt", list);
        ManagerOptions options = ws.options();
        // No scripted probe: the program's own one runs and finds the script in place of ping.
        options.probe = {};
        options.start_monitor = true;
        options.monitor_first_delay = 0ms;
        // Long enough that only the first pass runs, so ten rows give ten pings.
        options.monitor_interval = 1h;
        options.monitor_parallel_probes = 3;
        WindowDriver *m = ws.open_window(options);
        QTRY_COMPARE_WITH_TIMEOUT(ws.read_file("ping.log").count('e'), 10, 20000);
        int running = 0;
        int most = 0;
        for (char c : ws.read_file("ping.log")) {
            // Line ends count as nothing. The letters s s s e s give 1, 2, 3, 2, 3, a peak of 3.
            running += c == 's' ? 1 : c == 'e' ? -1 : 0;
            most = std::max(most, running);
        }
        // Equal, not just at most: the bound has to be reached as well as kept.
        QCOMPARE(most, 3);
        // The script writes its e before it exits, so the last status may still be on its way.
        QTRY_COMPARE(m->table->value(9, ServerTableModel::Status), QStringLiteral("离线"));
    }
#endif

    void test_marks_one_row_at_a_time_and_saves_once_at_the_end()
    {
        TestWorkspace ws;
        ScriptedProbe probe;
        probe.results = {{"127.0.0.1", ServerStatus::Offline}, {"127.0.0.2", ServerStatus::Online}, {"127.0.0.3", ServerStatus::Online}};
        ws.write_file("server_config.txt", kList);
        ManagerOptions options = ws.options();
        options.probe = probe.function();
        WindowDriver *m = ws.open_window(options);

        QStringList seen_while_probing;
        bool saved_early = false;
        probe.hook = [&](const QString &) {
            seen_while_probing.append(statuses(m).join(u','));
            // Any save before the last probe starts would make the file differ from the list it
            // began with.
            saved_early |= ws.read_file("server_config.txt") != kList;
        };

        // With no row selected there is only the warning, and no probe.
        m->test_connection();
        QCOMPARE(ws.dialogs->texts("warning"), QStringList{"请先选择要测试的服务器"});
        select_rows(m, {0, 2});
        m->test_connection();
        // Readable at once, since test_connection() returns while the first probe is still out.
        QCOMPARE(m->status_text->text(), QStringLiteral("正在测试服务器连接..."));
        QTRY_COMPARE(m->status_text->text(), QStringLiteral("服务器连接测试完成"));
        // The second row selected keeps its stored status until its own turn; by then the first
        // has its result.
        QCOMPARE(seen_while_probing, (QStringList{"测试中,离线,未检测", "离线,离线,测试中"}));
        QVERIFY(!saved_early);
        QCOMPARE(ws.read_file("server_config.txt"),
                 native_lines("127.0.0.1|1|u||离线|r|A\n127.0.0.2|1|u||离线|r|B\n127.0.0.3|1|u||在线|r|A\n"));
    }

    void a_row_deleted_during_a_test_is_skipped()
    {
        TestWorkspace ws;
        ScriptedProbe probe;
        probe.held = {"127.0.0.1"};
        ws.write_file("server_config.txt", kList);
        ManagerOptions options = ws.options();
        options.probe = probe.function();
        WindowDriver *m = ws.open_window(options);
        select_rows(m, {0, 1, 2});
        m->test_connection();
        // The test goes row by row, so one held answer stops it before the row about to be
        // deleted.
        QTRY_COMPARE(probe.waiting.size(), 1);
        select_rows(m, {1});
        m->delete_server();
        probe.release();
        QTRY_COMPARE(m->status_text->text(), QStringLiteral("服务器连接测试完成"));
        // The test runs on to its end over the servers that are left.
        QCOMPARE(probe.taken_calls(), (QStringList{"127.0.0.1", "127.0.0.3"}));
        QCOMPARE(statuses(m), (QStringList{"离线", "离线"}));
    }

    // The table changes under a running test: the test goes on over the
    // servers it started with, and each keeps its result.
    void a_search_during_a_test_does_not_stop_it()
    {
        TestWorkspace ws;
        ScriptedProbe probe;
        probe.results = {{"127.0.0.1", ServerStatus::Online}, {"127.0.0.2", ServerStatus::PingOnly}, {"127.0.0.3", ServerStatus::Online}};
        probe.held = {"127.0.0.1"};
        ws.write_file("server_config.txt", kList);
        ManagerOptions options = ws.options();
        options.probe = probe.function();
        WindowDriver *m = ws.open_window(options);
        select_rows(m, {0, 1, 2});
        m->test_connection();
        QTRY_COMPARE(probe.waiting.size(), 1);
        QTest::keyClicks(m->search_entry, "127.0.0.2"); // .1 and .3 hidden, every row new
        probe.release();
        QTRY_COMPARE(m->status_text->text(), QStringLiteral("服务器连接测试完成"));
        QCOMPARE(probe.taken_calls(), (QStringList{"127.0.0.1", "127.0.0.2", "127.0.0.3"}));
        QCOMPARE(statuses(m), QStringList{"在线(仅ping通)"});
        m->search_entry->clear();
        // The results of the hidden rows were kept and appear when the search is cleared.
        QCOMPARE(statuses(m), (QStringList{"在线", "在线(仅ping通)", "在线"}));
        QCOMPARE(ws.read_file("server_config.txt"),
                 native_lines("127.0.0.1|1|u||在线|r|A\n127.0.0.2|1|u||在线(仅ping通)|r|B\n127.0.0.3|1|u||在线|r|A\n"));
    }

    // A result belongs to the address it was measured for.
    void a_server_edited_during_its_test_keeps_no_result_of_the_old_address()
    {
        TestWorkspace ws;
        ScriptedProbe probe;
        // Neither the stored status (online) nor the one expected after the edit (unchecked), so a
        // result that slipped through would be seen.
        probe.results = {{"127.0.0.1", ServerStatus::PingOnly}};
        probe.held = {"127.0.0.1"};
        ws.write_file("server_config.txt", kList);
        ManagerOptions options = ws.options();
        options.probe = probe.function();
        WindowDriver *m = ws.open_window(options);
        select_rows(m, {0});
        m->test_connection();
        QTRY_COMPARE(probe.waiting.size(), 1);
        m->tree->setFocus();
        QTest::keyClick(m->tree, Qt::Key_F2);
        // The dialog opens without blocking, so the test can go on to fill it in while the probe
        // is out.
        QVERIFY(m->edit_dialog);
        part<QLineEdit>(m->edit_dialog, "ip_entry")->setText("127.0.0.9");
        part<QPushButton>(m->edit_dialog, "save_button")->click();
        // The old address answers only after the new one has been saved.
        probe.release();
        QTRY_COMPARE(m->status_text->text(), QStringLiteral("服务器连接测试完成"));
        QCOMPARE(m->table->values(0)[ServerTableModel::Ip], QStringLiteral("127.0.0.9"));
        // The edit resets the status to unchecked, and the late answer must not replace that.
        QCOMPARE(statuses(m).first(), QStringLiteral("未检测"));
        QVERIFY(ws.read_file("server_config.txt").startsWith("127.0.0.9|1|u||未检测|r|A"));
    }

    void closing_the_window_mid_probe_drops_the_answers()
    {
        TestWorkspace ws;
        ScriptedProbe probe;
        probe.held = {"127.0.0.1", "127.0.0.2", "127.0.0.3"};
        ws.write_file("server_config.txt", kList);
        ManagerOptions options = monitored(ws, probe, 10ms);
        options.monitor_parallel_probes = 1; // so exactly two probes are in flight at the close
        WindowDriver *m = ws.open_window(options);
        // Two rows selected, so the test would have another one to go on to if the answer still
        // reached it.
        select_rows(m, {0, 1});
        m->test_connection();
        QTRY_COMPARE(probe.waiting.size(), 2); // the monitor's and the test's
        ws.close_window();
        // The answers come after the window is gone: nothing happens, and no
        // further probe starts.
        probe.release();
        // Gives a probe queued by mistake the chance to start and be counted.
        QCoreApplication::processEvents();
        // Both answers were really delivered, so done() has run with its window gone.
        QCOMPARE(probe.returned, 2);
        QCOMPARE(probe.taken_calls().size(), 2);
    }
};

// Widgets need a QApplication, which this macro makes when the widgets module is used.
QTEST_MAIN(TestStatusMonitor)
#include "test_status_monitor.moc"
