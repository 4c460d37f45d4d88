#include "support/dialog_part.h"
#include "core/launch/credential.h"
#include "core/launch/signing_certificate.h"
#include "gui/dialogs/connection_options_box.h"
#include "gui/dialogs/signing_dialog.h"
#include "core/store/password_codec.h"
#include "support/test_workspace.h"

#ifdef Q_OS_WIN
#include <windows.h>
#include <wincred.h>
#endif

#include <QButtonGroup>
#include <QCheckBox>
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSettings>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QComboBox>
#include <QTest>
#include <QToolButton>
#include <QTableView>

using namespace std::chrono_literals;

// Fake mstsc and cmdkey record what they were given; mstsc also keeps a copy
// of the session file, which the program removes soon after. On Windows the
// credential goes to the credential store instead, where the test reads it.
class TestConnecting final : public QObject
{
    Q_OBJECT

    // A launch reports to the window right after its client starts: what
    // was reported before now has arrived once a call queued now has run.
    static void flush_reports(WindowDriver *m)
    {
        bool arrived = false;
        // Qt delivers calls posted to one thread in the order they were posted, so this one runs
        // after the reports already waiting.
        QMetaObject::invokeMethod(m->root, [&] { arrived = true; }, Qt::QueuedConnection);
        // The macro runs the event loop while it waits; without that the queued call would never
        // be delivered.
        QTRY_VERIFY(arrived);
    }

    static void add_fake_clients(TestWorkspace &ws, bool with_mstsc = true)
    {
#ifdef Q_OS_WIN
        // The credential store outlives a test, so one left by an earlier test could be taken for
        // this one's.
        delete_credential("127.0.0.1");
#endif
        ws.add_fake_program("cmdkey", {ws.file_path("cmdkey.args")});
        // Leaving mstsc out is how a test gets a machine without a client.
        if (with_mstsc) {
            ws.add_fake_program("mstsc", {.record_args = ws.file_path("mstsc.args"),
                                          .copy_first_arg = ws.file_path("session.copy"),
                                          .credential_target = "TERMSRV/127.0.0.1",
                                          .credential_record = ws.file_path("mstsc.credential")});
        }
    }

    // What cmdkey was given, or what the client found in the credential
    // store when it started, in cmdkey's terms.
    static QStringList seeded_credential([[maybe_unused]] TestWorkspace &ws, [[maybe_unused]] const QString &ip)
    {
#ifdef Q_OS_WIN
        const QStringList seen = lines_of(ws.read_file("mstsc.credential"));
        // The fake writes "none" when it found no credential, which has to look the same as cmdkey
        // never having been run: an empty list.
        if (seen.isEmpty() || seen.last() == QLatin1String("none"))
            return {};
        const QString user = seen.last().section(u'|', 0, 0);
        // section() from 1 onwards takes everything after the first bar, so a password containing
        // bars stays whole. The three strings are spelled as cmdkey's arguments, so tests expect
        // the same list on either platform.
        return {"/generic:TERMSRV/" + ip, "/user:" + user, "/pass:" + seen.last().section(u'|', 1)};
#else
        return lines_of(ws.read_file("cmdkey.args"));
#endif
    }

    // The session file's text with LF line ends, once every line was found
    // to end with the platform's line ending.
    static QString session_text(const QByteArray &bytes)
    {
        // The first two bytes are the byte-order mark; the rest is two bytes to a character unit.
        QString text = QString::fromUtf16(reinterpret_cast<const char16_t *>(bytes.constData() + 2), (bytes.size() - 2) / 2);
#ifdef Q_OS_WIN
        // Equal counts mean that no LF stands without its CR. Otherwise a sentence is returned in
        // place of the text, so the caller's comparison fails and its output can say why.
        if (text.count(QStringLiteral("\r\n")) != text.count(u'\n'))
            return QStringLiteral("not every line ends with CR LF");
        text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
#endif
        return text;
    }

    // Press, release, double-click, release: what a real mouse sends. The
    // first press already reaches the view.
    static bool double_click_as_a_mouse_does(QWidget *widget, QPoint at)
    {
        QTest::mousePress(widget, Qt::LeftButton, {}, at);
        QTest::mouseRelease(widget, Qt::LeftButton, {}, at);
        QTest::mouseDClick(widget, Qt::LeftButton, {}, at);
        QTest::mouseRelease(widget, Qt::LeftButton, {}, at);
        // A failed check inside a helper does not stop the test that called it. The result lets
        // the caller do so with QVERIFY.
        return !QTest::currentTestFailed();
    }

    static ManagerOptions fast(TestWorkspace &ws)
    {
        ManagerOptions options = ws.options();
        // Long enough for a slow start of the fake client (under Wine) to
        // find the session file still there.
        options.launch.temp_file_delay = 2s;
        return options;
    }

private slots:
#ifdef Q_OS_WIN
    // Where the program keeps the names of the credentials it wrote: the
    // suite's Wine prefix is its own.
    void initTestCase()
    {
        // A QSettings made without arguments takes its place from these two names, so they have to
        // be set before the first one. Qt Test runs this slot ahead of the others.
        QCoreApplication::setOrganizationName(QStringLiteral("RsmTest"));
        QCoreApplication::setApplicationName(QStringLiteral("test-connecting"));
    }
#endif

