/*
 * Drives a window on a PostgreSQL team list and compares what the user sees, what the database
 * holds and what a second member's copy reads. A typical slot fills a fresh database through a
 * colleague, opens the window with options from on_team_list(), acts through the window's actions
 * and dialogs, then checks all sides. Answers to dialog boxes are scripted, so they must be set
 * before the call that raises the box. Saves and readings run beside the window, so their results
 * are waited for with the QTRY macros, while refusals are checked at once. Slots that write to a
 * team list use a database name of their own and so never meet each other's rows. The environment,
 * the settings path and the organization name belong to the whole process, so the slots that
 * remove the secret variable put it back at their end.
 */
#include "support/dialog_part.h"
#include "support/credential_steps.h"
#include "core/store/personal_logins.h"
#include "core/store/config_file.h"
#include "core/store/credential_file.h"
#include "core/store/password_codec.h"
#include "core/store/team_cipher.h"
#include "core/store/secret_setting.h"
#include "core/store/team_list.h"
#include "gui/dialogs/edit_dialog.h"
#include "gui/dialogs/import_preview_dialog.h"
#include "gui/dialogs/team_list_dialog.h"
#include "support/team_colleague.h"
#include "support/team_server.h"
#include "support/event_loop_watch.h"
#include "support/tcp_relay.h"
#include "support/test_workspace.h"

#include <QCryptographicHash>
#include <QItemSelectionModel>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSslCertificate>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <QTreeWidget>
#include <QMenu>
#include <QPushButton>
#include "gui/dialogs/history_dialog.h"
#include "gui/dialogs/connection_log_dialog.h"
#include <QLineEdit>
#include "gui/dialogs/deleted_servers_dialog.h"
#include "support/dialog_part.h"

// The window on a team list, with a colleague's copy beside it.
class TestTeamWindow final : public QObject
{
    Q_OBJECT

    static ManagerOptions on_team_list(TestWorkspace &ws, const TeamServer &pg, const TeamListAddress &address)
    {
        // Starts from the workspace's own options, so that files such as server_config.txt stay in
        // the test's directory, and adds only what points the window at the team list.
        ManagerOptions options = ws.options();
        options.team_list = address;
        options.team_password = pg.password();
        // A short interval, so that a colleague's change shows up well within the 5 seconds QTRY
        // macros wait by default: at 200 ms there is room for some 25 checks.
        options.list_check_interval = std::chrono::milliseconds(200);
        return options;
    }

    // Finds a server by address in the table as shown now and gives -1 when it is absent, which
    // the delete test waits for. A number is good only until the list next changes, so callers
    // look it up again right before each use.
    static int row_of(const WindowDriver *m, const QString &ip)
    {
        const QStringList rows = table_rows(m);
        for (int i = 0; i < rows.size(); ++i) {
            if (rows[i].startsWith(ip + u'|'))
                return i;
        }
        return -1;
    }

private slots:
    // Follows changes in both directions: the colleague's edit and add must reach the window
    // without moving its selection, and the window's add and delete must reach the colleague
    // without being reported back to the window as someone else's.
    void others_changes_arrive_keeping_the_selection_and_this_windows_go_out()
    {
        // This macro declares pg for the rest of the slot, so it comes first. A skip has to return
        // from the slot itself, which a called function could not do for it.
        TEAM_SERVER_OR_SKIP(pg);
        const TeamListAddress address = pg->fresh_database(QStringLiteral("rsm_window_1"));
        Colleague colleague(*pg, address);
        QVERIFY2(colleague.error.isEmpty(), qPrintable(colleague.error));
        colleague.add(QStringLiteral("127.0.0.1"), QStringLiteral("一"));
        colleague.add(QStringLiteral("127.0.0.2"), QStringLiteral("二"));
        QCOMPARE(colleague.save(), QString());

        // Opened only after the colleague has saved, so the first reading already holds both
        // servers and the row count can be compared without waiting.
        TestWorkspace ws;
        WindowDriver *m = ws.open_window(on_team_list(ws, *pg, address));
        QCOMPARE(ws.dialogs->texts("error"), QStringList());
        QCOMPARE(table_rows(m).size(), 2);
        QVERIFY2(m->status_text->text().contains(QStringLiteral("团队列表")), qPrintable(m->status_text->text()));
        const QString on_team = QStringLiteral("团队列表 rsm_team@127.0.0.1:%1/rsm_window_1").arg(pg->port());
        QCOMPARE(m->list_label->text(), on_team + QStringLiteral(" · 在线"));
        // The selected server is the very one the colleague changes next, so the selection has to
        // survive both a change to its row and a new row in the table.
        select_rows(m, {row_of(m, "127.0.0.2")});

        // One save carries a changed remark and a new server, so the wait for three rows below
        // also covers the remark.
        colleague.set_remark(QStringLiteral("127.0.0.2"), QStringLiteral("同事改的"));
        colleague.add(QStringLiteral("127.0.0.3"), QStringLiteral("三"));
        QCOMPARE(colleague.save(), QString());
        QTRY_COMPARE(table_rows(m).size(), 3);
        QVERIFY(table_rows(m).contains("127.0.0.2|3389|u|未检测|同事改的|默认分组"));
        const QModelIndexList selected = m->tree->selectionModel()->selectedRows();
        QCOMPARE(selected.size(), 1);
        // Compared with the row the address has now, not with the number used for selecting: the
        // added server may have shifted it.
        QCOMPARE(selected.first().row(), row_of(m, "127.0.0.2"));
        QVERIFY2(m->status_text->text().contains(QStringLiteral("已被其他人修改")), qPrintable(m->status_text->text()));

        m->ip_entry->setText(QStringLiteral("127.0.0.4"));
        m->add_server(); // saved beside the window, which goes on meanwhile
        QTRY_COMPARE(ws.dialogs->texts("info"), QStringList{QStringLiteral("服务器添加成功")});
        colleague.list.check_and_wait();
        QCOMPARE(colleague.book.size(), 4);
        // This window's own change is no news from others.
        const QString after_add = m->status_text->text();
        auto *team = m->root->findChild<TeamList *>();
        QVERIFY(team);
        // The spy starts after the colleague's changes have come in, so that it counts only what
        // is reported from here on, which must be nothing.
        QSignalSpy news(team, &TeamList::changed_elsewhere);
        team->check_and_wait();
        QCOMPARE(news.count(), 0);
        QCOMPARE(m->status_text->text(), after_add);
        // Nor its own delete, once a reading brings it back.
        select_rows(m, {row_of(m, "127.0.0.4")});
        ws.dialogs->yes_no_answers = {true};
        m->delete_server();
        // QTRY_VERIFY evaluates its expression again on each try, so the comma expression asks for
        // a new check every time and then looks at the count. A single check could come before the
        // window's delete is saved.
        QTRY_VERIFY((colleague.list.check_now(), colleague.book.size() == 3));
        const qsizetype readings = team->readings();
        // Waits for two more readings, not one: if the count was 7, it waits for 9. The first may
        // have been under way when the number was taken; the second surely began after it, so the
        // absence of news below means something.
        QTRY_VERIFY(team->readings() > readings + 1);
        QCOMPARE(news.count(), 0);
        QVERIFY2(!m->status_text->text().contains(QStringLiteral("其他人")), qPrintable(m->status_text->text()));
        QVERIFY(!QFile::exists(ws.file_path("server_config.txt"))); // the file is not the list now
    }

