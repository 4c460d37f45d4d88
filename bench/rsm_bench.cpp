// Speed of the list operations at 1,000, 10,000 and 100,000 servers.
// Run with scripts/bench.sh; every figure is a median of repetitions.
#include "support/dialog_part.h"
#include "gui/group_filter_box.h"
#include "gui/remote_server_manager.h"
#include "gui/dialogs/bulk_edit_dialog.h"
#include "gui/dialogs/import_preview_dialog.h"
#include "generate_list.h"
#include "core/probe/status_monitor.h"
#include "core/store/config_file.h"
#include "core/store/password_codec.h"
#include "core/store/team_list.h"
#include "core/store/team_list_copy.h"
#include "core/exchange/import_formats.h"
#include "support/event_loop_watch.h"
#include "support/foreign_sealing.h"
#include "support/scripted_dialogs.h"
#include "support/tcp_relay.h"
#include "support/team_server.h"
#include "support/window_driver.h"

#include <QApplication>
#include <QCheckBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMainWindow>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTableView>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <atomic>
#include <map>
#include <optional>
#include <memory>
#include <vector>

namespace {

QTemporaryDir *g_dir = nullptr;

QString g_exe_dir;

// One list file per size, written once and reused.
QString list_folder(int count)
{
    static std::map<int, QString> folders;
    auto it = folders.find(count);
    if (it != folders.end())
        return it->second;
    const QString folder = g_dir->filePath(QString::number(count));
    QDir().mkpath(folder);
    QFile file(folder + QStringLiteral("/server_config.txt"));
    file.open(QIODevice::WriteOnly);
    file.write(generate_list_file(count, kBenchSecret));
    return folders[count] = folder;
}

ManagerOptions bench_options(int count, bool with_file = true)
{
    ManagerOptions options;
    options.dialogs = std::make_shared<ScriptedDialogs>();
    options.enc_secret = kBenchSecret;
    options.start_monitor = false;
    options.config_file = with_file ? list_folder(count) + QStringLiteral("/server_config.txt")
                                    : g_dir->filePath(QStringLiteral("none.txt"));
    return options;
}

struct Window
{
    explicit Window(ManagerOptions options)
        : window(std::make_unique<RemoteServerManager>(std::move(options))),
          manager(std::make_unique<WindowDriver>(window.get()))
    {
        QApplication::processEvents();
    }
    std::unique_ptr<RemoteServerManager> window;
    std::unique_ptr<WindowDriver> manager;
};

template<typename Fn>
void timed(benchmark::State &state, Fn fn)
{
    QElapsedTimer clock;
    clock.start();
    fn();
    state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
}

void BM_StartupInProcess(benchmark::State &state)
{
    const int count = int(state.range(0));
    list_folder(count);
    for (auto _ : state) {
        std::unique_ptr<Window> window;
        timed(state, [&] { window = std::make_unique<Window>(bench_options(count)); });
    }
}

void BM_LoadConfig(benchmark::State &state)
{
    const int count = int(state.range(0));
    for (auto _ : state) {
        Window window(bench_options(count, false));
        window.manager->use_list_file(list_folder(count) + QStringLiteral("/server_config.txt"));
        timed(state, [&] { window.manager->load_config(); });
        if (window.manager->book->size() != count)
            state.SkipWithError("load incomplete");
    }
}

void BM_ReadFloor(benchmark::State &state)
{
    const QString path = list_folder(int(state.range(0))) + QStringLiteral("/server_config.txt");
    for (auto _ : state) {
        timed(state, [&] {
            QFile file(path);
            file.open(QIODevice::ReadOnly);
            const QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n');
            benchmark::DoNotOptimize(lines.size());
        });
    }
}

// The file read and parsed into records, without the book or the window.
void BM_ParseConfig(benchmark::State &state)
{
    const QString path = list_folder(int(state.range(0))) + QStringLiteral("/server_config.txt");
    for (auto _ : state) {
        timed(state, [&] {
            const ParseResult result = read_config_file(path, TextStorage::KeptForProcess);
            benchmark::DoNotOptimize(result.data.servers.size());
        });
    }
}

void BM_SaveConfig(benchmark::State &state)
{
    const int count = int(state.range(0));
    Window window(bench_options(count));
    window.manager->use_list_file(g_dir->filePath(QStringLiteral("save-%1.txt").arg(count)));
    for (auto _ : state)
        timed(state, [&] { window.manager->save_config(); });
}

void BM_FilterAndBack(benchmark::State &state)
{
    const int count = int(state.range(0));
    Window window(bench_options(count));
    WindowDriver *m = window.manager.get();
    for (auto _ : state) {
        timed(state, [&] {
            m->group_combobox->setCurrentText(QStringLiteral("分组4"));
            m->filter_by_group();
            m->group_combobox->setCurrentText(group_name::all);
            m->filter_by_group();
            QApplication::processEvents();
        });
    }
}

// One keystroke in the search field: the rows shown filtered again.
void BM_SearchKeystroke(benchmark::State &state)
{
    Window window(bench_options(int(state.range(0))));
    WindowDriver *m = window.manager.get();
    int n = 0;
    for (auto _ : state) {
        const QString text = n++ % 2 ? QStringLiteral("运维1") : QStringLiteral("运维");
        timed(state, [&] {
            m->search_entry->setText(text);
            QApplication::processEvents();
        });
    }
}

// A click on a heading: the rows sorted by addresses, then by remarks.
void BM_SortByColumn(benchmark::State &state)
{
    Window window(bench_options(int(state.range(0))));
    QHeaderView *header = window.manager->tree->horizontalHeader();
    int n = 0;
    for (auto _ : state) {
        const int column = n++ % 2 ? ServerTableModel::Remark : ServerTableModel::Ip;
        timed(state, [&] {
            header->setSortIndicator(column, Qt::AscendingOrder);
            QApplication::processEvents();
        });
    }
}

void BM_GroupRefresh(benchmark::State &state)
{
    Window window(bench_options(int(state.range(0))));
    for (auto _ : state)
        timed(state, [&] { window.manager->update_group_combobox(); });
}

void BM_AddServer(benchmark::State &state)
{
    const int count = int(state.range(0));
    Window window(bench_options(count));
    WindowDriver *m = window.manager.get();
    m->use_list_file(g_dir->filePath(QStringLiteral("add-%1.txt").arg(count)));
    int n = 0;
    for (auto _ : state) {
        m->ip_entry->setText(QStringLiteral("127.255.255.%1").arg(n++ % 250));
        m->port_entry->setText(QString::number(40000 + n));
        timed(state, [&] {
            m->add_server();
            QApplication::processEvents();
        });
    }
}

// 10,000 CSV lines into a list of the given size: read, preview, import
// and save, as a user waits for it.
void BM_ImportTenThousand(benchmark::State &state)
{
    const int count = int(state.range(0));
    const QString csv = g_dir->filePath(QStringLiteral("import.csv"));
    QFile file(csv);
    file.open(QIODevice::WriteOnly);
    file.write("IP地址,端口,用户名,密码,备注,分组\n");
    for (int i = 0; i < 10'000; ++i)
        file.write(QStringLiteral("127.250.%1.%2,%3,user%4,pw%4,导入的服务器 %4,导入组%5\n")
                       .arg(i / 250).arg(i % 250 + 1).arg(40000 + i % 20000).arg(i).arg(i % 10).toUtf8());
    file.close();
    for (auto _ : state) {
        Window window(bench_options(count));
        WindowDriver *m = window.manager.get();
        m->use_list_file(g_dir->filePath(QStringLiteral("import-%1.txt").arg(count)));
        timed(state, [&] {
            m->import_files({csv});
            QApplication::processEvents();
            part<QPushButton>(m->import_dialog, "import_button")->click();
            QApplication::processEvents();
        });
        if (m->book->size() != count + 10'000)
            state.SkipWithError("import incomplete");
    }
}

// An mRemoteNG file as its users build them: ten folders of 200
// connections each that inherit the folder's password, under the format's
// most iterations (1,000,000). One key derivation per distinct password
// (ten), not one per connection (2,000: about 13 minutes of one core).
void BM_ImportMremoteNgInheriting(benchmark::State &state)
{
    QString nodes;
    for (int folder = 0; folder < 10; ++folder) {
        nodes += QStringLiteral("<Node Name=\"f%1\" Type=\"Container\" Username=\"u\" Password=\"%2\">")
                     .arg(folder)
                     .arg(mrng_seal(QByteArray("Folder-Pw-") + QByteArray::number(folder), "mR3m", 1'000'000));
        for (int i = 0; i < 200; ++i)
            nodes += QStringLiteral("<Node Name=\"s%1\" Type=\"Connection\" Protocol=\"RDP\" Hostname=\"127.%2.%3.1\""
                                    " InheritUsername=\"true\" InheritPassword=\"true\" />")
                         .arg(i)
                         .arg(folder + 1)
                         .arg(i + 1);
        nodes += QStringLiteral("</Node>");
    }
    const QByteArray file = QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?><mrng:Connections xmlns:mrng="
                                           "\"http://mremoteng.org\" Name=\"Connections\" EncryptionEngine=\"AES\""
                                           " BlockCipherMode=\"GCM\" KdfIterations=\"1000000\" ConfVersion=\"2.6\">%1"
                                           "</mrng:Connections>")
                                .arg(nodes)
                                .toUtf8();
    for (auto _ : state) {
        const ImportParse parsed = parse_import(file, QStringLiteral("confCons.xml"));
        if (parsed.entries.size() != 2000 || parsed.unopened_passwords != 0)
            state.SkipWithError("not every password opened");
    }
}

// Kilobytes from /proc/self/status ("VmRSS", "VmHWM"); 0 elsewhere.
double status_kb(const char *name)
{
    QFile file(QStringLiteral("/proc/self/status"));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.startsWith(name))
            return line.mid(qstrlen(name) + 1).trimmed().split(' ').value(0).toDouble();
    }
    return 0;
}

