/*
 * Drives the server manager's window with synthetic keys, clicks and direct calls, then checks the
 * rows shown, the recorded dialog texts, the clipboard and the saved file. Every test builds its
 * own TestWorkspace, so no state passes from one test to the next. Where a test needs servers, it
 * writes the config file before open_window(), because the window fills its list from that file.
 * Message boxes don't block: ws.dialogs records their texts by kind, and a yes/no answer has to be
 * queued before the action that asks. Effects that arrive through the event loop are awaited with
 * the QTRY macros, while plain QCOMPARE marks what must hold at once.
 */
#include "support/dialog_part.h"
#include "gui/dialogs/bulk_edit_dialog.h"
#include "gui/dialogs/edit_dialog.h"
#include "core/store/password_codec.h"
#include "support/test_workspace.h"
#include "core/session/session_maker.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QPushButton>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTableView>
#include <QTest>

using namespace std::chrono_literals;

// Search, keys, the context menu, connecting many and copying, through the
// window as a user reaches them.
class TestFindAndAct final : public QObject
{
    Q_OBJECT

    const QByteArray list_ = "#GROUPS|生产\n"
                             "127.0.0.1|3389|administrator||在线|主域控制器 Beijing|生产\n"
                             "127.0.0.2|3390|ops||离线|文件服务器 beijing|测试\n"
                             "127.0.0.3|13389|运维||未检测|跳板机 Shanghai|生产\n"
                             "127.0.0.4|3389|administrator||未检测|数据库|生产\n";

    static QStringList shown_ips(const WindowDriver *m)
    {
        QStringList out;
        for (int row = 0; row < m->table->rowCount(); ++row)
            out.append(m->table->value(row, ServerTableModel::Ip).section(u'.', 3));
        return out;
    }

    static void type_search(WindowDriver *m, const QString &text)
    {
        // insert() adds at the cursor, so the old query has to go first. The text changes twice,
        // and the filter may run once on an empty query in between.
        m->search_entry->clear();
        m->search_entry->insert(text); // QTest types ASCII only
    }

    static QAction *menu_action(QMenu *menu, const QString &text)
    {
        // Matches the whole label, including any count in it, and returns the first hit. Callers
        // use the result without a null check, so the label they pass must be exactly the one the
        // menu was built with.
        for (QAction *action : menu->actions()) {
            if (action->text() == text)
                return action;
        }
        return nullptr;
    }

private slots:
    void search_filters_as_you_type_with_every_word_and_the_group()
    {
        TestWorkspace ws;
        ws.write_file("server_config.txt", list_);
        WindowDriver *m = ws.open_window();
        QCOMPARE(m->search_entry->toolTip(), QStringLiteral("搜索 IP、账号、备注、分组"));
        QCOMPARE(m->search_entry->accessibleName(), QStringLiteral("搜索"));

        QTest::keyClicks(m->search_entry, "BEIJING");
        QCOMPARE(shown_ips(m), (QStringList{"1", "2"})); // any case
        // Two spaces on purpose: the gap must not count as a word of its own. Server 2 also has
        // "beijing" in its remark but sits in group 测试, so only server 1 meets both words.
        type_search(m, QStringLiteral("beijing  生产"));
        QCOMPARE(shown_ips(m), QStringList{"1"}); // every word, in any field
        // A port is searchable too. Servers 1 and 4 have 3389, which does not contain 13389, so
        // they drop out.
        type_search(m, QStringLiteral("13389"));
        QCOMPARE(shown_ips(m), QStringList{"3"});
        type_search(m, QStringLiteral("administrator"));
        QCOMPARE(shown_ips(m), (QStringList{"1", "4"}));
        // What Ctrl+C copies finds its server again, and only that one.
        type_search(m, QStringLiteral("127.0.0.3:13389"));
        QCOMPARE(shown_ips(m), QStringList{"3"});
        // The address of server 1 with the port of server 2: both halves must belong to the same
        // server, so nothing matches.
        type_search(m, QStringLiteral("127.0.0.1:3390"));
        QCOMPARE(shown_ips(m), QStringList{});
        type_search(m, QStringLiteral("administrator"));

        // With the group filter: both apply.
        m->group_combobox->setCurrentText(QStringLiteral("测试"));
        // Setting a combo box's text from code does not emit activated(), so the filter is run by
        // hand. The search still holds "administrator", which matches servers 1 and 4; neither is
        // in 测试, so the list is empty.
        m->filter_by_group();
        QCOMPARE(shown_ips(m), QStringList{});
        m->group_combobox->setCurrentText(QStringLiteral("生产"));
        m->filter_by_group();
        QCOMPARE(shown_ips(m), (QStringList{"1", "4"}));

        // Commands act on the rows shown.
        m->tree->setFocus();
        QTest::keyClick(m->tree, Qt::Key_A, Qt::ControlModifier);
        // Four servers are loaded but two are shown; selecting all must not reach the hidden ones.
        QCOMPARE(m->selected_rows().size(), 2);

        // Escape clears the field; Ctrl+F comes back to it.
        m->search_entry->setFocus();
        QTest::keyClick(m->search_entry, Qt::Key_Escape);
        QCOMPARE(m->search_entry->text(), QString());
        // Only the search is cleared. The group filter stays on 生产, so server 2 remains hidden.
        QCOMPARE(shown_ips(m), (QStringList{"1", "3", "4"}));
        // A key shortcut and hasFocus() both need an active window, so the window is activated and
        // awaited before Ctrl+F is sent.
        QApplication::setActiveWindow(m->root);
        QVERIFY(QTest::qWaitForWindowActive(m->root));
        m->tree->setFocus();
        QTest::keyClick(m->tree, Qt::Key_F, Qt::ControlModifier);
        QTRY_VERIFY(m->search_entry->hasFocus());
    }

