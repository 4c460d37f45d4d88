#include "support/dialog_part.h"
#include "gui/group_filter_box.h"
#include "gui/status_line.h"
#include "gui/dialogs/edit_dialog.h"
#include "gui/dialogs/group_chooser.h"
#include "core/store/password_codec.h"
#include "support/event_loop_watch.h"
#include "support/test_workspace.h"

#include <QAccessible>
#include <QApplication>
#include <QHelpEvent>
#include <QToolTip>
#include <QButtonGroup>
#include <QDir>
#include <QPlainTextEdit>
#include <QSettings>
#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QListWidget>
#include <QRegularExpression>
#include <QClipboard>
#include <QTest>

#ifdef Q_OS_WIN
#include <windows.h>
#endif
#include <QTableView>

class TestMainWindow final : public QObject
{
    Q_OBJECT

    static QStringList combo_items(const QComboBox *box)
    {
        QStringList items;
        for (int i = 0; i < box->count(); ++i)
            items.append(box->itemText(i));
        return items;
    }

private slots:
    void controls_texts_and_initial_values()
    {
        TestWorkspace ws;
        WindowDriver *m = ws.open_window();
        QWidget *root = m->root;

        QCOMPARE(root->windowTitle(), QStringLiteral("澄岚科技远程批量管理 v1.3.26.1"));
        QVERIFY(root->isVisible());
        QCOMPARE(root->minimumSize(), QSize(950, 600));
        root->resize(100, 100);
        QVERIFY(root->width() >= 950 && root->height() >= 600);
        QVERIFY(!m->icon.isNull());
        QVERIFY(!root->windowIcon().isNull());

        QCOMPARE(m->status_text->text(), QStringLiteral("就绪"));
        QCOMPARE(m->ip_entry->text(), QString());
        QCOMPARE(m->port_entry->text(), QStringLiteral("3389"));
        QCOMPARE(m->username_entry->text(), QStringLiteral("administrator"));
        QCOMPARE(m->password_entry->text(), QString());
        QCOMPARE(m->password_entry->echoMode(), QLineEdit::Password);
        QVERIFY(!m->local_disk_var());
        QVERIFY(m->save_credentials_var());
        QCOMPARE(m->res_var(), QStringLiteral("全屏幕"));
        QCOMPARE(m->group_var(), QStringLiteral("所有分组"));

        QStringList buttons;
        for (const QPushButton *button : root->findChildren<QPushButton *>()) {
            buttons.append(button->text());
            QCOMPARE(button->accessibleName(), button->text());
        }
        for (const char *text : {"连接", "添加服务器", "删除选中", "修改信息", "测试连接", "加入分组", "新建分组", "删除分组"})
            QVERIFY2(buttons.contains(QString::fromUtf8(text)), text);

        QStringList radios;
        for (const QRadioButton *radio : root->findChildren<QRadioButton *>())
            radios.append(radio->text());
        QCOMPARE(radios, (QStringList{"800x600", "1024x768", "1920x1080", "全屏幕"}));
        QCOMPARE(m->local_disk_check->text(), QStringLiteral("连接本地磁盘"));
        QCOMPARE(m->save_credentials_check->text(), QStringLiteral("保存凭据"));

        // Every entry is the buddy of its label, named like it.
        QStringList labelled;
        for (const QLabel *label : root->findChildren<QLabel *>()) {
            if (auto *entry = qobject_cast<QLineEdit *>(label->buddy())) {
                labelled.append(label->text());
                QCOMPARE(entry->accessibleName(), label->text());
            }
        }
        QCOMPARE(labelled, (QStringList{"IP地址:", "端口:", "用户名:", "密码:"}));

        QStringList headings;
        for (int c = 0; c < m->table->columnCount(); ++c)
            headings.append(m->table->headerData(c, Qt::Horizontal).toString());
        QCOMPARE(headings, (QStringList{"主机IP", "端口", "登录账号", "网络状态", "备注", "分组"}));
        const int widths[] = {120, 60, 100, 90, 150, 80};
        for (int c = 0; c < 6; ++c)
            QCOMPARE(m->tree->columnWidth(c), widths[c]);
        QCOMPARE(m->tree->selectionMode(), QAbstractItemView::ExtendedSelection);
        QVERIFY(!m->tree->verticalHeader()->isVisible());

        // No list file: an empty table and the two reserved names.
        QCOMPARE(m->table->rowCount(), 0);
        QCOMPARE(combo_items(m->group_combobox), (QStringList{"所有分组", "默认分组"}));
        QVERIFY(ws.dialogs->shown().isEmpty());
        QVERIFY(!QFile::exists(ws.file_path("server_config.txt")));
    }

