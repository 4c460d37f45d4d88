#include "support/dialog_part.h"
#include "gui/dialogs/edit_dialog.h"
#include "core/store/config_file.h"
#include "core/store/shared_list_file.h"
#include "support/test_workspace.h"

#include <QAbstractItemView>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLockFile>
#include <QTimer>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTableView>
#include <QTest>

// The window while someone else changes its list file: it shows their
// changes and keeps what the user had in front of them.
class TestListRefresh final : public QObject
{
    Q_OBJECT

    static QStringList shown_addresses(const WindowDriver *m)
    {
        QStringList out;
        for (int row = 0; row < m->table->rowCount(); ++row)
            out.append(m->table->values(row)[0]);
        return out;
    }

    static QStringList selected_addresses(const WindowDriver *m)
    {
        QStringList out;
        for (int row : m->selected_rows())
            out.append(m->table->values(row)[0]);
        return out;
    }

    // Another program replaces the file.
    static void replace_list(const QByteArray &bytes)
    {
        QVERIFY(write_file_atomically(QStringLiteral("server_config.txt"), bytes).isEmpty());
    }

private slots:
    void the_view_keeps_group_search_sort_selection_and_tests()
    {
        TestWorkspace ws;
        ws.write_file("server_config.txt", "#GROUPS|G1,G2\n"
                                           "127.0.0.5|3389|u||未检测|web|G1\n"
                                           "127.0.0.3|3389|u||未检测|web|G1\n"
                                           "127.0.0.9|3389|u||未检测|db|G1\n"
                                           "127.0.0.4|3389|u||未检测|web|G1\n"
                                           "127.0.0.7|3389|u||未检测|web|G2\n");
        WindowDriver *m = ws.open_window();
        QVERIFY(choose_group_from_list(m, "G1"));
        QTest::keyClicks(m->search_entry, "web");
        m->tree->horizontalHeader()->setSortIndicator(0, Qt::AscendingOrder);
        QCOMPARE(shown_addresses(m), (QStringList{"127.0.0.3", "127.0.0.4", "127.0.0.5"}));
        select_rows(m, {1});
        m->table->set_testing(m->table->record_id(2), true); // 127.0.0.5 is being tested
        const int scrolled = m->tree->verticalScrollBar()->value();

        // Elsewhere: .3 deleted, .5's remark changed, .6 added to G1, .8 to G2.
        replace_list("#GROUPS|G1,G2\n"
                     "127.0.0.5|3389|u||未检测|web server|G1\n"
                     "127.0.0.9|3389|u||未检测|db|G1\n"
                     "127.0.0.4|3389|u||未检测|web|G1\n"
                     "127.0.0.7|3389|u||未检测|web|G2\n"
                     "127.0.0.6|3389|u||未检测|web|G1\n"
                     "127.0.0.8|3389|u||未检测|web|G2\n");
        QTRY_COMPARE_WITH_TIMEOUT(shown_addresses(m), (QStringList{"127.0.0.4", "127.0.0.5", "127.0.0.6"}), 5000);
        QCOMPARE(m->table->values(1)[4], QStringLiteral("web server"));
        QCOMPARE(selected_addresses(m), QStringList{"127.0.0.4"});
        QCOMPARE(m->group_var(), QStringLiteral("G1"));
        QCOMPARE(m->search_entry->text(), QStringLiteral("web"));
        QCOMPARE(m->tree->horizontalHeader()->sortIndicatorSection(), 0);
        QCOMPARE(m->table->values(1)[3], ServerTableModel::testing_text);
        QCOMPARE(m->tree->verticalScrollBar()->value(), scrolled);
        QVERIFY2(m->status_text->text().contains(QStringLiteral("已重新载入")), qPrintable(m->status_text->text()));
    }

    void a_long_list_keeps_its_scroll_position()
    {
        TestWorkspace ws;
        QByteArray list;
        for (int i = 1; i <= 300; ++i)
            list += "127.0.1." + QByteArray::number(i % 250) + "|" + QByteArray::number(3000 + i) + "|u||未检测|r|默认分组\n";
        ws.write_file("server_config.txt", list);
        WindowDriver *m = ws.open_window();
        select_rows(m, {150});
        m->tree->scrollTo(m->table->index(150, 0), QAbstractItemView::PositionAtTop);
        const int scrolled = m->tree->verticalScrollBar()->value();
        QVERIFY(scrolled > 100);

        // Elsewhere: one server changed, one added at the end.
        QByteArray changed = list;
        changed.replace("|3151|u||未检测|r|", "|3151|u||未检测|changed|");
        changed += "127.0.2.1|3389|u||未检测|new|默认分组\n";
        replace_list(changed);
        QTRY_COMPARE_WITH_TIMEOUT(m->table->rowCount(), 301, 5000);
        QCOMPARE(m->table->values(150)[4], QStringLiteral("changed"));
        QCOMPARE(m->tree->verticalScrollBar()->value(), scrolled);
        QCOMPARE(m->selected_rows(), QList<int>{150});
    }