// The largest import the program takes: an address list of 2.4 million
// lines (33 MB, under the 32 MiB cap) into a list of 1,000, from the
// file's choice to the saved list, as a user clicks through it. Besides
// the time: the longest the window went without answering, and memory
// (peak and after, to set beside what the list itself then holds). Run
// alone for a meaningful peak.
void BM_ImportHugeAddressList(benchmark::State &state)
{
    constexpr int kHugeLines = 2'400'000;
    const QString path = g_dir->filePath(QStringLiteral("huge.txt"));
    {
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        QByteArray text;
        // From 127.1.0.0 on: the generated list has 127.0.x.y.
        for (int i = 65536; i < 65536 + kHugeLines; ++i) {
            text += "127." + QByteArray::number(i >> 16) + '.' + QByteArray::number((i >> 8) & 255) + '.'
                    + QByteArray::number(i & 255) + '\n';
        }
        file.write(text);
    }
    for (auto _ : state) {
        Window window(bench_options(1000));
        WindowDriver *m = window.manager.get();
        m->use_list_file(g_dir->filePath(QStringLiteral("huge-list.txt")));
        QFile::remove(m->config_file);
        const double before_kb = status_kb("VmRSS");

        // A timer that should fire every 10 ms: the longest gap is the
        // longest the window would have kept a click waiting.
        QElapsedTimer gap;
        qint64 longest_gap = 0;
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            longest_gap = std::max(longest_gap, gap.restart());
        });
        ticker.start(10);
        gap.start();

        QElapsedTimer clock;
        clock.start();
        m->import_files({path});
        QDeadlineTimer deadline(std::chrono::minutes(5));
        while (!m->import_dialog && !deadline.hasExpired())
            QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        if (!m->import_dialog) {
            state.SkipWithError("no preview");
            break;
        }
        part<QPushButton>(m->import_dialog, "import_button")->click();
        while (m->import_dialog)
            QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
        ticker.stop();
        if (m->book->size() != 1000 + kHugeLines)
            state.SkipWithError("import incomplete");
        state.counters["longest_wait_ms"] = double(longest_gap);
        state.counters["peak_MB"] = status_kb("VmHWM") / 1024.0;
        state.counters["grown_MB"] = (status_kb("VmRSS") - before_kb) / 1024.0;
    }
}