    // "历史…": what happened to a server, who did it, and an earlier version
    // back as a change like any other (itself then in the history).
    void the_history_in_the_window_and_an_earlier_version_back()
    {
        // The colleague makes the history before the window opens. The two saves are kept apart
        // because the add and the change of remark are to become two entries.
        TEAM_SERVER_OR_SKIP(pg);
        const TeamListAddress address = pg->fresh_database(QStringLiteral("rsm_window_history"));
        Colleague colleague(*pg, address);
        QVERIFY2(colleague.error.isEmpty(), qPrintable(colleague.error));
        colleague.add(QStringLiteral("127.0.0.1"), QStringLiteral("一"));
        QCOMPARE(colleague.save(), QString());
        colleague.set_remark(QStringLiteral("127.0.0.1"), QStringLiteral("二"));
        QCOMPARE(colleague.save(), QString());

        TestWorkspace ws;
        WindowDriver *m = ws.open_window(on_team_list(ws, *pg, address));
        select_rows(m, {0});
        {
            // The menu is deleted at the end of this block, yet the action is triggered again and
            // again later. So the action must not belong to the menu, only appear in it.
            const std::unique_ptr<QMenu> menu(m->build_context_menu());
            QVERIFY(menu->actions().contains(m->action("server_history")));
        }
        // Opens the dialog and hands back its entry tree, or null when no dialog came up.
        // findChild() takes the first HistoryDialog it meets, so an earlier one must be gone
        // before this is called again. The tree may still be empty on return, so callers wait for
        // its count.
        const auto open_history = [&]() -> QTreeWidget * {
            m->action("server_history")->trigger();
            auto *dialog = m->root->findChild<HistoryDialog *>();
            return dialog ? part<QTreeWidget>(dialog, "history_entries") : nullptr;
        };
        QTreeWidget *entries = open_history();
        QVERIFY(entries);
        QTRY_COMPARE(entries->topLevelItemCount(), 2);
        // Entries run from newest to oldest: item 0 is the change of remark, item 1 the add. Of
        // the columns read here, 1 is the kind of change, 2 the member and 4 the old and new
        // value.
        const QTreeWidgetItem *newest = entries->topLevelItem(0);
        QCOMPARE(newest->text(1), QStringLiteral("修改"));
        QCOMPARE(newest->text(2), QStringLiteral("rsm_team"));
        QCOMPARE(newest->text(4), QStringLiteral("备注: 一 → 二"));
        QCOMPARE(entries->topLevelItem(1)->text(1), QStringLiteral("添加"));

        auto *dialog = m->root->findChild<HistoryDialog *>();
        auto *restore = part<QPushButton>(dialog, "restore_button");
        // Both choices are tried because the button depends on the current entry: the newest
        // version equals the server as it stands, so there is nothing to restore.
        entries->setCurrentItem(entries->topLevelItem(0));
        QVERIFY(!restore->isEnabled()); // that is the server as it is
        entries->setCurrentItem(entries->topLevelItem(1));
        QVERIFY(restore->isEnabled());
        restore->click();
        // The message comes once the restore is saved, so the table can be compared right after it
        // without another wait.
        QTRY_COMPARE(ws.dialogs->texts("info"), QStringList{QStringLiteral("已恢复所选版本")});
        QVERIFY(table_rows(m).contains("127.0.0.1|3389|u|未检测|一|默认分组"));
        // Read by the second member as well, to show that the restored remark reached the database
        // and not just this window's table.
        colleague.list.check_and_wait();
        QCOMPARE(colleague.book.at(0).remark, QStringLiteral("一"));
        QCOMPARE(colleague.book.password(colleague.book.id_at(0)), QStringLiteral("pw")); // the password stays

        dialog->close();
        // A closed dialog is destroyed only later, from the event loop. Opening the next one
        // before that could make open_history() return the old tree.
        QTRY_VERIFY(!m->root->findChild<HistoryDialog *>());
        entries = open_history();
        // The restore has become an entry of its own, 2 + 1 = 3, and its detail names the same two
        // remarks the other way round.
        QTRY_COMPARE(entries->topLevelItemCount(), 3);
        QCOMPARE(entries->topLevelItem(0)->text(4), QStringLiteral("备注: 二 → 一"));
        m->root->findChild<HistoryDialog *>()->close();
        QTRY_VERIFY(!m->root->findChild<HistoryDialog *>());

        // A connection from the window is in the team's connection log.
        add_fake_clients(ws);
        select_rows(m, {0});
        m->connect_selected();
        QTRY_VERIFY(m->status_text->text().startsWith(QStringLiteral("正在连接到 127.0.0.1:3389")));
        // The query gives its count as text. A count has no leading zeros, so only zero itself
        // starts with 0: "1" and "10" both pass. The log entry is written beside the window, hence
        // the wait.
        QTRY_VERIFY(!pg->sql(QStringLiteral("SELECT count(*) FROM rsm_connections"), address.database).startsWith(u'0'));
        m->action("connection_log")->trigger();
        auto *log = m->root->findChild<ConnectionLogDialog *>();
        QVERIFY(log);
        auto *connections = part<QTreeWidget>(log, "connection_entries");
        QTRY_COMPARE(connections->topLevelItemCount(), 1);
        QCOMPARE(connections->topLevelItem(0)->text(1), QStringLiteral("rsm_team"));
        QCOMPARE(connections->topLevelItem(0)->text(3), QStringLiteral("127.0.0.1:3389"));
        QCOMPARE(connections->topLevelItem(0)->text(4), QStringLiteral("独立窗口"));
        // A filter that matches nothing in the entry hides it but keeps the item in the tree, so
        // topLevelItem(0) can still be asked whether it is hidden.
        part<QLineEdit>(log, "connection_filter")->setText(QStringLiteral("someone else"));
        QVERIFY(connections->topLevelItem(0)->isHidden());
        log->close();
        entries = open_history();
        // Still three entries: connecting goes into the connection log and adds nothing to the
        // server's history.
        QTRY_COMPARE(entries->topLevelItemCount(), 3);
        // Only with this variable set is a picture written, to the path it names. An ordinary run
        // leaves no file.
        if (const QString picture = qEnvironmentVariable("RSM_HISTORY_PICTURE"); !picture.isEmpty())
            m->root->findChild<HistoryDialog *>()->grab().save(picture); // for the documentation: a look
        m->root->findChild<HistoryDialog *>()->close();
    }

    // "已删除的服务器…": what was deleted, by whom; one back as it was (its
    // group and remark), never over a server standing in its place now.
    void a_deleted_server_comes_back()
    {
        TEAM_SERVER_OR_SKIP(pg);
        const TeamListAddress address = pg->fresh_database(QStringLiteral("rsm_window_deleted"));
        Colleague colleague(*pg, address);
        QVERIFY2(colleague.error.isEmpty(), qPrintable(colleague.error));
        colleague.add(QStringLiteral("127.0.0.1"), QStringLiteral("一"));
        colleague.add(QStringLiteral("127.0.0.2"), QStringLiteral("二"));
        QCOMPARE(colleague.save(), QString());

        TestWorkspace ws;
        WindowDriver *m = ws.open_window(on_team_list(ws, *pg, address));
        for (const char *ip : {"127.0.0.1", "127.0.0.2"}) {
            select_rows(m, {row_of(m, QLatin1String(ip))});
            ws.dialogs->yes_no_answers = {true};
            m->delete_server();
            QTRY_COMPARE(row_of(m, QLatin1String(ip)), -1);
        }
        // Another 127.0.0.2 stands in its place now.
        colleague.list.check_and_wait();
        colleague.add(QStringLiteral("127.0.0.2"), QStringLiteral("新的"));
        QCOMPARE(colleague.save(), QString());
        // The window must show the new server before a restore is tried, since the refusal
        // expected below rests on that address and port being taken.
        QTRY_VERIFY(row_of(m, QStringLiteral("127.0.0.2")) >= 0);

        m->action("deleted_servers")->trigger();
        auto *dialog = m->root->findChild<DeletedServersDialog *>();
        QVERIFY(dialog);
        auto *entries = part<QTreeWidget>(dialog, "deleted_entries");
        QTRY_COMPARE(entries->topLevelItemCount(), 2);
        QCOMPARE(entries->topLevelItem(0)->text(1), QStringLiteral("rsm_team"));
        QCOMPARE(entries->topLevelItem(0)->text(3), QStringLiteral("127.0.0.2:3389"));
        QCOMPARE(entries->topLevelItem(1)->text(5), QStringLiteral("一"));

        entries->setCurrentItem(entries->topLevelItem(0));
        part<QPushButton>(dialog, "restore_button")->click();
        // The boxes so far are counted so that the later restore can be required to add exactly
        // one, whatever the steps before have shown.
        const qsizetype infos = ws.dialogs->texts("info").size();
        QTRY_COMPARE(ws.dialogs->texts("warning").size(), 1);
        QVERIFY2(ws.dialogs->texts("warning").first().contains(QStringLiteral("该服务器已存在")),
                 qPrintable(ws.dialogs->texts("warning").first()));
        entries->setCurrentItem(entries->topLevelItem(1));
        part<QPushButton>(dialog, "restore_button")->click();
        QTRY_COMPARE(ws.dialogs->texts("info").size(), infos + 1);
        QCOMPARE(ws.dialogs->texts("info").last(), QStringLiteral("已恢复 127.0.0.1:3389（删除时密码已清除）"));
        // Address, account, remark and group are back as they were, and the status is unchecked.
        // The message above says that the password is not, as it was cleared at the delete.
        QVERIFY(table_rows(m).contains("127.0.0.1|3389|u|未检测|一|默认分组"));
        QCOMPARE(entries->topLevelItemCount(), 1);
        colleague.list.check_and_wait();
        QCOMPARE(colleague.book.size(), 2);
        dialog->close();
    }

