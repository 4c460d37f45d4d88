/*
 * Drives the server edit dialog in a window opened on a list file that each test writes into its
 * own TestWorkspace. A test selects a row, calls modify_server, finds the dialog's widgets by
 * object name, changes them and clicks save_button. What came of it is read from the records, the
 * table, the recorded message texts and the list file. The pointer m->edit_dialog tells whether
 * the dialog is still open, so checks after a successful save wait for it to clear. Where a
 * session opens is kept by session_choice and not by the list, so that test first puts those
 * settings into a known state.
 */
#include "support/dialog_part.h"
#include "gui/dialogs/edit_dialog.h"
#include "core/store/config_file.h"
#include "core/store/password_codec.h"
#include "support/test_workspace.h"
#include "core/session/session_choice.h"
#include "core/session/session_maker.h"

#include <QLabel>
#include <QToolButton>

#include <QCheckBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>

class TestEditDialog final : public QObject
{
    Q_OBJECT

    QByteArray list() const
    {
        // Must be the secret the window decodes the list with; dialog_shows_every_field expects
        // the plain "pw" back in the password field.
        const PasswordCodec codec(kTestSecret);
        // #GROUPS names only C and A, while B comes in through the second server alone. That lets
        // the group box be checked for both sources. Only the first server has a password and the
        // status 在线.
        return "#GROUPS|C,A\n127.0.0.1|3389|admin|" + codec.encrypt_password("pw").toUtf8()
             + "|在线|old remark|A\n127.0.0.2|3389|ops||离线|r|B\n127.0.0.3|3389|ops||离线|r|默认分组\n";
    }

    // Works because modify_server returns while the dialog is still open. Gives null when the
    // window refused to open one, so a caller may check it before use.
    static EditDialog *open_for(WindowDriver *m, int row)
    {
        select_rows(m, {row});
        m->modify_server();
        return m->edit_dialog;
    }

    static QStringList items(const QComboBox *box)
    {
        QStringList out;
        for (int i = 0; i < box->count(); ++i)
            out.append(box->itemText(i));
        return out;
    }

private slots:
    void refuses_without_exactly_one_known_row()
    {
        TestWorkspace ws;
        ws.write_file("server_config.txt", list());
        WindowDriver *m = ws.open_window();
        // Nothing has been selected yet, which gives the first of the two warnings; the two rows
        // selected next give the second.
        m->modify_server();
        select_rows(m, {0, 1});
        m->modify_server();
        QCOMPARE(ws.dialogs->texts("warning"), (QStringList{"请先选择要修改的服务器", "请只选择一个服务器进行修改"}));
        QVERIFY(!m->edit_dialog);
    }

    void dialog_shows_every_field()
    {
        TestWorkspace ws;
        ws.write_file("server_config.txt", list());
        WindowDriver *m = ws.open_window();
        EditDialog *d = open_for(m, 0);
        QVERIFY(d);
        QCOMPARE(d->windowTitle(), QStringLiteral("修改服务器信息"));
        QCOMPARE(d->size(), QSize(400, 300));
        QCOMPARE(d->parentWidget(), m->root);
        QCOMPARE(d->windowModality(), Qt::ApplicationModal);
        QVERIFY(d->isVisible());
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        // Centred on the primary screen, with whole-number division: on a 1920 by 1080 screen the
        // corner is at (760, 390).
        QCOMPARE(d->pos(), QPoint((screen.width() - 400) / 2, (screen.height() - 300) / 2));
        QCOMPARE(part<QLineEdit>(d, "ip_entry")->text(), QStringLiteral("127.0.0.1"));
        QCOMPARE(part<QLineEdit>(d, "port_entry")->text(), QStringLiteral("3389"));
        QCOMPARE(part<QLineEdit>(d, "username_entry")->text(), QStringLiteral("admin"));
        QCOMPARE(part<QLineEdit>(d, "password_entry")->text(), QStringLiteral("pw"));
        QCOMPARE(part<QLineEdit>(d, "password_entry")->echoMode(), QLineEdit::Password);
        QCOMPARE(part<QPlainTextEdit>(d, "remark_text")->toPlainText(), QStringLiteral("old remark"));
        QCOMPARE(part<QComboBox>(d, "group_combobox")->currentText(), QStringLiteral("A"));
        QVERIFY(part<QComboBox>(d, "group_combobox")->isEditable());
        // The default group comes first, then the groups of the #GROUPS line in their own order,
        // then B, known only from a server.
        QCOMPARE(items(part<QComboBox>(d, "group_combobox")), (QStringList{"默认分组", "C", "A", "B"}));

        // The address-and-port split works here too.
        part<QLineEdit>(d, "ip_entry")->clear();
        // The field was cleared first, or the keys would be added to the old address. The part
        // after the colon replaces the 3389 in the port field.
        QTest::keyClicks(part<QLineEdit>(d, "ip_entry"), "127.0.0.8:4");
        QCOMPARE(part<QLineEdit>(d, "ip_entry")->text(), QStringLiteral("127.0.0.8"));
        QCOMPARE(part<QLineEdit>(d, "port_entry")->text(), QStringLiteral("4"));
        d->close();
    }

