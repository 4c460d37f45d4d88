/*
 * Changes one server list from two sides at once and checks what is left on both. An Elsewhere
 * object fills the store with two servers before the window opens on it, and changes or removes
 * one while a dialog is still open. The tests then wait until the window has taken that change in,
 * save the dialog, and compare the questions asked, the window's rows and the rows read back from
 * the store. The password test instead puts the clash straight into the window's book. Team rows
 * are skipped where no database server is found and none is required.
 */
#include "core/store/config_file.h"
#include "gui/dialogs/edit_dialog.h"
#include "support/dialog_part.h"
#include "support/team_colleague.h"
#include "support/test_workspace.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <memory>

// An edit dialog left open while someone else changes the same server, on
// the list file and on a team list: what the list holds after 保存, and
// what the user is told. Nothing either side typed is lost unseen.
class TestEditMeetsOthers final : public QObject
{
    Q_OBJECT

    // The other copy of the list: a program writing the file, or a
    // colleague on the team database. Servers by address: account, remark.
    class Elsewhere
    {
    public:
        // The fixture owns either kind through a pointer to this base, so the destructor has to be
        // virtual.
        virtual ~Elsewhere() = default;
        virtual void set(const QString &ip, ServerField field, const QString &value) = 0;
        virtual void remove(const QString &ip) = 0;
        // "ip|account|remark" of each server the list holds, sorted.
        virtual QStringList stored() = 0;
    };

    // Holds its own copy of the list and writes the whole file from it at each change. It does not
    // read the window's saves back into that copy, so set and remove belong before the dialog's
    // save; afterwards they would put the old rows back.
    class OtherProgram final : public Elsewhere
    {
    public:
        explicit OtherProgram(QString path) : path_(std::move(path)) { write(); }
        void set(const QString &ip, ServerField field, const QString &value) override
        {
            for (ServerRecord &r : servers_) {
                if (r.ip != ip)
                    continue;
                // Only the address and the account are told apart; any other field ends up in the
                // remark. The tests pass just these three.
                if (field == ServerField::Ip)
                    r.ip = value;
                else if (field == ServerField::Username)
                    r.username = value;
                else
                    r.remark = value;
            }
            write();
        }
        void remove(const QString &ip) override
        {
            servers_.removeIf([&](const ServerRecord &r) { return r.ip == ip; });
            write();
        }
        QStringList stored() override
        {
            // Reads the file again instead of answering from servers_, so the result shows what
            // the window saved.
            return account_remark_rows(read_config_file(path_).data.servers);
        }

    private:
        void write()
        {
            QByteArray bytes;
            for (const ServerRecord &r : servers_)
                bytes += (QStringList{r.ip, r.port, r.username, {}, QStringLiteral("未检测"), r.remark, r.group}.join(u'|')
                          + u'\n')
                             .toUtf8();
            // The file is replaced in one step because the window checks it on a timer and must
            // not meet half a list. An empty error text means the write went through.
            QVERIFY(write_file_atomically(path_, bytes).isEmpty());
        }
        QString path_;
        QList<ServerRecord> servers_{{"127.0.0.4", "3389", "user4", {}, {}, "base", group_name::fallback},
                                     {"127.0.0.5", "3389", "user5", {}, {}, "five", group_name::fallback}};
    };

    class OtherColleague final : public Elsewhere
    {
    public:
        // The parameter is already moved from when colleague_ is built, so colleague_ takes the
        // member address_. That works because address_ is declared before colleague_, and members
        // are initialised in the order of their declaration.
        OtherColleague(const TeamServer &server, TeamListAddress address)
            : server_(server), address_(std::move(address)), colleague_(server, address_)
        {
            QVERIFY2(colleague_.error.isEmpty(), qPrintable(colleague_.error));
            for (auto [ip, user, remark] : {std::tuple{"127.0.0.4", "user4", "base"}, {"127.0.0.5", "user5", "five"}}) {
                colleague_.book.add(ServerRecord{ip, "3389", user, {}, ServerStatus::Unchecked, remark,
                                                 group_name::fallback, {}});
            }
            QCOMPARE(colleague_.save(), QString());
        }
        void set(const QString &ip, ServerField field, const QString &value) override
        {
            // The check has to finish before the id is looked up and the change is made, so that
            // both rest on the list as the database has it now.
            colleague_.list.check_and_wait();
            ServerChange change;
            change[field] = value;
            colleague_.book.apply({colleague_.id_of(ip)}, change);
            QCOMPARE(colleague_.save(), QString());
        }
        void remove(const QString &ip) override
        {
            colleague_.list.check_and_wait();
            colleague_.book.remove({colleague_.id_of(ip)});
            QCOMPARE(colleague_.save(), QString());
        }
        QStringList stored() override
        {
            // A new Colleague is made for each call, so the rows come from the database and not
            // from the book this object has been editing.
            const Colleague reader(server_, address_);
            return account_remark_rows(reader.book.records());
        }