// "批量修改…" of every server's remark, all selected: one pass and one save.
void BM_BulkEditAll(benchmark::State &state)
{
    const int count = int(state.range(0));
    for (auto _ : state) {
        Window window(bench_options(count));
        WindowDriver *m = window.manager.get();
        m->use_list_file(g_dir->filePath(QStringLiteral("bulk-%1.txt").arg(count)));
        m->tree->selectAll();
        QApplication::processEvents();
        timed(state, [&] {
            m->bulk_modify();
            part<QCheckBox>(m->bulk_dialog, "remark_check")->setChecked(true);
            part<QLineEdit>(m->bulk_dialog, "remark_entry")->setText(QStringLiteral("批量改过"));
            part<QPushButton>(m->bulk_dialog, "save_button")->click();
            QApplication::processEvents();
        });
        if (m->book->at(count - 1).remark != QStringLiteral("批量改过"))
            state.SkipWithError("bulk edit incomplete");
    }
}

// A CSV naming every server of the list with a new remark, imported with
// "更新已有服务器": read, preview, import and save.
void BM_ImportUpdatingAll(benchmark::State &state)
{
    const int count = int(state.range(0));
    for (auto _ : state) {
        Window window(bench_options(count));
        WindowDriver *m = window.manager.get();
        m->use_list_file(g_dir->filePath(QStringLiteral("update-%1.txt").arg(count)));
        const QString csv = g_dir->filePath(QStringLiteral("update-%1.csv").arg(count));
        QFile file(csv);
        file.open(QIODevice::WriteOnly);
        file.write("IP地址,端口,备注\n");
        for (const ServerRecord &r : m->book->records())
            file.write((r.ip + u',' + r.port + QStringLiteral(",更新过\n")).toUtf8());
        file.close();
        timed(state, [&] {
            // A file this large is read and then written in steps.
            m->import_files({csv});
            while (!m->import_dialog)
                QApplication::processEvents(QEventLoop::AllEvents, 5);
            part<QCheckBox>(m->import_dialog, "update_check")->setChecked(true);
            part<QPushButton>(m->import_dialog, "import_button")->click();
            while (!m->status_text->text().startsWith(QStringLiteral("导入完成")))
                QApplication::processEvents(QEventLoop::AllEvents, 5);
        });
        if (m->book->at(count - 1).remark != QStringLiteral("更新过"))
            state.SkipWithError("update incomplete");
    }
}