    void an_edit_of_a_server_deleted_elsewhere_is_kept()
    {
        TestWorkspace ws;
        ws.write_file("server_config.txt", "127.0.0.1|3389|u||未检测|one|默认分组\n127.0.0.2|3389|u||未检测|two|默认分组\n");
        WindowDriver *m = ws.open_window();
        select_rows(m, {0});
        m->modify_server();
        QVERIFY(m->edit_dialog);
        replace_list("127.0.0.2|3389|u||未检测|two|默认分组\n");
        QTRY_COMPARE_WITH_TIMEOUT(m->table->rowCount(), 1, 5000);
        part<QPlainTextEdit>(m->edit_dialog, "remark_text")->setPlainText("kept");
        m->save_changes();
        QCOMPARE(lines_of(ws.read_file("server_config.txt")),
                 (QStringList{"127.0.0.2|3389|u||未检测|two|默认分组", "127.0.0.1|3389|u||未检测|kept|默认分组"}));
    }

    void a_save_waits_on_the_event_loop_for_the_list_to_be_free_data()
    {
        QTest::addColumn<bool>("held_open");
        QTest::newRow("another copy's lock") << false;
        QTest::newRow("the file held open by another program") << true;
    }

    // Another copy holds the lock, or (on Windows, where a file open
    // elsewhere cannot be replaced) an editor or a scanner holds the file:
    // the window goes on answering, says that it is saving, and writes once
    // the list is free.
    void a_save_waits_on_the_event_loop_for_the_list_to_be_free()
    {
        QFETCH(bool, held_open);
#ifndef Q_OS_WIN
        if (held_open)
            QSKIP("a file open elsewhere is replaced at once here");
#endif
        TestWorkspace ws;
        ws.write_file("server_config.txt", "127.0.0.1|3389|u||未检测|one|默认分组\n");
        WindowDriver *m = ws.open_window();
        QLockFile other(ws.file_path("server_config.txt.lock"));
        QFile reader(ws.file_path("server_config.txt"));
        QVERIFY(held_open ? reader.open(QIODevice::ReadOnly) : other.tryLock(0));

        m->ip_entry->setText("127.0.0.9");
        ws.dialogs->text_answers = {QStringLiteral("held")};
        m->add_server(); // returns while the lock is still held elsewhere
        QCOMPARE(m->status_text->text(), QStringLiteral("正在保存…"));
        QCOMPARE(m->book->size(), 2);
        QVERIFY(!ws.read_file("server_config.txt").contains("127.0.0.9"));
        int beats = 0;
        QTimer heartbeat;
        QObject::connect(&heartbeat, &QTimer::timeout, [&] { ++beats; });
        heartbeat.start(10);
        QTRY_VERIFY(beats >= 10); // the event loop runs while the save waits
        QVERIFY(!ws.read_file("server_config.txt").contains("127.0.0.9"));

        // Closed meanwhile: the window stays until the change is written.
        m->root->close();
        QVERIFY(m->root->isVisible());
        QCOMPARE(m->status_text->text(), QStringLiteral("正在保存，保存后关闭…"));

        other.unlock();
        reader.close();
        QTRY_VERIFY(ws.read_file("server_config.txt").contains("127.0.0.9|3389|administrator||未检测|held|默认分组"));
        QTRY_VERIFY(!m->root->isVisible());
        QCOMPARE(ws.dialogs->texts("error"), QStringList());
    }

    // A list that is a folder from the start is told at loading; the watch
    // does not report it again as changed by another program.
    void a_list_that_is_a_folder_from_the_start_is_told_once()
    {
        TestWorkspace ws;
        QVERIFY(QDir(ws.path()).mkdir(QStringLiteral("server_config.txt")));
        WindowDriver *m = ws.open_window();
        QCOMPARE(ws.dialogs->texts("error").size(), 1);
        const QString status = m->status_text->text();
        auto *file = m->root->findChild<SharedListFile *>();
        QVERIFY(file);
        ws.write_file("server_config.txt/inside.txt", "x"); // the folder changes, as folders do
        file->check_and_wait();
        QCOMPARE(ws.dialogs->texts("error").size(), 1);
        QCOMPARE(m->status_text->text(), status);
    }

