#include "support/dialog_part.h"
#include "gui/dialogs/group_chooser.h"
#include "core/store/config_file.h"
#include "core/store/password_codec.h"
#include "support/test_workspace.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QWheelEvent>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

class TestGroupCommands final : public QObject
{
    Q_OBJECT

    const QByteArray list_ = "#GROUPS|空组\n127.0.0.1|1|u||未检测|r|A\n127.0.0.2|1|u||未检测|r|B\n127.0.0.3|1|u||未检测|r|A\n"
                             "127.0.0.4|1|u||未检测|r|默认分组\n";

    static QStringList items(const QComboBox *box)
    {
        QStringList out;
        for (int i = 0; i < box->count(); ++i)
            out.append(box->itemText(i));
        return out;
    }

    static QStringList ips(const WindowDriver *m)
    {
        QStringList out;
        for (int row = 0; row < m->table->rowCount(); ++row)
            out.append(m->table->values(row)[ServerTableModel::Ip].section(u'.', 3));
        return out;
    }

    // The table shows exactly the records of the group the box names.
    static bool table_follows_the_box(const WindowDriver *m)
    {
        QStringList expected;
        for (const ServerRecord &r : m->book->records()) {
            if (m->group_var() == group_name::all || r.group == m->group_var())
                expected.append(r.ip);
        }
        QStringList shown;
        for (int row = 0; row < m->table->rowCount(); ++row)
            shown.append(m->table->values(row)[ServerTableModel::Ip]);
        return shown == expected;
    }

