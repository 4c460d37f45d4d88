/*
 * Takes named credentials through the whole window: made in the credential dialog or by a CSV
 * import, given to servers singly, in bulk or by group, and used at connect. Prompts are answered
 * from ws.dialogs->text_answers and yes_no_answers, which have to be filled before the click that
 * asks. The fake clients leave their arguments in files, and last_login gives the account and
 * password a connection used. The list file holds a reference and a copy of the account, while the
 * password belongs to the credential file beside it. Tests therefore read both files as well as
 * the table.
 */
#include "support/dialog_part.h"
#include "core/store/credential_file.h"
#include "core/store/list_credentials.h"
#include "core/store/password_codec.h"
#include "gui/dialogs/credential_dialog.h"
#include "support/credential_steps.h"

#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTreeWidget>

using namespace std::chrono_literals;

// Named credentials in the window: made in "凭据管理…", chosen for a
// server in its edit dialog, shown in the table, and used at connect.
class TestCredentialCommands final : public QObject
{
    Q_OBJECT

private slots:
#ifdef Q_OS_WIN
    // Qt Test calls this once, before the first test. On Windows a default QSettings lives in the
    // registry under these two names, so anything stored that way stays apart from a real user's
    // settings.
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("RsmTest"));
        QCoreApplication::setApplicationName(QStringLiteral("test-credential-commands"));
    }