void BM_DeleteTenPercent(benchmark::State &state)
{
    const int count = int(state.range(0));
    for (auto _ : state) {
        Window window(bench_options(count));
        WindowDriver *m = window.manager.get();
        m->use_list_file(g_dir->filePath(QStringLiteral("delete-%1.txt").arg(count)));
        QItemSelection selection;
        for (int row = 0; row < count; row += 10)
            selection.select(m->table->index(row, 0), m->table->index(row, ServerTableModel::ColumnCount - 1));
        m->tree->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        QApplication::processEvents();
        timed(state, [&] {
            m->delete_server();
            QApplication::processEvents();
        });
        if (m->book->size() != count - count / 10)
            state.SkipWithError("delete incomplete");
    }
}

// One monitor pass where every probe answers at once: what is left is the
// cost of reading each row and setting its new status.
void BM_MonitorPass(benchmark::State &state)
{
    const int count = int(state.range(0));
    for (auto _ : state) {
        auto probed = std::make_shared<std::atomic<int>>(0);
        ManagerOptions options = bench_options(count);
        options.start_monitor = true;
        options.monitor_first_delay = std::chrono::milliseconds(0);
        options.monitor_interval = std::chrono::hours(1);
        // The pass starts on the event loop once the window is up: timed
        // from its first probe.
        QElapsedTimer clock;
        options.probe = [probed, &clock](const QString &, const QString &, const ProbeDone &done) {
            if (probed->fetch_add(1) == 0)
                clock.start();
            done(Reachability::Online);
        };
        state.PauseTiming();
        Window window(options);
        state.ResumeTiming();
        const QString last_ip = window.manager->table->values(count - 1)[ServerTableModel::Ip];
        while (probed->load() < count
               || window.manager->table->values(count - 1)[ServerTableModel::Status] != config_format::status_text(ServerStatus::Online))
            QApplication::processEvents(QEventLoop::AllEvents, 5);
        state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
        state.counters["us_per_row"] = double(clock.nsecsElapsed()) / 1e3 / count;
    }
}

// A pass over real probes where 30 % of the servers never answer: their
// listeners' backlogs are full, so each connect waits out its 3 s, and a
// fake ping answers them after 2 s, as a real one does for a silent host.
// The rest answer at once. Arguments: probes in flight, rows.
void BM_MonitorPassDeadServers(benchmark::State &state)
{
    const int parallel = int(state.range(0));
    const int count = int(state.range(1));
    const int dead = count * 3 / 10;

    const QString bin = g_dir->filePath(QStringLiteral("bin"));
    QDir().mkpath(bin);
    QFile ping(bin + QStringLiteral("/ping"));
    ping.open(QIODevice::WriteOnly);
    ping.write("#!/bin/sh\nsleep 2\nexit 0\n");
    ping.close();
    ping.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("PATH", bin.toLocal8Bit() + ':' + qgetenv("PATH"));

    QTcpServer live;
    live.setListenBacklogSize(4096);
    live.listen(QHostAddress::LocalHost);
    QObject::connect(&live, &QTcpServer::newConnection, &live, [&live] {
        while (QTcpSocket *socket = live.nextPendingConnection())
            socket->deleteLater();
    });
    std::vector<std::unique_ptr<QTcpServer>> silent;
    std::vector<std::unique_ptr<QTcpSocket>> fillers;
    QByteArray list;
    for (int i = 0; i < count; ++i) {
        quint16 port = live.serverPort();
        if (i % 10 < 3 && int(silent.size()) < dead) {
            auto server = std::make_unique<QTcpServer>();
            server->setListenBacklogSize(0);
            server->listen(QHostAddress::LocalHost);
            server->pauseAccepting(); // the event loop would take connections off the queue
            port = server->serverPort();
            // A backlog of 0 still takes one connection, and the kernel may
            // take one more while the first waits: fill both places.
            for (int k = 0; k < 2; ++k) {
                auto filler = std::make_unique<QTcpSocket>();
                filler->connectToHost(QHostAddress::LocalHost, port);
                filler->waitForConnected(k == 0 ? 1000 : 300);
                fillers.push_back(std::move(filler));
            }
            silent.push_back(std::move(server));
        }
        list += "127.0.0.1|" + QByteArray::number(port) + "|u||未检测|r|G\n";
    }
    const QString folder = g_dir->filePath(QStringLiteral("dead-%1-%2").arg(parallel).arg(count));
    QDir().mkpath(folder);
    QFile file(folder + QStringLiteral("/server_config.txt"));
    file.open(QIODevice::WriteOnly);
    file.write(list);
    file.close();

    for (auto _ : state) {
        ManagerOptions options = bench_options(count);
        options.config_file = file.fileName();
        options.start_monitor = true;
        options.monitor_first_delay = std::chrono::milliseconds(0);
        options.monitor_interval = std::chrono::hours(1);
        options.monitor_parallel_probes = parallel;
        Prober prober;
        options.probe = prober.function();
        Window window(options);
        QElapsedTimer clock;
        clock.start();
        const auto done = [&] {
            for (int row = 0; row < count; ++row) {
                if (window.manager->table->value(row, ServerTableModel::Status) == config_format::status_text(ServerStatus::Unchecked))
                    return false;
            }
            return true;
        };
        while (!done())
            QApplication::processEvents(QEventLoop::AllEvents, 50);
        state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
        int answered_by_ping = 0;
        for (int row = 0; row < count; ++row)
            answered_by_ping += window.manager->table->value(row, ServerTableModel::Status) == config_format::status_text(ServerStatus::PingOnly);
        if (answered_by_ping != dead)
            state.SkipWithError("the silent servers answered");
        state.counters["most_pings"] = prober.most_pings_at_once();
        if (prober.most_pings_at_once() > ProbeTimings{}.max_pings)
            state.SkipWithError("more pings at once than allowed");
    }
}