    private:
        // Only a reference: the TeamServer in pg_ has to outlive this object.
        const TeamServer &server_;
        TeamListAddress address_;
        Colleague colleague_;
    };

    // "ip|account|remark" of the window's servers, sorted.
    static QStringList in_window(const WindowDriver *m)
    {
        return account_remark_rows(m->book->records());
    }

    // Replaces a field's text through key events, as a user would. Selecting all and deleting
    // first is what turns "base" into "mine" and not into "basemine".
    static void type_into(QWidget *field, const QString &text)
    {
        field->setFocus();
        QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(field, Qt::Key_Delete);
        QTest::keyClicks(field, text);
    }

    // Members are destroyed in reverse order, pg_ first, although OtherColleague refers to it.
    // cleanup() therefore empties these two pointers after each row, before that order can matter.
    std::unique_ptr<Elsewhere> elsewhere_;
    std::unique_ptr<TestWorkspace> ws_;
    std::optional<TeamServer> pg_;

    // The window on the store the row names, with 127.0.0.4 and .5.
    WindowDriver *open(const QString &store)
    {
        ws_ = std::make_unique<TestWorkspace>();
        ManagerOptions options = ws_->options();
        // A short interval lets the window notice the other side's change well within the waits
        // below.
        options.list_check_interval = std::chrono::milliseconds(100);
        if (store == "team") {
            // Without a server the result is null and the caller skips its row, unless the run
            // demands a server; then the whole run stops, so that missing coverage cannot pass for
            // success.
            pg_ = TeamServer::find();
            if (!pg_) {
                if (TeamServer::required())
                    qFatal("no PostgreSQL server for the team list's tests");
                return nullptr;
            }
            // A fresh database for each row, so that the list starts with exactly the two servers
            // added by OtherColleague.
            const TeamListAddress address = pg_->fresh_database(QStringLiteral("rsm_edit_meets"));
            elsewhere_ = std::make_unique<OtherColleague>(*pg_, address);
            options.team_list = address;
            options.team_password = pg_->password();
        } else {
            elsewhere_ = std::make_unique<OtherProgram>(ws_->file_path("server_config.txt"));
        }
        return ws_->open_window(options);
    }

private slots:
    void cleanup()
    {
        // The window goes before the other side, so nothing is still watching the store when the
        // other side is taken down.
        ws_.reset();
        elsewhere_.reset();
    }

    void a_save_applies_what_the_user_changed_to_the_server_as_it_is_now_data()
    {
        QTest::addColumn<QString>("store");
        QTest::addColumn<QString>("here");        // "field=value" typed into the open dialog
        QTest::addColumn<QString>("there");       // "field=value" elsewhere, or "deleted"
        // Rows that expect no question still carry an answer; it is queued but not used.
        QTest::addColumn<bool>("answer");         // to the question, where one is asked
        QTest::addColumn<QString>("asked");       // what the question names, or "" for none
        QTest::addColumn<QStringList>("after");   // the list's servers, "ip|account|remark"

        const QString five = QStringLiteral("127.0.0.5|user5|five");
        for (const QString store : {"file", "team"}) {
            // Starts a row with the store already filled in as its first column, named for example
            // "team deleted there, let go". The caller streams the other five columns.
            const auto row = [&](const char *name) -> QTestData & { return QTest::newRow(qPrintable(store + u' ' + QLatin1String(name))) << store; };
            row("another field changed there")
                << "user=user4b" << "remark=L-only" << true << "" << QStringList{"127.0.0.4|user4b|L-only", five};
            row("the same field, mine kept")
                << "remark=mine" << "remark=theirs" << true << "备注" << QStringList{"127.0.0.4|user4|mine", five};
            row("the same field, theirs taken")
                << "remark=mine" << "remark=theirs" << false << "备注" << QStringList{"127.0.0.4|user4|theirs", five};
            row("the same value on both sides")
                << "remark=same" << "remark=same" << true << "" << QStringList{"127.0.0.4|user4|same", five};
            if (store == "team") {
                row("its address changed there")
                    << "remark=mine" << "ip=127.0.0.40" << true << "" << QStringList{"127.0.0.40|user4|mine", five};
                row("its address changed on both sides, mine kept")
                    << "ip=127.0.0.50" << "ip=127.0.0.40" << true << "IP地址" << QStringList{"127.0.0.50|user4|base", five};
            } else {
                // A file has no record ids: a server whose address another
                // program changed is one server gone and another come.
                row("its address changed there")
                    << "remark=mine" << "ip=127.0.0.40" << false << "已被其他人删除"
                    << QStringList{"127.0.0.40|user4|base", five};
            }
            row("deleted there, added back")
                << "remark=mine" << "deleted" << true << "已被其他人删除" << QStringList{"127.0.0.4|user4|mine", five};
            row("deleted there, let go")
                << "remark=mine" << "deleted" << false << "已被其他人删除" << QStringList{five};
        }
    }