    // One notch of the wheel per step, down for positive steps.
    static void wheel(QWidget *widget, int steps)
    {
        const QPointF at(widget->width() / 2.0, widget->height() / 2.0);
        for (int i = 0; i < std::abs(steps); ++i) {
            QWheelEvent event(at, widget->mapToGlobal(at), QPoint(), QPoint(0, steps > 0 ? -120 : 120), Qt::NoButton,
                              Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(widget, &event);
        }
    }

private slots:
    void filter_follows_choices_from_the_list_only()
    {
        TestWorkspace ws;
        ws.write_file("server_config.txt", list_);
        WindowDriver *m = ws.open_window();

        QVERIFY(choose_group_from_list(m, "A"));
        QCOMPARE(ips(m), (QStringList{"1", "3"}));
        QCOMPARE(m->group_var(), QStringLiteral("A"));

        // Typing a listed name, Return and leaving the box filter nothing.
        m->group_combobox->lineEdit()->selectAll();
        QTest::keyClicks(m->group_combobox->lineEdit(), "B");
        QTest::keyClick(m->group_combobox->lineEdit(), Qt::Key_Return);
        QTest::keyClick(m->group_combobox->lineEdit(), Qt::Key_Tab);
        QTest::qWait(20);
        QCOMPARE(ips(m), (QStringList{"1", "3"}));
        QCOMPARE(m->group_combobox->count(), 5); // Return inserted nothing

        QVERIFY(choose_group_from_list(m, "所有分组"));
        QCOMPARE(ips(m), (QStringList{"1", "2", "3", "4"}));
        QVERIFY(choose_group_from_list(m, "空组"));
        QCOMPARE(ips(m), QStringList{});
    }

    void wheel_and_stepping_keys_filter_as_a_pick_does()
    {
        TestWorkspace ws;
        ws.write_file("server_config.txt", list_);
        WindowDriver *m = ws.open_window();
        GroupFilterBox *box = m->group_combobox;
        box->setFocus();

        QTest::keyClick(box, Qt::Key_Down);
        QCOMPARE(m->group_var(), QStringLiteral("默认分组"));
        QVERIFY(table_follows_the_box(m));
        wheel(box, 2);
        QCOMPARE(m->group_var(), QStringLiteral("A"));
        QVERIFY(table_follows_the_box(m));
        for (Qt::Key key : {Qt::Key_PageDown, Qt::Key_Up, Qt::Key_PageUp, Qt::Key_Home, Qt::Key_End, Qt::Key_Down}) {
            QTest::keyClick(box, key);
            QVERIFY2(table_follows_the_box(m), qPrintable(QString::number(key, 16)));
        }
        wheel(box, -1);
        QVERIFY(table_follows_the_box(m));

        // A new server goes into the group shown, and stays in view.
        QVERIFY(choose_group_from_list(m, "B"));
        QTest::keyClick(box, Qt::Key_Up);
        QCOMPARE(m->group_var(), QStringLiteral("A"));
        m->ip_entry->setText("127.0.0.9");
        m->add_server();
        QCOMPARE(record_lines(m).last(), QStringLiteral("127.0.0.9|3389|administrator||未检测|无备注|A"));
        QVERIFY(table_follows_the_box(m));

        // Typing a listed name and Return still choose nothing and insert nothing.
        const QStringList shown = table_rows(m);
        box->lineEdit()->selectAll();
        QTest::keyClicks(box, "B");
        QTest::keyClick(box, Qt::Key_Return);
        QTest::keyClick(box, Qt::Key_Tab);
        QCOMPARE(table_rows(m), shown);
        QCOMPARE(box->count(), 5);
    }

    void create_group_checks_and_keeps_unused_groups()
    {
        TestWorkspace ws;
        ws.write_file("server_config.txt", list_);
        WindowDriver *m = ws.open_window();
        ws.dialogs->text_answers = {std::nullopt, QString("   "), QString("A"), QString("空组"), QString("默认分组"),
                                    QString("所有分组"), QString("  新 组  ")};
        for (int i = 0; i < 7; ++i)
            m->create_group();
        QCOMPARE(ws.dialogs->texts("input").first(), QStringLiteral("新建分组|请输入新分组名称:"));
        QCOMPARE(ws.dialogs->texts("warning"), QStringList(4, "该分组已存在"));
        QCOMPARE(ws.dialogs->texts("info"), QStringList{"已创建新分组: 新 组"});
        QCOMPARE(m->book->custom_groups(), (QStringList{"空组", "新 组"}));
        QCOMPARE(items(m->group_combobox), (QStringList{"所有分组", "默认分组", "空组", "新 组", "A", "B"}));

        // After a reload the unused group is still there.
        ws.close_window();
        QVERIFY(ws.read_file("server_config.txt").startsWith(native_lines(QStringLiteral("#GROUPS|空组,新 组\n").toUtf8())));
        m = ws.open_window();
        QCOMPARE(items(m->group_combobox), (QStringList{"所有分组", "默认分组", "空组", "新 组", "A", "B"}));
    }

    void assign_moves_the_kept_rows_and_a_group_left_empty_gives_way_to_all()
    {
        TestWorkspace ws;
        ws.write_file("server_config.txt", list_);
        WindowDriver *m = ws.open_window();
        m->add_to_group();
        QCOMPARE(ws.dialogs->texts("warning"), QStringList{"请先选择要添加到分组的服务器"});

        QVERIFY(choose_group_from_list(m, "A"));
        select_rows(m, {0, 1});
        m->add_to_group();
        GroupChooser *chooser = m->group_chooser;
        QVERIFY(chooser);
        QCOMPARE(chooser->windowTitle(), QStringLiteral("选择目标分组"));
        QVERIFY(!chooser->parentWidget()); // not transient for the main window
        QCOMPARE(chooser->windowModality(), Qt::ApplicationModal);
        QVERIFY(!part<QComboBox>(chooser, "group_combobox")->isEditable());
        QCOMPARE(items(part<QComboBox>(chooser, "group_combobox")), (QStringList{"默认分组", "空组", "A", "B"}));
        QCOMPARE(part<QComboBox>(chooser, "group_combobox")->currentIndex(), 0);

        // The selection changes while the chooser is open: the kept rows count.
        select_rows(m, {0});
        part<QComboBox>(chooser, "group_combobox")->setCurrentText("B");
        part<QPushButton>(chooser, "ok_button")->click();
        // A is gone with its last servers: all groups are shown.
        QCOMPARE(m->group_var(), QStringLiteral("所有分组"));
        QCOMPARE(table_rows(m), (QStringList{"127.0.0.1|1|u|未检测|r|B", "127.0.0.2|1|u|未检测|r|B", "127.0.0.3|1|u|未检测|r|B",
                                             "127.0.0.4|1|u|未检测|r|默认分组"}));
        QCOMPARE(record_lines(m).at(2), QStringLiteral("127.0.0.3|1|u||未检测|r|B"));
        QCOMPARE(m->book->custom_groups(), (QStringList{"空组", "B"}));
        QCOMPARE(ws.dialogs->texts("info"), QStringList{"已将选中服务器添加到 B 分组"});
        QTRY_VERIFY(!m->group_chooser);
        QVERIFY(ws.read_file("server_config.txt").startsWith(native_lines(QStringLiteral("#GROUPS|空组,B\n").toUtf8())));
        QCOMPARE(items(m->group_combobox), (QStringList{"所有分组", "默认分组", "空组", "B"}));

        // To the default group: custom groups stay as they are. Cancel changes nothing.
        select_rows(m, {0});
        m->add_to_group();
        part<QPushButton>(m->group_chooser, "cancel_button")->click();
        QTRY_VERIFY(!m->group_chooser);
        QCOMPARE(table_rows(m).first(), QStringLiteral("127.0.0.1|1|u|未检测|r|B"));
        m->add_to_group();
        part<QPushButton>(m->group_chooser, "ok_button")->click(); // "默认分组" is preselected
        QCOMPARE(table_rows(m).first(), QStringLiteral("127.0.0.1|1|u|未检测|r|默认分组"));
        QCOMPARE(m->book->custom_groups(), (QStringList{"空组", "B"}));
    }

    void assign_offers_the_groups_of_lines_kept_past_an_unreadable_one()
    {
        TestWorkspace ws;
        ws.write_file("server_config.txt", "127.0.0.1|1|u||未检测|r|A\n\xFF\n127.0.0.2|1|u||未检测|r|B\n");
        WindowDriver *m = ws.open_window();
        QCOMPARE(items(m->group_combobox), (QStringList{"所有分组", "默认分组", "A", "B"}));
        select_rows(m, {0});
        m->add_to_group();
        QVERIFY(m->group_chooser);
        QCOMPARE(items(part<QComboBox>(m->group_chooser, "group_combobox")), (QStringList{"默认分组", "A", "B"}));
        m->group_chooser->close();
        QVERIFY(ws.dialogs->texts("warning").isEmpty());
    }

    void a_server_added_without_a_command_refreshes_the_boxes()
    {
        TestWorkspace ws;
        ws.add_fake_program("mstsc", {});
        QDir(ws.path()).mkdir("server_config.txt"); // cannot be read at all: nothing was loaded
        WindowDriver *m = ws.open_window();
        m->ip_entry->setText("127.0.0.1");
        m->connect(); // the launch adds the server, later and by itself
        QTRY_COMPARE(m->table->rowCount(), 1);
        QCOMPARE(items(m->group_combobox), (QStringList{"所有分组", "默认分组"}));
        select_rows(m, {0});
        ws.dialogs->clear();
        m->add_to_group();
        QVERIFY(m->group_chooser);
        QCOMPARE(items(part<QComboBox>(m->group_chooser, "group_combobox")), QStringList{"默认分组"});
        m->group_chooser->close();
        QVERIFY(ws.dialogs->texts("warning").isEmpty());
    }

    void delete_group_moves_every_server_even_hidden_ones()
    {
        TestWorkspace ws;
        ws.write_file("server_config.txt", "#GROUPS|A\n" + list_.mid(list_.indexOf('\n') + 1));
        WindowDriver *m = ws.open_window();
        m->delete_group();
        m->group_combobox->setCurrentText("默认分组");
        m->delete_group();
        QCOMPARE(ws.dialogs->texts("warning"), (QStringList{"请先选择要删除的分组", "默认分组不能删除"}));

        QVERIFY(choose_group_from_list(m, "B"));
        m->group_combobox->setCurrentText("A"); // typed, not chosen: A's servers stay hidden
        ws.dialogs->yes_no_answers = {false, true};
        m->delete_group();
        QCOMPARE(m->book->custom_groups(), QStringList{"A"});
        m->delete_group();
        QCOMPARE(ws.dialogs->texts("question").last(),
                 QStringLiteral("确定要删除 A 分组吗?\n该分组下的服务器将被移至默认分组。"));
        QCOMPARE(record_lines(m).at(0), QStringLiteral("127.0.0.1|1|u||未检测|r|默认分组"));
        QCOMPARE(record_lines(m).at(2), QStringLiteral("127.0.0.3|1|u||未检测|r|默认分组"));
        QCOMPARE(m->book->custom_groups(), QStringList{});
        // B is still shown, and the box says so again in place of the typed name.
        QCOMPARE(ips(m), QStringList{"2"});
        QCOMPARE(m->group_var(), QStringLiteral("B"));
        QCOMPARE(items(m->group_combobox), (QStringList{"所有分组", "默认分组", "B"}));
        QCOMPARE(ws.dialogs->texts("info"), QStringList{"已删除 A 分组"});
        QVERIFY(!ws.read_file("server_config.txt").contains("#GROUPS"));
    }

    // The group shown is gone: the list and the box both show all groups,
    // and the next keystroke in the search field searches all of them.
    void deleting_the_group_shown_shows_all_and_accepts_unknown_names()
    {
        TestWorkspace ws;
        ws.write_file("server_config.txt", list_);
        WindowDriver *m = ws.open_window();
        QVERIFY(choose_group_from_list(m, "A"));
        m->delete_group();
        QCOMPARE(m->group_var(), QStringLiteral("所有分组"));
        QCOMPARE(ips(m), (QStringList{"1", "2", "3", "4"}));
        QTest::keyClicks(m->search_entry, "127");
        QCOMPARE(ips(m), (QStringList{"1", "2", "3", "4"}));
        QCOMPARE(record_lines(m).at(0), QStringLiteral("127.0.0.1|1|u||未检测|r|默认分组"));

        const QStringList before = record_lines(m);
        m->group_combobox->setCurrentText(QStringLiteral("没有这个组"));
        m->delete_group();
        QCOMPARE(ws.dialogs->texts("question").size(), 2);
        QCOMPARE(record_lines(m), before);
        QCOMPARE(ws.dialogs->texts("info").last(), QStringLiteral("已删除 没有这个组 分组"));
    }
};

QTEST_MAIN(TestGroupCommands)
#include "test_group_commands.moc"