    void double_click_launches_with_seeded_credential_and_removes_the_file()
    {
        TestWorkspace ws;
        add_fake_clients(ws);
        const PasswordCodec codec(kTestSecret);
        ws.write_file("server_config.txt",
                      "127.0.0.1|3390|管理员|" + codec.encrypt_password("pässwörd").toUtf8() + "|在线|r|g\n");
        WindowDriver *m = ws.open_window(fast(ws));
        m->res_buttons->buttons().at(1)->click(); // 1024x768
        m->local_disk_check->setChecked(true);
        select_rows(m, {0});

        // A double-click on empty space acts on the selected row.
        QVERIFY(double_click_as_a_mouse_does(m->tree->viewport(), QPoint(5, m->tree->viewport()->height() - 5)));
        QCOMPARE(m->status_text->text(), QStringLiteral("正在准备连接 127.0.0.1:3390..."));
        QTRY_COMPARE(m->status_text->text(), QStringLiteral("正在连接到 127.0.0.1:3390"));
        QTRY_VERIFY(QFile::exists(ws.file_path("mstsc.args")));

        QCOMPARE(seeded_credential(ws, "127.0.0.1"),
                 (QStringList{"/generic:TERMSRV/127.0.0.1", "/user:管理员", "/pass:pässwörd"}));
        const QStringList mstsc_args = lines_of(ws.read_file("mstsc.args"));
        QCOMPARE(mstsc_args.size(), 1);
        const QString session_path = mstsc_args.first();
        QVERIFY(session_path.endsWith(".rdp"));
        QCOMPARE(QFileInfo(session_path).absolutePath(), QFileInfo(QDir::tempPath()).absoluteFilePath());

        const QByteArray copy = ws.read_file("session.copy");
        QVERIFY(copy.startsWith("\xFF\xFE"));
        const QString text = session_text(copy);
        QVERIFY(text.startsWith("screen mode id:i:1\nuse multimon:i:0\ndesktopwidth:i:1024\ndesktopheight:i:768\n"));
        QVERIFY(text.contains("\nfull address:s:127.0.0.1:3390\n"));
        QVERIFY(text.contains("\ndrivestoredirect:s:*\n"));
        QVERIFY(text.endsWith("\nusername:s:管理员\n"));
        QVERIFY(!text.contains("pässwörd"));

        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(session_path), 10000);
        QTRY_COMPARE(m->status_text->text(), QStringLiteral("已打开远程桌面: 127.0.0.1:3390"));
        QVERIFY(ws.dialogs->shown().isEmpty());
        QCOMPARE(m->book->size(), 1); // nothing auto-added for a listed server
    }

#ifdef Q_OS_WIN
    void a_personal_certificate_made_in_the_dialog_signs_the_next_launch()
    {
        TestWorkspace ws;
        add_fake_clients(ws);
        ws.write_file("server_config.txt", "127.0.0.1|3390|管理员||在线|r|g\n");
        WindowDriver *m = ws.open_window(fast(ws));
        QSettings().remove("rdp_signing_thumbprint");
        auto *button = m->root->findChild<QToolButton *>("signing_button");
        QVERIFY(button && button->isVisible());
        QTest::mouseClick(button, Qt::LeftButton);
        SigningDialog *dialog = m->root->findChild<SigningDialog *>("signing_dialog");
        QVERIFY(dialog);
        QCOMPARE(dialog->chosen_thumbprint(), QString()); // "不签名" until one is chosen

        // Made, chosen, and (the question answered yes) trusted.
        QTest::mouseClick(part<QPushButton>(dialog, "make_button"), Qt::LeftButton);
        const QString thumbprint = dialog->chosen_thumbprint();
        QCOMPARE(thumbprint.size(), 40);
        QCOMPARE(part<QLineEdit>(dialog, "thumbprint_entry")->text(), thumbprint);
        QVERIFY(ws.dialogs->texts("error").isEmpty());
        QCOMPARE(ws.dialogs->texts("question").size(), 1);
        QCOMPARE(m->status_text->text(), QStringLiteral("证书已加入“受信任的根证书颁发机构”"));
        QTest::mouseClick(part<QPushButton>(dialog, "save_button"), Qt::LeftButton);
        QCOMPARE(QSettings().value("rdp_signing_thumbprint").toString(), thumbprint);

        select_rows(m, {0});
        m->connect_selected();
        QTRY_VERIFY(QFile::exists(ws.file_path("session.copy")));
        QVERIFY(session_text(ws.read_file("session.copy")).contains("\nsignature:s:AQABAAEA"));
        QSettings().remove("rdp_signing_thumbprint");
    }

    void mstsc_gets_a_signed_file_and_a_missing_certificate_is_told_once()
    {
        QString problem;
        const std::optional<QString> thumbprint = make_personal_certificate(QStringLiteral("测试签名"), &problem);
        QVERIFY2(thumbprint, qPrintable(problem));
        // Forty digits is the right length for a thumbprint, so this one passes as well formed and
        // simply matches no certificate.
        const QString missing(40, u'A');
        for (const QString &set : {*thumbprint, missing}) {
            TestWorkspace ws;
            add_fake_clients(ws);
            ws.write_file("server_config.txt", "127.0.0.1|3390|管理员||在线|r|g\n");
            ManagerOptions options = fast(ws);
            options.launch.signing_thumbprint = set;
            WindowDriver *m = ws.open_window(options);
            select_rows(m, {0});
            for (int launch = 0; launch < 2; ++launch) {
                // Without this the second round would find the first launch's copy and not wait
                // for its own.
                QFile::remove(ws.file_path("session.copy"));
                m->connect_selected();
                QTRY_VERIFY(QFile::exists(ws.file_path("session.copy")));
                const QString text = session_text(ws.read_file("session.copy"));
                QVERIFY(text.contains("\nfull address:s:127.0.0.1:3390\n"));
                // The status text is compared only after the launch has reported, otherwise the
                // second round could still read the first round's words.
                flush_reports(m);
                if (set == missing) {
                    QVERIFY(!text.contains("signature:s:"));
                    // A missing certificate does not stop the connect: the file goes out unsigned,
                    // and the remark about it is added to the first launch's text only.
                    const QString said = launch == 0 ? QStringLiteral("；找不到指纹为 %1 的签名证书，连接文件未签名").arg(missing)
                                                     : QString(); // told once
                    QTRY_COMPARE(m->status_text->text(), QStringLiteral("正在连接到 127.0.0.1:3390") + said);
                } else {
                    // Signing adds lines after the user name: the address a second time, then the
                    // names of the lines the signature covers, then the signature.
                    QVERIFY(text.contains("\nusername:s:管理员\nalternate full address:s:127.0.0.1:3390\n"
                                          "signscope:s:Full Address,Alternate Full Address,"));
                    QVERIFY(text.contains("\nsignature:s:AQABAAEA"));
                    QTRY_COMPARE(m->status_text->text(), QStringLiteral("正在连接到 127.0.0.1:3390"));
                }
            }
        }
    }