    // A wider window gives its room to the table's columns, in proportion
    // to their widths, not to the buttons; a column dragged wider keeps it.
    void the_columns_share_the_room_a_wider_window_gives()
    {
        TestWorkspace ws;
        WindowDriver *m = ws.open_window();
        const auto widths = [m] {
            QList<int> out;
            for (int c = 0; c < 6; ++c)
                out.append(m->tree->columnWidth(c));
            return out;
        };
        QCOMPARE(widths(), (QList<int>{120, 60, 100, 90, 150, 80}));
        const int button_width = part<QPushButton>(m->root, "add_button")->width();
        const int group_button_width = part<QPushButton>(m->root, "create_group_button")->width();
        m->root->resize(1600, 1000);
        QTRY_COMPARE(widths(), (QList<int>{240, 120, 200, 180, 300, 160}));
        QCOMPARE(part<QPushButton>(m->root, "add_button")->width(), button_width);
        QCOMPARE(part<QPushButton>(m->root, "create_group_button")->width(), group_button_width);

        // The edge of 主机IP dragged 60 px to the right with the mouse.
        QHeaderView *header = m->tree->horizontalHeader();
        const QPoint edge(header->sectionViewportPosition(0) + header->sectionSize(0) - 1, header->height() / 2);
        QTest::mousePress(header->viewport(), Qt::LeftButton, Qt::NoModifier, edge);
        QTest::mouseMove(header->viewport(), edge + QPoint(30, 0));
        QTest::mouseMove(header->viewport(), edge + QPoint(60, 0));
        QTest::mouseRelease(header->viewport(), Qt::LeftButton, Qt::NoModifier, edge + QPoint(60, 0));
        QCOMPARE(m->tree->columnWidth(0), 300);
        m->root->resize(1000, 650);
        QTRY_COMPARE(widths(), (QList<int>{180, 60, 100, 90, 150, 80}));
    }

    void loads_the_list_into_table_and_filter_box()
    {
        TestWorkspace ws;
        const PasswordCodec codec(kTestSecret);
        ws.write_file("server_config.txt",
                      QByteArray("#GROUPS|空组,生产\n127.0.0.1|3389|administrator|" + codec.encrypt_password("pw1").toUtf8()
                       + "|在线|主域控制器|生产\n127.0.0.2|3390|ops||离线|无备注|测试\nbroken|line\n"));
        WindowDriver *m = ws.open_window();
        QCOMPARE(table_rows(m), (QStringList{"127.0.0.1|3389|administrator|在线|主域控制器|生产",
                                             "127.0.0.2|3390|ops|离线|无备注|测试"}));
        QCOMPARE(m->book->password(m->book->id_at(0)), QStringLiteral("pw1"));
        QCOMPARE(m->book->custom_groups(), (QStringList{"空组", "生产"}));
        QCOMPARE(combo_items(m->group_combobox), (QStringList{"所有分组", "默认分组", "空组", "生产", "测试"}));
        QVERIFY(ws.dialogs->shown().isEmpty());
    }

    void a_failed_load_keeps_the_good_lines_and_a_copy_of_the_file()
    {
        TestWorkspace ws;
        const QByteArray original = "#GROUPS|A\n127.0.0.1|1|u||未检测|r|A\n127.0.0.2|2|u||未检测|\xFF|A\n127.0.0.3|3|u||未检测|r|A\n";
        ws.write_file("server_config.txt", original);
        WindowDriver *m = ws.open_window();
        QCOMPARE(m->table->rowCount(), 2);
        QCOMPARE(ws.dialogs->texts("error"),
                 QStringList{"加载配置失败: 第 3 行不是有效的 UTF-8 文本，已跳过\n原文件已备份为 server_config.txt.bak"});
        QCOMPARE(ws.read_file("server_config.txt.bak"), original);
        // The box lists the groups of what was loaded.
        QCOMPARE(combo_items(m->group_combobox), (QStringList{"所有分组", "默认分组", "A"}));
        QVERIFY(m->root->isVisible());

        // An older backup is replaced by the file as it is now.
        ws.close_window();
        const QByteArray second = original + "\xFE\n";
        ws.write_file("server_config.txt", second);
        m = ws.open_window();
        QCOMPARE(ws.read_file("server_config.txt.bak"), second);
    }