    void a_save_applies_what_the_user_changed_to_the_server_as_it_is_now()
    {
        QFETCH(QString, store);
        QFETCH(QString, here);
        QFETCH(QString, there);
        QFETCH(bool, answer);
        QFETCH(QString, asked);
        QFETCH(QStringList, after);
        WindowDriver *m = open(store);
        if (!m)
            QSKIP("no PostgreSQL server");
        const QHash<QString, ServerField> fields{
            {"ip", ServerField::Ip}, {"user", ServerField::Username}, {"remark", ServerField::Remark}};
        const QHash<QString, const char *> widgets{{"ip", "ip_entry"}, {"user", "username_entry"}, {"remark", "remark_text"}};

        QTRY_COMPARE(m->book->size(), 2);
        select_rows(m, {m->book->at(0).ip == "127.0.0.4" ? 0 : 1});
        m->modify_server();
        EditDialog *dialog = m->edit_dialog;
        QVERIFY(dialog);
        const QString here_field = here.section(u'=', 0, 0);
        // The text is typed before the other side acts, so the dialog already holds an unsaved
        // edit when the change arrives. For "remark=mine", section 0 names the field and section 1
        // is the text.
        type_into(dialog->findChild<QWidget *>(widgets.value(here_field)), here.section(u'=', 1));

        if (there == "deleted" || (store == "file" && there.startsWith("ip="))) {
            if (there == "deleted")
                elsewhere_->remove("127.0.0.4");
            else
                elsewhere_->set("127.0.0.4", ServerField::Ip, there.section(u'=', 1));
            // The save has to wait until the window has dropped the record; an earlier click would
            // test an ordinary save.
            QTRY_VERIFY_WITH_TIMEOUT(!m->book->record(dialog->record_id()), 10000);
            QCOMPARE(part<QLabel>(dialog, "elsewhere_label")->text(), QStringLiteral("此服务器已被其他人删除"));
        } else {
            const QString there_field = there.section(u'=', 0, 0);
            elsewhere_->set("127.0.0.4", fields.value(there_field), there.section(u'=', 1));
            QTRY_VERIFY_WITH_TIMEOUT(in_window(m).join(u' ').contains(there.section(u'=', 1)), 10000);
            // The dialog must tell the user of the change, except where both sides set the same
            // value and there is nothing to choose between.
            QTRY_VERIFY(part<QLabel>(dialog, "elsewhere_label")->isVisible()
                        || there.section(u'=', 1) == here.section(u'=', 1));
            // A field the user did not touch shows the new value at once.
            if (there_field != here_field) {
                // The remark is a multi-line editor and the other fields are line edits, so the
                // cast decides which way the text is read.
                const QWidget *shown = dialog->findChild<QWidget *>(widgets.value(there_field));
                const QString text = qobject_cast<const QLineEdit *>(shown)
                                         ? qobject_cast<const QLineEdit *>(shown)->text()
                                         : qobject_cast<const QPlainTextEdit *>(shown)->toPlainText();
                QCOMPARE(text, there.section(u'=', 1));
            }
        }

        // Forgets boxes shown so far, so the counts below cover this save alone.
        ws_->dialogs->clear();
        ws_->dialogs->yes_no_answers = {answer};
        QTest::mouseClick(part<QPushButton>(dialog, "save_button"), Qt::LeftButton);
        QTRY_VERIFY(!m->edit_dialog);

        const QStringList questions = ws_->dialogs->texts("question");
        if (asked.isEmpty()) {
            QCOMPARE(questions, QStringList());
        } else {
            QCOMPARE(questions.size(), 1);
            QVERIFY2(questions.first().contains(asked), qPrintable(questions.first()));
        }
        // Declining to add a deleted server back saves nothing: no success box appears, and the
        // status line says so.
        if (asked == QStringLiteral("已被其他人删除") && !answer) {
            QCOMPARE(ws_->dialogs->texts("info"), QStringList());
            QVERIFY2(m->status_text->text().contains(QStringLiteral("未保存")), qPrintable(m->status_text->text()));
        } else {
            QTRY_COMPARE(ws_->dialogs->texts("info").size(), 1); // a team list answers later
            QCOMPARE(ws_->dialogs->texts("error"), QStringList());
        }
        QCOMPARE(in_window(m), after);
        // The store is polled because the write may reach it after the window already shows the
        // result.
        QTRY_COMPARE_WITH_TIMEOUT(elsewhere_->stored(), after, 10000);
    }