// A new process: from its start to its first frame with the list showing
// ("app", "bare"), or one start-up step alone ("floor", "load").
void BM_ProcessStartup(benchmark::State &state, const char *mode)
{
    const int count = int(state.range(0));
    const QString folder = count > 0 ? list_folder(count) : g_dir->filePath(QStringLiteral("empty"));
    QDir().mkpath(folder);
    double peak_kb = 0;
    for (auto _ : state) {
        QProcess process;
        process.setWorkingDirectory(folder);
        process.start(g_exe_dir + QStringLiteral("/rsm_startup"), {QString::fromLatin1(mode)});
        process.waitForFinished(60000);
        const QList<QByteArray> words = process.readAllStandardOutput().trimmed().split(' ');
        if (words.size() < 4) {
            state.SkipWithError("the probe printed no figure");
            break;
        }
        state.SetIterationTime(words[1].toDouble() / 1000.0);
        peak_kb = std::max(peak_kb, words[3].toDouble());
    }
    state.counters["peak_MB"] = peak_kb / 1024.0;
}

// A team list of `count` servers in the benchmark's PostgreSQL server
// (scripts/bench.sh starts one), made once.
std::optional<TeamListAddress> team_list_of(int count, const TeamServer &pg)
{
    static std::map<int, TeamListAddress> made;
    if (auto it = made.find(count); it != made.end())
        return it->second;
    const TeamListAddress address = pg.fresh_database(QStringLiteral("rsm_bench_%1").arg(count));
    {
        ServerBook book;
        TeamList tables(address, pg.password(), &book, std::make_shared<PasswordCodec>(kBenchSecret));
        if (!tables.open().isEmpty())
            return std::nullopt;
    }
    // Written as the older tables held passwords (the list file's encoding),
    // then sealed, each for its row, by the next opening.
    const QString password = PasswordCodec(kBenchSecret).encrypt_password(QStringLiteral("Bench-Pw-1"));
    pg.sql(QStringLiteral("DELETE FROM rsm_schema WHERE version >= 2; DELETE FROM rsm_meta;"
                          "ALTER TABLE rsm_servers DROP CONSTRAINT rsm_servers_sealed;"
                          "INSERT INTO rsm_servers (address, port, account, password, remark, group_name, settings,"
                          " change_seq) SELECT '127.' || (i / 65536) % 256 || '.' || (i / 256) % 256 || '.' || i % 256,"
                          " '3389', 'administrator', '%1', '机房 ' || i || ' web server', '分组' || i % 20, '',"
                          " nextval('rsm_change_seq') FROM generate_series(1, %2) i")
               .arg(password)
               .arg(count),
           address.database);
    {
        ServerBook book;
        TeamList sealing(address, pg.password(), &book, std::make_shared<PasswordCodec>(kBenchSecret));
        if (!sealing.open().isEmpty())
            return std::nullopt;
    }
    return made[count] = address;
}

// The team list of `count` servers, or nullopt with the benchmark skipped.
std::optional<TeamListAddress> team_bench_list(benchmark::State &state, const std::optional<TeamServer> &pg, int count)
{
    std::optional<TeamListAddress> address = pg ? team_list_of(count, *pg) : std::nullopt;
    if (!address)
        state.SkipWithError("no PostgreSQL server (scripts/bench.sh starts one)");
    return address;
}