    // Cuts the database off while an edit dialog is open. Each way of changing the list must then
    // be refused with a warning that tells truly what is kept and what is not, and the same open
    // dialog must save once the connection is back.
    void while_the_connection_is_lost_changes_are_refused_and_nothing_typed_is_lost()
    {
        TEAM_SERVER_OR_SKIP(pg);
        const TeamListAddress address = pg->fresh_database(QStringLiteral("rsm_window_2"));
        Colleague colleague(*pg, address);
        colleague.add(QStringLiteral("127.0.0.1"), QStringLiteral("一"));
        QCOMPARE(colleague.save(), QString());
        TestWorkspace ws;
        WindowDriver *m = ws.open_window(on_team_list(ws, *pg, address));
        // The dialog is opened and filled in while the list can still be written, so the loss of
        // the connection falls between typing and saving.
        select_rows(m, {0});
        m->modify_server();
        EditDialog *dialog = m->edit_dialog;
        QVERIFY(dialog);
        part<QPlainTextEdit>(dialog, "remark_text")->setPlainText(QStringLiteral("断线时输入的"));

        // New connections are forbidden before the existing ones are ended; the other way round
        // the window could reconnect in between. Both statements run in the postgres database,
        // since a session in the list's own database would be ended too and could not get back in
        // to allow connections again.
        pg->sql(QStringLiteral("ALTER DATABASE %1 WITH ALLOW_CONNECTIONS false").arg(address.database), "postgres");
        pg->sql(QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = '%1'")
                    .arg(address.database),
                "postgres");
        QTRY_VERIFY_WITH_TIMEOUT(m->status_text->text().contains(QStringLiteral("暂时只读")), 10000);
        QVERIFY2(m->list_label->text().endsWith(QStringLiteral(" · 只读，正在重新连接")), qPrintable(m->list_label->text()));

        QTest::mouseClick(part<QPushButton>(dialog, "save_button"), Qt::LeftButton);
        // Compared without waiting: the refusal is shown within the click itself, as the window
        // already knows that it is read-only.
        QCOMPARE(ws.dialogs->texts("warning").size(), 1);
        QVERIFY(ws.dialogs->texts("warning").first().contains(QStringLiteral("暂时只读")));
        QVERIFY(ws.dialogs->texts("warning").first().contains(QStringLiteral("已输入的内容仍在")));
        QVERIFY(m->edit_dialog); // still open, with what was typed
        QCOMPARE(part<QPlainTextEdit>(dialog, "remark_text")->toPlainText(), QStringLiteral("断线时输入的"));
        m->ip_entry->setText(QStringLiteral("127.0.0.9"));
        m->add_server();
        // The refused add must not leave a server in the window's own copy either, where it would
        // look saved.
        QCOMPARE(m->book->size(), 1);
        // The remark is asked first, as always; the form keeps the address.
        const QList<ScriptedDialogs::Shown> shown = ws.dialogs->shown();
        // The last two boxes tell the order: first the question for the remark, then the warning.
        QCOMPARE(shown.at(shown.size() - 2).kind, QStringLiteral("input"));
        QCOMPARE(shown.last().kind, QStringLiteral("warning"));
        QVERIFY2(shown.last().text.contains(QStringLiteral("快速连接中输入的内容仍在")), qPrintable(shown.last().text));
        QCOMPARE(m->ip_entry->text(), QStringLiteral("127.0.0.9"));
        // Where nothing was typed, the box does not say that something was;
        // a remark typed in the box is said to be lost.
        m->delete_group();
        QVERIFY(!ws.dialogs->texts("warning").last().contains(QStringLiteral("已输入")));
        // With the address cleared, the remark answered next is the only thing typed. The warning
        // must say that it was not saved, and must not claim that something is still there.
        m->ip_entry->clear();
        ws.dialogs->text_answers = {QStringLiteral("备注一")};
        m->add_server();
        QVERIFY2(ws.dialogs->texts("warning").last().contains(QStringLiteral("输入的备注没有保存")),
                 qPrintable(ws.dialogs->texts("warning").last()));
        QVERIFY(!ws.dialogs->texts("warning").last().contains(QStringLiteral("仍在")));

        pg->sql(QStringLiteral("ALTER DATABASE %1 WITH ALLOW_CONNECTIONS true").arg(address.database), "postgres");
        // The window reconnects by itself, without any action here. The wait is long because its
        // next attempt may be some way off.
        QTRY_VERIFY_WITH_TIMEOUT(m->status_text->text().contains(QStringLiteral("已重新连接")), 20000);
        QVERIFY2(m->list_label->text().endsWith(QStringLiteral(" · 在线")), qPrintable(m->list_label->text()));
        // The same dialog and the same text as at the refused save, with nothing typed again; this
        // time the dialog closes.
        QTest::mouseClick(part<QPushButton>(dialog, "save_button"), Qt::LeftButton);
        QTRY_VERIFY(!m->edit_dialog);
        QTRY_COMPARE(ws.dialogs->texts("info"), QStringList{QStringLiteral("服务器信息修改成功")});
        QCOMPARE(ws.dialogs->texts("warning").size(), 4); // the save, the two adds and the group above, none since
        // A new colleague reads the remark from the database, which proves that the save arrived
        // there and not only in the window's copy.
        const Colleague later(*pg, address); // the first was cut off too
        QCOMPARE(later.book.at(0).remark, QStringLiteral("断线时输入的"));
    }

    // A database whose network drops everything: the dialog's test waits
    // out libpq's connect limit beside the window, which answers throughout.
    void a_test_of_an_unanswering_database_leaves_the_window_answering()
    {
        const SilentPort silent;
        // Port 0 stands for a system on which this situation cannot be set up, so the slot is
        // skipped instead of testing something else.
        if (silent.port() == 0)
            QSKIP("this system answers a full listener's queue at once");
        TestWorkspace ws;
        // Opened on the local list: the only contact with the silent port is the one the dialog
        // makes.
        WindowDriver *m = ws.open_window();
        m->action("team_list")->trigger();
        TeamListDialog *dialog = m->root->findChild<TeamListDialog *>();
        QVERIFY(dialog);
        QTest::keyClicks(part<QLineEdit>(dialog, "address_entry"), QStringLiteral("postgresql://rsm_team@127.0.0.1:%1/rsm_team").arg(silent.port()));
        // Started after the typing and just before the click, so the longest gap covers the
        // connection attempt and not the opening of the dialog.
        const Heartbeat heartbeat;
        QTest::mouseClick(part<QPushButton>(dialog, "test_button"), Qt::LeftButton);
        // The button is disabled while an attempt runs, so its being enabled again marks the end.
        // The 20 seconds have to be longer than the connect limit of libpq.
        QTRY_VERIFY_WITH_TIMEOUT(part<QPushButton>(dialog, "test_button")->isEnabled(), 20000);
        QVERIFY2(part<QLabel>(dialog, "result_label")->text().startsWith(QStringLiteral("无法连接团队列表")), qPrintable(part<QLabel>(dialog, "result_label")->text()));
        // The attempt itself takes seconds. A gap under 1000 ms shows that the event loop went on
        // running all the while.
        QVERIFY2(heartbeat.longest_gap() < 1000, qPrintable(QString::number(heartbeat.longest_gap())));
        dialog->reject();
    }