    void a_heading_click_sorts_and_a_second_reverses()
    {
        TestWorkspace ws;
        ws.write_file("server_config.txt", "127.0.0.10|3389|b||在线|r|A\n127.0.0.9|3390|a||在线|r|B\n"
                                           "127.0.0.100|33|c||在线|r|A\n127.0.1.2|3389|d||在线|r|A\n");
        WindowDriver *m = ws.open_window();
        QHeaderView *header = m->tree->horizontalHeader();
        const auto click_heading = [&](int column) {
            // Ten pixels in from the section's left edge keeps the press off the border between
            // headings, where it would start a column resize. The position is in viewport
            // coordinates, hence the click on the viewport.
            const QPoint at(header->sectionViewportPosition(column) + 10, header->height() / 2);
            QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
        };
        select_rows(m, {1}); // 127.0.0.9

        click_heading(ServerTableModel::Ip);
        QCOMPARE(shown_ips(m), (QStringList{"9", "10", "100", "2"})); // numeric, 127.0.1.2 last
        // Server 9 was selected at row 1 of the file order and now stands at row 0. The form must
        // still show it too.
        QCOMPARE(m->selected_rows(), QList<int>{0}); // the selection follows its row
        QCOMPARE(m->ip_entry->text(), QStringLiteral("127.0.0.9"));
        click_heading(ServerTableModel::Ip);
        QCOMPARE(shown_ips(m), (QStringList{"2", "100", "10", "9"}));
        // A newly clicked column starts ascending, whatever direction the last one had. Descending
        // would put server 9 first, with its port 3390.
        click_heading(ServerTableModel::Port);
        QCOMPARE(shown_ips(m).first(), QStringLiteral("100")); // port 33 before 3389

        // The order holds through a filter change, a search and a new row.
        click_heading(ServerTableModel::Ip);
        m->group_combobox->setCurrentText("A");
        m->filter_by_group();
        // Server 9 is in group B and drops out; the rest keep their ascending order.
        QCOMPARE(shown_ips(m), (QStringList{"10", "100", "2"}));
        m->ip_entry->setText("127.0.0.50");
        m->add_server();
        // The added server lands at its sorted place between 10 and 100, not at the end, and is
        // visible although the list is filtered to group A.
        QCOMPARE(shown_ips(m), (QStringList{"10", "50", "100", "2"}));
        type_search(m, "127.0.0");
        QCOMPARE(shown_ips(m), (QStringList{"10", "50", "100"}));
    }