// Connecting, checking the tables and reading the whole team list.
void BM_TeamListLoad(benchmark::State &state)
{
    const int count = int(state.range(0));
    const std::optional<TeamServer> pg = TeamServer::find();
    const std::optional<TeamListAddress> address = team_bench_list(state, pg, count);
    if (!address)
        return;
    for (auto _ : state) {
        ServerBook book;
        TeamList list(*address, pg->password(), &book, std::make_shared<PasswordCodec>(kBenchSecret));
        QString error;
        timed(state, [&] { error = list.open(); });
        if (!error.isEmpty() || book.size() != count)
            state.SkipWithError("load incomplete");
    }
}

// From one copy's save of an edited server to the other copy having it.
void BM_TeamListChangeSeen(benchmark::State &state)
{
    const int count = int(state.range(0));
    const std::optional<TeamServer> pg = TeamServer::find();
    const std::optional<TeamListAddress> address = team_bench_list(state, pg, count);
    if (!address)
        return;
    const auto codec = std::make_shared<PasswordCodec>(kBenchSecret);
    ServerBook mine, theirs;
    TeamList writer(*address, pg->password(), &mine, codec);
    TeamList reader(*address, pg->password(), &theirs, codec);
    if (!writer.open().isEmpty() || !reader.open().isEmpty()) {
        state.SkipWithError("cannot open the team list");
        return;
    }
    reader.watch(std::chrono::hours(1)); // the notification alone
    int n = 0;
    for (auto _ : state) {
        ServerRecord edited = mine.at(n % mine.size());
        edited.remark = QStringLiteral("changed %1").arg(++n);
        mine.replace(mine.id_at((n - 1) % mine.size()), edited);
        QSignalSpy seen(&reader, &TeamList::changed_elsewhere);
        bool arrived = false;
        timed(state, [&] {
            writer.save_and_wait();
            arrived = seen.wait(10000);
        });
        if (!arrived)
            state.SkipWithError("the change did not arrive");
    }
}

// How long this thread's event loop went without running while a copy of a
// list of 10,000 servers, behind a relay, saves a change of its own and
// reads a colleague's every 300 ms for 6 s: the relay adds `range(0)` ms
// each way, or stops passing data for `range(1)` s in the middle.
void BM_TeamListHeartbeat(benchmark::State &state)
{
    const int one_way_ms = int(state.range(0));
    const int stall_s = int(state.range(1));
    const std::optional<TeamServer> pg = TeamServer::find();
    const std::optional<TeamListAddress> address = team_bench_list(state, pg, 10000);
    if (!address)
        return;
    const auto codec = std::make_shared<PasswordCodec>(kBenchSecret);
    for (auto _ : state) {
        TcpRelay relay(quint16(pg->port()));
        relay.set_one_way_delay(std::chrono::milliseconds(one_way_ms));
        TeamListAddress relayed = *address;
        relayed.port = relay.port();
        ServerBook mine, theirs;
        TeamList copy(relayed, pg->password(), &mine, codec);
        TeamList colleague(*address, pg->password(), &theirs, codec);
        if (!copy.open().isEmpty() || !colleague.open().isEmpty()) {
            state.SkipWithError("cannot open the team list");
            return;
        }
        copy.watch(std::chrono::seconds(2));
        const Heartbeat heartbeat;
        QElapsedTimer clock;
        clock.start();
        int n = 0;
        bool stalled = false;
        while (clock.elapsed() < 6000 + stall_s * 1000) {
            if (stall_s > 0 && !stalled && clock.elapsed() > 1000) {
                relay.set_stalled(stalled = true);
                QTimer::singleShot(stall_s * 1000, [&relay] { relay.set_stalled(false); });
            }
            ++n;
            ServerRecord edited = mine.at(n % 100);
            edited.remark = QStringLiteral("mine %1").arg(n);
            mine.replace(mine.id_at(n % 100), edited);
            copy.save([](const ListStore::SaveResult &) {});
            ServerRecord theirs_edited = theirs.at(100 + n % 100);
            theirs_edited.remark = QStringLiteral("theirs %1").arg(n);
            theirs.replace(theirs.id_at(100 + n % 100), theirs_edited);
            colleague.save([](const ListStore::SaveResult &) {});
            QTest::qWait(300);
        }
        state.SetIterationTime(double(heartbeat.longest_gap()) / 1000.0);
        state.counters["longest_gap_ms"] = double(heartbeat.longest_gap());
    }
}

