/*
 * Drives the main window's add, edit, delete and select commands and its address entry the way a
 * user would. A test first writes the list file it needs, then opens the window, since the list is
 * there to be read from the start. Answers for the coming dialogs are queued before the command
 * that asks for them. Results are checked in several places: the dialogs shown, the records in the
 * book, the table rows and the saved file.
 */
#include "core/store/password_codec.h"
#include "support/dialog_part.h"
#include "support/test_workspace.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTableView>

class TestServerCommands final : public QObject
{
    Q_OBJECT

    static bool click(WindowDriver *m, const char *button)
    {
        // Finds the button by its object name. The result tells whether it was found, so a renamed
        // button fails the caller's QVERIFY instead of being a null call.
        auto *b = m->root->findChild<QPushButton *>(QLatin1String(button));
        if (b)
            b->click();
        return b;
    }

    static void fill(WindowDriver *m, const QString &ip, const QString &port, const QString &user,
                     const QString &password)
    {
        const auto type = [](QLineEdit *entry, const QString &text) {
            // Clearing first makes an empty argument mean an empty entry: empty text counts as
            // ASCII, and typing it sends no keys.
            entry->clear();
            const bool ascii = std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 128; });
            if (ascii)
                QTest::keyClicks(entry, text);
            else
                entry->insert(text); // QTest types ASCII only
        };
        type(m->ip_entry, ip);
        type(m->port_entry, port);
        type(m->username_entry, user);
        type(m->password_entry, password);
    }