    void a_bulk_edit_sets_the_ticked_fields_on_each_server_as_it_is_at_the_save_data()
    {
        QTest::addColumn<QString>("store");
        QTest::newRow("file") << "file";
        QTest::newRow("team") << "team";
    }

    void a_bulk_edit_sets_the_ticked_fields_on_each_server_as_it_is_at_the_save()
    {
        QFETCH(QString, store);
        WindowDriver *m = open(store);
        if (!m)
            QSKIP("no PostgreSQL server");
        QTRY_COMPARE(m->book->size(), 2);
        select_rows(m, {0, 1});
        m->bulk_modify();
        QVERIFY(m->bulk_dialog);
        type_into(part<QLineEdit>(m->bulk_dialog, "username_entry"), "ops");
        // The remark changes after the bulk dialog was opened. If the save wrote back records
        // copied at opening, "five" would return; the expected row has both "ops" and "L-only".
        elsewhere_->set("127.0.0.5", ServerField::Remark, "L-only");
        QTRY_VERIFY_WITH_TIMEOUT(in_window(m).contains("127.0.0.5|user5|L-only"), 10000);
        QTest::mouseClick(part<QPushButton>(m->bulk_dialog, "save_button"), Qt::LeftButton);
        QTRY_VERIFY(!m->bulk_dialog);
        const QStringList after{"127.0.0.4|ops|base", "127.0.0.5|ops|L-only"};
        QCOMPARE(in_window(m), after);
        QTRY_COMPARE_WITH_TIMEOUT(elsewhere_->stored(), after, 10000);
    }

    void a_conflict_never_shows_a_password()
    {
        WindowDriver *m = open("file");
        select_rows(m, {0});
        m->modify_server();
        EditDialog *dialog = m->edit_dialog;
        type_into(part<QLineEdit>(dialog, "password_entry"), "typed-secret");
        const ServerBook::RecordId id = m->book->id_at(0);
        // Feeds the other side's version straight into the book, with no file or timer involved.
        // The record is copied whole and only its password altered, so the password is the one
        // field in conflict.
        m->book->take_changes({}, {{id, [&] {
                                       ServerRecord r = *m->book->record(id);
                                       r.password = "their-secret";
                                       return r;
                                   }()}},
                              {}, m->book->custom_groups());
        ws_->dialogs->yes_no_answers = {true};
        m->save_changes();
        const QStringList questions = ws_->dialogs->texts("question");
        QCOMPARE(questions.size(), 1);
        QVERIFY(questions.first().contains(QStringLiteral("密码")));
        // Both passwords contain "secret", so this one check covers the typed one and the other
        // side's.
        QVERIFY(!questions.first().contains("secret"));
        QCOMPARE(m->book->password(id), QStringLiteral("typed-secret"));
    }
};

QTEST_MAIN(TestEditMeetsOthers)
#include "test_edit_meets_others.moc"
