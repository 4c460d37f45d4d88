/*
 * Drives import and export from the files on disk to the saved list, mostly through the window's
 * own dialogs. Files reach the window by button, menu, drop, start option or a direct call; a
 * preview plans each line, and only its import button changes the book and saves it. The tests
 * compare the preview, the result message, the book and the file bytes with each other, also after
 * a cancel, a failed save and a reopened window. Each test builds its own workspace, whose
 * scripted dialogs answer from queues that must be filled before the step that asks.
 */
#include "support/dialog_part.h"
#include "core/store/config_file.h"
#include "gui/dialogs/export_dialog.h"
#include "gui/dialogs/import_preview_dialog.h"
#include "support/foreign_sealing.h"
#include "support/test_workspace.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QProgressDialog>
#include <QPushButton>
#include <QRadioButton>
#include <QTableView>
#include <QTest>
#include <QToolButton>
#include <QUrl>

// Import, export and dropped files, through the window as a user reaches them.
class TestExchange final : public QObject
{
    Q_OBJECT

    const QByteArray list_ = "#GROUPS|生产\n"
                             "127.0.0.1|3389|administrator||在线|主库|生产\n"
                             "127.0.0.2|3390|ops||离线|文件|测试\n";

    // One new server, one the list has, one repeated, one refused.
    const QByteArray import_csv_ = "IP地址,端口,用户名,密码,备注,分组\n"
                                   "127.0.0.10,3389,web,pw10,\"新机器\n第二行|A\",新组\n"
                                   "127.0.0.1,3389,changed,newpw,,\n"
                                   "127.0.0.10,3389,,,,\n"
                                   "127.0.0.300,3389,,,,\n";

    static QStringList preview_rows(const ImportPreviewDialog *dialog)
    {
        QStringList out;
        const QAbstractItemModel *model = part<QTableView>(dialog, "lines_view")->model();
        for (int row = 0; row < model->rowCount(); ++row) {
            QStringList cells;
            for (int column : {ImportPreviewModel::Source, ImportPreviewModel::Action, ImportPreviewModel::Ip,
                               ImportPreviewModel::Note})
                cells.append(model->index(row, column).data().toString());
            out.append(cells.join(u'|'));
        }
        return out;
    }

    static void click_status_button(WindowDriver *m, const char *name)
    {
        auto *button = m->root->findChild<QToolButton *>(QLatin1String(name));
        QVERIFY(button);
        QTest::mouseClick(button, Qt::LeftButton);
    }

    // Sends the two events of a drop directly to the widget. The enter event has to be accepted
    // first, since a real drop reaches only a target that agreed to the drag.
    static void drop_files(QWidget *target, const QStringList &paths)
    {
        // The events keep only a pointer to the data, so it has to live until the drop has been
        // handled.
        QMimeData data;
        QList<QUrl> urls;
        for (const QString &path : paths)
            urls.append(QUrl::fromLocalFile(path));
        data.setUrls(urls);
        const QPointF at(target->width() / 2, target->height() / 2);
        QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &drop);
        QVERIFY(drop.isAccepted());
    }

