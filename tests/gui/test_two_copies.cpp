#include "core/store/config_file.h"
#include "core/store/password_codec.h"
#include "support/team_colleague.h"
#include "support/test_workspace.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// Two copies of the program in real processes on one list file: what each
// does reaches the file and the other's window, and nothing is lost.
class TestTwoCopies final : public QObject
{
    Q_OBJECT

    // One running copy (app_helper copy), driven by commands.
    class Copy
    {
    public:
        // `store`: a team list's address instead of the folder's file.
        explicit Copy(const QString &folder, const QString &store = {}, const QString &password = {})
            : answers_(QDir(answers_dir_.path()).filePath(QStringLiteral("answers.txt")))
        {
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QStringLiteral("RSM_HELPER_ANSWERS"), answers_.fileName());
            if (!store.isEmpty()) {
                environment.insert(QStringLiteral("RSM_HELPER_STORE"), store);
                environment.insert(QStringLiteral("RSM_HELPER_STORE_PASSWORD"), password);
            }
            process_.setProcessEnvironment(environment);
            process_.setWorkingDirectory(folder);
            // What the copy says (a failure box, Qt's warnings) shows here.
            process_.setProcessChannelMode(QProcess::ForwardedChannels);
            process_.start(QDir(QCoreApplication::applicationDirPath()).filePath(app_helper_name()), {"copy"});
            // Started before the first command: under Wine a start can take
            // longer than a write is given.
            process_.waitForStarted(120000);
        }
        ~Copy()
        {
            if (process_.state() != QProcess::NotRunning) {
                process_.kill();
                process_.waitForFinished(5000);
            }
        }

        // Written at once: a command left in the buffer would reach the copy
        // only when this copy's answer is awaited, and two copies told to
        // work at once would take turns.
        void send(const QString &command)
        {
            process_.write(command.toUtf8() + '\n');
            QElapsedTimer clock;
            clock.start();
            while (process_.bytesToWrite() > 0 && process_.state() == QProcess::Running && clock.elapsed() < 60000)
                process_.waitForBytesWritten(100);
        }

        // The answer to the command sent last. The first one waits for the
        // copy to start, which a busy machine under Wine takes its time over.
        QString answer(int timeout_ms = 120000)
        {
            QElapsedTimer clock;
            clock.start();
            for (;;) {
                // Only whole lines: the copy may be halfway through writing one.
                if (answers_.isOpen() || answers_.open(QIODevice::ReadOnly)) {
                    answers_.seek(read_);
                    const QByteArray line = answers_.readLine();
                    if (line.endsWith('\n')) {
                        read_ += line.size();
                        return QString::fromUtf8(line).trimmed();
                    }
                }
                if (clock.elapsed() > timeout_ms || process_.state() == QProcess::NotRunning)
                    return QStringLiteral("no answer");
                // Bounded: wakes early when the copy ends.
                process_.waitForFinished(50);
            }
        }

        QString ask(const QString &command, int timeout_ms = 120000)
        {
            send(command);
            return answer(timeout_ms);
        }

        bool quit()
        {
            send(QStringLiteral("quit"));
            return process_.waitForFinished(15000) && process_.exitStatus() == QProcess::NormalExit
                && process_.exitCode() == 0;
        }