#endif

    void a_password_changed_once_is_used_by_every_server_of_it()
    {
        TestWorkspace ws;
        add_fake_clients(ws);
        const PasswordCodec codec(kTestSecret);
        // Three kinds of server: the first has an account and password that the credential must
        // override, the second an account without a password, and the third keeps its own login to
        // the end.
        ws.write_file("server_config.txt", "127.0.0.1|3390|own1|" + codec.encrypt_password("own-pw").toUtf8()
                                               + "|未检测|a|g\n127.0.0.1|3391|own2||未检测|b|g\n127.0.0.1|3392|solo|"
                                               + codec.encrypt_password("solo-pw").toUtf8() + "|未检测|c|g\n");
        ManagerOptions options = ws.options();
        options.launch.temp_file_delay = 2s;
        WindowDriver *m = ws.open_window(options);
        // No credential yet: the edit dialog is as it always was.
        select_rows(m, {0});
        m->modify_server();
        QVERIFY(m->edit_dialog.get());
        QVERIFY(!m->edit_dialog->findChild<QComboBox *>(QStringLiteral("credential_combobox")));
        m->edit_dialog->close();
        QTRY_VERIFY(!m->edit_dialog.get());

        m->action("credentials")->trigger();
        CredentialDialog *dialog = credential_dialog(m);
        QVERIFY(dialog);
        // Answers are taken in the order of the prompts: name, account, password, password again.
        // One click on add_button uses up all four.
        ws.dialogs->text_answers = {QStringLiteral("域管理员"), QStringLiteral("CORP\\admin"), QStringLiteral("Old-Pw-1"), QStringLiteral("Old-Pw-1")};
        QTest::mouseClick(part<QPushButton>(dialog, "add_button"), Qt::LeftButton);
        QCOMPARE(part<QTreeWidget>(dialog, "credential_list")->topLevelItemCount(), 1);
        // The credential file may hold the password only in encoded form, never as typed.
        QVERIFY(!ws.read_file("server_config.credentials").contains("Old-Pw-1"));
        dialog->close();

        use_credential_for_row(m, 0, 1);
        use_credential_for_row(m, 1, 1);
        // The account field keeps a copy of the credential's account, for
        // older versions; the reference is among the settings.
        const QByteArray list = ws.read_file("server_config.txt");
        QVERIFY(list.contains("127.0.0.1|3390|CORP\\admin|"));
        QVERIFY(list.contains("|credential="));
        // table_rows gives the account alone, while the model's display text checked next adds the
        // credential's name in brackets.
        QCOMPARE(table_rows(m).at(1).section(u'|', 2, 2), QStringLiteral("CORP\\admin"));
        QCOMPARE(m->table->data(m->table->index(1, ServerTableModel::Username)).toString(),
                 QStringLiteral("CORP\\admin ［域管理员］"));
        QCOMPARE(m->table->data(m->table->index(2, ServerTableModel::Username)).toString(), QStringLiteral("solo"));

        // The password changed once, in the dialog.
        m->action("credentials")->trigger();
        dialog = credential_dialog(m);
        // Column 2 counts the servers that use the credential: the two rows given it above, not
        // the third.
        QCOMPARE(part<QTreeWidget>(dialog, "credential_list")->topLevelItem(0)->text(2), QStringLiteral("2"));
        // The password button works on the current item, and a dialog just opened needs one set.
        part<QTreeWidget>(dialog, "credential_list")->setCurrentItem(part<QTreeWidget>(dialog, "credential_list")->topLevelItem(0));
        // A change of password asks for the new one twice and not for name or account, so two
        // answers are enough.
        ws.dialogs->text_answers = {QStringLiteral("New-Pw-2"), QStringLiteral("New-Pw-2")};
        QTest::mouseClick(part<QPushButton>(dialog, "password_button"), Qt::LeftButton);
        dialog->close();

        // Neither server is edited between the password change and its connection. Both must get
        // New-Pw-2 through their reference, the first one in spite of the own-pw it began with.
        for (int row : {0, 1}) {
            // The file of an earlier connection has to go first, or the wait below would end at
            // once on the old one.
            QFile::remove(ws.file_path("mstsc.args"));
            select_rows(m, {row});
            m->connect_selected();
            QTRY_VERIFY(QFile::exists(ws.file_path("mstsc.args")));
            // Polled, because the client runs as a process of its own and its arguments appear
            // some time after connect_selected returns.
            QTRY_COMPARE(last_login(ws), (QStringList{"/user:CORP\\admin", "/pass:New-Pw-2"}));
        }
        // A server of its own account keeps its own.
        QFile::remove(ws.file_path("mstsc.args"));
        select_rows(m, {2});
        m->connect_selected();
        QTRY_VERIFY(QFile::exists(ws.file_path("mstsc.args")));
        QTRY_COMPARE(last_login(ws), (QStringList{"/user:solo", "/pass:solo-pw"}));

        // Typed twice: two that differ save nothing.
        m->action("credentials")->trigger();
        dialog = credential_dialog(m);
        part<QTreeWidget>(dialog, "credential_list")->setCurrentItem(part<QTreeWidget>(dialog, "credential_list")->topLevelItem(0));
        // Drops the messages recorded so far, so that the comparison of errors below sees this one
        // alone.
        ws.dialogs->clear();
        // The two differ in a single character, the letter o against the digit 0.
        ws.dialogs->text_answers = {QStringLiteral("Typo-Pw-3"), QStringLiteral("Typ0-Pw-3")};
        QTest::mouseClick(part<QPushButton>(dialog, "password_button"), Qt::LeftButton);
        QCOMPARE(ws.dialogs->texts("error"), QStringList{QStringLiteral("两次输入的密码不一致，没有保存")});
        // The same rule for a new credential: name and account are fine, but the passwords differ,
        // so the count must stay at 1.
        ws.dialogs->text_answers = {QStringLiteral("无密码"), QStringLiteral("nopw"), QStringLiteral("A-Pw"), QStringLiteral("B-Pw")};
        QTest::mouseClick(part<QPushButton>(dialog, "add_button"), Qt::LeftButton);
        QCOMPARE(part<QTreeWidget>(dialog, "credential_list")->topLevelItemCount(), 1);
        // Column 5 tells whether a password is set. The refused change must not have emptied it,
        // and the connection below shows that the value is still New-Pw-2.
        QCOMPARE(part<QTreeWidget>(dialog, "credential_list")->topLevelItem(0)->text(5), QStringLiteral("已设置"));
        dialog->close();
        QFile::remove(ws.file_path("mstsc.args"));
        select_rows(m, {0});
        m->connect_selected();
        QTRY_COMPARE(last_login(ws), (QStringList{"/user:CORP\\admin", "/pass:New-Pw-2"}));
    }

    // Another copy renames a credential in the file beside the list: the
    // table shows the new name as it shows the list's own changes.
    void another_copys_change_to_the_credentials_shows()
    {
        TestWorkspace ws;
        ws.write_file("server_config.txt", "127.0.0.1|3390|own1||未检测|a|g\n");
        WindowDriver *m = ws.open_window();
        m->action("credentials")->trigger();
        CredentialDialog *dialog = credential_dialog(m);
        QVERIFY(dialog);
        ws.dialogs->text_answers = {QStringLiteral("域管理员"), QStringLiteral("CORP\\admin"), QStringLiteral("Pw-1"), QStringLiteral("Pw-1")};
        QTest::mouseClick(part<QPushButton>(dialog, "add_button"), Qt::LeftButton);
        dialog->close();
        use_credential_for_row(m, 0, 1);
        // Reads the model anew at each call, so that QTRY_COMPARE below can wait for the name to
        // change.
        const auto shown = [m] { return m->table->data(m->table->index(0, ServerTableModel::Username)).toString(); };
        QCOMPARE(shown(), QStringLiteral("CORP\\admin ［域管理员］"));

        // Stands for the other copy: it writes the same credential file with the same secret, and
        // the window is not told of it.
        const CredentialFile other(CredentialFile::path_beside(ws.file_path("server_config.txt")),
                                   std::make_shared<PasswordCodec>(kTestSecret));
        // Servers refer to a credential by its id, which a rename leaves as it is. That is why the
        // row can show the new name without a change to the list.
        const QString id = other.read().credentials.all().first().id;
        // An empty string means no error, both from the callback and from update itself.
        QCOMPARE(other.update([&](CredentialSet &set, const CredentialFile::Sealer &) {
            set.rename(id, QStringLiteral("管理员甲"));
            return QString();
        }),
                 QString());
        // Nothing here asks the window to reload. It has to notice the changed file by itself,
        // hence the wait.
        QTRY_COMPARE(shown(), QStringLiteral("CORP\\admin ［管理员甲］"));
    }

    // A credential without a password (an import brought none): the column
    // says so, and a connection asks for one as for a server's own.
    void a_credential_without_a_password_is_asked_for_at_connect()
    {
        TestWorkspace ws;
        add_fake_clients(ws);
        // Made up front, because the list names the credential by id and is written before the
        // credential file exists.
        const QString id = CredentialSet::new_id();
        ws.write_file("server_config.txt", "127.0.0.1|3390|CORP\\x||未检测|r|g|credential=" + id.toLatin1() + "\n");
        // This is the place beside the list where the window looks for credentials; the file must
        // be complete before the window opens.
        QCOMPARE(CredentialFile(ws.file_path("server_config.credentials"), std::make_shared<PasswordCodec>(kTestSecret))
                     .update([&](CredentialSet &set, const CredentialFile::Sealer &) {
                         // The last member, the password, is left empty, as opposed to a password
                         // that is an empty text in encoded form.
                         set.add({id, QStringLiteral("导入的"), QStringLiteral("CORP\\x"), {}});
                         return QString();
                     }),
                 QString());
        ManagerOptions options = ws.options();
        options.launch.temp_file_delay = 2s;
        WindowDriver *m = ws.open_window(options);
        m->action("credentials")->trigger();
        QCOMPARE(part<QTreeWidget>(credential_dialog(m), "credential_list")->topLevelItem(0)->text(5), QStringLiteral("未设置密码"));
        credential_dialog(m)->close();

        // One answer is enough: a password typed at connect is not asked for a second time, unlike
        // one that is being saved.
        ws.dialogs->text_answers = {QStringLiteral("Typed-Pw-1")};
        select_rows(m, {0});
        m->connect_selected();
        QTRY_COMPARE(last_login(ws), (QStringList{"/user:CORP\\x", "/pass:Typed-Pw-1"}));
        // Exactly one prompt for the connection, and its text must say that the credential has no
        // password yet.
        QCOMPARE(ws.dialogs->texts("password").size(), 1);
        QVERIFY2(ws.dialogs->texts("password").first().contains(QStringLiteral("还没有设置密码")),
                 qPrintable(ws.dialogs->texts("password").first()));
        // Used for that connection only.
        QVERIFY(!ws.read_file("server_config.credentials").contains("Typed-Pw-1"));
        // Cancelled: no connection.
        QFile::remove(ws.file_path("cmdkey.args"));
        // With the earlier file removed, its absence at the end proves that no client was started.
        QFile::remove(ws.file_path("mstsc.args"));
        // The single answer is used up, so the new prompt gets none and counts as cancelled. That
        // it comes up at all shows that the typed password was not kept for the next connection.
        m->connect_selected();
        QVERIFY2(m->status_text->text().startsWith(QStringLiteral("已取消连接")), qPrintable(m->status_text->text()));
        QVERIFY(!QFile::exists(ws.file_path("mstsc.args")));
    }

    // A group's default for its servers without an account, chosen in the
    // dialog; a credential set for many servers at once.
    void a_group_default_and_the_form_for_many_servers()
    {
        TestWorkspace ws;
        add_fake_clients(ws);
        // In 生产 the first server has no account and the second has its own, so a group default may
        // reach only the first. The two servers of 测试 are for the bulk form.
        ws.write_file("server_config.txt", "#GROUPS|生产,测试\n127.0.0.1|3390|||未检测|a|生产\n"
                                           "127.0.0.1|3391|own||未检测|b|生产\n127.0.0.1|3392|x||未检测|c|测试\n"
                                           "127.0.0.1|3393|y||未检测|d|测试\n");
        ManagerOptions options = ws.options();
        options.launch.temp_file_delay = 2s;
        WindowDriver *m = ws.open_window(options);
        m->action("credentials")->trigger();
        CredentialDialog *dialog = credential_dialog(m);
        ws.dialogs->text_answers = {QStringLiteral("运维"), QStringLiteral("OPS\\ops"), QStringLiteral("Ops-Pw"), QStringLiteral("Ops-Pw")};
        QTest::mouseClick(part<QPushButton>(dialog, "add_button"), Qt::LeftButton);
        ws.dialogs->text_answers = {QStringLiteral("审计"), QStringLiteral("audit@corp"), QStringLiteral("Audit-Pw"), QStringLiteral("Audit-Pw")};
        QTest::mouseClick(part<QPushButton>(dialog, "add_button"), Qt::LeftButton);

        // The group by the keyboard, then its default.
        part<QComboBox>(dialog, "group_combobox")->setFocus();
        // Real key presses, because QComboBox emits activated only for a user's choice and not for
        // setCurrentText. The limit of 5 lets a missing group fail in the next check instead of
        // looping for ever.
        for (int i = 0; i < 5 && part<QComboBox>(dialog, "group_combobox")->currentText() != QStringLiteral("生产"); ++i)
            QTest::keyClick(part<QComboBox>(dialog, "group_combobox"), Qt::Key_Down);
        QCOMPARE(part<QComboBox>(dialog, "group_combobox")->currentText(), QStringLiteral("生产"));
        part<QComboBox>(dialog, "group_credential_combobox")->setFocus();
        // One step down from no default reaches 运维, the credential added first.
        QTest::keyClick(part<QComboBox>(dialog, "group_credential_combobox"), Qt::Key_Down);
        // Column 3 names the groups that have this credential as their default.
        QCOMPARE(part<QTreeWidget>(dialog, "credential_list")->topLevelItem(0)->text(3), QStringLiteral("生产"));
        dialog->close();
        QCOMPARE(m->table->data(m->table->index(0, ServerTableModel::Username)).toString(), QStringLiteral("OPS\\ops ［运维］"));
        // Same group, but an account of its own wins over the group's default.
        QCOMPARE(m->table->data(m->table->index(1, ServerTableModel::Username)).toString(), QStringLiteral("own"));
        select_rows(m, {0});
        m->connect_selected();
        QTRY_COMPARE(last_login(ws), (QStringList{"/user:OPS\\ops", "/pass:Ops-Pw"}));

        select_rows(m, {2, 3});
        m->bulk_modify();
        BulkEditDialog *bulk = m->bulk_dialog;
        QVERIFY(bulk);
        auto *combo = bulk->findChild<QComboBox *>(QStringLiteral("credential_combobox"));
        combo->setFocus();
        // Three steps from the starting entry: the group's credential, then 运维, then 审计.
        for (int i = 0; i < 3; ++i) // past "使用分组的凭据" and "运维"
            QTest::keyClick(combo, Qt::Key_Down);
        QCOMPARE(combo->currentText(), QStringLiteral("凭据：审计（audit@corp）"));
        // Choosing a credential ticks its box by itself; the test never clicks it.
        QVERIFY(bulk->findChild<QCheckBox *>(QStringLiteral("credential_check"))->isChecked());
        bulk->findChild<QPushButton *>(QStringLiteral("save_button"))->click();
        QTRY_VERIFY(!m->bulk_dialog);
        for (int row : {2, 3})
            QCOMPARE(m->table->data(m->table->index(row, ServerTableModel::Username)).toString(),
                     QStringLiteral("audit@corp ［审计］"));
        // As with a single edit, the bulk form writes the credential's account into the list's own
        // account field.
        QCOMPARE(lines_of(ws.read_file("server_config.txt")).at(3).section(u'|', 2, 2), QStringLiteral("audit@corp"));

        // "使用分组的凭据" in the edit dialog: a server with an account of its
        // own gives it up for its group's default.
        select_rows(m, {1});
        m->modify_server();
        QVERIFY(m->edit_dialog);
        auto *choice = m->edit_dialog->findChild<QComboBox *>(QStringLiteral("credential_combobox"));
        choice->setFocus();
        QTest::keyClick(choice, Qt::Key_Down);
        QCOMPARE(choice->currentText(), QStringLiteral("使用分组的凭据"));
        // The account now comes from the group, so the field for the server's own cannot be typed
        // in.
        QVERIFY(!m->edit_dialog->findChild<QLineEdit *>(QStringLiteral("username_entry"))->isEnabled());
        m->save_changes();
        QTRY_VERIFY(!m->edit_dialog);
        QCOMPARE(ws.dialogs->texts("error"), QStringList());
        // The second server showed "own" before this save. Now it takes the group's default like
        // the first.
        QCOMPARE(m->table->data(m->table->index(1, ServerTableModel::Username)).toString(), QStringLiteral("OPS\\ops ［运维］"));
        select_rows(m, {1});
        m->connect_selected();
        QTRY_COMPARE(last_login(ws), (QStringList{"/user:OPS\\ops", "/pass:Ops-Pw"}));
        // Opened again, it shows that choice.
        m->modify_server();
        QCOMPARE(m->edit_dialog->findChild<QComboBox *>(QStringLiteral("credential_combobox"))->currentText(),
                 QStringLiteral("使用分组的凭据"));
        // Closed without saving; the dialog was opened only to read the choice back.
        m->edit_dialog->reject();
    }

    // A CSV that names credentials: made once, shown in the preview, used.
    void an_import_makes_or_matches_credentials_by_name()
    {
        TestWorkspace ws;
        add_fake_clients(ws);
        ws.write_file("server_config.txt", "127.0.0.1|3390|a||未检测|r|g\n");
        // The first row brings account and password and so makes the credential. The second has
        // only the name, and must get the one made a row earlier.
        ws.write_file("in.csv", "IP地址,端口,用户名,密码,凭据\n127.0.0.1,3391,ops,Ops-Pw,运维\n127.0.0.1,3392,,,运维\n");
        ManagerOptions options = ws.options();
        options.launch.temp_file_delay = 2s;
        WindowDriver *m = ws.open_window(options);
        m->import_files({ws.file_path("in.csv")});
        QVERIFY(m->import_dialog);
        // Column 8 of the preview holds the note on what the import will do with a row's
        // credential. It is read before the import, when nothing has been made yet.
        const QStringList notes{m->import_dialog->findChild<QTableView *>()->model()->index(0, 8).data().toString(),
                                m->import_dialog->findChild<QTableView *>()->model()->index(1, 8).data().toString()};
        QCOMPARE(notes, (QStringList{"新建凭据“运维”", "使用本次新建的凭据“运维”"}));
        QTest::mouseClick(part<QPushButton>(m->import_dialog, "import_button"), Qt::LeftButton);
        QTRY_VERIFY(!m->import_dialog);
        // The CSV had the password in plain text. Neither the credential file nor the list may
        // take it over in that form.
        QVERIFY(!ws.read_file("server_config.credentials").contains("Ops-Pw"));
        QVERIFY(!ws.read_file("server_config.txt").contains("Ops-Pw"));
        // Row 0 was there before, so rows 1 and 2 are the imported ones. Row 2 had an empty
        // account in the CSV, and both its account and its password come from the credential.
        QCOMPARE(m->table->data(m->table->index(2, ServerTableModel::Username)).toString(), QStringLiteral("ops ［运维］"));
        select_rows(m, {2});
        m->connect_selected();
        QTRY_COMPARE(last_login(ws), (QStringList{"/user:ops", "/pass:Ops-Pw"}));

        // The same name again: matched, nothing made.
        ws.write_file("more.csv", "IP地址,端口,凭据\n127.0.0.1,3393,运维\n");
        // This CSV has no columns for account and password, so the credential can only be found by
        // its name.
        m->import_files({ws.file_path("more.csv")});
        QVERIFY(m->import_dialog);
        QCOMPARE(m->import_dialog->findChild<QTableView *>()->model()->index(0, 8).data().toString(),
                 QStringLiteral("使用已有凭据“运维”"));
        QTest::mouseClick(part<QPushButton>(m->import_dialog, "import_button"), Qt::LeftButton);
        QTRY_VERIFY(!m->import_dialog);
        m->action("credentials")->trigger();
        QCOMPARE(part<QTreeWidget>(credential_dialog(m), "credential_list")->topLevelItemCount(), 1);
        // Two servers from the first import and one from the second make 3 users of the one
        // credential.
        QCOMPARE(part<QTreeWidget>(credential_dialog(m), "credential_list")->topLevelItem(0)->text(2), QStringLiteral("3"));
    }

    void a_delete_in_use_asks_and_the_servers_take_their_own_account()
    {
        TestWorkspace ws;
        ws.write_file("server_config.txt", "127.0.0.1|3390|own1||未检测|a|g\n");
        WindowDriver *m = ws.open_window();
        m->action("credentials")->trigger();
        ws.dialogs->text_answers = {QStringLiteral("运维"), QStringLiteral("ops@corp.example"), QStringLiteral("pw"), QStringLiteral("pw")};
        QTest::mouseClick(part<QPushButton>(credential_dialog(m), "add_button"), Qt::LeftButton);
        credential_dialog(m)->close();
        use_credential_for_row(m, 0, 1);
        // Choosing the credential has replaced own1 in the account field. This copy is what the
        // server is left with after the delete.
        QVERIFY(ws.read_file("server_config.txt").contains("|ops@corp.example|"));

        m->action("credentials")->trigger();
        CredentialDialog *dialog = credential_dialog(m);
        part<QTreeWidget>(dialog, "credential_list")->setCurrentItem(part<QTreeWidget>(dialog, "credential_list")->topLevelItem(0));
        // Refused first: the question must come before anything is removed, so the credential is
        // still listed afterwards.
        ws.dialogs->yes_no_answers = {false};
        QTest::mouseClick(part<QPushButton>(dialog, "delete_button"), Qt::LeftButton);
        // The question names the number of servers affected, here the single one given the
        // credential above.
        QVERIFY(ws.dialogs->texts("question").last().contains(QStringLiteral("有 1 台服务器使用凭据“运维”")));
        QCOMPARE(part<QTreeWidget>(dialog, "credential_list")->topLevelItemCount(), 1);
        ws.dialogs->yes_no_answers = {true};
        QTest::mouseClick(part<QPushButton>(dialog, "delete_button"), Qt::LeftButton);
        QCOMPARE(part<QTreeWidget>(dialog, "credential_list")->topLevelItemCount(), 0);
        // The server keeps the account it showed, as its own, and no reference.
        QVERIFY(m->save_config());
        // Read only after save_config, so that the file shows the state after the delete.
        const QByteArray list = ws.read_file("server_config.txt");
        QVERIFY(list.contains("127.0.0.1|3390|ops@corp.example|"));
        QVERIFY(!list.contains("credential="));
    }

    void a_reference_an_older_version_dropped_comes_back_at_the_start()
    {
        TestWorkspace ws;
        ws.write_file("server_config.txt", "127.0.0.1|3390|a||未检测|r|g\n127.0.0.1|3391|b||未检测|r|g\n");
        {
            WindowDriver *m = ws.open_window();
            m->action("credentials")->trigger();
            ws.dialogs->text_answers = {QStringLiteral("域"), QStringLiteral("CORP\\admin"), QStringLiteral("pw"), QStringLiteral("pw")};
            QTest::mouseClick(part<QPushButton>(credential_dialog(m), "add_button"), Qt::LeftButton);
            credential_dialog(m)->close();
            use_credential_for_row(m, 0, 1);
            use_credential_for_row(m, 1, 1);
            // Closed before the list is rewritten, so the loss is met at the next start and not as
            // a change under an open window.
            ws.close_window();
        }
        // An older version writes seven fields: the settings go. On one
        // server the user changed the account there too.
        ws.write_file("server_config.txt", "127.0.0.1|3390|CORP\\admin||未检测|r|g\n127.0.0.1|3391|changed||未检测|r|g\n");
        // The rewritten list holds no reference any more, so what each server used must be known
        // from elsewhere. The account decides: the first still equals the credential's and gets
        // its reference back, while "changed" does not and stays the server's own.
        WindowDriver *m = ws.open_window();
        // The numbers have to add up: 2 references lost, 1 restored, 1 given up.
        QCOMPARE(m->status_text->text(),
                 QStringLiteral("列表曾被旧版本的程序保存，2 台服务器丢失了所用凭据的引用：已为账号未改动的 1 台恢复；"
                                "1 台的账号已被改动，改用自己的账号"));
        QVERIFY(m->save_config());
        const QStringList lines = lines_of(ws.read_file("server_config.txt"));
        // The restored reference must reach the file as well, not only the table, or the next
        // start would find it missing again.
        QVERIFY(lines.at(0).contains(QStringLiteral("|credential=")));
        QVERIFY(!lines.at(1).contains(QStringLiteral("credential=")));
        ws.close_window();
        // Said once.
        m = ws.open_window();
        QVERIFY(!m->status_text->text().contains(QStringLiteral("旧版本")));
    }
};

QTEST_MAIN(TestCredentialCommands)
#include "test_credential_commands.moc"
