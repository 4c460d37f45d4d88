/*
 * Opens the real main window over a throwaway workspace and compares its widgets, table and group
 * filter with what a given list file should produce. A test that needs a list writes it before
 * open_window(), because the file is read while the window opens. From then on it reads the
 * manager's members directly, and takes message boxes from the workspace's dialogs, which record
 * them instead of waiting for a click. The last two tests also call save_config() and
 * update_group_combobox() themselves, to reach a failing save and a changed group list.
 */
#include "app/group_filter_box.h"
#include "store/password_codec.h"
#include "support/test_workspace.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTableView>

// Each slot makes its own TestWorkspace, so no list file, window or recorded dialog carries over
// and the slots can run in any order.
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
        RemoteServerManager *m = ws.open_window();
        QWidget *root = m->root;

        QCOMPARE(root->windowTitle(), QStringLiteral("澄岚科技远程批量管理 v1.3.26.1"));
        QVERIFY(root->isVisible());
        QCOMPARE(root->minimumSize(), QSize(950, 600));
        // Asks for less than the minimum on purpose: Qt clamps the resize, so the width stays at
        // 950 or more and the height at 600 or more.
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
        // Only presence is checked here, so further buttons or another order would pass. The radio
        // buttons below are compared as a whole list, in the order findChildren() meets them.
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
        // Labels without a buddy, or with one that is no line edit, give a null cast and are
        // passed over.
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
        // Pixels, in the order of the headings above. A new column needs an entry here and a
        // higher bound in the loop.
        const int widths[] = {120, 60, 100, 90, 150, 80};
        for (int c = 0; c < 6; ++c)
            QCOMPARE(m->tree->columnWidth(c), widths[c]);
        QCOMPARE(m->tree->selectionMode(), QAbstractItemView::ExtendedSelection);
        QVERIFY(!m->tree->verticalHeader()->isVisible());

        // No list file: an empty table and the two reserved names.
        QCOMPARE(m->table->rowCount(), 0);
        QCOMPARE(combo_items(m->group_combobox), (QStringList{"所有分组", "默认分组"}));
        QVERIFY(ws.dialogs->shown().isEmpty());
        // Opening the window must not create a list file by itself.
        QVERIFY(!QFile::exists(ws.file_path("server_config.txt")));
    }

    void loads_the_list_into_table_and_filter_box()
    {
        TestWorkspace ws;
        const PasswordCodec codec(kTestSecret);
        // The password is encrypted with the secret the window is expected to use, so it can come
        // back as "pw1". The second server has an empty password field, and the last line has too
        // few fields to be a server.
        ws.write_file("server_config.txt",
                      QByteArray("#GROUPS|空组,生产\n127.0.0.1|3389|administrator|" + codec.encrypt_password("pw1").toUtf8()
                       + "|在线|主域控制器|生产\n127.0.0.2|3390|ops||离线|无备注|测试\nbroken|line\n"));
        RemoteServerManager *m = ws.open_window();
        // Two rows from three lines: the short line is dropped without a dialog. The rows carry no
        // password, which is why it is checked on the server record instead.
        QCOMPARE(table_rows(m), (QStringList{"127.0.0.1|3389|administrator|在线|主域控制器|生产",
                                             "127.0.0.2|3390|ops|离线|无备注|测试"}));
        QCOMPARE(m->servers.at(0).password, QStringLiteral("pw1"));
        QCOMPARE(m->custom_groups, (QStringList{"空组", "生产"}));
        // Reserved names come first, then the #GROUPS names in file order, then groups found only
        // on servers. "生产" is in both sources but listed once; "测试" comes from the second server
        // alone.
        QCOMPARE(combo_items(m->group_combobox), (QStringList{"所有分组", "默认分组", "空组", "生产", "测试"}));
        QVERIFY(ws.dialogs->shown().isEmpty());
    }

    void a_failed_load_keeps_the_good_lines_and_a_copy_of_the_file()
    {
        TestWorkspace ws;
        const QByteArray original = "#GROUPS|A\n127.0.0.1|1|u||s|r|A\n127.0.0.2|2|u||s|\xFF|A\n127.0.0.3|3|u||s|r|A\n";
        ws.write_file("server_config.txt", original);
        RemoteServerManager *m = ws.open_window();
        QCOMPARE(m->table->rowCount(), 2);
        QCOMPARE(ws.dialogs->texts("error"),
                 QStringList{"加载配置失败: 第 3 行不是有效的 UTF-8 文本，已跳过\n原文件已备份为 server_config.txt.bak"});
        // The copy is compared byte for byte, so it must still hold the bad line that the table
        // lost.
        QCOMPARE(ws.read_file("server_config.txt.bak"), original);
        // The filter box was not refreshed.
        QCOMPARE(combo_items(m->group_combobox), QStringList{"所有分组"});
        QVERIFY(m->root->isVisible());
    }

    void a_failed_save_is_reported()
    {
        TestWorkspace ws;
        ManagerOptions options = ws.options();
        // The parent folder doesn't exist, so the file can't be created. Loading from that path
        // raises no error box, which leaves exactly one error, the one from saving.
        options.config_file = ws.file_path("no-such-folder/server_config.txt");
        RemoteServerManager *m = ws.open_window(options);
        QVERIFY(!m->save_config());
        const QStringList errors = ws.dialogs->texts("error");
        QCOMPARE(errors.size(), 1);
        QVERIFY(errors.first().startsWith(QStringLiteral("保存配置失败: ")));
    }

    void group_refresh_keeps_a_listed_text_and_drops_an_unknown_one()
    {
        TestWorkspace ws;
        ws.write_file("server_config.txt", "127.0.0.1|1|u||s|r|A\n127.0.0.2|1|u||s|r|B\n");
        RemoteServerManager *m = ws.open_window();
        m->group_combobox->setCurrentText("B");
        m->update_group_combobox();
        QCOMPARE(m->group_var(), QStringLiteral("B"));
        // This text matches no item, so the refresh falls back to the entry for all groups, and
        // both servers stay in the table.
        m->group_combobox->setCurrentText("typed name");
        m->update_group_combobox();
        QCOMPARE(m->group_var(), QStringLiteral("所有分组"));
        QCOMPARE(m->table->rowCount(), 2);

        // A is both a custom group and a server's, C is custom only, B is a server's only: hence
        // A, C, B after the reserved names.
        m->custom_groups = QStringList{"A", "C"};
        m->update_group_combobox();
        QCOMPARE(combo_items(m->group_combobox), (QStringList{"所有分组", "默认分组", "A", "C", "B"}));
    }
};

QTEST_MAIN(TestMainWindow)
#include "test_main_window.moc"
