#include "core/store/config_file.h"
#include "core/store/password_codec.h"
#include "support/test_workspace.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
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
        explicit Copy(const QString &folder)
        {
            process_.setWorkingDirectory(folder);
            process_.setProcessChannelMode(QProcess::SeparateChannels);
            process_.start(QDir(QCoreApplication::applicationDirPath()).filePath(app_helper_name()), {"copy"});
        }
        ~Copy()
        {
            if (process_.state() != QProcess::NotRunning) {
                process_.kill();
                process_.waitForFinished(5000);
            }
        }

        void send(const QString &command) { process_.write(command.toUtf8() + '\n'); }

        // The answer to the command sent last.
        QString answer(int timeout_ms = 30000)
        {
            QElapsedTimer clock;
            clock.start();
            while (!process_.canReadLine()) {
                if (clock.elapsed() > timeout_ms || process_.state() == QProcess::NotRunning)
                    return QStringLiteral("no answer; stderr: ") + QString::fromUtf8(process_.readAllStandardError());
                process_.waitForReadyRead(100);
            }
            return QString::fromUtf8(process_.readLine()).trimmed();
        }

        QString ask(const QString &command, int timeout_ms = 30000)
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

    void write_list(const QByteArray &bytes) const
    {
        QVERIFY(write_file_atomically(path_, bytes).isEmpty());
    }

    std::unique_ptr<QTemporaryDir> dir_;
    QString path_;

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
        QCOMPARE(file_servers(),
                 (QStringList{"127.0.0.1 one", "127.0.0.2 two", "127.0.0.41 from-b", "127.0.0.42 from-a"}));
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
        QCOMPARE(file_servers(), QStringList{"127.0.0.1 changed-by-b"});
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
        QCOMPARE(file_servers(), (QStringList{"127.0.0.2 two", "127.0.0.43 from-b"}));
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
        QCOMPARE(file_servers(), (QStringList{"127.0.0.1 edited-in-editor", "127.0.0.2 from-a", "127.0.0.44 typed"}));
    }

    // Both copies change the list as fast as they can, at the same time.
    void two_copies_making_changes_at_once_lose_none()
    {
        const int changes = 200;
        Copy a(dir_->path()), b(dir_->path());
        QCOMPARE(a.ask("wait-file"), QStringLiteral("ok 2"));
        QCOMPARE(b.ask("wait-file"), QStringLiteral("ok 2"));
        a.send(QStringLiteral("stress 1 %1").arg(changes));
        b.send(QStringLiteral("stress 2 %1").arg(changes));
        QCOMPARE(a.answer(240000), QStringLiteral("ok"));
        QCOMPARE(b.answer(240000), QStringLiteral("ok"));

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
        QCOMPARE(file_servers(), expected);
        const QString all = QStringLiteral("ok %1").arg(expected.size());
        QCOMPARE(a.ask("wait-file"), all);
        QCOMPARE(b.ask("wait-file"), all);
    }
};

QTEST_GUILESS_MAIN(TestTwoCopies)
#include "test_two_copies.moc"