    private:
        QTemporaryDir answers_dir_;
        QFile answers_;
        qint64 read_ = 0;
        QProcess process_;
    };

    // "ip remark" of each server in the file, sorted.
    QStringList file_servers() const
    {
        QStringList out;
        for (const ServerRecord &r : read_config_file(path_).data.servers)
            out.append(r.ip + u' ' + r.remark);
        out.sort();
        return out;
    }

    // "ip|account|remark" of each server in the file, sorted.
    QStringList file_rows() const
    {
        return account_remark_rows(read_config_file(path_).data.servers);
    }

    void write_list(const QByteArray &bytes) const
    {
        QVERIFY(write_file_atomically(path_, bytes).isEmpty());
    }

    std::unique_ptr<QTemporaryDir> dir_;
    QString path_;

    // The list both copies use: the folder's file, or a team database
    // seeded with the file's servers.
    struct SharedList
    {
        QString store;
        QString password;
        std::optional<TeamServer> pg;
        TeamListAddress address;
    };

    std::optional<SharedList> shared_list(const QString &kind, const QStringList &rows)
    {
        QByteArray bytes;
        for (const QString &row : rows)
            bytes += (row.section(u'|', 0, 0) + QStringLiteral("|3389|") + row.section(u'|', 1, 1)
                      + QStringLiteral("||未检测|") + row.section(u'|', 2) + QStringLiteral("|默认分组\n"))
                         .toUtf8();
        write_list(bytes);
        SharedList list;
        if (kind == "file")
            return list;
        list.pg = TeamServer::find();
        if (!list.pg) {
            if (TeamServer::required())
                qFatal("no PostgreSQL server for the team list's tests");
            return std::nullopt;
        }
        list.address = list.pg->fresh_database(QStringLiteral("rsm_two_copies"));
        list.store = list.address.text();
        list.password = list.pg->password();
        Colleague seed(*list.pg, list.address);
        for (const ServerRecord &r : read_config_file(path_).data.servers)
            seed.book.add(r);
        if (!seed.save().isEmpty())
            return std::nullopt;
        return list;
    }

    // "ip|account|remark" of each server in the shared list, sorted.
    QStringList stored_rows(const SharedList &list) const
    {
        if (!list.pg)
            return file_rows();
        const Colleague reader(*list.pg, list.address);
        return account_remark_rows(reader.book.records());
    }

    static void stores()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("file") << "file";
        QTest::newRow("team") << "team";
    }