#endif

    void double_click_on_empty_space_or_a_heading_connects_the_selected_row_data()
    {
        QTest::addColumn<QString>("where");
        QTest::newRow("below the last row") << "empty";
        QTest::newRow("on a column heading") << "heading";
        QTest::newRow("on the row itself") << "row";
    }

    void double_click_on_empty_space_or_a_heading_connects_the_selected_row()
    {
        QFETCH(QString, where);
        TestWorkspace ws;
        add_fake_clients(ws);
        ws.write_file("server_config.txt", "127.0.0.1|3389|a||在线|r|g\n127.0.0.2|3390|b||在线|r|g\n");
        WindowDriver *m = ws.open_window(fast(ws));
        // A mouse click and not select_rows, so the form is filled as it is for a user, which the
        // next line confirms.
        QTest::mouseClick(m->tree->viewport(), Qt::LeftButton, {}, m->tree->visualRect(m->table->index(1, 0)).center());
        QCOMPARE(m->ip_entry->text(), QStringLiteral("127.0.0.2"));

        QWidget *target = m->tree->viewport();
        QPoint at(5, target->height() - 5);
        if (where == "heading") {
            // The header is a widget of its own, so the event must go to its viewport and not the
            // table's.
            target = m->tree->horizontalHeader()->viewport();
            // Ten pixels in, to land on the heading itself and not on the border between two
            // columns.
            at = QPoint(m->tree->columnViewportPosition(2) + 10, target->height() / 2);
        } else if (where == "row") {
            at = m->tree->visualRect(m->table->index(1, 2)).center();
        }
        QVERIFY(double_click_as_a_mouse_does(target, at));
        QCOMPARE(m->status_text->text(), QStringLiteral("正在准备连接 127.0.0.2:3390..."));
        QTRY_VERIFY(QFile::exists(ws.file_path("mstsc.args")));
        // A double-click on a heading or on empty space must leave the selection as it was.
        QCOMPARE(m->tree->selectionModel()->selectedRows().size(), 1);
        QVERIFY(ws.dialogs->shown().isEmpty());
    }

    // The list file's key check: with the right key, or none, passwords are
    // read as always; with another key's line, or a damaged one, a box
    // says so, a connect asks for the password (a cancel connects nothing)
    // and a save leaves the file's passwords and line exactly as they were.
    void a_list_of_another_key_keeps_its_passwords_and_asks_for_them_data()
    {
        QTest::addColumn<QByteArray>("key");       // the passwords' key
        QTest::addColumn<QByteArray>("check_line"); // "" for none
        QTest::addColumn<bool>("other_key");
        // Any key will do that differs from kTestSecret, the one the window works with.
        const QByteArray other = QByteArrayLiteral("AnotherKey987654321");
        const QByteArray right = "#KEYCHECK|" + PasswordCodec(kTestSecret).key_check().toLatin1() + "\n";
        QTest::newRow("the right key") << kTestSecret << right << false;
        QTest::newRow("no line") << kTestSecret << QByteArray() << false;
        QTest::newRow("another key") << other << "#KEYCHECK|" + PasswordCodec(other).key_check().toLatin1() + "\n"
                                     << true;
        // The passwords here are under the right key; only the check line's last character is
        // changed. The program cannot tell the two cases apart, so it has to act as it does for a
        // foreign key.
        QTest::newRow("a damaged line") << kTestSecret << QByteArray(right).replace("=\n", "x\n") << true;
    }

    void a_list_of_another_key_keeps_its_passwords_and_asks_for_them()
    {
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, check_line);
        QFETCH(bool, other_key);
        TestWorkspace ws;
        add_fake_clients(ws);
        const QByteArray password = PasswordCodec(key).encrypt_password("pw-under-the-key").toUtf8();
        // Built from the same pieces that the final comparison uses, so that a single changed byte
        // in the password or the check line is noticed.
        const QByteArray file = check_line + "127.0.0.1|3389|u|" + password + "|未检测|r|g\n";
        ws.write_file("server_config.txt", file);
        WindowDriver *m = ws.open_window(fast(ws));
        // The warning comes as the window opens, before anything is connected, and not at all when
        // the key fits or no line is there.
        QCOMPARE(ws.dialogs->texts("warning").size(), other_key ? 1 : 0);
        if (other_key) {
            QVERIFY(ws.dialogs->texts("warning").first().startsWith(QStringLiteral("server_config.txt 是用另一个密码密钥保存的")));
            QVERIFY(m->status_text->text().contains(QStringLiteral("连接时将询问密码")));
        }

        select_rows(m, {0});
        if (other_key) {
            m->connect_selected(); // cancelled
            QCOMPARE(ws.dialogs->texts("password").size(), 1);
            QCOMPARE(m->status_text->text(), QStringLiteral("已取消连接 127.0.0.1:3389"));
            // The first connect found no answer waiting, which counts as a cancel; the second one
            // gets this password.
            ws.dialogs->text_answers = {QStringLiteral("typed-pw")};
        }
        m->connect_selected();
        // The texts add up over the test: one question from the cancelled try and one from this.
        QCOMPARE(ws.dialogs->texts("password").size(), other_key ? 2 : 0);
        QTRY_VERIFY(QFile::exists(ws.file_path("mstsc.args")));
        // With a foreign key the typed password must reach the client, never what decrypting with
        // the wrong key would give.
        const QString sent_password = other_key ? QStringLiteral("typed-pw") : QStringLiteral("pw-under-the-key");
        QCOMPARE(seeded_credential(ws, "127.0.0.1"), (QStringList{"/generic:TERMSRV/127.0.0.1", "/user:u", "/pass:" + sent_password}));

        // An edit of another field keeps the password as the file has it.
        select_rows(m, {0});
        m->modify_server();
        QVERIFY(m->edit_dialog);
        // The remark is the only field touched, so the save has no reason to write the password
        // anew.
        part<QPlainTextEdit>(m->edit_dialog, "remark_text")->setPlainText("edited");
        part<QPushButton>(m->edit_dialog, "save_button")->click();
        QTRY_VERIFY(!m->edit_dialog);
        // A file without a check line gets one for the window's own key when saved. A line that is
        // there stays as it is, even the damaged one.
        const QByteArray line = check_line.isEmpty() ? "#KEYCHECK|" + PasswordCodec(kTestSecret).key_check().toLatin1() + "\n"
                                                     : check_line;
        // The encrypted text is compared as a whole: neither the typed password nor a fresh
        // encryption may replace it.
        QCOMPARE(ws.read_file("server_config.txt"), native_lines(line + "127.0.0.1|3389|u|" + password + "|未检测|edited|g\n"));
    }

    void empty_password_skips_the_credential_tool()
    {
        TestWorkspace ws;
        add_fake_clients(ws);
        ws.write_file("server_config.txt", "127.0.0.1|3389|administrator||在线|r|g\n");
        WindowDriver *m = ws.open_window(fast(ws));
        select_rows(m, {0});
        m->connect_selected();
        // The credential step precedes the client's start, so once mstsc has left its record, a
        // missing cmdkey record means that the tool was not run.
        QTRY_VERIFY(QFile::exists(ws.file_path("mstsc.args")));
        QCOMPARE(seeded_credential(ws, "127.0.0.1"), QStringList{});
    }