// A new process opens a team list of 100,000 servers as the window does at
// start, behind a relay that adds `range(0)` ms each way; with `range(1)`
// this machine's copy of the list is there (kept by the run before), else
// not. Time until the list is online; the copy shows before that.
void BM_TeamListStartup(benchmark::State &state)
{
    const int one_way_ms = int(state.range(0));
    const bool with_copy = state.range(1) != 0;
    const int count = 100000;
    const std::optional<TeamServer> pg = TeamServer::find();
    const std::optional<TeamListAddress> address = team_bench_list(state, pg, count);
    if (!address)
        return;
    TcpRelay relay(quint16(pg->port()));
    relay.set_one_way_delay(std::chrono::milliseconds(one_way_ms));
    TeamListAddress relayed = *address;
    relayed.port = relay.port();
    const QString folder = g_dir->filePath(QStringLiteral("team-start"));
    QDir().mkpath(folder);
    const auto run = [&](double *online, double *peak_kb, double *shown) {
        QProcess process;
        process.setWorkingDirectory(folder);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel); // why a probe failed
        process.start(g_exe_dir + QStringLiteral("/rsm_startup"), {QStringLiteral("team"), relayed.text()});
        process.write(pg->password().toUtf8() + '\n');
        process.closeWriteChannel();
        // The relay runs on its own thread: this one only waits.
        process.waitForFinished(120000);
        const QList<QByteArray> words = process.readAllStandardOutput().trimmed().split(' ');
        if (words.size() < 6)
            return false;
        *online = words[1].toDouble();
        *peak_kb = words[3].toDouble();
        *shown = words[5].toDouble();
        return true;
    };
    double online = 0, peak_kb = 0, shown = 0;
    if (with_copy && !QFile::exists(team_list_copy::path(folder + QStringLiteral("/team-lists"), relayed)))
        run(&online, &peak_kb, &shown); // makes the copy
    // Shown as the file's figure is taken: the mean of the iterations.
    double most_peak = 0, sum_shown = 0;
    int runs = 0;
    for (auto _ : state) {
        if (!with_copy)
            QDir(folder + QStringLiteral("/team-lists")).removeRecursively();
        if (!run(&online, &peak_kb, &shown)) {
            state.SkipWithError("the probe printed no figure");
            break;
        }
        state.SetIterationTime(online / 1000.0);
        most_peak = std::max(most_peak, peak_kb);
        sum_shown += shown;
        ++runs;
    }
    state.counters["peak_MB"] = most_peak / 1024.0;
    state.counters["shown_ms"] = runs > 0 ? sum_shown / runs : 0.0;
}

// 100 copies listen on a list of 1,000 servers, each on its one
// connection through the relay; a colleague changes one server. Time until
// every copy has read it, and what that cost: statements and rows the
// server ran (pg_stat_statements, the colleague's save included) and bytes
// each way through the relay.
void BM_TeamListHundredCopies(benchmark::State &state)
{
    const int copies = int(state.range(0));
    const std::optional<TeamServer> pg = TeamServer::find();
    const std::optional<TeamListAddress> address = team_bench_list(state, pg, 1000);
    if (!address)
        return;
    pg->sql(QStringLiteral("CREATE EXTENSION IF NOT EXISTS pg_stat_statements"), address->database);
    bool counted = false;
    pg->sql(QStringLiteral("SELECT count(*) FROM pg_stat_statements"), address->database).toLongLong(&counted);
    if (!counted) {
        state.SkipWithError("pg_stat_statements is not loaded (scripts/bench.sh loads it)");
        return;
    }
    const auto codec = std::make_shared<PasswordCodec>(kBenchSecret);
    TcpRelay relay(quint16(pg->port()));
    TeamListAddress relayed = *address;
    relayed.port = relay.port();
    std::vector<std::unique_ptr<ServerBook>> books;
    std::vector<std::unique_ptr<TeamList>> lists;
    int opened = 0, failed = 0;
    QEventLoop all_open;
    for (int i = 0; i < copies; ++i) {
        books.push_back(std::make_unique<ServerBook>());
        lists.push_back(std::make_unique<TeamList>(relayed, pg->password(), books.back().get(), codec));
        lists.back()->open_in_background([&](const QString &error) {
            ++(error.isEmpty() ? opened : failed);
            if (opened + failed == copies)
                all_open.quit();
        });
    }
    all_open.exec();
    if (failed > 0) {
        state.SkipWithError("not every copy opened");
        return;
    }
    for (auto &list : lists)
        list->watch(std::chrono::hours(1)); // the notification alone
    ServerBook mine;
    TeamList colleague(*address, pg->password(), &mine, codec);
    if (!colleague.open().isEmpty()) {
        state.SkipWithError("cannot open the team list");
        return;
    }
    // The first readings after watch() are no part of a change.
    QTest::qWait(500);
    const QString cost = QStringLiteral("SELECT coalesce(sum(calls), 0) || ' ' || coalesce(sum(rows), 0) FROM pg_stat_statements"
                                        " WHERE dbid = (SELECT oid FROM pg_database WHERE datname = current_database())");
    int n = 0;
    double statements = 0, rows = 0, to_server = 0, to_clients = 0;
    for (auto _ : state) {
        pg->sql(QStringLiteral("SELECT pg_stat_statements_reset()"), address->database);
        const qint64 sent_before = relay.bytes_to_server(), received_before = relay.bytes_to_clients();
        int seen = 0;
        QEventLoop all_seen;
        std::vector<QMetaObject::Connection> heard;
        for (auto &list : lists) {
            heard.push_back(QObject::connect(list.get(), &TeamList::changed_elsewhere, &all_seen, [&] {
                if (++seen == copies)
                    all_seen.quit();
            }));
        }
        ServerRecord edited = mine.at(n % mine.size());
        edited.remark = QStringLiteral("changed %1").arg(++n);
        mine.replace(mine.id_at((n - 1) % mine.size()), edited);
        QElapsedTimer clock;
        clock.start();
        colleague.save_and_wait();
        QTimer::singleShot(30000, &all_seen, &QEventLoop::quit);
        all_seen.exec();
        state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
        for (const auto &connection : heard)
            QObject::disconnect(connection);
        if (seen != copies) {
            state.SkipWithError("not every copy read the change");
            break;
        }
        const QStringList figures = pg->sql(cost, address->database).split(u' ');
        statements = figures.value(0).toDouble();
        rows = figures.value(1).toDouble();
        to_server = double(relay.bytes_to_server() - sent_before);
        to_clients = double(relay.bytes_to_clients() - received_before);
    }
    state.counters["statements"] = statements;
    state.counters["rows"] = rows;
    state.counters["kB_to_server"] = to_server / 1024.0;
    state.counters["kB_to_copies"] = to_clients / 1024.0;
}