    void a_conflict_is_counted_in_the_status_line()
    {
        TestWorkspace ws;
        ws.write_file("server_config.txt", "127.0.0.1|3389|u||未检测|one|默认分组\n");
        ManagerOptions options = ws.options();
        options.list_check_interval = std::chrono::hours(1); // the save finds the change, not the watch
        WindowDriver *m = ws.open_window(options);
        // Bypassing the notification: the same change on disk, seen by the
        // save the edit makes.
        replace_list("127.0.0.1|3389|u||未检测|theirs|默认分组\n127.0.0.2|3389|u||未检测|new|默认分组\n");
        m->book->replace(m->book->id_at(0), ServerRecord{"127.0.0.1", "3389", "u", {}, ServerStatus::Unchecked, "mine",
                                                         group_name::fallback, {}});
        QVERIFY(m->save_config());
        QCOMPARE(m->status_text->text(), QStringLiteral("已合并其他程序对列表的修改，1 处冲突以本窗口的修改为准"));
        QCOMPARE(lines_of(ws.read_file("server_config.txt")),
                 (QStringList{"127.0.0.1|3389|u||未检测|mine|默认分组", "127.0.0.2|3389|u||未检测|new|默认分组"}));
        QCOMPARE(m->table->rowCount(), 2);
    }

    // Lines with fewer than seven fields are no servers, but someone typed
    // them: a save may leave them out only with the file kept beside it.
    void hand_typed_short_lines_are_kept_in_a_backup()
    {
        TestWorkspace ws;
        const QByteArray typed = "127.0.0.1|3389|u||未检测|one|默认分组\n127.0.0.2 web server\nnote: ask Li|3389\n";
        ws.write_file("server_config.txt", typed);
        WindowDriver *m = ws.open_window();
        QCOMPARE(m->status_text->text(),
                 QStringLiteral("server_config.txt 中有 2 行不足七个字段，已跳过；原文件已备份为 server_config.txt.bak"));
        QCOMPARE(ws.read_file("server_config.txt.bak"), typed);
        QVERIFY(ws.dialogs->texts("error").isEmpty());

        // Typed again while the window runs: taken in, and a copy kept.
        const QByteArray again = "127.0.0.1|3389|u||未检测|one|默认分组\nremember 127.0.0.9\n";
        QVERIFY(write_file_atomically(ws.file_path("server_config.txt"), again).isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(ws.read_file("server_config.txt.bak"), again, 5000);
        m->ip_entry->setText("127.0.0.3");
        m->add_server();
        QCOMPARE(lines_of(ws.read_file("server_config.txt")).size(), 2);
        // And seen only by a save, not by the watch: kept as well.
        const QByteArray third = "127.0.0.1|3389|u||未检测|one|默认分组\nask Li\n";
        QVERIFY(write_file_atomically(ws.file_path("server_config.txt"), third).isEmpty());
        m->ip_entry->setText("127.0.0.4");
        m->add_server();
        QCOMPARE(ws.read_file("server_config.txt.bak"), third);
    }

    void an_unreadable_change_is_told_once_and_never_saved_over()
    {
        TestWorkspace ws;
        ws.write_file("server_config.txt", "127.0.0.1|3389|u||未检测|one|默认分组\n");
        WindowDriver *m = ws.open_window();
        const QByteArray broken = "127.0.0.1|3389|u||未检测|one|默认分组\n127.0.0.2|3389|u||\xfe|two|默认分组\n";
        replace_list(broken);
        QTRY_COMPARE_WITH_TIMEOUT(ws.dialogs->texts("error").size(), 1, 5000);
        QVERIFY(ws.dialogs->texts("error").first().contains(QStringLiteral("第 2 行")));

        m->ip_entry->setText("127.0.0.3");
        ws.dialogs->text_answers.append(QStringLiteral("typed"));
        m->add_server();
        QCOMPARE(ws.read_file("server_config.txt"), broken);
        QCOMPARE(ws.dialogs->texts("error").size(), 2); // the refused save, and no second word of the change
        QVERIFY(ws.dialogs->texts("error").last().startsWith(QStringLiteral("保存配置失败: ")));
        QCOMPARE(shown_addresses(m), (QStringList{"127.0.0.1", "127.0.0.3"}));
    }
};

QTEST_MAIN(TestListRefresh)
#include "test_list_refresh.moc"