    // A team list refused at start stays the list in use, read-only and
    // empty (nothing of it was read here yet): edits never go to the file.
    void a_team_list_refused_at_start_is_never_swapped_for_the_local_list()
    {
        TEAM_SERVER_OR_SKIP(pg);
        TestWorkspace ws;
        // The local list holds a server on purpose: had the window fallen back to it, the table
        // compared below would show a row instead of being empty. The same bytes are compared at
        // the end.
        const QByteArray file = "#GROUPS|\n127.0.0.1|3389|u||未检测|local|默认分组\n";
        ws.write_file("server_config.txt", file);
        // No fresh database is needed, as the login is refused and nothing in it is read or
        // written.
        ManagerOptions options = on_team_list(ws, *pg, pg->address(QStringLiteral("rsm_team")));
        // Replaces the right password that on_team_list() has filled in.
        options.team_password = QStringLiteral("wrong");
        WindowDriver *m = ws.open_window(options);
        // A refused login counts as a warning, not an error: the window opens all the same, and
        // exactly one box explains why the list is empty.
        QCOMPARE(ws.dialogs->texts("error"), QStringList());
        const QStringList warnings = ws.dialogs->texts("warning");
        QCOMPARE(warnings.size(), 1);
        QVERIFY2(warnings.first().contains(QStringLiteral("password authentication failed"))
                     && warnings.first().contains(QStringLiteral("本机还没有这个团队列表的副本，列表暂时为空、只读")),
                 qPrintable(warnings.first()));
        QCOMPARE(table_rows(m), QStringList());
        QVERIFY2(m->list_label->text().endsWith(QStringLiteral("只读，正在重新连接")), qPrintable(m->list_label->text()));
        m->ip_entry->setText(QStringLiteral("127.0.0.2"));
        // The refused add is the point of the slot: the edit may not end up in server_config.txt,
        // whose bytes are compared next.
        m->add_server();
        QVERIFY(ws.dialogs->texts("warning").last().contains(QStringLiteral("列表暂时只读")));
        QCOMPARE(ws.read_file("server_config.txt"), file);
    }

    // Started while the database cannot be reached: the list as last read
    // here, read-only, its passwords at hand for connecting; once the
    // database answers, what changed meanwhile comes in and edits are saved.
    void a_start_without_the_database_opens_the_copy_kept_here()
    {
        TEAM_SERVER_OR_SKIP(pg);
        const TeamListAddress direct = pg->fresh_database(QStringLiteral("rsm_window_offline"));
        TestWorkspace ws;
        ws.write_file("server_config.txt", "127.0.0.9|3389|local||未检测|本地|默认分组\n");
        // The window reaches the database through a relay that can be taken away, while the
        // database itself stays up. That lets a colleague on the direct address change the list
        // while the window is cut off.
        auto relay = std::make_unique<TcpRelay>(quint16(pg->port()));
        // The port is remembered because the window goes on trying this one. A relay started later
        // has to listen on the same port to be found.
        const quint16 port = relay->port();
        TeamListAddress address = direct;
        address.port = port;
        // The same options serve all three openings, so each start means the same team list and
        // finds the copy the previous window kept for it.
        const ManagerOptions options = on_team_list(ws, *pg, address);
        WindowDriver *m = ws.open_window(options);
        m->ip_entry->setText(QStringLiteral("127.0.0.1"));
        m->username_entry->setText(QStringLiteral("u"));
        m->password_entry->setText(QStringLiteral("s3cret"));
        m->add_server();
        QTRY_COMPARE(ws.dialogs->texts("info"), QStringList{QStringLiteral("服务器添加成功")});
        // Asked of the database directly, past the relay, so that the row is known to be there
        // before the connection is taken away.
        QCOMPARE(pg->sql("SELECT count(*) FROM rsm_servers", direct.database), QStringLiteral("1"));
        ws.close_window(); // the copy is kept as the window goes
        relay.reset();     // and the database is out of reach

        // The previous window is gone, so m must be set again before it is used.
        m = ws.open_window(options);
        QCOMPARE(ws.dialogs->texts("error"), QStringList());
        QCOMPARE(ws.dialogs->texts("warning").size(), 1);
        QVERIFY2(ws.dialogs->texts("warning").first().contains(QStringLiteral("已打开本机保存的副本（1 台服务器")),
                 qPrintable(ws.dialogs->texts("warning").first()));
        // One row, from the copy and not from server_config.txt, which holds 127.0.0.9. No remark
        // was given at the add, so the column shows 无备注.
        QCOMPARE(table_rows(m), QStringList{"127.0.0.1|3389|u|未检测|无备注|默认分组"});
        QCOMPARE(m->book->password(m->book->id_at(0)), QStringLiteral("s3cret")); // what a connect sends
        QVERIFY2(m->list_label->text().endsWith(QStringLiteral("只读，正在重新连接")), qPrintable(m->list_label->text()));
        QVERIFY2(m->status_text->text().contains(QStringLiteral("显示的是本机保存的副本")), qPrintable(m->status_text->text()));
        // Refused now, but the address stays in the form, and the add after the reconnect relies
        // on it.
        m->ip_entry->setText(QStringLiteral("127.0.0.3"));
        m->add_server();
        QVERIFY(ws.dialogs->texts("warning").last().contains(QStringLiteral("列表暂时只读")));
        QCOMPARE(m->book->size(), 1);

        // Written over the direct connection while the window is cut off; this is the change that
        // has to come in when it reconnects.
        Colleague colleague(*pg, direct);
        colleague.add(QStringLiteral("127.0.0.2"), QStringLiteral("meanwhile"));
        QCOMPARE(colleague.save(), QString());
        // A new relay on the old port. The window is told nothing and has to find the database by
        // its own attempts, hence the 30 seconds below.
        relay = std::make_unique<TcpRelay>(quint16(pg->port()), port);
        QTRY_VERIFY_WITH_TIMEOUT(m->list_label->text().endsWith(QStringLiteral("在线")), 30000);
        QCOMPARE(table_rows(m), (QStringList{"127.0.0.1|3389|u|未检测|无备注|默认分组", "127.0.0.2|3389|u|未检测|meanwhile|默认分组"}));
        m->add_server(); // 127.0.0.3 is still in the form
        // The recorded boxes outlast the windows, so this counts on from the first add: two now,
        // and three after the add below.
        QTRY_COMPARE(ws.dialogs->texts("info").size(), 2);
        // Sorted and joined into one text, so a single comparison shows that each of the three
        // servers is there exactly once.
        QCOMPARE(pg->sql("SELECT string_agg(address, ',' ORDER BY address) FROM rsm_servers", direct.database),
                 QStringLiteral("127.0.0.1,127.0.0.2,127.0.0.3"));
        QVERIFY(!ws.read_file("server_config.txt").contains("127.0.0.3"));

        // A database slow to answer: the window shows the copy at once and
        // takes an add, written once the database answered.
        ws.close_window();
        // Stalled while no window is open, so the next start meets a database that neither refuses
        // nor answers.
        relay->set_stalled(true);
        // With false the call returns while the list is still being opened, which is the state the
        // next checks need.
        m = ws.open_window(options, false);
        QVERIFY(m->root->list_opening());
        QVERIFY2(m->list_label->text().endsWith(QStringLiteral("正在连接")), qPrintable(m->list_label->text()));
        QVERIFY2(m->status_text->text().contains(QStringLiteral("先显示本机保存的副本")), qPrintable(m->status_text->text()));
        // Three servers straight from the copy, before the database has said anything.
        QCOMPARE(m->book->size(), 3);
        m->ip_entry->setText(QStringLiteral("127.0.0.4"));
        m->add_server();
        // The spy is set up before the relay runs again, so the signal cannot come before someone
        // listens for it.
        QSignalSpy opened(m->root, &RemoteServerManager::list_opened);
        relay->set_stalled(false);
        QVERIFY(opened.wait(30000));
        // The message for the add made during the opening comes only now, after the list has
        // opened. The query below then finds one such row, so the add was neither lost nor written
        // twice.
        QTRY_COMPARE(ws.dialogs->texts("info").size(), 3);
        QVERIFY2(m->status_text->text().startsWith(QStringLiteral("团队列表 ")), qPrintable(m->status_text->text()));
        QCOMPARE(pg->sql("SELECT count(*) FROM rsm_servers WHERE address = '127.0.0.4'", direct.database), QStringLiteral("1"));
    }