    void bulk_change_changes_only_checked_fields_and_refuses_duplicates()
    {
        TestWorkspace ws;
        const PasswordCodec codec(kTestSecret);
        ws.write_file("server_config.txt", "127.0.0.1|3389|a|" + codec.encrypt_password("pwA").toUtf8() + "|在线|r1|A\n"
                                           "127.0.0.2|3389|b||在线|r2|A\n127.0.0.3|3389|c||离线|r3|B\n"
                                           "127.0.0.2|4000|x||在线|r|B\n");
        WindowDriver *m = ws.open_window();
        QVERIFY(!m->action("bulk_modify")->isEnabled()); // nothing selected
        select_rows(m, {0, 1, 2});
        QVERIFY(m->action("bulk_modify")->isEnabled());
        m->bulk_modify();
        BulkEditDialog *d = m->bulk_dialog;
        QVERIFY(d);
        QCOMPARE(d->windowTitle(), QStringLiteral("批量修改 3 台服务器"));

        part<QPushButton>(d, "save_button")->click();
        QCOMPARE(ws.dialogs->texts("warning").last(), QStringLiteral("请勾选要修改的项目"));
        // The field accepts the letter while typing; the port is only checked on save, and the
        // dialog stays open after the refusal.
        QTest::keyClicks(part<QLineEdit>(d, "port_entry"), "40x0");
        QVERIFY(part<QCheckBox>(d, "port_check")->isChecked()); // typing checks the box
        part<QPushButton>(d, "save_button")->click();
        QCOMPARE(ws.dialogs->texts("error").last(), QStringLiteral("端口必须是数字"));
        part<QLineEdit>(d, "port_entry")->setText("4000");
        part<QPushButton>(d, "save_button")->click();
        QCOMPARE(ws.dialogs->texts("warning").last(),
                 QStringLiteral("以下服务器将与其他服务器的地址和端口相同：\n127.0.0.2:4000"));
        QVERIFY(m->bulk_dialog);

        // The port box is still ticked from the typing above, so only the user name needs its box
        // set here. The spaces around "ops" must be gone in the saved records.
        part<QLineEdit>(d, "port_entry")->setText("5000");
        part<QCheckBox>(d, "username_check")->setChecked(true);
        part<QLineEdit>(d, "username_entry")->setText(" ops ");
        // No server has this group yet, so the combo box has to accept free text.
        part<QComboBox>(d, "group_combobox")->setCurrentText(QStringLiteral("新组"));
        QVERIFY(part<QCheckBox>(d, "group_check")->isChecked());
        part<QPushButton>(d, "save_button")->click();
        QTRY_VERIFY(!m->bulk_dialog);
        QCOMPARE(ws.dialogs->texts("info"), QStringList{"已修改 3 台服务器"});
        // All three selected servers go back to 未检测, whether they were online or offline before,
        // while password and remarks stay. The unselected fourth keeps its 在线.
        const QStringList expected{"127.0.0.1|5000|ops|pwA|未检测|r1|新组", "127.0.0.2|5000|ops||未检测|r2|新组",
                                   "127.0.0.3|5000|ops||未检测|r3|新组", "127.0.0.2|4000|x||在线|r|B"};
        QCOMPARE(record_lines(m), expected);
        ws.close_window();
        // A second window reads the file afresh, so this shows that the change was saved and not
        // just held in memory.
        QCOMPARE(record_lines(ws.open_window()), expected);
    }