private slots:
    void add_uses_defaults_and_asks_for_the_remark_first()
    {
        TestWorkspace ws;
        WindowDriver *m = ws.open_window();
        // No answer at all gives the remark 无备注, while a text that was entered is kept with its
        // outer blanks, as the two records below show.
        ws.dialogs->text_answers = {std::nullopt, QString("  主域 控制器 "), QString()};

        // The blanks around the address and the password are dropped, and the empty port and user
        // become 3389 and administrator.
        fill(m, "  127.0.0.1 ", "", "", "  pw ");
        QVERIFY(click(m, "add_button"));
        fill(m, "127.0.0.2", "3390", "ops", "pw2");
        // With the box unchecked the typed pw2 must not reach the record: its password field is
        // expected empty, both in the book and in the file.
        m->save_credentials_check->setChecked(false);
        QVERIFY(click(m, "add_button"));
        QCOMPARE(record_lines(m), (QStringList{"127.0.0.1|3389|administrator|pw|未检测|无备注|默认分组",
                                               "127.0.0.2|3390|ops||未检测|  主域 控制器 |默认分组"}));
        QCOMPARE(table_rows(m).last(), QStringLiteral("127.0.0.2|3390|ops|未检测|  主域 控制器 |默认分组"));
        QCOMPARE(ws.dialogs->texts("info"), (QStringList{"服务器添加成功", "服务器添加成功"}));
        QCOMPARE(ws.dialogs->texts("input").first(), QStringLiteral("备注|请输入服务器备注信息:"));
        QVERIFY(m->password_entry->text().isEmpty());
        QVERIFY(ws.read_file("server_config.txt").contains("127.0.0.2|3390|ops||未检测|  主域 控制器 |默认分组"));

        // A bad address still brings up the remark question first.
        ws.dialogs->clear();
        fill(m, "127.0.0", "1", "u", "");
        QVERIFY(click(m, "add_button"));
        // Two dialogs, in this order: the remark question, then the address error. Checking the
        // address first would leave only the error.
        QCOMPARE(ws.dialogs->shown().size(), 2);
        QCOMPARE(ws.dialogs->shown().at(0).kind, QStringLiteral("input"));
        QCOMPARE(ws.dialogs->shown().at(1).text, QStringLiteral("请输入有效的IP地址"));
    }

    void add_checks_address_port_and_duplicates()
    {
        TestWorkspace ws;
        ws.write_file("server_config.txt", "127.0.0.1|3389|administrator||在线|r|默认分组\n");
        WindowDriver *m = ws.open_window();

        fill(m, "127.0.0.1", "33a", "", "");
        QVERIFY(click(m, "add_button"));
        // The last digit is the full-width form of 1. It counts as a digit in Unicode, but the
        // address is expected to be refused.
        fill(m, QStringLiteral("127.0.0.１"), "", "", "");
        QVERIFY(click(m, "add_button"));
        // Address and port alone decide what is a duplicate, so another user name does not make
        // this a new server.
        fill(m, "127.0.0.1", "3389", "other-user", "");
        QVERIFY(click(m, "add_button"));
        QCOMPARE(ws.dialogs->texts("error"), (QStringList{"端口必须是数字", "请输入有效的IP地址"}));
        QCOMPARE(ws.dialogs->texts("warning"), QStringList{"该服务器已存在"});
        QCOMPARE(m->book->size(), 1);

        // These three are accepted and take the book from 1 record to 4. Address parts are held
        // neither to 255 nor to three digits, and ports are compared as text, so 03389 is not the
        // same as 3389.
        fill(m, "999.1.1.1", "", "", "");
        QVERIFY(click(m, "add_button"));
        fill(m, "1.2.3.4444", "", "", "");
        QVERIFY(click(m, "add_button"));
        fill(m, "127.0.0.1", "03389", "", "");
        QVERIFY(click(m, "add_button"));
        QCOMPARE(m->book->size(), 4);

        // A name that shows other than it is, or a control character: refused.
        for (const QString &user : {QStringLiteral("admin\u202Egnp.exe"), QStringLiteral("a\u0085b")}) {
            // Drops the messages of the round before, so the comparison below sees just this
            // name's error. The names hold a right-to-left override and a C1 control character.
            ws.dialogs->clear();
            fill(m, "127.0.0.9", "", user, "");
            QVERIFY(click(m, "add_button"));
            QCOMPARE(ws.dialogs->texts("error"), QStringList{"输入内容中含有控制字符，请删除后再保存"});
        }
        QCOMPARE(m->book->size(), 4);
    }

    void add_takes_the_group_from_the_filter_box_and_appends_whatever_it_shows()
    {
        TestWorkspace ws;
        ws.write_file("server_config.txt", "127.0.0.1|1|u||未检测|r|A\n127.0.0.2|1|u||未检测|r|B\n");
        WindowDriver *m = ws.open_window();
        m->group_combobox->setCurrentText("A");
        m->filter_by_group();
        QCOMPARE(m->table->rowCount(), 1);

        // Only the box's text changes here; the filter is not applied again, so the table still
        // shows the single row of group A. The add then takes its group from this text and appends
        // its row anyway, which makes two.
        m->group_combobox->setCurrentText(QStringLiteral("新组"));
        fill(m, "127.0.0.3", "", "", "");
        QVERIFY(click(m, "add_button"));
        QCOMPARE(table_rows(m).last(), QStringLiteral("127.0.0.3|3389|administrator|未检测|无备注|新组"));
        QCOMPARE(m->table->rowCount(), 2);
        // Index 4 puts the new group behind the four entries already in the box.
        QCOMPARE(m->group_combobox->findText(QStringLiteral("新组")), 4);
        QCOMPARE(m->group_var(), QStringLiteral("新组"));
    }

    // A list whose passwords were written with another key can take no
    // password typed here: the rest of the change is saved, and the box
    // says the password was not, never that all went well.
    void a_password_typed_for_a_list_of_another_key_is_said_unsaved()
    {
        TestWorkspace ws;
        const PasswordCodec theirs(QByteArrayLiteral("AnotherKey987654321"));
        const QByteArray old_password = theirs.encrypt_password(QStringLiteral("old")).toUtf8();
        // The first line carries the check value of the other key, which is how the window can
        // tell at the start that its own key does not fit.
        ws.write_file("server_config.txt", "#KEYCHECK|" + theirs.key_check().toUtf8() + "\n127.0.0.1|3389|u|" + old_password
                                               + "|未检测|r|默认分组\n");
        WindowDriver *m = ws.open_window();
        QCOMPARE(ws.dialogs->texts("warning").size(), 1); // the other key, told at the start

        select_rows(m, {0});
        m->modify_server();
        QVERIFY(m->edit_dialog);
        QTest::keyClicks(part<QLineEdit>(m->edit_dialog, "password_entry"), "typed");
        part<QPlainTextEdit>(m->edit_dialog, "remark_text")->setPlainText(QStringLiteral("changed"));
        m->save_changes();
        QCOMPARE(ws.dialogs->texts("info"), QStringList());
        QCOMPARE(ws.dialogs->texts("warning").last(),
                 QStringLiteral("其他修改已保存。新输入的密码没有保存：此列表的密码是用另一个密码密钥保存的，本机的密钥不能为它写入密码。"));
        // The old encrypted text must survive byte for byte. Blanking it or writing it with this
        // machine's key would lose a password that the other key can still read.
        const QByteArray kept_line = "127.0.0.1|3389|u|" + old_password + "|未检测|changed|默认分组";
        QVERIFY(ws.read_file("server_config.txt").contains(kept_line));

        fill(m, "127.0.0.2", "", "u", "typed2");
        ws.dialogs->text_answers = {QStringLiteral("new")};
        m->add_server();
        QCOMPARE(ws.dialogs->texts("info"), QStringList());
        QVERIFY(ws.dialogs->texts("warning").last().startsWith(QStringLiteral("服务器已添加。新输入的密码没有保存")));
        // A new record has no earlier password to keep, so the field stays empty while the rest of
        // the line is saved.
        QVERIFY(ws.read_file("server_config.txt").contains("127.0.0.2|3389|u||未检测|new|默认分组"));
    }

    void delete_asks_once_and_removes_rows_and_first_records()
    {
        TestWorkspace ws;
        ws.write_file("server_config.txt", "127.0.0.1|1|first||未检测|r|g\n127.0.0.2|1|u||未检测|r|g\n"
                                           "127.0.0.1|1|dup||未检测|r|g\n127.0.0.3|1|u||未检测|r|g\n");
        WindowDriver *m = ws.open_window();
        QVERIFY(click(m, "delete_button"));
        QCOMPARE(ws.dialogs->texts("warning"), QStringList{"请先选择要删除的服务器"});

        // Row 0 shares its address and port with row 2. Deleting rows 0 and 3 must leave the
        // record named dup, so a removal that matched every record by address and port would fail
        // here.
        select_rows(m, {0, 3});
        // The first click is answered no and must leave the four rows and the selection alone; the
        // second click relies on that selection and asks about the same 2 servers.
        ws.dialogs->yes_no_answers = {false, true};
        QVERIFY(click(m, "delete_button"));
        QCOMPARE(m->table->rowCount(), 4);
        QVERIFY(click(m, "delete_button"));
        QCOMPARE(ws.dialogs->texts("question"), (QStringList{"确定要删除选中的2个服务器吗?", "确定要删除选中的2个服务器吗?"}));
        QCOMPARE(table_rows(m), (QStringList{"127.0.0.2|1|u|未检测|r|g", "127.0.0.1|1|dup|未检测|r|g"}));
        QCOMPARE(record_lines(m), (QStringList{"127.0.0.2|1|u||未检测|r|g", "127.0.0.1|1|dup||未检测|r|g"}));
        QCOMPARE(ws.dialogs->texts("info"), QStringList{"服务器删除成功"});
        // Compares the whole file, so a leftover or an extra line fails too.
        QCOMPARE(ws.read_file("server_config.txt"), native_lines("127.0.0.2|1|u||未检测|r|g\n127.0.0.1|1|dup||未检测|r|g\n"));
    }

    void selecting_a_row_fills_the_form()
    {
        TestWorkspace ws;
        const PasswordCodec codec(kTestSecret);
        ws.write_file("server_config.txt",
                      "127.0.0.1|3390|admin|" + codec.encrypt_password("s3cret").toUtf8() + "|未检测|r|g\n127.0.0.2|1|ops||未检测|r|g\n");
        WindowDriver *m = ws.open_window();
        // An item view takes mouse events through its viewport, so the click goes there, at the
        // centre of the first cell.
        QTest::mouseClick(m->tree->viewport(), Qt::LeftButton, {}, m->tree->visualRect(m->table->index(0, 0)).center());
        QCOMPARE(m->ip_entry->text(), QStringLiteral("127.0.0.1"));
        QCOMPARE(m->port_entry->text(), QStringLiteral("3390"));
        QCOMPARE(m->username_entry->text(), QStringLiteral("admin"));
        QCOMPARE(m->password_entry->text(), QStringLiteral("s3cret"));
        QCOMPARE(m->password_entry->echoMode(), QLineEdit::Password);

        select_rows(m, {1});
        QCOMPARE(m->ip_entry->text(), QStringLiteral("127.0.0.2"));
        // The second record has no password: the one filled in from the first row must be cleared,
        // or it would appear to belong to this server.
        QCOMPARE(m->password_entry->text(), QString());
    }

    void address_and_port_split_on_paste_and_key_by_key()
    {
        TestWorkspace ws;
        WindowDriver *m = ws.open_window();

        // Ctrl+V
        QApplication::clipboard()->setText("127.0.0.5:3390");
        QTest::keyClick(m->ip_entry, Qt::Key_V, Qt::ControlModifier);
        // Retries while events run, as the split need not be finished when the key press returns.
        // The port is compared only after the address has settled.
        QTRY_COMPARE(m->ip_entry->text(), QStringLiteral("127.0.0.5"));
        QCOMPARE(m->port_entry->text(), QStringLiteral("3390"));

        // The toolkit's paste (context menu), with no key involved.
        m->ip_entry->clear();
        QApplication::clipboard()->setText("127.0.0.6:4000");
        m->ip_entry->paste();
        QTRY_COMPARE(m->ip_entry->text(), QStringLiteral("127.0.0.6"));
        QCOMPARE(m->port_entry->text(), QStringLiteral("4000"));

        // Blanks around the colon: left alone.
        m->ip_entry->clear();
        QApplication::clipboard()->setText("127.0.0.7 : 3390");
        m->ip_entry->paste();
        // Nothing is meant to change, so a retrying comparison would pass at once. The wait gives
        // a late split time to show itself.
        QTest::qWait(50);
        QCOMPARE(m->ip_entry->text(), QStringLiteral("127.0.0.7 : 3390"));

        // Typed key by key: split at the first port digit, the rest goes on
        // into the address entry.
        m->ip_entry->clear();
        // A port already present shows that the split replaces it: the result is 3, not 13.
        m->port_entry->setText("1");
        QTest::keyClicks(m->ip_entry, "127.0.0.5:3390");
        QCOMPARE(m->port_entry->text(), QStringLiteral("3"));
        QCOMPARE(m->ip_entry->text(), QStringLiteral("127.0.0.5390"));
    }
};

// Widgets and the clipboard need a full QApplication, which this macro sets up.
QTEST_MAIN(TestServerCommands)
#include "test_server_commands.moc"