private slots:
    void init()
    {
        dir_ = std::make_unique<QTemporaryDir>();
        path_ = dir_->filePath(QStringLiteral("server_config.txt"));
        write_list("127.0.0.1|3389|administrator||未检测|one|默认分组\n"
                   "127.0.0.2|3389|administrator||未检测|two|默认分组\n");
    }

    void an_addition_of_a_closed_copy_survives_the_next_save()
    {
        Copy a(dir_->path());
        QCOMPARE(a.ask("wait-file"), QStringLiteral("ok 2"));
        {
            Copy b(dir_->path());
            QCOMPARE(b.ask("add 127.0.0.41 from-b"), QStringLiteral("ok"));
            QVERIFY(b.quit());
        }
        QCOMPARE(a.ask("add 127.0.0.42 from-a"), QStringLiteral("ok"));
        QTRY_COMPARE_WITH_TIMEOUT(file_servers(),
                 (QStringList{"127.0.0.1 one", "127.0.0.2 two", "127.0.0.41 from-b", "127.0.0.42 from-a"}), 20000);
        QCOMPARE(a.ask("wait-file"), QStringLiteral("ok 4"));
    }

    void an_edit_of_a_closed_copy_survives_a_delete()
    {
        Copy a(dir_->path());
        QCOMPARE(a.ask("wait-file"), QStringLiteral("ok 2"));
        {
            Copy b(dir_->path());
            QCOMPARE(b.ask("remark 127.0.0.1 changed-by-b"), QStringLiteral("ok"));
            QVERIFY(b.quit());
        }
        QCOMPARE(a.ask("delete 127.0.0.2"), QStringLiteral("ok"));
        QTRY_COMPARE_WITH_TIMEOUT(file_servers(), QStringList{"127.0.0.1 changed-by-b"}, 20000);
        QCOMPARE(a.ask("wait-file"), QStringLiteral("ok 1"));
    }

    void an_addition_shows_in_the_other_window()
    {
        Copy a(dir_->path()), b(dir_->path());
        QCOMPARE(a.ask("wait-file"), QStringLiteral("ok 2"));
        QCOMPARE(b.ask("add 127.0.0.43 from-b"), QStringLiteral("ok"));
        QCOMPARE(a.ask("wait-file"), QStringLiteral("ok 3"));
        QCOMPARE(b.ask("delete 127.0.0.1"), QStringLiteral("ok"));
        QCOMPARE(a.ask("wait-file"), QStringLiteral("ok 2"));
        QTRY_COMPARE_WITH_TIMEOUT(file_servers(), (QStringList{"127.0.0.2 two", "127.0.0.43 from-b"}), 20000);
    }

    // Another program replaces the file, as editors and sync tools do.
    void a_file_replaced_by_another_program_shows_and_merges()
    {
        Copy a(dir_->path());
        QCOMPARE(a.ask("wait-file"), QStringLiteral("ok 2"));
        write_list("127.0.0.1|3389|administrator||未检测|edited-in-editor|默认分组\n"
                   "127.0.0.2|3389|administrator||未检测|two|默认分组\n"
                   "127.0.0.44|3389|administrator||未检测|typed|默认分组\n");
        QCOMPARE(a.ask("wait-file"), QStringLiteral("ok 3"));
        QCOMPARE(a.ask("remark 127.0.0.2 from-a"), QStringLiteral("ok"));
        QTRY_COMPARE_WITH_TIMEOUT(file_servers(), (QStringList{"127.0.0.1 edited-in-editor", "127.0.0.2 from-a", "127.0.0.44 typed"}), 20000);
    }

    // A dialog left open while the other copy changes the same server: its
    // save changes only what was typed into it.
    void an_open_dialog_saves_only_what_was_typed_into_it_data() { stores(); }
    void an_open_dialog_saves_only_what_was_typed_into_it()
    {
        QFETCH(QString, kind);
        const std::optional<SharedList> list = shared_list(kind, {"127.0.0.1|administrator|one", "127.0.0.4|user4|four"});
        if (!list)
            QSKIP("no PostgreSQL server");
        Copy a(dir_->path(), list->store, list->password), b(dir_->path(), list->store, list->password);
        QCOMPARE(a.ask("wait-row 127.0.0.4 user4 four"), QStringLiteral("ok"));
        QCOMPARE(b.ask("wait-row 127.0.0.4 user4 four"), QStringLiteral("ok"));
        QCOMPARE(b.ask("open 127.0.0.4"), QStringLiteral("ok"));
        QCOMPARE(a.ask("remark 127.0.0.4 L-only"), QStringLiteral("ok"));
        QCOMPARE(b.ask("wait-row 127.0.0.4 user4 L-only"), QStringLiteral("ok")); // B's table shows it
        QCOMPARE(b.ask("type user user4b"), QStringLiteral("ok"));
        QCOMPARE(b.ask("save"), QStringLiteral("ok"));
        QTRY_COMPARE_WITH_TIMEOUT(stored_rows(*list), (QStringList{"127.0.0.1|administrator|one", "127.0.0.4|user4b|L-only"}), 20000);
        QCOMPARE(a.ask("wait-row 127.0.0.4 user4b L-only"), QStringLiteral("ok"));
    }

    // Both copies keep edit dialogs open on the same three servers, each
    // changing its own field many times: neither ever undoes the other's
    // change, and no question is asked where nothing was changed twice.
    void dialogs_open_on_the_same_servers_in_two_copies_undo_nothing_data() { stores(); }
    void dialogs_open_on_the_same_servers_in_two_copies_undo_nothing()
    {
        QFETCH(QString, kind);
        const QStringList start{"127.0.0.1|administrator|one", "127.0.0.2|administrator|two", "127.0.0.3|administrator|three"};
        const std::optional<SharedList> list = shared_list(kind, start);
        if (!list)
            QSKIP("no PostgreSQL server");
        Copy a(dir_->path(), list->store, list->password), b(dir_->path(), list->store, list->password);
        QCOMPARE(a.ask("wait-row 127.0.0.3 administrator three"), QStringLiteral("ok"));
        QCOMPARE(b.ask("wait-row 127.0.0.3 administrator three"), QStringLiteral("ok"));
#ifdef Q_OS_WIN
        // A dialog takes Wine a second or more to open beside other tests.
        const int changes = 50;
#else
        const int changes = 200;
#endif
        a.send(QStringLiteral("overlap 1 %1").arg(changes));
        b.send(QStringLiteral("overlap 2 %1").arg(changes));
        const QString remarks = a.answer(480000);
        const QString accounts = b.answer(480000);
        QVERIFY2(remarks.startsWith("ok "), qPrintable(remarks));
        QVERIFY2(accounts.startsWith("ok "), qPrintable(accounts));

        // Each server holds the last remark A gave it and the last account B did.
        QStringList expected;
        for (const QString &row : start) {
            const QString ip = row.section(u'|', 0, 0);
            QString remark = row.section(u'|', 2), account = row.section(u'|', 1, 1);
            for (const QString &pair : remarks.mid(3).split(u' ')) {
                if (pair.section(u'=', 0, 0) == ip)
                    remark = pair.section(u'=', 1);
            }
            for (const QString &pair : accounts.mid(3).split(u' ')) {
                if (pair.section(u'=', 0, 0) == ip)
                    account = pair.section(u'=', 1);
            }
            expected.append(ip + u'|' + account + u'|' + remark);
        }
        // A save that met the other copy's lock ends a moment after the answer.
        QTRY_COMPARE_WITH_TIMEOUT(stored_rows(*list), expected, 20000);
        for (const QString &row : expected) {
            const QString wait = QStringLiteral("wait-row %1 %2 %3").arg(row.section(u'|', 0, 0), row.section(u'|', 1, 1),
                                                                         row.section(u'|', 2));
            QCOMPARE(a.ask(wait), QStringLiteral("ok"));
            QCOMPARE(b.ask(wait), QStringLiteral("ok"));
        }
    }

    // Both copies change the list as fast as they can, at the same time.
    void two_copies_making_changes_at_once_lose_none()
    {
#ifdef Q_OS_WIN
        const int changes = 50; // each a second or more under Wine beside other tests
#else
        const int changes = 200;
#endif
        Copy a(dir_->path()), b(dir_->path());
        QCOMPARE(a.ask("wait-file"), QStringLiteral("ok 2"));
        QCOMPARE(b.ask("wait-file"), QStringLiteral("ok 2"));
        a.send(QStringLiteral("stress 1 %1").arg(changes));
        b.send(QStringLiteral("stress 2 %1").arg(changes));
        QCOMPARE(a.answer(480000), QStringLiteral("ok"));
        QCOMPARE(b.answer(480000), QStringLiteral("ok"));

        // Each group of five changes leaves its first server edited and its
        // third new; the second was deleted.
        QStringList expected{"127.0.0.1 one", "127.0.0.2 two"};
        for (int copy : {1, 2}) {
            for (int group = 0; group < changes / 5; ++group) {
                const auto address = [&](int n) { return QStringLiteral("127.%1.%2.%3").arg(copy).arg(n / 200).arg(n % 200 + 1); };
                expected.append(address(group * 3) + QStringLiteral(" edited"));
                expected.append(address(group * 3 + 2) + QStringLiteral(" new"));
            }
        }
        expected.sort();
        // A save that met the other copy's lock ends a moment after the answer.
        QTRY_COMPARE_WITH_TIMEOUT(file_servers(), expected, 20000);
        const QString all = QStringLiteral("ok %1").arg(expected.size());
        QCOMPARE(a.ask("wait-file"), all);
        QCOMPARE(b.ask("wait-file"), all);
    }
};

QTEST_GUILESS_MAIN(TestTwoCopies)
#include "test_two_copies.moc"