    void a_bulk_edit_is_cancelled_by_its_button_and_names_what_unticked_settings_do()
    {
        TestWorkspace ws;
        ws.write_file("server_config.txt", "127.0.0.1|3389|a||在线|r1|A\n127.0.0.2|3389|b||在线|r2|A\n");
        WindowDriver *m = ws.open_window();
        select_rows(m, {0, 1});
        m->bulk_modify();
        QVERIFY(m->bulk_dialog);
        QCOMPARE(part<QLabel>(m->bulk_dialog, "options_note")->text(), QStringLiteral("未勾选的项目保持各服务器原有的设置"));
        // A monitor list that is filled but no list says so.
        auto *monitors = part<QComboBox>(m->bulk_dialog, "monitors_combobox");
        // End moves to the last entry of the focused combo box, as a user at the keyboard would,
        // and so makes the monitor list apply.
        monitors->setFocus();
        QTest::keyClick(monitors, Qt::Key_End); // 指定
        QTest::keyClicks(part<QLineEdit>(m->bulk_dialog, "monitors_entry"), "a,b");
        QTest::mouseClick(part<QPushButton>(m->bulk_dialog, "save_button"), Qt::LeftButton);
        QCOMPARE(ws.dialogs->texts("error"), QStringList{"连接选项：显示器编号无效：a,b（应为以逗号分隔的数字，如 0,1）"});
        // The refused save left the dialog open with its values. This adds one more pending edit,
        // which Cancel must drop from both the book and the file.
        part<QLineEdit>(m->bulk_dialog, "remark_entry")->setText("not saved");
        QTest::mouseClick(part<QPushButton>(m->bulk_dialog, "cancel_button"), Qt::LeftButton);
        QTRY_VERIFY(!m->bulk_dialog);
        QCOMPARE(m->book->at(0).remark, QStringLiteral("r1"));
        QCOMPARE(ws.read_file("server_config.txt"), QByteArray("127.0.0.1|3389|a||在线|r1|A\n127.0.0.2|3389|b||在线|r2|A\n"));
    }

    void the_search_field_shows_its_placeholder_and_return_saves_a_bulk_edit()
    {
        TestWorkspace ws;
        ws.write_file("server_config.txt", list_);
        WindowDriver *m = ws.open_window();
        QTRY_VERIFY(m->search_entry->isVisible());
        // Whole where it has room, its first word where it has not: never cut.
        const auto fits = [m] {
            // Leaves an allowance for what surrounds the text: two font heights plus 8 pixels.
            // With a font 16 high, a field 300 wide has 300 - 32 - 8 = 260 pixels for the
            // placeholder.
            return m->search_entry->width() - m->search_entry->fontMetrics().height() * 2 - 8
                >= m->search_entry->fontMetrics().horizontalAdvance(m->search_entry->placeholderText());
        };
        QVERIFY(fits());
        m->root->resize(1600, 650);
        QTRY_COMPARE(m->search_entry->placeholderText(), QStringLiteral("搜索 IP、账号、备注、分组"));
        QVERIFY(fits());
        m->root->resize(1000, 650);
        // At this width the wording is left open; whichever text is chosen must fit. The wait lets
        // the resize reach the field first.
        QTRY_VERIFY(fits());

        select_rows(m, {0, 1});
        m->bulk_modify();
        QVERIFY(m->bulk_dialog);
        part<QLineEdit>(m->bulk_dialog, "remark_entry")->setFocus();
        // Typed rather than set, since typing ticks the remark's box; an unticked field would not
        // be saved.
        QTest::keyClicks(part<QLineEdit>(m->bulk_dialog, "remark_entry"), "via Return");
        QTest::keyClick(part<QLineEdit>(m->bulk_dialog, "remark_entry"), Qt::Key_Return);
        QCOMPARE(m->book->at(0).remark, QStringLiteral("via Return"));
        QCOMPARE(m->book->at(1).remark, QStringLiteral("via Return"));
    }

    void bulk_change_saves_once()
    {
        TestWorkspace ws;
        QDir(ws.path()).mkdir("gone");
        ws.write_file("gone/server_config.txt", "127.0.0.1|1|u||未检测|r|A\n127.0.0.2|1|u||未检测|r|A\n127.0.0.3|1|u||未检测|r|A\n");
        ManagerOptions options = ws.options();
        options.config_file = ws.file_path("gone/server_config.txt");
        WindowDriver *m = ws.open_window(options);
        // With its folder removed after loading, the file can't be written, so every attempt to
        // save raises an error. Counting the errors therefore counts the saves.
        QDir(ws.file_path("gone")).removeRecursively();
        select_rows(m, {0, 1, 2});
        m->bulk_modify();
        part<QCheckBox>(m->bulk_dialog, "remark_check")->setChecked(true);
        part<QLineEdit>(m->bulk_dialog, "remark_entry")->setText("new");
        part<QPushButton>(m->bulk_dialog, "save_button")->click();
        QCOMPARE(ws.dialogs->texts("error").size(), 1); // one save for all three
        QVERIFY(ws.dialogs->texts("info").isEmpty());
        // A failed save does not roll back: the new remark stays in the book.
        QCOMPARE(m->book->at(2).remark, QStringLiteral("new"));
    }