    void without_a_backup_nothing_is_saved_over_a_partly_unreadable_file()
    {
        TestWorkspace ws;
        const QByteArray original = "127.0.0.1|1|u||未检测|r|A\n\xFF\n";
        ws.write_file("server_config.txt", original);
        QDir(ws.path()).mkdir("server_config.txt.bak"); // no file can be made there
        WindowDriver *m = ws.open_window();
        const QStringList errors = ws.dialogs->texts("error");
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors.first().contains(QStringLiteral("无法备份原文件")), qPrintable(errors.first()));

        ws.dialogs->clear();
        m->ip_entry->setText("127.0.0.2");
        m->add_server();
        m->ip_entry->setText("127.0.0.3");
        m->add_server(); // refused again, with the reason, every time
        QCOMPARE(ws.dialogs->texts("error").size(), 2);
        for (const QString &error : ws.dialogs->texts("error")) {
            QVERIFY2(error.startsWith(QStringLiteral("保存配置失败: server_config.txt 中有无法读取的内容且无法备份")),
                     qPrintable(error));
        }
        QVERIFY(ws.dialogs->texts("info").isEmpty());
        QCOMPARE(m->book->size(), 3); // the changes stay in the window
        QCOMPARE(ws.read_file("server_config.txt"), original);
    }

#ifndef Q_OS_WIN // the key lives in the registry there, which a test cannot lock
    void a_key_that_cannot_be_stored_is_reported_at_start()
    {
        TestWorkspace ws;
        // Settings under a regular file: nothing can be written there.
        ws.write_file("not-a-folder", "x");
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, ws.file_path("not-a-folder/settings"));
        const QByteArray old_secret = qgetenv("RSM_ENC_SECRET");
        qunsetenv("RSM_ENC_SECRET");
        ManagerOptions options = ws.options();
        options.enc_secret.reset();
        WindowDriver *m = ws.open_window(options);
        qputenv("RSM_ENC_SECRET", old_secret);

        // Where it could not be stored and what follows; never the key itself.
        QCOMPARE(ws.dialogs->texts("warning"),
                 QStringList{QStringLiteral("无法保存密码密钥到 %1，本次保存的密码下次启动将无法读取")
                                 .arg(QSettings().fileName())});
        QVERIFY(m->root->isVisible());
    }
#endif