    // "团队列表…": tested, used (the password kept), the list file copied
    // in, found again at the next start, and left for the local list.
    void the_dialog_chooses_a_team_list_and_copies_the_file_in()
    {
        TEAM_SERVER_OR_SKIP(pg);
        const TeamListAddress address = pg->fresh_database(QStringLiteral("rsm_window_3"));
        TestWorkspace ws;
        QCoreApplication::setOrganizationName("RsmTest"); // without one, QSettings reports every write failed
        // Settings go into the workspace, so the test neither reads nor changes those of the user
        // who runs it.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, ws.file_path("settings"));
        // No Secret Service here: the password goes to the owner-only file.
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");
        // The second server uses a credential of the file's, which goes along.
        const QString file_credential = CredentialSet::new_id();
        // Three ways to log in: the first server has an account and password of its own, the
        // second names a credential by its id and has no password, and the third has no account
        // and relies on its group. 空组 has no server and must come along all the same.
        const QByteArray file = "#GROUPS|空组,生产\n127.0.0.1|3389|u|" + PasswordCodec(kTestSecret).encrypt_password("s3cret").toUtf8()
                              + "|在线|本地一|生产\n127.0.0.2|3389|CORP\\admin||未检测|本地二|默认分组|credential="
                              + file_credential.toLatin1() + "\n127.0.0.3|3389|||未检测|本地三|生产\n";
        ws.write_file("server_config.txt", file);
        // The change runs inside update(), which hands it the set and a sealer. The password is
        // sealed for the credential's id, the same id the second server's line carries. The text
        // returned is an error, so an empty one means that it was saved.
        QCOMPARE(CredentialFile(ws.file_path("server_config.credentials"), std::make_shared<PasswordCodec>(kTestSecret))
                     .update([&](CredentialSet &set, const CredentialFile::Sealer &seal) {
                         set.add({file_credential, QStringLiteral("域管理员"), QStringLiteral("CORP\\admin"),
                                  seal(file_credential, QStringLiteral("Cred-Pw-9"))});
                         // The group's default: its server without an account uses it.
                         set.set_group_default(QStringLiteral("生产"), file_credential);
                         return QString();
                     }),
                 QString());
        WindowDriver *m = ws.open_window();
        QCOMPARE(m->book->size(), 3);

        m->action("team_list")->trigger();
        TeamListDialog *dialog = m->root->findChild<TeamListDialog *>();
        QVERIFY(dialog);
        // The local list is the one in use, so there is nothing to switch to.
        QVERIFY(!part<QPushButton>(dialog, "local_button")->isEnabled());
        QTest::keyClicks(part<QLineEdit>(dialog, "address_entry"), address.text());
        QTest::keyClicks(part<QLineEdit>(dialog, "password_entry"), "wrong");
        // The test runs beside the window, which says so and takes no second one meanwhile.
        QTest::mouseClick(part<QPushButton>(dialog, "test_button"), Qt::LeftButton);
        // Checked right after the click, before the event loop can deliver a result. Later the
        // label would already show the outcome and the buttons would be enabled again.
        QVERIFY2(part<QLabel>(dialog, "result_label")->text().startsWith(QStringLiteral("正在连接 ")), qPrintable(part<QLabel>(dialog, "result_label")->text()));
        QVERIFY(!part<QPushButton>(dialog, "test_button")->isEnabled() && !part<QPushButton>(dialog, "use_button")->isEnabled());
        QTRY_VERIFY2(part<QLabel>(dialog, "result_label")->text().contains("password authentication failed"),
                     qPrintable(part<QLabel>(dialog, "result_label")->text()));
        QVERIFY(part<QPushButton>(dialog, "test_button")->isEnabled());
        QTest::mouseClick(part<QPushButton>(dialog, "use_button"), Qt::LeftButton); // refused: the list stays
        QTRY_VERIFY2(part<QLabel>(dialog, "result_label")->text().contains("password authentication failed"),
                     qPrintable(part<QLabel>(dialog, "result_label")->text()));
        // A refused team list leaves the local one in use, with its three servers.
        QCOMPARE(m->book->size(), 3);
        // keyClicks() adds to what a field holds, so the wrong password has to go first.
        part<QLineEdit>(dialog, "password_entry")->clear();
        QTest::keyClicks(part<QLineEdit>(dialog, "password_entry"), pg->password());
        QTest::mouseClick(part<QPushButton>(dialog, "test_button"), Qt::LeftButton);
        QTRY_VERIFY2(part<QLabel>(dialog, "result_label")->text().contains(QStringLiteral("连接成功")), qPrintable(part<QLabel>(dialog, "result_label")->text()));
        // Then the certificate the server shows, to compare with what its administrator gives.
        const QList<QSslCertificate> issued = QSslCertificate::fromPath(pg->ca_file());
        // The expected fingerprint is taken from the only certificate in this file. With more than
        // one it would be unclear which to compare.
        QCOMPARE(issued.size(), 1);
        // The same form as in the label: 32 bytes as upper-case hex pairs with colons between
        // them, 95 characters in all.
        const QString fingerprint = QString::fromLatin1(issued.first().digest(QCryptographicHash::Sha256).toHex(':').toUpper());
        QTRY_VERIFY2(part<QLabel>(dialog, "result_label")->text().contains(QStringLiteral("SHA-256 指纹：") + fingerprint),
                     qPrintable(part<QLabel>(dialog, "result_label")->text()));
        QVERIFY(part<QLabel>(dialog, "result_label")->text().contains(QStringLiteral("服务器证书：localhost")));
        QTest::mouseClick(part<QPushButton>(dialog, "use_button"), Qt::LeftButton);
        QTRY_VERIFY(!m->root->findChild<TeamListDialog *>());
        // Opened beside the window, as at a start.
        if (m->root->list_opening()) {
            // Waited for only while the list is still opening. Once it is open the signal has been
            // sent, and a wait begun then would run into its limit.
            QSignalSpy opened(m->root, &RemoteServerManager::list_opened);
            QVERIFY(opened.wait(30000));
        }
        QCOMPARE(m->book->size(), 0); // the team's list, empty so far
        QVERIFY2(m->list_label->text().startsWith(QStringLiteral("团队列表 rsm_team@127.0.0.1:")), qPrintable(m->list_label->text()));
        QVERIFY2(m->status_text->text().contains(QStringLiteral("密码已保存在仅本用户可读的设置文件")),
                 qPrintable(m->status_text->text()));
        QCOMPARE(QSettings().value("team_list").toString(), address.text());
        // The low byte of QFile's permission flags holds those of the group (0x0070) and of others
        // (0x0007). A file only its owner may read and write gives 0x6600, and 0x6600 & 0x00FF is
        // 0.
        QCOMPARE(QFile::permissions(QSettings().fileName()) & 0x00FF, 0); // nobody's but its owner's

        m->action("team_list")->trigger();
        dialog = m->root->findChild<TeamListDialog *>();
        QVERIFY(part<QPushButton>(dialog, "import_button")->isEnabled());
        QTest::mouseClick(part<QPushButton>(dialog, "import_button"), Qt::LeftButton);
        // The click brings up a preview first; the servers are copied in only when the import is
        // confirmed there.
        ImportPreviewDialog *preview = m->import_dialog;
        QVERIFY(preview);
        QTest::mouseClick(part<QPushButton>(preview, "import_button"), Qt::LeftButton);
        QTRY_COMPARE(m->book->size(), 3);
        // Both groups arrive, the one without servers too. They are sorted in the query, so the
        // text does not depend on the order of the rows.
        QTRY_COMPARE(pg->sql("SELECT string_agg(name, ',' ORDER BY name) FROM rsm_groups", address.database),
                     QStringLiteral("生产,空组"));
        QCOMPARE(pg->sql("SELECT count(*) FROM rsm_servers", address.database), QStringLiteral("3"));
        // The group's default came along, and its server without an account
        // kept none (it logs in with the group's).
        QCOMPARE(pg->sql("SELECT account FROM rsm_servers WHERE address = '127.0.0.3'", address.database), QString());
        QCOMPARE(ws.read_file("server_config.txt"), file); // the file is left as it was
        // The credential is the team's now, its password sealed for it there.
        const QJsonArray team_credentials =
            QJsonDocument::fromJson(pg->sql("SELECT value FROM rsm_meta WHERE key = 'credentials'", address.database).toUtf8())
                .object()
                .value("credentials")
                .toArray();
        QCOMPARE(team_credentials.size(), 1);
        // The credential has an id in the team's list, and the group's default must name exactly
        // that id; a default pointing at any other would leave the third server without a login.
        const QJsonObject made = team_credentials.first().toObject();
        QCOMPARE(made.value("name").toString(), QStringLiteral("域管理员"));
        QCOMPARE(QJsonDocument::fromJson(pg->sql("SELECT value FROM rsm_meta WHERE key = 'credentials'", address.database).toUtf8())
                     .object()
                     .value("group_defaults")
                     .toObject()
                     .value(QStringLiteral("生产"))
                     .toString(),
                 made.value("id").toString());
        // The password is opened with the shared key, the salt stored in this database and a
        // binding made from the credential's id, so the test depends on all three matching what
        // was written.
        const QByteArray salt =
            QByteArray::fromBase64(pg->sql("SELECT value FROM rsm_meta WHERE key = 'salt'", address.database).toLatin1());
        QCOMPARE(TeamCipher(kTestSecret, salt).open(made.value("password").toString(), credential_binding(made.value("id").toString())),
                 std::optional<QString>("Cred-Pw-9"));
        // The password may appear nowhere in the dump in plain form, whichever table it might have
        // gone to.
        QVERIFY(!pg->dump(address.database).contains("Cred-Pw-9"));

        // The next start finds the team list and its password by itself.
        ManagerOptions again = ws.options();
        // Neither address nor password is given in these options; both come from what the dialog
        // stored when the list was chosen.
        again.remembered_team_list = true;
        m = ws.open_window(again);
        QCOMPARE(ws.dialogs->texts("error"), QStringList());
        // The first server is online in the file but unchecked here: the import does not bring a
        // measured status along.
        QCOMPARE(table_rows(m),
                 (QStringList{"127.0.0.1|3389|u|未检测|本地一|生产", "127.0.0.2|3389|CORP\\admin|未检测|本地二|默认分组",
                              "127.0.0.3|3389||未检测|本地三|生产"}));
        // The third row has an empty account in the list itself, yet the table shows the account
        // and name of its group's default credential, which is what a connection would use.
        QTRY_COMPARE(m->table->data(m->table->index(2, ServerTableModel::Username)).toString(),
                     QStringLiteral("CORP\\admin ［域管理员］"));
        QCOMPARE(m->book->password(m->book->id_at(0)), QStringLiteral("s3cret"));
        QTRY_COMPARE(m->table->data(m->table->index(1, ServerTableModel::Username)).toString(),
                     QStringLiteral("CORP\\admin ［域管理员］"));

        // A status measured here holds for the same server in the other list.
        m->book->set_status(m->book->id_at(1), ServerKey{"127.0.0.2", "3389"}, ServerStatus::Offline);
        // From here the window goes back to the local list, carrying the status just set for the
        // second server.
        m->action("team_list")->trigger();
        dialog = m->root->findChild<TeamListDialog *>();
        QTest::mouseClick(part<QPushButton>(dialog, "local_button"), Qt::LeftButton);
        // Three sources of a status: the first keeps the online of the file, since the team list
        // never measured it; the second takes the offline set a moment ago; the third was measured
        // in neither.
        QCOMPARE(table_rows(m), (QStringList{"127.0.0.1|3389|u|在线|本地一|生产", "127.0.0.2|3389|CORP\\admin|离线|本地二|默认分组",
                                             "127.0.0.3|3389||未检测|本地三|生产"}));
        // With this value gone the next start would use the local list. The address last used is
        // kept apart from it, as the dialog shows below.
        QVERIFY(!QSettings().contains("team_list"));
        // The dialog still knows the address last used.
        m->action("team_list")->trigger();
        dialog = m->root->findChild<TeamListDialog *>();
        QCOMPARE(dialog->address_text(), address.text());
        dialog->reject();
        QCOMPARE(m->list_label->text(), QStringLiteral("本地列表 server_config.txt"));
        ws.close_window();
        // The bus address was changed for the whole process, so it is taken back for the slots
        // that follow.
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    }