    void failed_checks_keep_the_dialog_and_its_entries()
    {
        TestWorkspace ws;
        ws.write_file("server_config.txt", list());
        WindowDriver *m = ws.open_window();
        EditDialog *d = open_for(m, 0);

        // The dialog stays open from case to case, so each one sets all three fields and inherits
        // nothing from the one before.
        struct Case { QString ip, port, user, message; };
        // Both 99999 and 0 are numbers outside 1 to 65535, while an empty port is no number at
        // all. The last case has the second server's address and port but another account, so a
        // duplicate is judged by place and not by account.
        const Case cases[] = {
            {"127.0.0", "3389", "admin", "请输入有效的IP地址"},
            {"127.0.0.1", "", "admin", "端口必须是数字"},
            {"127.0.0.1", "99999", "admin", "端口超出范围（1-65535）"}, // the rule import and --connect use
            {"127.0.0.1", "0", "admin", "端口超出范围（1-65535）"},
            {"127.0.0.1", "3389", "  ", "请输入登录账号"},
            {"127.0.0.2", "3389", "admin", "该服务器已存在"},
        };
        for (const Case &c : cases) {
            part<QLineEdit>(d, "ip_entry")->setText(c.ip);
            part<QLineEdit>(d, "port_entry")->setText(c.port);
            part<QLineEdit>(d, "username_entry")->setText(c.user);
            part<QPushButton>(d, "save_button")->click();
            QVERIFY(m->edit_dialog);
            // Messages add up over the loop, so only the last one belongs to this case.
            QCOMPARE(ws.dialogs->shown().last().text, c.message);
            // Entries are compared as typed: the account of two blanks must still be two blanks,
            // not trimmed by the failed check.
            QCOMPARE(part<QLineEdit>(d, "ip_entry")->text(), c.ip);
            QCOMPARE(part<QLineEdit>(d, "username_entry")->text(), c.user);
        }
        // Even the status is still 在线, so no failed attempt has written part of its entries to the
        // record.
        QCOMPARE(record_lines(m).first(), QStringLiteral("127.0.0.1|3389|admin|pw|在线|old remark|A"));
        d->close();
    }

    void save_changes_the_record_in_place()
    {
        TestWorkspace ws;
        ws.write_file("server_config.txt", list());
        WindowDriver *m = ws.open_window();
        // Filtering on B and back refills the table. Row 1 must afterwards still lead to the
        // second record.
        m->group_combobox->setCurrentText("B");
        m->filter_by_group();
        m->group_combobox->setCurrentText("所有分组");
        m->filter_by_group();

        EditDialog *d = open_for(m, 1);
        part<QLineEdit>(d, "ip_entry")->setText(" 127.0.0.4 ");
        part<QLineEdit>(d, "port_entry")->setText("3390");
        part<QLineEdit>(d, "username_entry")->setText(QStringLiteral(" 管理员 "));
        part<QLineEdit>(d, "password_entry")->setText("new-pw");
        // Blanks at both ends are to go, but the line break and the "|" inside belong to the
        // remark.
        part<QPlainTextEdit>(d, "remark_text")->setPlainText(QStringLiteral("  第一行\n第二行|有竖线  "));
        part<QComboBox>(d, "group_combobox")->setCurrentText(QStringLiteral("新组"));
        part<QPushButton>(d, "save_button")->click();

        QTRY_VERIFY(!m->edit_dialog);
        QCOMPARE(ws.dialogs->texts("info"), QStringList{"服务器信息修改成功"});
        // A save sets the status to 未检测, here from 离线. The same happens in
        // remark_only_edit_and_cleared_password, where address and port stay as they were.
        QCOMPARE(record_lines(m).at(1), QStringLiteral("127.0.0.4|3390|管理员|new-pw|未检测|第一行\n第二行|有竖线|新组"));
        QCOMPARE(table_rows(m).at(1), QStringLiteral("127.0.0.4|3390|管理员|未检测|第一行\n第二行|有竖线|新组"));
        QVERIFY(m->group_combobox->findText(QStringLiteral("新组")) >= 0);

        // The multi-line remark survives the file.
        const ParseResult back = parse_config(ws.read_file("server_config.txt"));
        // Line break and "|" also separate records and fields in the list file. Read back wrongly,
        // they would cut the remark short and shift the group after it.
        QCOMPARE(back.data.servers.at(1).remark, QStringLiteral("第一行\n第二行|有竖线"));
        QCOMPARE(back.data.servers.at(1).group, QStringLiteral("新组"));
    }

