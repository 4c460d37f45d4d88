/*
 * Drives one window at a time through random connects, tests, deletions, filter changes and adds
 * while background probes keep answering, then compares the table with the book. Three windows
 * take turns on the same workspace, about 1500 ms each, and close without waiting for their
 * workers. records_as_rows and shown_rows bring both sides into the same text form, so one
 * comparison covers the number, order and content of the rows. The waits matter, as the probes'
 * timers need a turning event loop to fire.
 */
#include "support/test_workspace.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QRandomGenerator>
#include <QTest>

#include <QTimer>

using namespace std::chrono_literals;

// Many launches, connection tests and monitor passes at once, while rows are
// deleted and added, the filter changes and the window closes. Meant for the
// sanitizer build: it passes when nothing crashes and the lists stay whole.
class TestStress final : public QObject
{
    Q_OBJECT

    // Without the status, which a test still running may show as "测试中".
    static QStringList records_as_rows(const WindowDriver *m)
    {
        QStringList out;
        for (const ServerRecord &r : m->book->records())
            out.append(QStringList{r.ip, r.port, r.username, r.remark, r.group}.join(u'|'));
        return out;
    }

    static QStringList shown_rows(const WindowDriver *m)
    {
        QStringList out;
        for (int row = 0; row < m->table->rowCount(); ++row) {
            // Index 3 is the status, left out here; the other five line up with ip, port,
            // username, remark and group in records_as_rows.
            const auto v = m->table->values(row);
            out.append(QStringList{v[0], v[1], v[2], v[4], v[5]}.join(u'|'));
        }
        return out;
    }

private slots:
    void everything_at_once()
    {
        TestWorkspace ws;
        ws.add_fake_program("mstsc", {});
        ws.add_fake_program("cmdkey", {});
        QByteArray list = "#GROUPS|G0,G1,G2\n";
        for (int i = 0; i < 60; ++i)
            list += "127.0.1." + QByteArray::number(i) + "|3389|u" + QByteArray::number(i) + "||未检测|r|G"
                  + QByteArray::number(i % 3) + "\n";
        ws.write_file("server_config.txt", list);

        const QList<Reachability> results{Reachability::Online, Reachability::Offline, Reachability::PingOnly,
                                          Reachability::CheckError};
        ManagerOptions options = ws.options();
        options.start_monitor = true;
        options.monitor_first_delay = 0ms;
        options.monitor_interval = 5ms;
        options.launch.temp_file_delay = 20ms;
        // Answers after up to 2 ms, in any order.
        options.probe = [results](const QString &, const QString &, ProbeDone done) {
            // results and done are captured by value, because the timer fires after this call has
            // returned.
            QTimer::singleShot(QRandomGenerator::global()->bounded(3), [results, done] {
                done(results[QRandomGenerator::global()->bounded(int(results.size()))]);
            });
        };

        // The fixed seed gives the same stream of draws on each run, though timing and the probes'
        // global generator still vary. Made outside the loop, it continues into the later windows
        // instead of starting over.
        QRandomGenerator random(7);
        for (int round = 0; round < 3; ++round) {
            WindowDriver *m = ws.open_window(options);
            QElapsedTimer clock;
            clock.start();
            int added = 0;
            while (clock.elapsed() < 1500) {
                const int rows = m->table->rowCount();
                switch (random.bounded(6)) {
                case 0:
                    if (rows > 0) {
                        select_rows(m, {random.bounded(rows)});
                        m->connect_selected();
                    }
                    break;
                case 1:
                    if (rows > 1) {
                        // Both draws may hit the same row, so one or two servers are tested.
                        select_rows(m, {random.bounded(rows), random.bounded(rows)});
                        m->test_connection();
                    }
                    break;
                case 2:
                    // With 20 shown rows or fewer nothing is deleted, so the other steps keep rows
                    // to work on.
                    if (rows > 20) {
                        select_rows(m, {random.bounded(rows)});
                        m->delete_server();
                    }
                    break;
                case 3:
                    m->group_combobox->setCurrentText(random.bounded(2) ? QString("所有分组")
                                                                        : QStringLiteral("G%1").arg(random.bounded(3)));
                    m->filter_by_group();
                    break;
                case 4:
                    m->ip_entry->setText(QStringLiteral("127.0.2.%1").arg(added++ % 250));
                    m->port_entry->setText(QString::number(4000 + added));
                    m->password_entry->setText("pw");
                    random.bounded(2) ? m->add_server() : m->connect();
                    break;
                default:
                    break;
                }
                QTest::qWait(random.bounded(3));
            }
            // Every record is shown once the filter is cleared, and nothing else.
            m->group_combobox->setCurrentText("所有分组");
            m->filter_by_group();
            QTest::qWait(20);
            QCOMPARE(shown_rows(m), records_as_rows(m));
            ws.close_window(); // with workers still running
            QTest::qWait(50);
        }
        QTest::qWait(300); // late posts from the closed windows are dropped
    }
};

QTEST_MAIN(TestStress)
#include "test_stress.moc"
