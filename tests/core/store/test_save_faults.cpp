#include "support/fault_lists.h"
#include "support/test_workspace.h"
#include "core/store/config_file.h"

#include <QDir>
#include <QLineEdit>
#include <QProcess>
#include <QRandomGenerator>
#include <QThread>
#include <QTest>

#include <sys/resource.h>
#include <sys/wait.h>
#include <csignal>
#include <unistd.h>

// Saving under faults: whatever happens, the list file is the whole old list
// or the whole new one.
class TestSaveFaults final : public QObject
{
    Q_OBJECT

    static constexpr int kKillListSize = 3000;

    // Runs `body` in a child process; returns its exit status.
    template<typename Body>
    static int in_child(Body body)
    {
        const pid_t child = fork();
        if (child == 0)
            _exit(body());
        int status = 0;
        waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private slots:
    void killed_at_random_moments_leaves_one_whole_list()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("server_config.txt");
        const QByteArray lists[2] = {fault_list_bytes(0, kKillListSize), fault_list_bytes(1, kKillListSize)};
        QFile seed(path);
        QVERIFY(seed.open(QIODevice::WriteOnly));
        seed.write(lists[0]);
        seed.close();

        const QString helper = QDir(QCoreApplication::applicationDirPath()).filePath("save_loop_helper");
        QRandomGenerator random(20261215);
        int kills = 0;
        int second_list_seen = 0;
        for (; kills < 300; ++kills) {
            QProcess process;
            process.start(helper, {path, QString::number(kKillListSize)});
            QVERIFY(process.waitForReadyRead(10000)); // "ready": the lists are made, saving starts
            QThread::usleep(random.bounded(0, 40000));
            ::kill(pid_t(process.processId()), SIGKILL);
            QVERIFY(process.waitForFinished());
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QByteArray now = file.readAll();
            QVERIFY2(now == lists[0] || now == lists[1], qPrintable(QStringLiteral("after kill %1").arg(kills)));
            second_list_seen += now == lists[1];
        }
        QVERIFY(second_list_seen > 0); // the kills did land between saves too
        qInfo("%d kills survived, list 1 seen %d times", kills, second_list_seen);
    }

    // Two writers that merge under the lock, one of them killed again and
    // again, the lock perhaps in its hands: the file is always a whole list,
    // and no server that a save of either wrote is lost later.
    void two_writers_one_killed_again_and_again_lose_nothing()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("server_config.txt");
        const QString helper = QDir(QCoreApplication::applicationDirPath()).filePath("save_loop_helper");
        QProcess survivor;
        survivor.start(helper, {path, "shared", "1", "0"});
        QVERIFY(survivor.waitForReadyRead(10000));

        // Each writer's servers are numbered from 0: whatever the file holds
        // of one writer must be 0..n, and n may only grow.
        QHash<QString, int> most;
        const auto check_file = [&](const QString &when) {
            QFile file(path);
            QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(when));
            const QByteArray bytes = file.readAll();
            const ParseResult parsed = parse_config(bytes);
            QVERIFY2(parsed.error.isEmpty(), qPrintable(when));
            QCOMPARE(parsed.data.servers.size() + (parsed.data.key_check ? 1 : 0), bytes.count('\n'));
            QHash<QString, QList<int>> numbers;
            for (const ServerRecord &r : parsed.data.servers)
                numbers[r.ip.section(u'.', 0, 2)].append(r.remark.toInt());
            for (auto it = numbers.begin(); it != numbers.end(); ++it) {
                std::sort(it->begin(), it->end());
                for (int i = 0; i < it->size(); ++i)
                    QVERIFY2(it->at(i) == i, qPrintable(when + ": a save of " + it.key() + " was lost"));
                QVERIFY2(it->size() >= most.value(it.key()), qPrintable(when + ": servers of " + it.key() + " went"));
                most[it.key()] = int(it->size());
            }
            for (auto it = most.cbegin(); it != most.cend(); ++it)
                QVERIFY2(numbers.contains(it.key()), qPrintable(when + ": every server of " + it.key() + " went"));
        };

        QRandomGenerator random(20261216);
        for (int kill = 0; kill < 60; ++kill) {
            QProcess victim;
            victim.start(helper, {path, "shared", "2", QString::number(kill)});
            QVERIFY(victim.waitForReadyRead(20000)); // its first save is done
            QThread::usleep(random.bounded(0, 30000));
            ::kill(pid_t(victim.processId()), SIGKILL);
            QVERIFY(victim.waitForFinished());
            check_file(QStringLiteral("after kill %1").arg(kill));
            if (QTest::currentTestFailed())
                return;
            QCOMPARE(survivor.state(), QProcess::Running);
        }
        // The survivor goes on: a lock left by the killed copy is taken over.
        const int before = most.value("127.1.0");
        QTRY_VERIFY_WITH_TIMEOUT((check_file("at the end"), most.value("127.1.0") > before + 10), 20000);
        ::kill(pid_t(survivor.processId()), SIGKILL);
        survivor.waitForFinished();
        QCOMPARE(most.size(), 61); // every killed copy saved before it was killed, and kept its servers
    }

    void a_file_size_limit_fails_the_save_with_a_box_and_keeps_the_old_file()
    {
        TestWorkspace ws;
        const QByteArray old = fault_list_bytes(0, 2000);
        ws.write_file("server_config.txt", old);
        const int status = in_child([&] {
            std::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{rlim_t(old.size() / 2), rlim_t(old.size() / 2)};
            setrlimit(RLIMIT_FSIZE, &limit);
            WindowDriver *m = ws.open_window();
            m->ip_entry->setText("127.99.0.1");
            m->add_server();
            const QStringList errors = ws.dialogs->texts("error");
            const bool told = errors.size() == 1 && errors.first().startsWith(QStringLiteral("保存配置失败: "));
            if (!told || m->book->size() != 2001)
                qWarning("boxes: %s; servers %d", qPrintable(errors.join(u';')), int(m->book->size()));
            return told && m->book->size() == 2001 ? 0 : 1;
        });
        QCOMPARE(status, 0);
        QCOMPARE(ws.read_file("server_config.txt"), old);
    }

    void a_folder_that_cannot_be_written_keeps_the_old_file()
    {
        TestWorkspace ws;
        // Permissions stop root too once it has given up its rights: the
        // child changes to an unprivileged user before saving.
        QDir(ws.path()).mkdir("locked");
        const QString folder = ws.file_path("locked");
        QFile::setPermissions(ws.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                             | QFileDevice::ReadOther | QFileDevice::ExeOther);
        const QByteArray old = "#GROUPS|A\n127.0.0.1|1|u||未检测|r|A\n";
        ws.write_file("locked/server_config.txt", old);
        QFile::setPermissions(folder + "/server_config.txt", QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                                 | QFileDevice::ReadOther | QFileDevice::WriteOther);
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadOther
                                          | QFileDevice::ExeOther);

        const int status = in_child([&] {
            if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
                return 3;
            ManagerOptions options = ws.options();
            options.config_file = folder + "/server_config.txt";
            WindowDriver *m = ws.open_window(options);
            m->ip_entry->setText("127.0.0.2");
            m->add_server();
            const QStringList errors = ws.dialogs->texts("error");
            return errors.size() == 1 && errors.first().startsWith(QStringLiteral("保存配置失败: ")) ? 0 : 1;
        });
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QCOMPARE(status, 0);
        QCOMPARE(ws.read_file("locked/server_config.txt"), old);
        QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList{"server_config.txt"});
    }
};

QTEST_MAIN(TestSaveFaults)
#include "test_save_faults.moc"