    void tab_follows_the_layout()
    {
        TestWorkspace ws;
        WindowDriver *m = ws.open_window();
        QStringList order;
        QWidget *widget = m->ip_entry;
        // The focus chain is a ring, so the walk ends when it is back at its start. The test comes
        // after the first step because the start is also the end condition.
        do {
            if (widget->focusPolicy() & Qt::TabFocus && !widget->objectName().isEmpty() && widget->isVisible())
                order.append(widget->objectName());
            widget = widget->nextInFocusChain();
        } while (widget != m->ip_entry);
        const QStringList expected{"ip_entry", "port_entry", "username_entry", "password_entry", "connect_button",
                                   "local_disk_check", "save_credentials_check", "add_button", "delete_button",
                                   "modify_button", "test_button", "tree", "group_combobox", "add_to_group_button",
                                   "create_group_button", "delete_group_button", "search_entry"};
        QStringList seen;
        // Names not in the expected list are skipped, so a further named widget in the chain does
        // no harm. A missing, repeated or reordered one still fails the comparison.
        for (const QString &name : order) {
            if (expected.contains(name))
                seen.append(name);
        }
        QCOMPARE(seen, expected);
    }

    void keys_run_the_commands_of_the_buttons()
    {
        TestWorkspace ws;
        // Stands in for the real client and leaves a file of its arguments, so the file's
        // existence proves a launch. The fixed probe answer below keeps the F5 test off the
        // network.
        ws.add_fake_program("mstsc", {ws.file_path("mstsc.args")});
        ws.write_file("server_config.txt", list_);
        ManagerOptions options = ws.options();
        options.probe = probe_answering(Reachability::Online);
        WindowDriver *m = ws.open_window(options);
        m->tree->setFocus();

        // Return with none, then one, selected: the double-click's path.
        QTest::keyClick(m->tree, Qt::Key_Return);
        QCOMPARE(ws.dialogs->texts("warning"), QStringList{"请先选择要连接的服务器"});
        select_rows(m, {1});
        // The keypad's Enter is a different key code from Return, so both are tried.
        QTest::keyClick(m->tree, Qt::Key_Enter, Qt::KeypadModifier);
        QCOMPARE(m->status_text->text(), QStringLiteral("正在准备连接 127.0.0.2:3390..."));
        QTRY_VERIFY(QFile::exists(ws.file_path("mstsc.args")));

        QTest::keyClick(m->tree, Qt::Key_F5);
        QTRY_COMPARE(m->status_text->text(), QStringLiteral("服务器连接测试完成"));
        QTest::keyClick(m->tree, Qt::Key_F2);
        QVERIFY(m->edit_dialog);
        m->edit_dialog->close();
        QTRY_VERIFY(!m->edit_dialog);
        // A desktop gives the window back its activity; offscreen, we do.
        QApplication::setActiveWindow(m->root);
        QTRY_COMPARE(QApplication::focusWidget(), m->tree);
        // The answer is No, so the list keeps its four servers, and row 2 is still there to be
        // copied below.
        ws.dialogs->yes_no_answers = {false};
        QTest::keyClick(m->tree, Qt::Key_Delete);
        QCOMPARE(ws.dialogs->texts("question"), QStringList{"确定要删除选中的1个服务器吗?"});

        // Ctrl+C: "ip:port" lines, never a password.
        select_rows(m, {0, 2});
        QTest::keyClick(m->tree, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("127.0.0.1:3389\n127.0.0.3:13389"));

        // Return in the quick-connect form connects.
        m->ip_entry->setText("127.0.0.9");
        m->username_entry->setFocus();
        QTest::keyClick(m->username_entry, Qt::Key_Return);
        QCOMPARE(m->status_text->text(), QStringLiteral("正在准备连接 127.0.0.9:3389..."));
    }