    // One member changes the team's key from the dialog. All that this machine had sealed under
    // the old key has to follow: the team's passwords, the local file and the member's personal
    // login. The window reads the list again without losing the search, and a colleague still on
    // the old key notices.
    void a_new_team_key_opens_the_list_anew_with_it()
    {
        TEAM_SERVER_OR_SKIP(pg);
        const TeamListAddress address = pg->fresh_database(QStringLiteral("rsm_window_key"));
        Colleague colleague(*pg, address);
        QVERIFY2(colleague.error.isEmpty(), qPrintable(colleague.error));
        colleague.add(QStringLiteral("127.0.0.1"), QStringLiteral("一"));
        colleague.add(QStringLiteral("127.0.0.2"), QStringLiteral("二"));
        QCOMPARE(colleague.save(), QString());
        // Pointed elsewhere by someone without the key: its password opens no more.
        pg->sql("UPDATE rsm_servers SET address = '127.0.0.9' WHERE address = '127.0.0.2'", address.database);

        TestWorkspace ws;
        // The key is the system's keeping, here a settings file of the test's own.
        const QByteArray variable = qgetenv(kSecretEnvVar);
        // Taken out of the environment for this slot, so that the key resolved after the change
        // can be the new one. The saved value is put back at the end.
        qunsetenv(kSecretEnvVar);
        QCoreApplication::setOrganizationName("RsmTest");
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, ws.file_path("settings"));
#ifdef Q_OS_UNIX
        qputenv("XDG_DATA_HOME", ws.file_path("data").toLocal8Bit());
#endif
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");
        // Long enough that encoding it anew takes longer than the list, still
        // open, needs to hear of the new key.
        QByteArray local = "127.0.0.5|3389|u|" + PasswordCodec(kTestSecret).encrypt_password("local").toUtf8()
                           + "|未检测|本地|默认分组\n";
        for (int i = 0; i < 100000; ++i)
            local += QStringLiteral("127.1.%1.%2|3389|u|%3|未检测||默认分组\n")
                         .arg(i / 250)
                         .arg(i % 250)
                         .arg(PasswordCodec(kTestSecret).encrypt_password(QStringLiteral("p%1").arg(i)))
                         .toUtf8();
        ws.write_file("server_config.txt", local);
        WindowDriver *m = ws.open_window(on_team_list(ws, *pg, address));
        // Used after the start and again after the change of key, since the list opens beside the
        // window both times. A failed QVERIFY in here returns from the lambda only; the slot
        // itself goes on, with the failure recorded.
        const auto opened = [m] {
            if (m->root->list_opening()) {
                QSignalSpy done(m->root, &RemoteServerManager::list_opened);
                QVERIFY(done.wait(30000));
            }
        };
        opened();
        QCOMPARE(m->book->password(m->book->id_at(0)), QStringLiteral("pw"));
        // Only the server whose address was changed in the database fails to open; the other one
        // gives its password as usual.
        QVERIFY2(m->status_text->text().contains(QStringLiteral("1 台服务器的密码解不开")), qPrintable(m->status_text->text()));

        // This member's own login for a personal credential, sealed in the
        // settings file under the old key; and a search typed in.
        const PersonalLogins::Login mine{QStringLiteral("CORP\\me"), QStringLiteral("Mine-Pw-1")};
        QString kept_error;
        // Stored under the team list's short address and the credential's id p1. The same pair is
        // looked up after the change of key, then with the new key.
        QVERIFY(PersonalLogins(kTestSecret, {}, false).keep(address.short_text(), QStringLiteral("p1"), mine, &kept_error));
        // The search leaves one of two rows in the table, so a list read anew without its filter
        // would show up as two.
        QTest::keyClicks(m->search_entry, QStringLiteral("127.0.0.9"));
        QTRY_COMPARE(table_rows(m).size(), 1);