#ifdef Q_OS_WIN
    void a_list_file_that_cannot_be_replaced_stays_as_it_was()
    {
        TestWorkspace ws;
        const QByteArray old = "127.0.0.1|1|u||未检测|r|A\r\n";
        ws.write_file("server_config.txt", old);
        WindowDriver *m = ws.open_window();
        // Another program holds the file open without sharing it.
        HANDLE held = CreateFileW(reinterpret_cast<const wchar_t *>(ws.file_path("server_config.txt").utf16()),
                                  GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        QVERIFY(held != INVALID_HANDLE_VALUE);
        m->ip_entry->setText("127.0.0.2");
        m->add_server();
        CloseHandle(held);
        const QStringList errors = ws.dialogs->texts("error");
        QCOMPARE(errors.size(), 1);
        QVERIFY(errors.first().startsWith(QStringLiteral("保存配置失败: ")));
        QVERIFY(ws.dialogs->texts("info").isEmpty());
        QCOMPARE(ws.read_file("server_config.txt"), old);
        QCOMPARE(QDir(ws.path()).entryList(QDir::Files), QStringList{"server_config.txt"});
    }
#endif

    void a_list_in_a_folder_with_a_non_ascii_name()
    {
        TestWorkspace ws;
        QDir(ws.path()).mkdir(QStringLiteral("服务器 列表"));
        const QString folder = ws.file_path(QStringLiteral("服务器 列表"));
        QDir::setCurrent(folder);
        WindowDriver *m = ws.open_window();
        ws.dialogs->text_answers = {QStringLiteral("机房 A")};
        m->ip_entry->setText("127.0.0.1");
        m->password_entry->setText(QStringLiteral("密码"));
        m->add_server();
        QCOMPARE(ws.dialogs->texts("info"), QStringList{"服务器添加成功"});
        QFile file(QDir(folder).filePath("server_config.txt"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        // The key check and one server, with the platform's line ending.
        QCOMPARE(bytes.count('\n'), 2);
        QVERIFY(bytes.endsWith(native_lines("|未检测|机房 A|默认分组\n")));
        ws.close_window();
        m = ws.open_window();
        QCOMPARE(record_lines(m), QStringList{"127.0.0.1|3389|administrator|密码|未检测|机房 A|默认分组"});
    }

    // A long message neither widens the window nor is lost: the line cuts
    // it short, its tooltip holds it whole, and so does the list of recent
    // messages a click opens.
    void the_status_line_cuts_a_long_message_and_keeps_the_recent_ones()
    {
        TestWorkspace ws;
        WindowDriver *m = ws.open_window();
        auto *line = qobject_cast<StatusLine *>(m->status_text);
        QVERIFY(line);
        const int narrowest = m->root->minimumSizeHint().width();
        for (int i = 0; i < StatusLine::kRecentCount + 5; ++i) {
            line->show_message(QString::number(i));
            line->show_message(QString::number(i)); // said twice, kept once
        }
        QCOMPARE(line->recent().size(), StatusLine::kRecentCount);
        QCOMPARE(line->recent().first(), QString::number(StatusLine::kRecentCount + 4));

        const QString long_text = QStringLiteral("很长的消息").repeated(200);
        line->show_message(long_text);
        QCOMPARE(m->root->minimumSizeHint().width(), narrowest);
        QVERIFY(line->cut_short());
        QCOMPARE(line->text(), long_text);
        QHelpEvent tip(QEvent::ToolTip, QPoint(5, 5), line->mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(line, &tip);
        QTRY_COMPARE(QToolTip::text(), long_text);
        QCOMPARE(line->recent().first(), long_text);

        // A click opens them, each with its time, whole and wrapped; a click
        // on one copies it.
        QTest::mouseClick(line, Qt::LeftButton);
        QListWidget *history = line->history();
        QVERIFY(history);
        QCOMPARE(history->count(), StatusLine::kRecentCount);
        const QString first = history->item(0)->text();
        QVERIFY2(QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d  ")).match(first).hasMatch(), qPrintable(first.left(20)));
        QCOMPARE(first.mid(10), long_text);
        QVERIFY(history->wordWrap());
        QVERIFY(history->visualItemRect(history->item(0)).height() > 3 * history->fontMetrics().lineSpacing());
        QTest::mouseClick(history->viewport(), Qt::LeftButton, {}, history->visualItemRect(history->item(1)).center());
        QCOMPARE(QGuiApplication::clipboard()->text(), QString::number(StatusLine::kRecentCount + 4));
        QTRY_VERIFY(!line->history());
    }

    void the_main_window_is_a_window_to_assistive_technology()
    {
        TestWorkspace ws;
        WindowDriver *m = ws.open_window();
        QAccessibleInterface *window = QAccessible::queryAccessibleInterface(m->root);
        QVERIFY(window);
        QCOMPARE(window->role(), QAccessible::Window);
        QCOMPARE(window->text(QAccessible::Name), m->root->windowTitle());
    }

    void a_huge_field_is_shown_cut_short_and_saved_whole()
    {
        TestWorkspace ws;
        const QString remark = QStringLiteral("备注").repeated(10 << 20); // 20 M characters
        ws.write_file("server_config.txt", "127.0.0.1|1|u||未检测|" + remark.toUtf8() + "|G\n127.0.0.2|1|u||未检测|r|G\n");
        WindowDriver *m = ws.open_window();
        QCOMPARE(m->book->at(0).remark.size(), remark.size());
        const QModelIndex cell = m->table->index(0, ServerTableModel::Remark);
        for (int role : {int(Qt::DisplayRole), int(Qt::ToolTipRole)}) {
            const QString shown = cell.data(role).toString();
            QCOMPARE(shown.size(), ServerTableModel::kMaxShownLength + 1);
            QVERIFY(shown.endsWith(u'…'));
            QVERIFY(remark.startsWith(shown.chopped(1)));
        }
        m->tree->viewport()->grab(); // paints the row: returns at once
        select_rows(m, {1});
        m->delete_server();
        QVERIFY(ws.read_file("server_config.txt").contains(remark.toUtf8()));
    }

    void a_failed_save_shows_no_success()
    {
        TestWorkspace ws;
        ws.add_fake_program("mstsc", {});
        ManagerOptions options = ws.options();
        options.probe = probe_answering(Reachability::Online);
        options.config_file = ws.file_path("gone/server_config.txt");
        QDir(ws.path()).mkdir("gone");
        ws.write_file("gone/server_config.txt", "#GROUPS|A\n127.0.0.1|1|u||未检测|r|A\n127.0.0.2|1|u||未检测|r|B\n");
        WindowDriver *m = ws.open_window(options);
        QDir(ws.file_path("gone")).removeRecursively(); // every save fails from here on

        ws.dialogs->text_answers = {QString("r"), QString("C")};
        m->ip_entry->setText("127.0.0.3");
        m->add_server();
        m->create_group();
        select_rows(m, {0});
        m->add_to_group();
        QVERIFY(m->group_chooser);
        part<QPushButton>(m->group_chooser, "ok_button")->click();
        m->group_combobox->setCurrentText("B");
        m->delete_group();
        select_rows(m, {1});
        m->modify_server();
        QVERIFY(m->edit_dialog);
        part<QPlainTextEdit>(m->edit_dialog, "remark_text")->setPlainText("new");
        part<QPushButton>(m->edit_dialog, "save_button")->click();
        QTRY_VERIFY(!m->edit_dialog);
        select_rows(m, {2});
        m->delete_server();
        select_rows(m, {0});
        m->test_connection();
        QTRY_VERIFY(m->status_text->text() != QStringLiteral("正在测试服务器连接..."));

        QCOMPARE(ws.dialogs->texts("info"), QStringList{});
        QCOMPARE(ws.dialogs->texts("error").size(), 7);
        QVERIFY(m->status_text->text() != QStringLiteral("服务器连接测试完成"));
        // The changes stay in the window.
        QCOMPARE(record_lines(m), (QStringList{"127.0.0.1|1|u||在线|r|默认分组", "127.0.0.2|1|u||未检测|new|默认分组"}));
        QCOMPARE(m->book->custom_groups(), (QStringList{"A", "C"}));
    }

    // A port that drops what reaches it: the test takes the connect's time
    // and the ping's, and the window answers throughout.
    void a_connection_test_of_a_silent_port_leaves_the_window_answering()
    {
        const SilentPort silent;
        if (silent.port() == 0)
            QSKIP("this system answers a full listener's queue at once");
        TestWorkspace ws;
        FakeProgram no_answer;
        no_answer.exit_code = 1;
        ws.add_fake_program("ping", no_answer);
        ws.write_file("server_config.txt", QStringLiteral("127.0.0.1|%1|u||在线|r|A\n").arg(silent.port()).toUtf8());
        WindowDriver *m = ws.open_window();
        select_rows(m, {0});
        const Heartbeat heartbeat;
        m->test_connection();
        QCOMPARE(m->status_text->text(), QStringLiteral("正在测试服务器连接..."));
        QCOMPARE(table_rows(m), QStringList{QStringLiteral("127.0.0.1|%1|u|测试中|r|A").arg(silent.port())});
        QTRY_COMPARE_WITH_TIMEOUT(m->status_text->text(), QStringLiteral("服务器连接测试完成"), 30000);
        QCOMPARE(table_rows(m), QStringList{QStringLiteral("127.0.0.1|%1|u|离线|r|A").arg(silent.port())});
        // Far below the connect's own limit, which a blocking wait would show.
        QVERIFY2(heartbeat.longest_gap() < 1000, qPrintable(QString::number(heartbeat.longest_gap())));
    }

    // The session ends (log-off, shutdown) and the process may be killed at
    // once: a session file still waiting for its time goes now.
    void the_session_end_removes_a_waiting_session_file_at_once()
    {
        TestWorkspace ws;
        ws.add_fake_program("cmdkey", {});
        ws.add_fake_program("mstsc", {});
        ws.write_file("server_config.txt", "127.0.0.1|3389|u||未检测|r|A\n");
        ManagerOptions options = ws.options();
        options.launch.temp_file_delay = std::chrono::minutes(5);
        WindowDriver *m = ws.open_window(options);
        select_rows(m, {0});
        m->connect_selected();
        const auto waiting = [&] { return QDir(ws.temp_dir()).entryList({QStringLiteral("rsm_*.rdp")}, QDir::Files).size(); };
        QTRY_COMPARE(waiting(), 1);
        m->root->end_for_session();
        QCOMPARE(waiting(), 0);
    }

    void a_failed_save_is_reported()
    {
        TestWorkspace ws;
        ManagerOptions options = ws.options();
        options.config_file = ws.file_path("no-such-folder/server_config.txt");
        WindowDriver *m = ws.open_window(options);
        QVERIFY(!m->save_config());
        const QStringList errors = ws.dialogs->texts("error");
        QCOMPARE(errors.size(), 1);
        QVERIFY(errors.first().startsWith(QStringLiteral("保存配置失败: ")));
    }

    void repeated_keys_each_row_acts_on_its_own_record()
    {
        TestWorkspace ws;
        const PasswordCodec codec(kTestSecret);
        const auto line = [&](const char *user, const char *password, const char *group) -> QByteArray {
            return "127.0.0.1|3389|" + QByteArray(user) + "|" + codec.encrypt_password(password).toUtf8() + "|未检测|r|"
                 + group + "\n";
        };
        ws.write_file("server_config.txt", line("first", "pw1", "A") + line("second", "pw2", "A") + line("third", "pw3", "A")
                                               + line("fourth", "pw4", "A"));
        ManagerOptions options = ws.options();
        options.probe = probe_answering(Reachability::Online);
        WindowDriver *m = ws.open_window(options);

        select_rows(m, {1});
        QCOMPARE(m->password_entry->text(), QStringLiteral("pw2"));
        m->modify_server();
        QCOMPARE(part<QLineEdit>(m->edit_dialog, "password_entry")->text(), QStringLiteral("pw2"));
        part<QPlainTextEdit>(m->edit_dialog, "remark_text")->setPlainText("edited");
        part<QPushButton>(m->edit_dialog, "save_button")->click();
        QTRY_VERIFY(!m->edit_dialog);
        m->test_connection();
        QTRY_COMPARE(m->status_text->text(), QStringLiteral("服务器连接测试完成"));
        select_rows(m, {2});
        m->add_to_group();
        part<QComboBox>(m->group_chooser, "group_combobox")->setCurrentText("A");
        part<QPushButton>(m->group_chooser, "ok_button")->click();
        QTRY_VERIFY(!m->group_chooser);
        select_rows(m, {3});
        m->delete_server();

        const QStringList expected{"127.0.0.1|3389|first|pw1|未检测|r|A", "127.0.0.1|3389|second|pw2|在线|edited|A",
                                   "127.0.0.1|3389|third|pw3|未检测|r|A"};
        QCOMPARE(record_lines(m), expected);
        const QStringList shown = table_rows(m);
        QCOMPARE(shown.size(), 3);
        QCOMPARE(shown.at(1), QStringLiteral("127.0.0.1|3389|second|在线|edited|A"));
        ws.close_window();
        m = ws.open_window(options);
        QCOMPARE(record_lines(m), expected);
        QCOMPARE(table_rows(m), shown);
    }

    void group_refresh_keeps_a_listed_text_and_drops_an_unknown_one()
    {
        TestWorkspace ws;
        ws.write_file("server_config.txt", "127.0.0.1|1|u||未检测|r|A\n127.0.0.2|1|u||未检测|r|B\n");
        WindowDriver *m = ws.open_window();
        m->group_combobox->setCurrentText("B");
        m->update_group_combobox();
        QCOMPARE(m->group_var(), QStringLiteral("B"));
        m->group_combobox->setCurrentText("typed name");
        m->update_group_combobox();
        QCOMPARE(m->group_var(), QStringLiteral("所有分组"));
        QCOMPARE(m->table->rowCount(), 2);

        m->book->add_custom_group("A");
        m->book->add_custom_group("C");
        m->update_group_combobox();
        QCOMPARE(combo_items(m->group_combobox), (QStringList{"所有分组", "默认分组", "A", "C", "B"}));
    }
};

QTEST_MAIN(TestMainWindow)
#include "test_main_window.moc"