#ifndef Q_OS_WIN // Windows runs no credential tool
    void a_hanging_credential_tool_is_given_up_on()
    {
        TestWorkspace ws;
        add_fake_clients(ws);
        // This takes the place of the cmdkey added above. The list entry needs a password, as the
        // tool is not run for an empty one.
        ws.add_fake_program("cmdkey", {.sleep_ms = 30000});
        ws.write_file("server_config.txt", "127.0.0.1|3389|u|" + PasswordCodec(kTestSecret).encrypt_password("pw").toUtf8()
                                               + "|在线|r|g\n");
        ManagerOptions options = fast(ws);
        options.launch.cmdkey_timeout = 300ms;
        WindowDriver *m = ws.open_window(options);
        select_rows(m, {0});
        m->connect_selected();
        // The tool sleeps for 30 s and the launch gives it 300 ms, so a client started within 3 s
        // shows that the launch did not wait for it to finish.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(ws.file_path("mstsc.args")), 3000);
        QTRY_COMPARE(m->status_text->text(), QStringLiteral("正在连接到 127.0.0.1:3389"));
    }
#endif

    void options_are_taken_when_the_request_is_made()
    {
        TestWorkspace ws;
        add_fake_clients(ws);
        WindowDriver *m = ws.open_window(fast(ws));
        m->ip_entry->setText("127.0.0.1");
        m->res_buttons->buttons().at(0)->click(); // 800x600
        m->connect();
        m->res_buttons->buttons().at(3)->click();
        m->local_disk_check->setChecked(true);
        // The fake client's copy may still be being written when it first shows.
        QTRY_VERIFY(session_text(ws.read_file("session.copy")).contains("\nfull address:s:"));
        const QString text = session_text(ws.read_file("session.copy"));
        QVERIFY(text.startsWith("screen mode id:i:1\nuse multimon:i:0\ndesktopwidth:i:800\n"));
        QVERIFY(text.contains("\ndrivestoredirect:s:\n"));
    }

    // A server's own settings, set as a user sets them (clicks and keys),
    // reach its session file; the bulk edit sets several servers at once.
    void settings_set_in_the_dialogs_reach_the_session_file()
    {
        TestWorkspace ws;
        add_fake_clients(ws);
        ws.write_file("server_config.txt", "127.0.0.1|3389|u||未检测|r|g\n127.0.0.2|3389|u||未检测|r|g\n"
                                           "127.0.0.3|3389|u||未检测|r|g\n127.0.0.4|3389|u||未检测|r|g\n");
        WindowDriver *m = ws.open_window(fast(ws));
        m->res_buttons->buttons().at(0)->click(); // 800x600: the server's own size must win
        select_rows(m, {0});
        m->modify_server();
        QVERIFY(m->edit_dialog);
        QVERIFY(!part<ConnectionOptionsBox>(m->edit_dialog, "connection_options")->isVisible()); // a server without settings: the part is closed
        QTest::mouseClick(part<QToolButton>(m->edit_dialog, "options_toggle"), Qt::LeftButton);
        ConnectionOptionsBox *box = part<ConnectionOptionsBox>(m->edit_dialog, "connection_options");
        QVERIFY(box->isVisible());
        // Each key press moves the list by one entry, so two of them pass full screen and stop at
        // the window. That choice is what makes the size boxes usable.
        QTest::keyClick(part<QComboBox>(box, "screen_combobox"), Qt::Key_Down); // 全屏幕
        QTest::keyClick(part<QComboBox>(box, "screen_combobox"), Qt::Key_Down); // 窗口
        QCOMPARE(part<QComboBox>(box, "screen_combobox")->currentText(), QStringLiteral("窗口"));
        QVERIFY(part<QSpinBox>(box, "width_spinbox")->isEnabled());
        for (auto [spin, value] : {std::pair{part<QSpinBox>(box, "width_spinbox"), "1024"}, std::pair{part<QSpinBox>(box, "height_spinbox"), "768"}}) {
            spin->setFocus();
            // Selecting all first makes the typed digits replace the old number instead of joining
            // it.
            QTest::keyClick(spin, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClicks(spin, value);
        }
        QTest::keyClick(part<QComboBox>(box, "clipboard_combobox"), Qt::Key_Down); // 关闭
        // More than one monitor means full screen whatever the size: the box says so while chosen.
        QLabel *monitors_note = part<QLabel>(box, "monitors_note");
        QVERIFY(!monitors_note->isVisible());
        QTest::keyClick(part<QComboBox>(box, "monitors_combobox"), Qt::Key_Down); // 全部
        QVERIFY(monitors_note->isVisible());
        QVERIFY(monitors_note->text().contains(QStringLiteral("总是全屏幕")));
        QTest::keyClick(part<QComboBox>(box, "monitors_combobox"), Qt::Key_Up); // 一个
        QVERIFY(!monitors_note->isVisible());
        QTest::mouseClick(part<QPushButton>(m->edit_dialog, "save_button"), Qt::LeftButton);
        QTRY_VERIFY(!m->edit_dialog);
        // Only what was changed is stored: the monitors choice went down and up again to where it
        // began, so it leaves no entry.
        QCOMPARE(m->book->at(0).settings, QStringLiteral("screen=1024x768;clipboard=off"));
        // The settings are the last field of the server's line. The other servers follow, hence
        // the look at the beginning only.
        QVERIFY(ws.read_file("server_config.txt").startsWith("127.0.0.1|3389|u||未检测|r|g|screen=1024x768;clipboard=off"));

        select_rows(m, {0});
        m->connect_selected();
        QTRY_VERIFY(QFile::exists(ws.file_path("session.copy")));
        const QString text = session_text(ws.read_file("session.copy"));
        QVERIFY2(text.startsWith("screen mode id:i:1\nuse multimon:i:0\ndesktopwidth:i:1024\ndesktopheight:i:768\n"),
                 qPrintable(text));
        QVERIFY(text.contains("\nredirectclipboard:i:0\n"));

        // Three servers to full screen; what they had otherwise stays.
        select_rows(m, {1, 2, 3});
        m->bulk_modify();
        QVERIFY(m->bulk_dialog);
        ConnectionOptionsBox *many = part<ConnectionOptionsBox>(m->bulk_dialog, "connection_options");
        // In the bulk edit a ticked box marks a setting to be written. None is ticked at first, so
        // saving cannot spread values nobody chose.
        QVERIFY(!many->any_checked());
        QTest::keyClick(part<QComboBox>(many, "screen_combobox"), Qt::Key_Down); // 全屏幕, which checks its box
        // Picking a value ticks the box by itself, as a user would expect; number 0 belongs to the
        // screen setting.
        QVERIFY(part<QCheckBox>(many, "options_check_0")->isChecked());
        QTest::mouseClick(part<QPushButton>(m->bulk_dialog, "save_button"), Qt::LeftButton);
        QTRY_VERIFY(!m->bulk_dialog);
        // The whole file is compared to show that the first server, which was not selected, keeps
        // its own size.
        QCOMPARE(ws.read_file("server_config.txt"),
                 native_lines("127.0.0.1|3389|u||未检测|r|g|screen=1024x768;clipboard=off\n127.0.0.2|3389|u||未检测|r|g|screen=full\n"
                              "127.0.0.3|3389|u||未检测|r|g|screen=full\n127.0.0.4|3389|u||未检测|r|g|screen=full\n"));
        // The edit dialog opens with a server's settings shown.
        select_rows(m, {0});
        m->modify_server();
        QVERIFY(m->edit_dialog);
        QVERIFY(part<ConnectionOptionsBox>(m->edit_dialog, "connection_options")->isVisible());
        QCOMPARE(part<QComboBox>(part<ConnectionOptionsBox>(m->edit_dialog, "connection_options"), "clipboard_combobox")->currentText(), QStringLiteral("关闭"));
        // Closed so that the quick connect below runs against the main window alone.
        m->edit_dialog->close();

        // Quick connect to a listed server uses its settings too.
        QFile::remove(ws.file_path("session.copy"));
        m->ip_entry->setText("127.0.0.2");
        m->port_entry->setText("3389");
        m->connect();
        QTRY_VERIFY(QFile::exists(ws.file_path("session.copy")));
        // Mode 2 is full screen, from the server's own setting. The window's button still says
        // 800x600, which would have given mode 1.
        QVERIFY(session_text(ws.read_file("session.copy")).startsWith("screen mode id:i:2\n"));
    }

    // A scaled session with a size of its own (as an imported .rdp file
    // brings it) keeps that size when another setting is changed.
    void an_edit_keeps_the_size_of_a_scaled_session()
    {
        TestWorkspace ws;
        // No fake programs are added, because this test edits and saves but starts nothing.
        ws.write_file("server_config.txt", "127.0.0.1|3389|u||未检测|r|g|screen=fit:1600x900\n");
        WindowDriver *m = ws.open_window(fast(ws));
        select_rows(m, {0});
        m->modify_server();
        QVERIFY(m->edit_dialog);
        ConnectionOptionsBox *box = part<ConnectionOptionsBox>(m->edit_dialog, "connection_options");
        QCOMPARE(part<QComboBox>(box, "screen_combobox")->currentText(), QStringLiteral("缩放到窗口"));
        QTest::keyClick(part<QComboBox>(box, "clipboard_combobox"), Qt::Key_Down); // 关闭
        QTest::mouseClick(part<QPushButton>(m->edit_dialog, "save_button"), Qt::LeftButton);
        QTRY_VERIFY(!m->edit_dialog);
        // The list shows just the scaled mode, not 1600x900, so saving must not reduce the setting
        // to "screen=fit".
        QCOMPARE(m->book->at(0).settings, QStringLiteral("screen=fit:1600x900;clipboard=off"));
    }

    void missing_client_reports_after_the_connecting_text_and_keeps_the_file()
    {
        TestWorkspace ws;
        add_fake_clients(ws, false);
        WindowDriver *m = ws.open_window(fast(ws));
        QString status_while_box_shown;
        // The status text is noted at the moment the box opens. Looking afterwards would find the
        // later failure text and not show the order of the two.
        ws.dialogs->on_shown = [&](const ScriptedDialogs::Shown &) { status_while_box_shown = m->status_text->text(); };
        m->ip_entry->setText("127.0.0.1");
        // Port and user are left empty to check their defaults, 3389 and administrator, in the
        // texts below.
        m->port_entry->setText("");
        m->username_entry->setText("");
        m->password_entry->setText("pw");
        m->connect();
        QTRY_COMPARE(m->status_text->text(), QStringLiteral("连接 127.0.0.1:3389 失败"));
        QCOMPARE(status_while_box_shown, QStringLiteral("正在连接到 127.0.0.1:3389"));
        const QStringList errors = ws.dialogs->texts("error");
        QCOMPARE(errors.size(), 1);
        QCOMPARE(errors.first(), QStringLiteral("连接失败：未找到远程桌面客户端（mstsc 或 xfreerdp）"));
#ifdef Q_OS_WIN
        // No client will read the credential: none is left behind.
        QVERIFY(!read_credential("127.0.0.1"));
#else
        // The credential was still seeded, with the defaults for an empty form.
        QCOMPARE(seeded_credential(ws, "127.0.0.1"),
                 (QStringList{"/generic:TERMSRV/127.0.0.1", "/user:administrator", "/pass:pw"}));
#endif
        QCOMPARE(m->book->size(), 0); // a failed launch adds nothing

        QTest::qWait(500);
        QCOMPARE(QDir(ws.temp_dir()).entryList({"rsm_*.rdp"}).size(), 1);
    }

    void quick_connect_adds_a_new_server_once_and_only_when_asked()
    {
        TestWorkspace ws;
        add_fake_clients(ws);
        ws.write_file("server_config.txt", "#GROUPS|G\n127.0.0.2|3389|u||在线|r|G\n");
        WindowDriver *m = ws.open_window(fast(ws));
        // The chosen group is where a server added by a quick connect goes.
        m->group_combobox->setCurrentText("G");

        // Two quick connects to one new server before either finished.
        m->ip_entry->setText("127.0.0.1");
        m->port_entry->setText("3390");
        m->password_entry->setText("pw");
        m->connect();
        // At this point the first launch has not reported, so the server is in the list for
        // neither. The second must find it there when its turn comes to add it.
        m->connect();
        // Both clients started: each launch has reported back by then.
        QTRY_COMPARE(lines_of(ws.read_file("mstsc.args")).size(), 2);
        // The fakes write before the window hears of the launch. Counting straight away could miss
        // a second server added by mistake.
        flush_reports(m);
        QCOMPARE(m->book->size(), 2);
        // The book's record carries the password, while the table row checked next does not show
        // it.
        QCOMPARE(record_lines(m).last(), QStringLiteral("127.0.0.1|3390|administrator|pw|未检测|临时添加|G"));
        QCOMPARE(table_rows(m).last(), QStringLiteral("127.0.0.1|3390|administrator|未检测|临时添加|G"));
        QVERIFY(ws.read_file("server_config.txt").contains("127.0.0.1|3390|administrator|"));

        // An existing server, and a new one with "保存凭据" off: nothing added.
        m->ip_entry->setText("127.0.0.2");
        m->port_entry->setText("3389");
        m->connect();
        m->save_credentials_check->setChecked(false);
        m->ip_entry->setText("127.0.0.3");
        m->connect();
        // The file goes on from before, so these two connects bring it to four lines.
        QTRY_COMPARE(lines_of(ws.read_file("mstsc.args")).size(), 4);
        flush_reports(m);
        QCOMPARE(m->book->size(), 2);
    }

    void requests_are_checked_first()
    {
        TestWorkspace ws;
        add_fake_clients(ws);
        // %0A is a line break in the list file's escaped form. Read back, this user is "a", a
        // break and "username:s:x", which would put a second user line into a session file.
        ws.write_file("server_config.txt", "127.0.0.1|1|u||未检测|r|g\n127.0.0.2|1|a%0Ausername:s:x||未检测|r|g\n");
        WindowDriver *m = ws.open_window(fast(ws));

        m->ip_entry->setText("127.0.0");
        m->connect();
        m->ip_entry->setText("127.0.0.1");
        m->port_entry->setText("33a");
        m->connect();
        // Nothing is selected yet, so this is the request that gets the first of the two warnings.
        m->connect_selected();
        select_rows(m, {0, 1});
        m->connect_selected();
        QCOMPARE(ws.dialogs->texts("error"), (QStringList{"请输入有效的IP地址", "端口必须是数字"}));
        QCOMPARE(ws.dialogs->texts("warning"), (QStringList{"请先选择要连接的服务器", "请只选择一个服务器进行连接"}));
        // The four requests were turned down before any launch began, so the status text has not
        // moved.
        QCOMPARE(m->status_text->text(), QStringLiteral("就绪"));

        // A user name with a line break never reaches a session file.
        select_rows(m, {1});
        m->connect_selected();
        // This refusal comes out of the launch itself, which is why it has to be waited for and
        // leaves a failure text.
        QTRY_COMPARE(m->status_text->text(), QStringLiteral("连接 127.0.0.2:1 失败"));
        QCOMPARE(ws.dialogs->texts("error").last(), QStringLiteral("连接失败：用户名中含有换行符"));

        // An address the system would read as another host is never contacted.
        m->ip_entry->setText("127.0.0.010");
        // The box still holds "33a" from above, which would be refused before the address was
        // looked at.
        m->port_entry->setText("3389");
        m->connect();
        QTRY_COMPARE(m->status_text->text(), QStringLiteral("连接 127.0.0.010:3389 失败"));
        QVERIFY(ws.dialogs->texts("error").last().startsWith(QStringLiteral("连接失败：IP地址格式不正确")));
        QVERIFY(!QFile::exists(ws.file_path("mstsc.args")));

        // A port from a list written elsewhere never carries more into a
        // session line or an argument.
        const ServerBook::RecordId id = m->book->id_at(0);
        // The record is put into the book directly, past the form's check, so the launch has to
        // look at the port itself.
        m->book->take_changes({}, {{id, ServerRecord{"127.0.0.1", "3389 /v:127.0.0.9", "u", {}, ServerStatus::Unchecked, "r", "g", {}}}}, {},
                              m->book->custom_groups());
        select_rows(m, {0});
        m->connect_selected();
        QTRY_VERIFY(ws.dialogs->texts("error").last().startsWith(QStringLiteral("连接失败：端口必须是数字")));
        // The client's record would remain from any earlier start, so this covers all the requests
        // of this test.
        QVERIFY(!QFile::exists(ws.file_path("mstsc.args")));
    }

#ifdef Q_OS_WIN
    void a_credential_lasts_as_long_as_its_client_data()
    {
        QTest::addColumn<bool>("keep");
        QTest::newRow("removed after the client") << false;
        QTest::newRow("kept_rdp_credentials") << true;
    }

    // Each client reads its own credential when it starts, even two to one
    // address a moment apart; once the last has ended, it goes, unless kept.
    void a_credential_lasts_as_long_as_its_client()
    {
        QFETCH(bool, keep);
        TestWorkspace ws;
        ws.add_fake_program("mstsc", {.sleep_ms = 300,
                                      .credential_target = "TERMSRV/127.0.0.1",
                                      .credential_record = ws.file_path("seen.txt"),
                                      .ended_record = ws.file_path("ended.txt")});
        const PasswordCodec codec(kTestSecret);
        // Two users on one address: the credential's name holds the address without the port, so
        // both launches write to the same place and the second replaces the first.
        ws.write_file("server_config.txt",
                      "127.0.0.1|3389|alice|" + codec.encrypt_password("pa").toUtf8() + "|在线|r|g\n"
                      "127.0.0.1|3390|bob|" + codec.encrypt_password("pb").toUtf8() + "|在线|r|g\n");
        // add_fake_clients is not used here, so the store has to be cleared by hand.
        delete_credential("127.0.0.1");
        ManagerOptions options = ws.options();
        options.launch.keep_credentials = keep;
        options.launch.credential_read_time = 1s;
        // The pause is shorter than the 300 ms a client runs, so the second connect comes up while
        // the first client may still be open.
        options.connect_many_pause = 50ms;
        WindowDriver *m = ws.open_window(options);
        select_rows(m, {0, 1});
        m->connect_many();
        QTRY_COMPARE_WITH_TIMEOUT(lines_of(ws.read_file("ended.txt")).size(), 2, 20000);
        // Each client must have found its own user: had the second credential been written too
        // early, "bob" would stand here twice.
        QCOMPARE(lines_of(ws.read_file("seen.txt")), (QStringList{"alice|pa", "bob|pb"}));
        // Polled because the removal comes after the client's end, not together with it.
        QTRY_COMPARE(read_credential("127.0.0.1").has_value(), keep);
        // With keep set the credential is still there and would reach later tests.
        delete_credential("127.0.0.1");
    }

    // "清除已保存的凭据" removes what this program wrote, and nothing else.
    void clearing_credentials_removes_only_the_programs_own()
    {
        TestWorkspace ws;
        ws.add_fake_program("mstsc", {});
        const PasswordCodec codec(kTestSecret);
        ws.write_file("server_config.txt", "127.0.0.3|3389|u|" + codec.encrypt_password("pw").toUtf8() + "|在线|r|g\n");
        // Another program's credential, written without this one.
        const std::wstring foreign_target = L"TERMSRV/127.0.0.4";
        // The structure takes pointers to writable text, so these are variables and not constants.
        std::wstring user = L"someone", secret = L"theirs";
        CREDENTIALW foreign{};
        foreign.Type = CRED_TYPE_GENERIC;
        foreign.TargetName = const_cast<wchar_t *>(foreign_target.c_str());
        foreign.UserName = user.data();
        // The size is in bytes and leaves out the closing zero: "theirs" has 6 characters, 12
        // bytes on Windows.
        foreign.CredentialBlobSize = DWORD(secret.size() * sizeof(wchar_t));
        foreign.CredentialBlob = reinterpret_cast<LPBYTE>(secret.data());
        foreign.Persist = CRED_PERSIST_LOCAL_MACHINE;
        QVERIFY(CredWriteW(&foreign, 0));

        ManagerOptions options = ws.options();
        // Without this the credential would go once the client had ended, and there might be none
        // left to clear.
        options.launch.keep_credentials = true;
        WindowDriver *m = ws.open_window(options);
        QVERIFY(m->action("clear_credentials")->isVisible());
        select_rows(m, {0});
        m->connect_selected();
        // The launch has to have written the credential before the command runs, or it would find
        // nothing.
        QTRY_VERIFY(read_credential("127.0.0.3").has_value());
        m->action("clear_credentials")->trigger();
        // The count is 1: the other program's credential bears the same kind of name but was not
        // written through this program.
        QCOMPARE(ws.dialogs->texts("info"), QStringList{"已清除 1 条本程序保存的凭据"});
        QVERIFY(!read_credential("127.0.0.3"));
        QVERIFY(read_credential("127.0.0.4"));
        // It stays in the machine's store until somebody deletes it, so the test removes what it
        // wrote.
        delete_credential("127.0.0.4");
    }
#endif
};

// Windows, mouse and keys are used here, so the tests need a full widget application.
QTEST_MAIN(TestConnecting)
#include "test_connecting.moc"