    void context_menu_calls_the_same_commands()
    {
        TestWorkspace ws;
        ws.write_file("server_config.txt", list_);
        WindowDriver *m = ws.open_window();
        // The caller owns the menu and deletes it.
        QMenu *menu = m->build_context_menu();
        QStringList texts;
        for (QAction *action : menu->actions())
            texts.append(action->isSeparator() ? QStringLiteral("-") : action->text());
        QStringList expected{"连接", "修改信息", "删除选中", "测试连接", "加入分组", "-", "连接选中的 0 台服务器",
                             "批量修改…", "复制地址", "-", "导入…", "导出…"};
        // Each insert shifts the later entries: the first goes right after 连接 and the second after
        // that, ahead of 修改信息.
        if (session_maker::offered(QString())) { // Windows: the system's control draws tabs
            expected.insert(1, QStringLiteral("在会话窗口的标签页中打开"));
            expected.insert(2, QStringLiteral("打开方式"));
        }
        QCOMPARE(texts, expected);
        // With nothing selected each says what its button says.
        for (const char *text : {"连接", "修改信息", "删除选中", "测试连接", "加入分组"})
            menu_action(menu, QString::fromUtf8(text))->trigger();
        QCOMPARE(ws.dialogs->texts("warning"),
                 (QStringList{"请先选择要连接的服务器", "请先选择要修改的服务器", "请先选择要删除的服务器",
                              "请先选择要测试的服务器", "请先选择要添加到分组的服务器"}));
        delete menu;

        select_rows(m, {0, 1, 2});
        // Built again because the label holds the number of selected rows from the time of
        // building.
        menu = m->build_context_menu();
        QVERIFY(menu_action(menu, QStringLiteral("连接选中的 3 台服务器"))->isEnabled());
        menu_action(menu, QStringLiteral("复制地址"))->trigger();
        // Three addresses take two separators, with no line break after the last.
        QCOMPARE(QApplication::clipboard()->text().count(u'\n'), 2);
        delete menu;
    }

    void connect_many_launches_each_after_a_question_above_ten()
    {
        TestWorkspace ws;
        ws.add_fake_program("mstsc", {ws.file_path("mstsc.args")});
        QByteArray list;
        // Eleven is the smallest number that brings up the question.
        for (int i = 1; i <= 11; ++i)
            list += "127.0.3." + QByteArray::number(i) + "|3389|u||未检测|r|G\n";
        ws.write_file("server_config.txt", list);
        ManagerOptions options = ws.options();
        options.connect_many_pause = 20ms;
        WindowDriver *m = ws.open_window(options);

        select_rows(m, {0, 1, 2});
        m->connect_many();
        QVERIFY(ws.dialogs->texts("question").isEmpty()); // ten or fewer: no question
        // The fake client adds one line per start, so the number of lines is the number of
        // launches so far.
        QTRY_COMPARE(lines_of(ws.read_file("mstsc.args")).size(), 3);

        QList<int> all;
        for (int i = 0; i < 11; ++i)
            all.append(i);
        select_rows(m, all);
        // Answers are used in order: the first connect_many() below gets No, the second Yes.
        ws.dialogs->yes_no_answers = {false, true};
        m->connect_many();
        QCOMPARE(ws.dialogs->texts("question"), QStringList{"确定要连接选中的11台服务器吗?"});
        // Eleven launches 20 ms apart would take about 220 ms, so starts made in spite of the No
        // would have begun to show by now.
        QTest::qWait(300);
        QCOMPARE(lines_of(ws.read_file("mstsc.args")).size(), 3);
        // The three earlier starts plus these eleven make 14 lines.
        m->connect_many();
        // Eleven client starts: slow under Wine on a busy machine.
        QTRY_COMPARE_WITH_TIMEOUT(lines_of(ws.read_file("mstsc.args")).size(), 14, 60000);
        QCOMPARE(m->book->size(), 11); // nothing added
    }
};

// Supplies main() with a QApplication and runs the private slots as tests. The moc file is
// included below because the Q_OBJECT class is defined in a .cpp and not in a header.
QTEST_MAIN(TestFindAndAct)
#include "test_find_and_act.moc"