private slots:
    void preview_shows_every_line_and_cancel_changes_nothing()
    {
        TestWorkspace ws;
        ws.write_file("server_config.txt", list_);
        ws.write_file("in.csv", import_csv_);
        // One answer for one file dialog; the answer is itself a list, since several files can be
        // picked at once.
        ws.dialogs->open_answers = {{ws.file_path("in.csv")}};
        WindowDriver *m = ws.open_window();
        const QStringList before = record_lines(m);

        click_status_button(m, "import_button");
        // The preview need not be there when the click returns, so it is waited for.
        QTRY_VERIFY(m->import_dialog);
        ImportPreviewDialog *dialog = m->import_dialog;
        QVERIFY(dialog->isModal());
        QCOMPARE(preview_rows(dialog), (QStringList{
                                           "2|添加|127.0.0.10|",
                                           "4|跳过（已有）|127.0.0.1|列表中已有 127.0.0.1:3389",
                                           "5|跳过（重复）|127.0.0.10|与 2 重复",
                                           "6|拒绝|127.0.0.300|IP地址格式不正确：127.0.0.300",
                                       }));
        QCOMPARE(part<QLabel>(dialog, "summary_label")->text(), QStringLiteral("添加 1 台，跳过已有的 1 台，跳过重复的 1 行，拒绝 1 行"));
        // Ticking the box plans the lines again in the open preview. The server already listed
        // turns from skipped to updated, and only account and password are named, because the file
        // leaves its remark and group empty.
        part<QCheckBox>(dialog, "update_check")->click();
        QCOMPARE(preview_rows(dialog)[1].section(u'|', 1, 1), QStringLiteral("更新（用户名、密码）"));
        QCOMPARE(part<QLabel>(dialog, "summary_label")->text(), QStringLiteral("添加 1 台，更新 1 台，跳过重复的 1 行，拒绝 1 行"));

        QTest::mouseClick(part<QPushButton>(dialog, "cancel_button"), Qt::LeftButton);
        QTRY_VERIFY(!m->import_dialog);
        // The book and the file are checked separately: a cancelled import must neither change the
        // records nor cause a write, not even one that leaves the same servers.
        QCOMPARE(record_lines(m), before);
        QCOMPARE(ws.read_file("server_config.txt"), list_);
    }

    // The preview says what the import will do, and the result says the same:
    // a server the file names without a change is "无变化", not updated.
    void preview_and_result_count_the_same_updates()
    {
        TestWorkspace ws;
        ws.write_file("server_config.txt", list_);
        ws.write_file("again.csv", "IP地址,端口,用户名,备注\n127.0.0.1,3389,administrator,主库\n127.0.0.2,3390,ops,改过\n"
                                   "127.0.0.11,3389,new,新\n");
        WindowDriver *m = ws.open_window();
        m->import_files({ws.file_path("again.csv")});
        QVERIFY(m->import_dialog);
        // With updates allowed the three lines fall into three kinds: the first matches the list,
        // the second has another remark, and the third is new.
        part<QCheckBox>(m->import_dialog, "update_check")->click();
        QCOMPARE(part<QLabel>(m->import_dialog, "summary_label")->text(), QStringLiteral("添加 1 台，更新 1 台，1 台无变化"));
        // Each row says what it changes, as the footer counts.
        QCOMPARE(preview_rows(m->import_dialog), (QStringList{"2|无变化|127.0.0.1|列表中已有 127.0.0.1:3389",
                                                              "3|更新（备注）|127.0.0.2|列表中已有 127.0.0.2:3390",
                                                              "4|添加|127.0.0.11|"}));
        QTest::mouseClick(part<QPushButton>(m->import_dialog, "import_button"), Qt::LeftButton);
        QTRY_VERIFY(!m->import_dialog);
        // The result repeats the counts of the preview's footer, including the unchanged server.
        QCOMPARE(ws.dialogs->texts("info"), QStringList{"导入完成：添加 1 台服务器，更新 1 台，1 台无变化"});

        // The same file again: nothing left to do.
        m->import_files({ws.file_path("again.csv")});
        QVERIFY(m->import_dialog);
        part<QCheckBox>(m->import_dialog, "update_check")->click();
        QCOMPARE(part<QLabel>(m->import_dialog, "summary_label")->text(), QStringLiteral("添加 0 台，更新 0 台，3 台无变化"));
        // With nothing to add or update the button is off, so an import that changes nothing
        // cannot be started.
        QVERIFY(!part<QPushButton>(m->import_dialog, "import_button")->isEnabled());
    }

    // A host-name column beside the address column: the guess takes the
    // addresses, and the user may pick another column in the preview.
    void the_address_column_is_guessed_and_can_be_picked()
    {
        TestWorkspace ws;
        ws.write_file("server_config.txt", list_);
        ws.write_file("hosts.csv", "Hostname,IP Address,Port,User,Description\nweb01,127.0.0.5,3390,ops,前台\n");
        WindowDriver *m = ws.open_window();
        m->import_files({ws.file_path("hosts.csv")});
        QVERIFY(m->import_dialog);
        QComboBox *column = part<QComboBox>(m->import_dialog, "address_combobox");
        QVERIFY(column);
        QCOMPARE(column->currentText(), QStringLiteral("IP Address"));
        QCOMPARE(part<QLabel>(m->import_dialog, "summary_label")->text(), QStringLiteral("添加 1 台"));

        column->setFocus();
        // The key moves the choice one column back, and the preview is planned again at once.
        // "web01" is not an address, so the only line is refused and the import button goes off.
        QTest::keyClick(column, Qt::Key_Up); // "Hostname": no addresses there
        QCOMPARE(column->currentText(), QStringLiteral("Hostname"));
        QCOMPARE(part<QLabel>(m->import_dialog, "summary_label")->text(), QStringLiteral("添加 0 台，拒绝 1 行"));
        QVERIFY(!part<QPushButton>(m->import_dialog, "import_button")->isEnabled());
        // Going back to the address column restores the first plan, so trying a wrong column costs
        // nothing.
        QTest::keyClick(column, Qt::Key_Down);
        QCOMPARE(part<QLabel>(m->import_dialog, "summary_label")->text(), QStringLiteral("添加 1 台"));
        QTest::mouseClick(part<QPushButton>(m->import_dialog, "import_button"), Qt::LeftButton);
        QTRY_VERIFY(!m->import_dialog);
        // The file has neither password nor group column: the password stays empty, the group
        // becomes the default one, and the status starts as not checked.
        QCOMPARE(record_lines(m).last(), QStringLiteral("127.0.0.5|3390|ops||未检测|前台|默认分组"));
    }

    void import_adds_or_updates_and_saves_once()
    {
        // Both ways start from a new workspace, since the first import changes the list that the
        // second one needs.
        for (bool update : {false, true}) {
            TestWorkspace ws;
            ws.write_file("server_config.txt", list_);
            ws.write_file("in.csv", import_csv_);
            WindowDriver *m = ws.open_window();
            m->import_files({ws.file_path("in.csv")});
            QVERIFY(m->import_dialog);
            if (update)
                part<QCheckBox>(m->import_dialog, "update_check")->click();
            QTest::mouseClick(part<QPushButton>(m->import_dialog, "import_button"), Qt::LeftButton);
            QTRY_VERIFY(!m->import_dialog);

            // An update takes only what the file fills in. The account and password change, while
            // the empty remark and group leave "主库" and "生产" as they were, and the status is kept
            // too.
            const QString first = update ? QStringLiteral("127.0.0.1|3389|changed|newpw|在线|主库|生产")
                                         : QStringLiteral("127.0.0.1|3389|administrator||在线|主库|生产");
            QCOMPARE(record_lines(m), (QStringList{first, "127.0.0.2|3390|ops||离线|文件|测试",
                                                   "127.0.0.10|3389|web|pw10|未检测|新机器\n第二行|A|新组"}));
            const QString done = update ? QStringLiteral("导入完成：添加 1 台服务器，更新 1 台")
                                        : QStringLiteral("导入完成：添加 1 台服务器");
            QCOMPARE(ws.dialogs->texts("info"), QStringList{done});
            QCOMPARE(m->status_text->text(), done);
            QCOMPARE(m->table->rowCount(), 3);
            // A group that first appears in an import must also be offered in the window's group
            // filter.
            QVERIFY(m->group_combobox->findText(QStringLiteral("新组")) >= 0);

            // What the window shows is what the file holds.
            const QStringList shown = record_lines(m);
            ws.close_window();
            // The new server's remark holds a line break and a bar, the file's own separators, so
            // equal rows after reopening show that both survive the saved form.
            QCOMPARE(record_lines(ws.open_window()), shown);
            // The new group joins the header line behind the existing one. "测试" is used by a
            // server but was not in the header before, and the import does not put it there.
            QVERIFY(ws.read_file("server_config.txt").startsWith(native_lines("#GROUPS|生产,新组\n")));
        }
    }

    // A real manager's file names its servers: they come in by the address
    // their name resolves to, and the client is given the name.
    void named_servers_come_in_and_connect_by_their_name()
    {
        TestWorkspace ws;
        ws.write_file("server_config.txt", list_);
        ws.write_file("named.rdg", "<RDCMan schemaVersion=\"3\"><file>"
                                   "<server><properties><name>server1</name></properties></server>"
                                   "<server><properties><name>db01.corp.example:3390</name></properties>"
                                   "<logonCredentials inherit=\"None\"><userName>ops</userName>"
                                   "<password storeAsClearText=\"True\">Db-Pw-1</password></logonCredentials></server>"
                                   "<server><properties><name>gone.corp.example</name></properties></server>"
                                   "</file></RDCMan>");
        ws.add_fake_program("cmdkey", {ws.file_path("cmdkey.args")});
        // The fake client copies the session file it is started with, because the original is
        // temporary and might be gone by the time the test reads it.
        ws.add_fake_program("mstsc", {.record_args = ws.file_path("mstsc.args"),
                                      .copy_first_arg = ws.file_path("session.rdp")});
        ManagerOptions options = ws.options();
        options.launch.temp_file_delay = std::chrono::seconds(2);
        WindowDriver *m = ws.open_window(options);
        m->import_files({ws.file_path("named.rdg")});
        // Names have to be resolved before the preview can show addresses, so this waits.
        QTRY_VERIFY(m->import_dialog);
        const QStringList rows = preview_rows(m->import_dialog);
        QCOMPARE(rows.size(), 3);
        QCOMPARE(rows.at(0), QStringLiteral("1|添加|127.0.0.81|名称 server1 → 127.0.0.81"));
        QCOMPARE(rows.at(1), QStringLiteral("1|添加|127.0.0.82|名称 db01.corp.example → 127.0.0.82"));
        QVERIFY2(rows.at(2).contains(QStringLiteral("无法解析名称 gone.corp.example")), qPrintable(rows.at(2)));
        QTest::mouseClick(part<QPushButton>(m->import_dialog, "import_button"), Qt::LeftButton);
        // Two servers from the list and the two that resolved; the refused one is not added.
        QTRY_COMPARE(m->book->size(), 4);

        // The row is found by the address in the first column, so the test does not depend on how
        // the table is sorted.
        int row = -1;
        for (int i = 0; i < m->table->rowCount(); ++i) {
            if (m->table->values(i)[0] == QLatin1String("127.0.0.82"))
                row = i;
        }
        QVERIFY(row >= 0);
        select_rows(m, {row});
        m->connect_selected();
        QTRY_VERIFY(QFile::exists(ws.file_path("session.rdp")));
        const QByteArray bytes = ws.read_file("session.rdp");
        // The session file is UTF-16, two bytes to a unit, so the length passed is half the number
        // of bytes.
        const QString session = QString::fromUtf16(reinterpret_cast<const char16_t *>(bytes.constData()), bytes.size() / 2);
        // The client is given the name and port from the file, although the list shows 127.0.0.82.
        QVERIFY2(session.contains(QStringLiteral("full address:s:db01.corp.example:3390")), qPrintable(session.left(400)));
#ifndef Q_OS_WIN
        // The credential is stored for the name the client looks it up by.
        QTRY_VERIFY(ws.read_file("cmdkey.args").contains("TERMSRV/db01.corp.example"));
#endif
    }

    // A small file: no box in the way of its preview, and its size in KB.
    void a_small_file_shows_its_preview_without_a_progress_box()
    {
        TestWorkspace ws;
        ws.write_file("server_config.txt", list_);
        ws.write_file("small.rdg", "<RDCMan schemaVersion=\"3\"><file><server><properties><name>127.0.0.74</name>"
                                   "</properties></server></file></RDCMan>");
        WindowDriver *m = ws.open_window();
        m->import_files({ws.file_path("small.rdg")});
        // The reading may or may not be over at this point, so the box is checked only if it
        // exists. It must not be visible, and the size is rounded up: a file of little more than a
        // hundred bytes reads as 1 KB, not 0.
        if (QProgressDialog *box = m->root->findChild<QProgressDialog *>(QStringLiteral("import_progress"))) {
            QVERIFY(!box->isVisible());
            QCOMPARE(box->labelText(), QStringLiteral("正在读取 1 KB 的服务器列表……"));
        }
        QTRY_VERIFY(m->import_dialog);
        // Once the preview is open the box must be gone, not merely hidden.
        QVERIFY(!m->root->findChild<QProgressDialog *>(QStringLiteral("import_progress")));
        QCOMPARE(preview_rows(m->import_dialog), QStringList{"1|添加|127.0.0.74|"});
    }

    void a_large_import_goes_in_steps_that_answer_clicks_and_cancel_cleanly()
    {
        TestWorkspace ws;
        ws.write_file("server_config.txt", list_);
        constexpr int kLines = 150'000; // 1.8 MB: read on a worker, applied in parts
        QByteArray big;
        for (int i = 0; i < kLines; ++i)
            big += "127." + QByteArray::number(1 + i / 62'500) + '.' + QByteArray::number(i / 250 % 250) + '.'
                   + QByteArray::number(i % 250 + 1) + '\n';
        ws.write_file("big.txt", big);
        WindowDriver *m = ws.open_window();
        const QByteArray file_before = ws.read_file("server_config.txt");
        // The box is looked up anew each time because every import makes its own and removes it.
        // The window is captured by reference, since m is set again when the window is reopened
        // further down.
        const auto progress = [&m] { return m->root->findChild<QProgressDialog *>(QStringLiteral("import_progress")); };
        const auto click_cancel = [&progress] {
            QProgressDialog *dialog = progress();
            QVERIFY(dialog && dialog->isVisible());
            // The box has a single button to find, the one that cancels.
            QTest::mouseClick(dialog->findChild<QPushButton *>(), Qt::LeftButton);
        };

        // Reading happens on a worker: the window shows its progress at once
        // and a click on "取消" stops it.
        m->import_files({ws.file_path("big.txt")});
        // The call must return while the file is still being read; a preview at this point would
        // mean the window had been blocked.
        QVERIFY(!m->import_dialog);
        click_cancel();
        QTRY_VERIFY(!progress());
        QVERIFY(!m->import_dialog);
        QCOMPARE(m->status_text->text(), QStringLiteral("导入已取消"));

        m->import_files({ws.file_path("big.txt")});
        QTRY_VERIFY_WITH_TIMEOUT(m->import_dialog, 60'000);
        QVERIFY(!progress());
        // All lines are planned as new, which also confirms that no address was made twice.
        QVERIFY(part<QLabel>(m->import_dialog, "summary_label")->text().startsWith(QStringLiteral("添加 150000 台")));

        // Applying: a part is in, not all, when the click on "取消" comes;
        // the list and its file are as before, and the preview is back.
        QTest::mouseClick(part<QPushButton>(m->import_dialog, "import_button"), Qt::LeftButton);
        // The click returns with only some of the servers in the book, more than the 2 it had and
        // fewer than 150,002. The rest goes in from the event loop, which is what lets the next
        // click through.
        QVERIFY(m->book->size() > 2 && m->book->size() < 2 + kLines);
        click_cancel();
        QTRY_VERIFY(!progress());
        // Cancelling takes out the part already added, and the file is compared byte for byte
        // because nothing may be saved before the last part is in.
        QCOMPARE(m->book->size(), 2);
        QCOMPARE(m->table->rowCount(), 2);
        QCOMPARE(ws.read_file("server_config.txt"), file_before);
        QCOMPARE(m->status_text->text(), QStringLiteral("导入已取消"));
        QVERIFY(m->import_dialog);

        // Through to the end: the list and the file hold every line.
        QTest::mouseClick(part<QPushButton>(m->import_dialog, "import_button"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!m->import_dialog, 60'000);
        QVERIFY(!progress());
        QCOMPARE(ws.dialogs->texts("info"), QStringList{QStringLiteral("导入完成：添加 150000 台服务器")});
        QCOMPARE(m->book->size(), 2 + kLines);
        QCOMPARE(m->table->rowCount(), 2 + kLines);
        // Opening the window again counts the servers from the saved file, not from memory.
        ws.close_window();
        m = ws.open_window();
        QCOMPARE(m->book->size(), 2 + kLines);

        // A window closed while its worker reads: stopped and waited for.
        m->import_files({ws.file_path("big.txt")});
        // The progress box shows that the worker is still busy, so the close below happens in the
        // middle of reading.
        QVERIFY(progress());
        ws.close_window();
    }

    // Makes the save fail and checks that the import is undone in the book, the groups and the
    // table, while the preview stays open.
    void a_failed_save_takes_the_import_back()
    {
        TestWorkspace ws;
        QDir(ws.path()).mkdir("gone");
        ws.write_file("gone/server_config.txt", list_);
        ws.write_file("in.csv", import_csv_);
        ManagerOptions options = ws.options();
        options.config_file = ws.file_path("gone/server_config.txt");
        WindowDriver *m = ws.open_window(options);
        const QStringList before = record_lines(m);
        // The folder disappears after the list was loaded, so the window has its servers but the
        // save has no place to write to.
        QDir(ws.file_path("gone")).removeRecursively();

        // A search that none of the imported servers passes: while the box
        // says the save failed, the table shows what the search lets through.
        QTest::keyClicks(m->search_entry, QStringLiteral("ops"));
        const int shown_before = m->table->rowCount();
        // No table can have this many rows, so the comparison below fails if the error box never
        // appears.
        int shown_at_the_box = -1;
        // Runs while the box is up, which is the only moment to see the table the user sees behind
        // it. A check after the click could miss imported rows that showed for a while.
        ws.dialogs->on_shown = [&](const ScriptedDialogs::Shown &box) {
            if (box.kind == QLatin1String("error"))
                shown_at_the_box = m->table->rowCount();
        };
        m->import_files({ws.file_path("in.csv")});
        QVERIFY(m->import_dialog);
        part<QCheckBox>(m->import_dialog, "update_check")->click();
        QTest::mouseClick(part<QPushButton>(m->import_dialog, "import_button"), Qt::LeftButton);
        QCOMPARE(ws.dialogs->texts("error").size(), 1);
        QCOMPARE(shown_at_the_box, shown_before);
        // The hook refers to local variables and is needed for this one box only, so it is taken
        // off again.
        ws.dialogs->on_shown = {};
        m->search_entry->clear();
        QVERIFY(ws.dialogs->texts("error")[0].startsWith(QStringLiteral("保存配置失败: ")));
        QVERIFY(ws.dialogs->texts("info").isEmpty());
        QCOMPARE(record_lines(m), before);
        // The import also brought the group "新组"; taking it back has to remove that as well as the
        // servers.
        QCOMPARE(m->book->custom_groups(), QStringList{"生产"});
        QCOMPARE(m->table->rowCount(), 2);
        QVERIFY(m->import_dialog); // still there to retry or cancel
        // The failed save must not have created the folder or the file on its own.
        QVERIFY(!QFile::exists(options.config_file));
    }

    void files_refused_whole_are_named()
    {
        TestWorkspace ws;
        ws.write_file("server_config.txt", list_);
        ws.write_file("empty.csv", "");
        // The size is given because the bytes include zeros; without it the array would end at the
        // first one.
        ws.write_file("bin.dat", QByteArray("\x01\x02\x03\x04\0\0\x05\x06", 8).repeated(100));
        ws.write_file("web.rdp", "full address:s:127.0.0.20\r\nusername:s:rdpuser\r\nsmart sizing:i:1\r\n"
                                 "desktopwidth:i:1600\r\ndesktopheight:i:900\r\n");
        WindowDriver *m = ws.open_window();

        m->import_files({ws.file_path("empty.csv"), ws.file_path("bin.dat")});
        QVERIFY(!m->import_dialog);
        // Both refused files are named in a single box, each with its own reason, and no preview
        // opens because no line is left to show.
        QCOMPARE(ws.dialogs->texts("error"),
                 QStringList{"无法导入：\nempty.csv：文件是空的\nbin.dat：不是文本文件"});

        // With one good file the preview opens and lists the others' faults.
        m->import_files({ws.file_path("empty.csv"), ws.file_path("web.rdp")});
        QVERIFY(m->import_dialog);
        auto *errors = m->import_dialog->findChild<QLabel *>("file_errors_label");
        QVERIFY(errors);
        QCOMPARE(errors->text(), QStringLiteral("未能读取：\nempty.csv：文件是空的"));
        // A file that describes one connection is named without a line number, since a line would
        // tell the user nothing more.
        QCOMPARE(preview_rows(m->import_dialog), QStringList{"web.rdp|添加|127.0.0.20|"});
        // The connection settings a file brings are shown before they are taken.
        QCOMPARE(part<QTableView>(m->import_dialog, "lines_view")->model()->index(0, ImportPreviewModel::Settings).data().toString(),
                 QStringLiteral("缩放到窗口 1600×900"));
        // Looking at a preview must not touch the list.
        QCOMPARE(ws.read_file("server_config.txt"), list_);
        m->import_dialog->reject();
        QTRY_VERIFY(!m->import_dialog);

        // The line column is as wide as "file:line" needs.
        ws.write_file("semicolon.csv", "IP地址;端口\n127.0.0.30;3389\n");
        // Two files are needed here: with a single text file the source is only a line number,
        // with several it becomes "semicolon.csv:2".
        m->import_files({ws.file_path("semicolon.csv"), ws.file_path("web.rdp")});
        QVERIFY(m->import_dialog);
        const QTableView *view = part<QTableView>(m->import_dialog, "lines_view");
        // Strictly wider than the text, because the cell also needs room for its margins.
        QVERIFY(view->columnWidth(0) > view->fontMetrics().horizontalAdvance(QStringLiteral("semicolon.csv:2")));
    }

    // A folder of Remmina profiles and an mRemoteNG file under a master
    // password, dropped together: the password is asked for, a wrong one
    // refuses that file whole, the right one brings its servers.
    void other_managers_files_come_in_through_the_preview()
    {
        TestWorkspace ws;
        ws.write_file("server_config.txt", list_);
        // The key is new in each run and is written only to the preferences file. The password in
        // the profile beside it can be opened only if the import reads that file from the same
        // folder.
        const QByteArray secret = random_bytes(32);
        QVERIFY(QDir().mkpath(ws.file_path("remmina")));
        ws.write_file("remmina/remmina.pref", "[remmina_pref]\nsecret=" + secret.toBase64() + "\n");
        ws.write_file("remmina/a.remmina", "[remmina]\nprotocol=RDP\nserver=127.0.0.71\nusername=u\nname=家里的\ngroup=家/里\n"
                                           "password=" + remmina_seal("Remmina-Pw", secret).toLatin1() + "\n");
        // The marker in the root element and the server's password are sealed under the same
        // master password, so a typed password can be tried on the marker before any server is
        // taken.
        ws.write_file("confCons.xml",
                      QStringLiteral("<Connections EncryptionEngine=\"AES\" BlockCipherMode=\"GCM\" Protected=\"%1\">"
                                     "<Node Name=\"生产\" Type=\"Container\"><Node Name=\"db\" Type=\"Connection\" Protocol=\"RDP\" "
                                     "Hostname=\"127.0.0.72\" Username=\"dba\" Password=\"%2\" /></Node></Connections>")
                          .arg(mrng_seal("ThisIsProtected", "Master-9"), mrng_seal("Mrng-Pw", "Master-9"))
                          .toUtf8());
        // This password cannot be opened on the machine running the test. The server must still
        // come in, with a note that the password will be asked for at connecting.
        ws.write_file("other.rdg", "<RDCMan schemaVersion=\"3\"><file><server><properties><name>127.0.0.73</name></properties>"
                                   "<logonCredentials inherit=\"None\"><userName>x</userName><password>AAAA</password></logonCredentials>"
                                   "</server></file></RDCMan>");
        WindowDriver *m = ws.open_window();
        const QStringList dropped{ws.file_path("remmina"), ws.file_path("confCons.xml"), ws.file_path("other.rdg")};

        // Three wrong ones: asked again after each, then the file is left out.
        ws.dialogs->text_answers = {QStringLiteral("Not-It"), QStringLiteral("Nor-This"), QStringLiteral("Nor-That")};
        drop_files(m->tree->viewport(), dropped);
        // The other two files do not need the master password, so the preview opens for them even
        // after three wrong answers.
        QTRY_VERIFY(m->import_dialog);
        const QStringList asked = ws.dialogs->texts("password");
        QCOMPARE(asked.size(), 3);
        // The second prompt says that the first answer was wrong and which try this is, so the
        // user knows how many are left.
        QVERIFY2(asked.at(1).contains(QStringLiteral("主密码不正确，请重新输入（第 2 次，共 3 次）")), qPrintable(asked.at(1)));
        QCOMPARE(ws.dialogs->texts("error"),
                 QStringList{QStringLiteral("confCons.xml 的主密码不正确（已试 3 次），这个文件没有导入")});
        // Two rows remain of the three servers; the refused file is absent whole and not shown as
        // a refused line.
        QCOMPARE(preview_rows(m->import_dialog),
                 (QStringList{"a.remmina|添加|127.0.0.71|", "other.rdg:1|添加|127.0.0.73|密码无法在本机解开，导入后连接时需输入"}));
        QVERIFY(m->import_dialog->findChild<QLabel *>("source_label")->text().contains(QStringLiteral("1 台服务器的密码在本机解不开")));
        QTest::mouseClick(part<QPushButton>(m->import_dialog, "cancel_button"), Qt::LeftButton);
        QTRY_VERIFY(!m->import_dialog);
        QCOMPARE(m->book->size(), 2);

        // A wrong one, then the right one.
        ws.dialogs->clear();
        // Answers are taken in order, so the first prompt gets the wrong password and the second
        // the right one. The earlier boxes are cleared first so that only two prompts are counted.
        ws.dialogs->text_answers = {QStringLiteral("Not-It"), QStringLiteral("Master-9")};
        drop_files(m->tree->viewport(), dropped);
        QTRY_VERIFY(m->import_dialog);
        QCOMPARE(ws.dialogs->texts("password").size(), 2);
        QCOMPARE(preview_rows(m->import_dialog).size(), 3);
        QTest::mouseClick(part<QPushButton>(m->import_dialog, "import_button"), Qt::LeftButton);
        QTRY_COMPARE(m->book->size(), 5);
        // New servers follow the two from the list, at indexes 2 to 4. Their order among
        // themselves is not relied on, so each is recognised by its address.
        for (qsizetype i = 2; i < 5; ++i) {
            const ServerRecord &r = m->book->at(i);
            if (r.ip == QLatin1String("127.0.0.71")) {
                QCOMPARE(m->book->password(m->book->id_at(i)), QStringLiteral("Remmina-Pw"));
                // The slash stays part of one group name and is not split into levels.
                QCOMPARE(r.group, QStringLiteral("家/里"));
            } else if (r.ip == QLatin1String("127.0.0.72")) {
                QCOMPARE(m->book->password(m->book->id_at(i)), QStringLiteral("Mrng-Pw"));
                // The group is the name of the container that holds the server in the file.
                QCOMPARE(r.group, QStringLiteral("生产"));
            }
        }
        QVERIFY(m->book->custom_groups().contains(QStringLiteral("家/里")));
    }

    void dropped_files_and_files_named_at_start_open_the_preview()
    {
        TestWorkspace ws;
        ws.write_file("server_config.txt", list_);
        ws.write_file("a.rdp", "full address:s:127.0.0.21:3391\n");
        // The plain text form: a bare address, and an address with a port and an account.
        ws.write_file("b.txt", "127.0.0.22\n127.0.0.23:3390 ops\n");
        WindowDriver *m = ws.open_window();
        // Dropped on the table, where a user lets go; the window takes it.
        drop_files(m->tree->viewport(), {ws.file_path("a.rdp"), ws.file_path("b.txt")});
        QTRY_VERIFY(m->import_dialog);
        QCOMPARE(preview_rows(m->import_dialog),
                 (QStringList{"a.rdp|添加|127.0.0.21|", "b.txt:1|添加|127.0.0.22|", "b.txt:2|添加|127.0.0.23|"}));
        // The group chosen in the preview applies to all the servers it adds, as none of these
        // files names one.
        part<QComboBox>(m->import_dialog, "group_combobox")->setCurrentText(QStringLiteral("测试"));
        QTest::mouseClick(part<QPushButton>(m->import_dialog, "import_button"), Qt::LeftButton);
        QCOMPARE(m->book->size(), 5);
        for (qsizetype i = 2; i < 5; ++i)
            QCOMPARE(m->book->at(i).group, QStringLiteral("测试"));
        ws.close_window();

        ManagerOptions options = ws.options();
        options.import_at_start = {ws.file_path("a.rdp")};
        m = ws.open_window(options);
        QTRY_VERIFY(m->import_dialog);
        // The first window saved this server, so the same file now has nothing to add. The match
        // goes by address and port together, here port 3391.
        QCOMPARE(preview_rows(m->import_dialog),
                 QStringList{"a.rdp|跳过（已有）|127.0.0.21|列表中已有 127.0.0.21:3391"});
        QVERIFY(!part<QPushButton>(m->import_dialog, "import_button")->isEnabled());
    }

    void export_then_import_gives_the_same_servers()
    {
        TestWorkspace ws;
        ws.write_file("server_config.txt", "");
        WindowDriver *m = ws.open_window();
        // The values are picked to strain the CSV form: commas and quotes, a bar, a backslash,
        // Chinese text and an empty password. The three states differ so that a status carried
        // over by the import would be noticed.
        const QList<ServerRecord> servers = {
            {"127.0.0.1", "3389", "administrator", "p,w\"1", ServerStatus::Online, "主库, \"北京\"", "生产", {}},
            {"127.0.0.2", "13389", "DOMAIN\\ops", "", ServerStatus::Offline, "a|b", "默认分组", {}},
            {"127.0.0.3", "3390", "运维", "密码", ServerStatus::Unchecked, "跳板机", "测试", {}},
        };
        for (const ServerRecord &s : servers)
            m->book->add(s);
        QVERIFY(m->save_config());

        // Passwords only after the warning is answered yes. Both files exist,
        // readable by all.
        const auto everyone_reads = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                                  | QFileDevice::ReadOther;
        // Both files start with the same wide permissions, so any difference afterwards comes from
        // the export.
        for (const char *name : {"some.csv", "all.csv"}) {
            ws.write_file(name, "old");
            QFile::setPermissions(ws.file_path(name), everyone_reads);
        }
        select_rows(m, {0, 2});
        // The first tick of the password box is refused and the second allowed. The file names are
        // used in the same order, so the export without passwords goes to some.csv and the one
        // with them to all.csv.
        ws.dialogs->yes_no_answers = {false, true};
        ws.dialogs->save_answers = {ws.file_path("some.csv"), ws.file_path("all.csv")};
        m->export_servers();
        QVERIFY(m->export_dialog);
        ExportDialog *dialog = m->export_dialog;
        // With rows selected the dialog proposes to export just those.
        QVERIFY(part<QRadioButton>(dialog, "selected_radio")->isChecked());
        part<QCheckBox>(dialog, "passwords_check")->click();
        // Answering no to the warning has to clear the tick again, or the passwords would be
        // written after all.
        QVERIFY(!part<QCheckBox>(dialog, "passwords_check")->isChecked());
        QTest::mouseClick(part<QPushButton>(dialog, "export_button"), Qt::LeftButton);
        QTRY_VERIFY(!m->export_dialog);
        const QByteArray some = ws.read_file("some.csv");
        // The byte order mark tells spreadsheet programs that the text is UTF-8. The header has no
        // password column at all, not merely an empty one.
        QVERIFY(some.startsWith("\xEF\xBB\xBF" "IP地址,端口,用户名,状态,备注,分组\r\n"));
        QCOMPARE(lines_of(some).size(), 3);
        // "密码" is both the name of the password column and the third server's password, so its
        // absence rules out both. The next check does the same for the first server's password.
        QVERIFY(!some.contains("密码"));
        QVERIFY(!some.contains("p,w"));
        QCOMPARE(m->status_text->text(),
                 QStringLiteral("已导出 2 台服务器到 ") + QDir::toNativeSeparators(ws.file_path("some.csv")));

        m->export_servers();
        // Chosen by hand so that all three servers are written, and not only rows that may still
        // be selected.
        part<QRadioButton>(m->export_dialog, "shown_radio")->click();
        part<QCheckBox>(m->export_dialog, "passwords_check")->click();
        QVERIFY(part<QCheckBox>(m->export_dialog, "passwords_check")->isChecked());
        QTest::mouseClick(part<QPushButton>(m->export_dialog, "export_button"), Qt::LeftButton);
        QTRY_VERIFY(!m->export_dialog);
        ws.close_window();
#ifdef Q_OS_UNIX
        // A file that holds passwords is for its owner only; the other keeps its mode.
        const auto others = QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup | QFileDevice::WriteOther;
        // The file already existed and others could read it, so writing the passwords has to take
        // those rights away; keeping the old mode is not enough.
        QCOMPARE(QFile::permissions(ws.file_path("all.csv")) & others, QFileDevice::Permissions());
        QCOMPARE(QFile::permissions(ws.file_path("some.csv")) & others, QFileDevice::ReadGroup | QFileDevice::ReadOther);
#endif

        // Into an empty list: every field comes back; the status starts over.
        ws.write_file("server_config.txt", "");
        m = ws.open_window();
        m->import_files({ws.file_path("all.csv")});
        QVERIFY(m->import_dialog);
        QTest::mouseClick(part<QPushButton>(m->import_dialog, "import_button"), Qt::LeftButton);
        // Built from the original records, with the status replaced: the first two were exported
        // as online and offline but come back as not checked.
        QStringList expected;
        for (const ServerRecord &s : servers)
            expected.append(QStringList{s.ip, s.port, s.username, s.password, QStringLiteral("未检测"),
                                        s.remark, s.group}.join(u'|'));
        QCOMPARE(record_lines(m), expected);
    }

    void the_context_menu_reaches_import_and_export()
    {
        TestWorkspace ws;
        ws.write_file("server_config.txt", list_);
        WindowDriver *m = ws.open_window();
        QMenu *menu = m->build_context_menu();
        QStringList texts;
        // Both entries are triggered where they are met, and the texts are collected as well. The
        // check after the loop is needed because a missing entry would otherwise skip its branch
        // unnoticed.
        for (QAction *action : menu->actions()) {
            if (action->text() == QStringLiteral("导出…")) {
                action->trigger();
                QVERIFY(m->export_dialog);
                QVERIFY(part<QRadioButton>(m->export_dialog, "shown_radio")->isChecked());
                // Nothing is selected in this window, so exporting the selection is not on offer
                // and the shown servers are proposed instead.
                QVERIFY(!part<QRadioButton>(m->export_dialog, "selected_radio")->isEnabled());
                part<QPushButton>(m->export_dialog, "cancel_button")->click();
            } else if (action->text() == QStringLiteral("导入…")) {
                action->trigger();
                // No file was queued as an answer, so the open dialog returns as if the user had
                // cancelled it, and no preview may follow.
                QCOMPARE(ws.dialogs->texts("open"), QStringList{"导入服务器"});
                QVERIFY(!m->import_dialog); // cancelled
            }
            texts.append(action->text());
        }
        QVERIFY(texts.contains(QStringLiteral("导入…")) && texts.contains(QStringLiteral("导出…")));
        // The menu is handed over to the caller, who has to delete it.
        delete menu;
    }
};

QTEST_MAIN(TestExchange)
#include "test_exchange.moc"
