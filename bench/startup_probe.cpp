// Started by the benchmark, in a folder holding server_config.txt:
//   rsm_startup app    the real main window on the list
//   rsm_startup bare   a bare Qt window with one list view over the file's lines
// Prints "first-frame <ms since process start> maxrss-kb <peak>" once the
// list has been painted, then ends.
//   rsm_startup floor  the file read, decoded and split into lines
//   rsm_startup load   load_config into the window's book and table
// Print "<step> <ms the step took> maxrss-kb <peak>".
//   rsm_startup team ADDRESS   the team list into the window's book and
//                      table, as the window opens it at start (the copy kept
//                      in team-lists/ first, where there is one); the
//                      password comes on standard input. Prints "team <ms
//                      until online> maxrss-kb <peak> shown <ms until the
//                      copy showed>".
#include "gui/remote_server_manager.h"
#include "core/store/list_owner.h"
#include "core/store/password_codec.h"
#include "core/store/team_list_copy.h"
#include "generate_list.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QListView>
#include <QMainWindow>
#include <QStringListModel>
#include <QTableView>


#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

double ms_since_process_start()
{
    // CLOCK_BOOTTIME and the process start time from /proc share an epoch.
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    QFile stat(QStringLiteral("/proc/self/stat"));
    stat.open(QIODevice::ReadOnly);
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    const double start_ticks = fields.value(19).toDouble(); // field 22: starttime
    const double start_ms = start_ticks * 1000.0 / double(sysconf(_SC_CLK_TCK));
    return double(now.tv_sec) * 1000.0 + double(now.tv_nsec) / 1e6 - start_ms;
}

// The process's own peak resident size (getrusage would also count what the
// parent held before exec).
long long peak_rss_kb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    status.open(QIODevice::ReadOnly);
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return 0;
}

class FirstPaint final : public QObject
{
protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            const double elapsed = ms_since_process_start();
            std::printf("first-frame %.1f maxrss-kb %lld\n", elapsed, peak_rss_kb());
            std::fflush(stdout);
            std::_Exit(0);
        }
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QByteArray mode = argc > 1 ? QByteArray(argv[1]) : QByteArray();
    FirstPaint first_paint;

    // One step of a start-up, timed alone in a new process: the memory it
    // touches is new to the process, as it is for a user.
    if (mode == "floor" || mode == "load") {
        ManagerOptions options;
        options.enc_secret = kBenchSecret;
        options.start_monitor = false;
        options.config_file = QStringLiteral("no-list-here.txt");
        RemoteServerManager manager(options);
        QElapsedTimer clock;
        clock.start();
        qsizetype count = 0;
        if (mode == "floor") {
            QFile file(QStringLiteral("server_config.txt"));
            file.open(QIODevice::ReadOnly);
            count = QString::fromUtf8(file.readAll()).split(u'\n').size();
        } else {
            manager.config_file() = QStringLiteral("server_config.txt");
            manager.load_config();
            count = manager.findChild<ServerBook *>()->size();
        }
        const double elapsed = double(clock.nsecsElapsed()) / 1e6;
        if (count < 1000)
            return 1;
        std::printf("%s %.2f maxrss-kb %lld\n", mode.constData(), elapsed, peak_rss_kb());
        return 0;
    }

    if (mode == "team" && argc > 2) {
        QFile in;
        in.open(stdin, QIODevice::ReadOnly);
        const QString password = QString::fromUtf8(in.readLine()).trimmed();
        QString error;
        const std::optional<TeamListAddress> address = parse_team_list_address(QString::fromLocal8Bit(argv[2]), &error);
        if (!address)
            return 1;
        ManagerOptions options;
        options.enc_secret = kBenchSecret;
        options.start_monitor = false;
        options.config_file = QStringLiteral("no-list-here.txt");
        RemoteServerManager manager(options);
        ServerBook *book = manager.findChild<ServerBook *>();
        auto owner = std::make_unique<ListOwner>(book, std::make_shared<PasswordCodec>(kBenchSecret));
        QEventLoop opened;
        QObject::connect(owner.get(), &ListOwner::team_opened, &opened, [&](const TeamOpening &opening) {
            error = opening.error;
            opened.quit();
        });
        QElapsedTimer clock;
        clock.start();
        owner->open_team_in_background(*address, password, team_list_copy::path(QStringLiteral("team-lists"), *address));
        const double shown = double(clock.nsecsElapsed()) / 1e6;
        opened.exec();
        const double online = double(clock.nsecsElapsed()) / 1e6;
        const long long peak = peak_rss_kb();
        const qsizetype count = book->size();
        owner.reset(); // the copy is written as the list goes, for the next start
        if (!error.isEmpty() || count < 1000) {
            std::fprintf(stderr, "%s (%lld servers)\n", qPrintable(error), static_cast<long long>(count));
            return 1;
        }
        std::printf("team %.2f maxrss-kb %lld shown %.2f\n", online, peak, shown);
        return 0;
    }

    if (mode == "bare") {
        QFile file(QStringLiteral("server_config.txt"));
        file.open(QIODevice::ReadOnly);
        const QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
        QStringListModel model(lines);
        QListView view;
        view.setUniformItemSizes(true);
        view.setModel(&model);
        view.resize(1000, 650);
        view.viewport()->installEventFilter(&first_paint);
        view.show();
        return app.exec();
    }

    ManagerOptions options;
    options.enc_secret = kBenchSecret;
    options.start_monitor = false;
    RemoteServerManager manager(options);
    manager.findChild<QTableView *>(QStringLiteral("tree"))->viewport()->installEventFilter(&first_paint);
    return app.exec();
}