void sizes(benchmark::internal::Benchmark *b)
{
    b->Arg(1000)->Arg(10000)->Arg(100000)->UseManualTime()->Unit(benchmark::kMillisecond);
}

} // namespace

BENCHMARK(BM_ReadFloor)->Apply(sizes)->Iterations(5);
BENCHMARK(BM_ParseConfig)->Apply(sizes)->Iterations(3);
BENCHMARK(BM_LoadConfig)->Apply(sizes)->Iterations(3);
// The floor and the load again, each alone in a new process.
BENCHMARK_CAPTURE(BM_ProcessStartup, floor, "floor")->Apply(sizes)->Iterations(5);
BENCHMARK_CAPTURE(BM_ProcessStartup, load, "load")->Apply(sizes)->Iterations(5);
BENCHMARK(BM_StartupInProcess)->Apply(sizes)->Iterations(3);
BENCHMARK(BM_SaveConfig)->Apply(sizes)->Iterations(5);
BENCHMARK(BM_FilterAndBack)->Apply(sizes)->Iterations(5);
BENCHMARK(BM_GroupRefresh)->Apply(sizes)->Iterations(5);
BENCHMARK(BM_SearchKeystroke)->Apply(sizes)->Iterations(6);
BENCHMARK(BM_SortByColumn)->Apply(sizes)->Iterations(6);
BENCHMARK(BM_AddServer)->Apply(sizes)->Iterations(5);
BENCHMARK(BM_DeleteTenPercent)->Apply(sizes)->Iterations(2);
BENCHMARK(BM_ImportTenThousand)->Apply(sizes)->Iterations(2);
BENCHMARK(BM_ImportMremoteNgInheriting)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_ImportHugeAddressList)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_BulkEditAll)->Apply(sizes)->Iterations(2);
BENCHMARK(BM_ImportUpdatingAll)->Apply(sizes)->Iterations(2);
BENCHMARK(BM_MonitorPass)->Apply(sizes)->Iterations(1);
BENCHMARK(BM_MonitorPassDeadServers)->Args({MonitorSettings::kDefaultParallelProbes, 1000})->Args({1, 20})->Iterations(1)->Repetitions(1)
    ->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_TeamListLoad)->Apply(sizes)->Iterations(3);
BENCHMARK(BM_TeamListHeartbeat)->Args({0, 0})->Args({50, 0})->Args({0, 30})->Args({50, 30})->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_TeamListStartup)->Args({0, 0})->Args({0, 1})->Args({50, 0})->Args({50, 1})->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_TeamListHundredCopies)->Arg(100)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_TeamListChangeSeen)->Arg(100000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK_CAPTURE(BM_ProcessStartup, app, "app")->Arg(0)->Apply(sizes)->Iterations(3);
BENCHMARK_CAPTURE(BM_ProcessStartup, bare, "bare")->Arg(0)->Apply(sizes)->Iterations(3);

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir dir;
    g_dir = &dir;
    g_exe_dir = QCoreApplication::applicationDirPath();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