        m->action("team_list")->trigger();
        TeamListDialog *dialog = m->root->findChild<TeamListDialog *>();
        QVERIFY(dialog && part<QPushButton>(dialog, "rotate_key_button")->isEnabled());
        // The answer to the question asked before the key is changed.
        ws.dialogs->yes_no_answers = {true};
        QTest::mouseClick(part<QPushButton>(dialog, "rotate_key_button"), Qt::LeftButton);
        // Ends on an info or an error box, whichever comes. A failure is then shown with its text
        // by the next comparison instead of as a mere timeout.
        QTRY_VERIFY_WITH_TIMEOUT(!ws.dialogs->texts("info").isEmpty() || !ws.dialogs->texts("error").isEmpty(), 30000);
        QCOMPARE(ws.dialogs->texts("error"), QStringList());
        QVERIFY2(ws.dialogs->texts("info").first().contains(QStringLiteral("团队密钥已更换")),
                 qPrintable(ws.dialogs->texts("info").first()));
        QVERIFY(ws.dialogs->texts("info").first().contains(QStringLiteral("有 1 个密码用旧密钥也解不开")));
        opened();
        // Asked of the place where the key is kept, so this shows that the new key was stored and
        // not only used in the window.
        const QByteArray new_key = resolve_enc_secret().key;
        QVERIFY(new_key != kTestSecret);
        // Read anew with it: the passwords open, and nothing says "another key".
        QCOMPARE(m->book->size(), 2);
        // The search still holds: the table shows what it finds.
        QCOMPARE(m->search_entry->text(), QStringLiteral("127.0.0.9"));
        QCOMPARE(table_rows(m).size(), 1);
        // The personal login followed the key.
        QCOMPARE(PersonalLogins(new_key, {}, false).find(address.short_text(), QStringLiteral("p1")), std::optional(mine));
        QCOMPARE(m->book->password(m->book->id_at(0)), QStringLiteral("pw"));
        QCOMPARE(ws.dialogs->texts("warning"), QStringList());
        QVERIFY2(m->list_label->text().endsWith(QStringLiteral("在线")), qPrintable(m->list_label->text()));
        const ParseResult file = read_config_file(ws.file_path("server_config.txt"));
        QCOMPARE(PasswordCodec(new_key).decrypt_password(file.data.servers.at(0).encoded_password), QStringLiteral("local"));
        // The colleague with the old key learns of it.
        colleague.list.check_and_wait();
        // The colleague was not told and still has the old key; the reading above is enough to
        // notice that the list is now written with another.
        QVERIFY(colleague.list.written_with_another_key());
        ws.close_window();
        // Later slots run in the same process and expect the variable as it was.
        qputenv(kSecretEnvVar, variable);
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    }

    // A member whose key is no longer the team's: told once a run, the label
    // saying it meanwhile; the new key comes in through "导入密钥…" (and a
    // key goes out through "导出密钥…"), and the list opens with it.
    void a_new_key_is_imported_in_the_dialog()
    {
        // The colleague here serves two purposes: it fills the list, and its codec stands for the
        // old key when the team's key is changed further down.
        TEAM_SERVER_OR_SKIP(pg);
        const TeamListAddress address = pg->fresh_database(QStringLiteral("rsm_window_import_key"));
        Colleague colleague(*pg, address);
        colleague.add(QStringLiteral("127.0.0.1"), QStringLiteral("一"));
        QCOMPARE(colleague.save(), QString());

        TestWorkspace ws;
        const QByteArray variable = qgetenv(kSecretEnvVar);
        qunsetenv(kSecretEnvVar);
        QCoreApplication::setOrganizationName("RsmTest");
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, ws.file_path("settings"));
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");
        // The old key is stored before the window opens, so that the member starts with a key that
        // fits and has one to export. An empty text means that it was stored.
        QCOMPARE(keep_enc_secret(kTestSecret), QString());
        WindowDriver *m = ws.open_window(on_team_list(ws, *pg, address));
        // The dialog shown now (one closed before may not be gone yet).
        const auto shown_dialog = [m]() -> TeamListDialog * {
            // Looks for a visible dialog instead of the first child of that type, which could be
            // one just closed and not yet destroyed. Null when none is shown, so callers can retry
            // until there is one.
            for (TeamListDialog *d : m->root->findChildren<TeamListDialog *>()) {
                if (d->isVisible())
                    return d;
            }
            return nullptr;
        };

        // Out: the key this member has, to a file.
        m->action("team_list")->trigger();
        TeamListDialog *dialog = shown_dialog();
        ws.dialogs->save_answers = {ws.file_path("mine.txt")};
        QTest::mouseClick(part<QPushButton>(dialog, "export_key_button"), Qt::LeftButton);
        // The exported file is the key and a line end, the same form that is imported further
        // down.
        QCOMPARE(ws.read_file("mine.txt"), kTestSecret + "\n");
        QVERIFY(ws.dialogs->texts("info").last().contains(QStringLiteral("密码密钥已写入")));
        dialog->close();

        // The team's key changes elsewhere.
        const QByteArray new_key = QByteArrayLiteral("NewTeamKey123456789");
        qsizetype dropped = 0;
        // The change goes straight to the database, from the old codec to the new one, past the
        // window. The window can learn of it only by its own checks.
        QCOMPARE(TeamList::rotate_key(address, pg->password(), *colleague.codec, PasswordCodec(new_key), &dropped), QString());
        // On failure the message joins the label, the warnings and the status line, since any of
        // them may tell why the label is not as expected.
        QTRY_VERIFY2(m->list_label->text().contains(QStringLiteral("密钥不符")),
                     qPrintable(m->list_label->text() + u'|' + ws.dialogs->texts("warning").join(u'|') + u'|' + m->status_text->text()));
        QCOMPARE(ws.dialogs->texts("warning").size(), 1);
        // Away and back: said in the status line, not in a second box.
        m->action("team_list")->trigger();
        // The assignment stands inside the condition, so each try looks again and dialog holds the
        // one that was found.
        QTRY_VERIFY((dialog = shown_dialog()) != nullptr);
        QTest::mouseClick(part<QPushButton>(dialog, "local_button"), Qt::LeftButton);
        QTRY_VERIFY(m->root->findChildren<TeamListDialog *>().isEmpty()); // gone, not only hidden
        m->action("team_list")->trigger();
        QTRY_VERIFY((dialog = shown_dialog()) != nullptr);
        // A QPointer becomes null when its object is destroyed, whereas the plain pointer would go
        // on pointing at freed memory. The wait below uses that to learn that the choice was
        // accepted and the dialog is gone.
        QPointer<TeamListDialog> used = dialog;
        // The dialog remembers the last address, and typed keys would be added to it, so both
        // fields are emptied first.
        part<QLineEdit>(dialog, "address_entry")->clear();
        QTest::keyClicks(part<QLineEdit>(dialog, "address_entry"), address.text());
        part<QLineEdit>(dialog, "password_entry")->clear();
        QTest::keyClicks(part<QLineEdit>(dialog, "password_entry"), pg->password());
        QTest::mouseClick(part<QPushButton>(dialog, "use_button"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!used, 20000);
        if (m->root->list_opening()) {
            QSignalSpy opened(m->root, &RemoteServerManager::list_opened);
            QVERIFY(opened.wait(30000));
        }
        QTRY_VERIFY2(m->list_label->text().contains(QStringLiteral("密钥不符")),
                     qPrintable(m->list_label->text() + u'|' + ws.dialogs->texts("warning").join(u'|') + u'|' + m->status_text->text()));
        // The count covers the whole slot: still the single box from the first notice, though the
        // list was left and opened again.
        QCOMPARE(ws.dialogs->texts("warning").size(), 1);

        // In: the new key from a colleague's file.
        ws.write_file("team-key.txt", new_key + "\n");
        m->action("team_list")->trigger();
        QTRY_VERIFY((dialog = shown_dialog()) != nullptr);
        // One answer is a list of paths, as a file dialog may return several; this one holds a
        // single file.
        ws.dialogs->open_answers = {QStringList{ws.file_path("team-key.txt")}};
        ws.dialogs->yes_no_answers = {true}; // it replaces the key kept here
        QTest::mouseClick(part<QPushButton>(dialog, "import_key_button"), Qt::LeftButton);
        // isEmpty() is asked first because last() may not be called on an empty list, which is
        // what the boxes are if nothing has been shown yet.
        QTRY_VERIFY_WITH_TIMEOUT(!ws.dialogs->texts("info").isEmpty()
                                     && ws.dialogs->texts("info").last().contains(QStringLiteral("密码密钥已导入")),
                                 30000);
        if (m->root->list_opening()) {
            QSignalSpy opened(m->root, &RemoteServerManager::list_opened);
            QVERIFY(opened.wait(30000));
        }
        QCOMPARE(resolve_enc_secret().key, new_key);
        QTRY_VERIFY2(m->list_label->text().endsWith(QStringLiteral("在线")), qPrintable(m->list_label->text()));
        // The password was written anew when the team's key changed, so the imported key opens it
        // without anything being typed again.
        QCOMPARE(m->book->password(m->book->id_at(0)), QStringLiteral("pw"));
        QCOMPARE(ws.dialogs->texts("warning").size(), 1);
        ws.close_window();
        qputenv(kSecretEnvVar, variable);
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    }

    // A shared credential changed once in the dialog serves every server of
    // it; a personal one is asked for once at connect, kept here, and
    // nothing of it reaches the database.
    void credentials_shared_and_personal_in_the_window()
    {
        TEAM_SERVER_OR_SKIP(pg);
        const TeamListAddress address = pg->fresh_database(QStringLiteral("rsm_window_credentials"));
        Colleague colleague(*pg, address);
        QVERIFY2(colleague.error.isEmpty(), qPrintable(colleague.error));
        // Three servers share one address and differ in their port only, so this slot finds its
        // rows by port and not with row_of().
        for (const char *port : {"3390", "3391", "3392"}) {
            colleague.book.add(ServerRecord{QStringLiteral("127.0.0.1"), QString::fromLatin1(port), QStringLiteral("u"),
                                            QStringLiteral("pw"), ServerStatus::Unchecked, {}, group_name::fallback});
        }
        QCOMPARE(colleague.save(), QString());

        TestWorkspace ws;
        add_fake_clients(ws);
        ManagerOptions options = on_team_list(ws, *pg, address);
        options.launch.temp_file_delay = std::chrono::seconds(2);
        // Personal logins are kept in a file of the workspace, apart from the settings of whoever
        // runs the test.
        options.personal_logins = std::make_shared<const PersonalLogins>(kTestSecret, ws.file_path("personal.conf"), false);
        WindowDriver *m = ws.open_window(options);
        QCOMPARE(table_rows(m).size(), 3);
        const auto row_of_port = [m](const QString &port) {
            const QStringList rows = table_rows(m);
            for (int i = 0; i < rows.size(); ++i) {
                if (rows[i].section(u'|', 1, 1) == port)
                    return i;
            }
            return -1;
        };

        m->action("credentials")->trigger();
        CredentialDialog *dialog = credential_dialog(m);
        QVERIFY(dialog);
        ws.dialogs->yes_no_answers = {false}; // shared
        // Answers are used up in the order of the questions: name, account, password and the
        // password once more.
        ws.dialogs->text_answers = {QStringLiteral("域管理员"), QStringLiteral("CORP\\admin"), QStringLiteral("Old-Pw-1"), QStringLiteral("Old-Pw-1")};
        QTest::mouseClick(part<QPushButton>(dialog, "add_button"), Qt::LeftButton);
        QTRY_COMPARE(part<QTreeWidget>(dialog, "credential_list")->topLevelItemCount(), 1);
        // Two questions this time: yes, it is personal, and no, the login is not to be set now. So
        // only a name and a suggested account are asked for, and no password.
        ws.dialogs->yes_no_answers = {true, false}; // personal; set it later
        ws.dialogs->text_answers = {QStringLiteral("各自的账号"), QStringLiteral("CORP\\someone")};
        QTest::mouseClick(part<QPushButton>(dialog, "add_button"), Qt::LeftButton);
        QTRY_COMPARE(part<QTreeWidget>(dialog, "credential_list")->topLevelItemCount(), 2);
        QCOMPARE(part<QTreeWidget>(dialog, "credential_list")->topLevelItem(1)->text(0), QStringLiteral("各自的账号（个人）"));
        dialog->close();

        // The last argument picks the credential in the order they were added: 1 is the shared
        // one, 2 the personal one. The shared one gets two servers, which the dialog's use count
        // must show as 2.
        use_credential_for_row(m, row_of_port("3390"), 1);
        use_credential_for_row(m, row_of_port("3391"), 1);
        use_credential_for_row(m, row_of_port("3392"), 2);
        m->action("credentials")->trigger();
        dialog = credential_dialog(m);
        QTRY_COMPARE(part<QTreeWidget>(dialog, "credential_list")->topLevelItem(0)->text(2), QStringLiteral("2"));
        part<QTreeWidget>(dialog, "credential_list")->setCurrentItem(part<QTreeWidget>(dialog, "credential_list")->topLevelItem(0));
        // Only the credential's password is changed here. The two servers are not touched, yet
        // both must log in with the new one below.
        ws.dialogs->text_answers = {QStringLiteral("New-Pw-2"), QStringLiteral("New-Pw-2")};
        QTest::mouseClick(part<QPushButton>(dialog, "password_button"), Qt::LeftButton);
        QTRY_VERIFY2(m->status_text->text().contains(QStringLiteral("密码已修改")), qPrintable(m->status_text->text()));
        dialog->close();

        for (const char *port : {"3390", "3391"}) {
            // Removed before each connection, so that the file's presence proves this connection
            // started the client and not an earlier one.
            QFile::remove(ws.file_path("mstsc.args"));
            select_rows(m, {row_of_port(QString::fromLatin1(port))});
            m->connect_selected();
            QTRY_VERIFY(QFile::exists(ws.file_path("mstsc.args")));
            // Compared with retries, because the file may exist a moment before it is written in
            // full.
            QTRY_COMPARE(last_login(ws), (QStringList{"/user:CORP\\admin", "/pass:New-Pw-2"}));
        }

        // The personal one: asked once, kept here.
        ws.dialogs->clear();
        ws.dialogs->text_answers = {QStringLiteral("CORP\\alice-7Q"), QStringLiteral("Alice-Secret-1"), QStringLiteral("Alice-Secret-1")};
        ws.dialogs->yes_no_answers = {true};
        // The answers above are enough for one round only. The second connection must find the
        // login kept by the first, which the counts after the loop confirm.
        for (int time = 0; time < 2; ++time) {
            QFile::remove(ws.file_path("mstsc.args"));
            select_rows(m, {row_of_port("3392")});
            m->connect_selected();
            QTRY_VERIFY(QFile::exists(ws.file_path("mstsc.args")));
            QTRY_COMPARE(last_login(ws), (QStringList{"/user:CORP\\alice-7Q", "/pass:Alice-Secret-1"}));
        }
        QCOMPARE(ws.dialogs->texts("input").size(), 1);
        QCOMPARE(ws.dialogs->texts("password").size(), 2); // typed, then again to confirm
        // This member's table shows the member's own account beside the credential's name, not the
        // suggested CORP\someone.
        QCOMPARE(m->table->data(m->table->index(row_of_port("3392"), ServerTableModel::Username)).toString(),
                 QStringLiteral("CORP\\alice-7Q ［各自的账号］"));

        // Chosen for another server once this member's own login is kept: the
        // row, which every member reads, holds the list's suggested account.
        use_credential_for_row(m, row_of_port("3391"), 2);
        // The row in the database is read by all members, so it must hold CORP\someone, although
        // this window already knows the member's own account.
        QTRY_COMPARE(pg->sql("SELECT account FROM rsm_servers WHERE port = '3391'", address.database),
                     QStringLiteral("CORP\\someone"));

        // The colleague sees both credentials and none of this member's own.
        colleague.list.check_and_wait();
        // Both credentials reach the colleague, the personal one with its suggested account only.
        QCOMPARE(colleague.list.credentials().all().size(), 2);
        QCOMPARE(colleague.list.credentials().all().at(1).account, QStringLiteral("CORP\\someone"));
        // The whole database is searched for both passwords of the shared credential, which may be
        // there in sealed form only, and for the account and password of the personal login, which
        // may not be there at all.
        const QString dump = pg->dump(address.database);
        for (const char *secret : {"Old-Pw-1", "New-Pw-2", "alice-7Q", "Alice-Secret-1"})
            QVERIFY2(!dump.contains(QLatin1String(secret)), secret);
    }
};

// Creates main() with a QApplication, which the widgets need, and runs the private slots in the
// order they are declared. The moc include after it is required because the Q_OBJECT class is
// defined in a source file and not in a header.
QTEST_MAIN(TestTeamWindow)
#include "test_team_window.moc"