    // "打开方式" is this user's, kept on this computer and not in the list; it
    // goes with the server to a new place, and names what a tab leaves out.
    void where_a_session_opens_follows_the_server()
    {
        TestWorkspace ws;
        ws.write_file("server_config.txt", list());
        if (!session_maker::offered(QString())) { // no engine here: tabs are not offered
            WindowDriver *m = ws.open_window();
            EditDialog *d = open_for(m, 0);
            QVERIFY(!d->findChild<QComboBox *>(QStringLiteral("where_combobox")));
            d->close();
            ws.close_window();
        }
        // A choice is stored under address and port together, so a changed address means another
        // key.
        const QString before = QStringLiteral("127.0.0.1:3389"), after = QStringLiteral("127.0.0.9:3389");
        session_choice::set_default_where(session_choice::Where::Window);
        // Removes choices left for either place, so index 0 below really means that the server has
        // none.
        for (const QString &place : {before, after})
            session_choice::set_for_server(place, std::nullopt);
        ManagerOptions options = ws.options();
        // With an engine named, the window offers tabs and the dialog has its where_combobox.
        options.session_engine = QStringLiteral("rsm-session-engine");
        WindowDriver *m = ws.open_window(options);
        EditDialog *d = open_for(m, 0);
        auto *where = part<QComboBox>(d, "where_combobox");
        QCOMPARE(items(where), (QStringList{"默认（在独立窗口中打开）", "在会话窗口的标签页中打开", "在独立窗口中打开"}));
        QCOMPARE(where->currentIndex(), 0);
        // Unfolded before the note is checked: isVisible is also false under a hidden parent, and
        // the next check would then prove nothing.
        part<QToolButton>(d, "options_toggle")->setChecked(true);
        auto *note = part<QLabel>(d, "where_note");
        QVERIFY(!note->isVisible());
        where->setCurrentIndex(1);
        QCOMPARE(note->text(), QStringLiteral("标签页中不起作用：剪贴板、声音（只在独立窗口中生效）"));
        QVERIFY(note->isVisible());
        // With the clipboard switched off a tab has nothing of it to leave out, so the note goes
        // on to name the sound only.
        part<QComboBox>(d, "clipboard_combobox")->setCurrentIndex(1); // 关闭
        QCOMPARE(note->text(), QStringLiteral("标签页中不起作用：声音（只在独立窗口中生效）"));

        part<QLineEdit>(d, "ip_entry")->setText(QStringLiteral("127.0.0.9"));
        part<QPushButton>(d, "save_button")->click();
        QTRY_VERIFY(!m->edit_dialog);
        QCOMPARE(session_choice::for_server(after), std::optional(session_choice::Where::Tab));
        // The old place must not keep the choice, or a server added there later would take it
        // over.
        QCOMPARE(session_choice::for_server(before), std::nullopt);
        QVERIFY(!ws.read_file("server_config.txt").contains("tab"));

        // Back to the default: the server's own choice goes.
        d = open_for(m, 0);
        QCOMPARE(part<QComboBox>(d, "where_combobox")->currentIndex(), 1);
        part<QComboBox>(d, "where_combobox")->setCurrentIndex(0);
        part<QPushButton>(d, "save_button")->click();
        QTRY_VERIFY(!m->edit_dialog);
        // The default is stored as no choice at all, not as Window, so the server follows the
        // default if that is changed later.
        QCOMPARE(session_choice::for_server(after), std::nullopt);
    }

    void remark_only_edit_and_cleared_password()
    {
        TestWorkspace ws;
        ws.write_file("server_config.txt", list());
        WindowDriver *m = ws.open_window();
        m->group_combobox->setCurrentText("A");
        m->filter_by_group();
        // With this box off a save drops the password: the dialog still holds "pw", yet the record
        // below has an empty field.
        m->save_credentials_check->setChecked(false);

        EditDialog *d = open_for(m, 0);
        // A remark of blanks counts as empty and is replaced by 无备注.
        part<QPlainTextEdit>(d, "remark_text")->setPlainText("   ");
        part<QComboBox>(d, "group_combobox")->setCurrentText("B");
        part<QPushButton>(d, "save_button")->click();
        QTRY_VERIFY(!m->edit_dialog);
        QCOMPARE(record_lines(m).first(), QStringLiteral("127.0.0.1|3389|admin||未检测|无备注|B"));
        // The row stays in view although the table is filtered on A.
        QCOMPARE(table_rows(m), QStringList{"127.0.0.1|3389|admin|未检测|无备注|B"});
    }
};

QTEST_MAIN(TestEditDialog)
#include "test_edit_dialog.moc"
