// Sessions in tabs against the external client, on a private xrdp on a
// loopback port: the time to the first frame, memory and threads per
// session, and what ten idle sessions cost. Run with scripts/bench.sh.
#include "core/session/engine_session.h"
#include "support/xrdp_server.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <memory>
#include <unistd.h>

namespace {

struct Place
{
    // Members are destroyed in reverse order, so the folder outlives the server that was given a
    // path inside it.
    QTemporaryDir dir;
    std::unique_ptr<XrdpServer> server;
    OwnedProcess xvfb;
    QString display;
};

// Benchmark functions take nothing but a State, so main hands them the running servers through
// this pointer. It points at a local of main and must be set before a benchmark runs.
Place *g_place = nullptr;

// Waits on the event loop until `done` holds, at most `ms`.
bool wait_until(const std::function<bool()> &done, int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > ms)
            return false;
        // Signals, timers and process output are handled inside this loop, so `done` can change
        // between checks. A change is noticed up to about 5 ms late, which limits the precision of
        // times taken after a wait.
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

RemoteSession::Target target()
{
    RemoteSession::Target to;
    to.host = QStringLiteral("127.0.0.1");
    to.port = quint16(g_place->server->port);
    to.username = QStringLiteral("nobody-here");
    to.size = QSize(800, 600);
    return to;
}

// Returns the session unstarted, so that a caller can connect its signals and start its clock
// before start().
std::unique_ptr<EngineSession> new_session()
{
    auto session = std::make_unique<EngineSession>(target(), QStringLiteral(RSM_SESSION_ENGINE));
    // The session itself is the context object, so the connection goes with it and the raw pointer
    // is not used after it.
    QObject::connect(session.get(), &RemoteSession::certificate_asked, session.get(), [s = session.get()] {
        s->answer_certificate(RemoteSession::CertificateAnswer::AcceptOnce);
    });
    return session;
}

// A process's resident memory (MB) and threads, from /proc.
std::pair<double, int> footprint(qint64 pid)
{
    double rss = 0;
    int threads = 0;
    for (const QString &line : read_text(QStringLiteral("/proc/%1/status").arg(pid)).split(u'\n')) {
        // "VmRSS: 51200 kB" gives 51200 / 1024 = 50 MB; a line that is missing leaves its value at
        // 0.
        if (line.startsWith(QLatin1String("VmRSS:")))
            rss = line.section(u':', 1).trimmed().section(u' ', 0, 0).toDouble() / 1024.0;
        else if (line.startsWith(QLatin1String("Threads:")))
            threads = line.section(u':', 1).trimmed().toInt();
    }
    return {rss, threads};
}

// CPU time a process has used, in clock ticks.
long cpu_ticks(qint64 pid)
{
    // The name in parentheses may itself hold spaces, so the split starts after the last ')'.
    // Index 0 is then field 3, the state, which puts utime (field 14) at 11 and stime (field 15)
    // at 12.
    const QStringList fields = read_text(QStringLiteral("/proc/%1/stat").arg(pid)).section(u')', -1).split(u' ', Qt::SkipEmptyParts);
    return fields.size() > 13 ? fields[11].toLong() + fields[12].toLong() : 0; // utime, stime
}

// From start() to the first frame and to a drawn login screen, in a tab.
void BM_FirstFrameInTab(benchmark::State &state)
{
    for (auto _ : state) {
        std::unique_ptr<EngineSession> session = new_session();
        QElapsedTimer clock;
        // -1 means no frame yet, as 0 ms is a valid time; later pictures leave the first time
        // alone.
        qint64 first = -1;
        QObject::connect(session.get(), &RemoteSession::picture_changed, session.get(), [&] {
            if (first < 0)
                first = clock.elapsed();
        });
        clock.start();
        session->start();
        if (!wait_until([&] { return first >= 0; }, 30000)) {
            state.SkipWithError("no frame came");
            return;
        }
        const qint64 frame = first;
        wait_until([&] { return colours_in(session->picture()) > 8; }, 30000);
        state.SetIterationTime(double(frame) / 1000.0);
        // Each iteration overwrites the counters, so the report shows the last one's values beside
        // a time averaged over all of them.
        state.counters["login_screen_ms"] = double(clock.elapsed());
        const auto [rss, threads] = footprint(session->engine_pid());
        state.counters["engine_rss_MB"] = rss;
        state.counters["engine_threads"] = threads;
    }
}

// The external xfreerdp to the same server: from its start to its own first
// painted frame (its X11 client's end of paint, from its trace).
void BM_FirstFrameExternal(benchmark::State &state)
{
    for (auto _ : state) {
        OwnedProcess client;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), g_place->display);
        env.insert(QStringLiteral("WLOG_LEVEL"), QStringLiteral("WARN"));
        // The awaited paint line is a trace message, so this one logger is raised to TRACE while
        // the rest stay at WARN.
        env.insert(QStringLiteral("WLOG_FILTER"), QStringLiteral("com.freerdp.client.x11:TRACE"));
        client.process.setProcessEnvironment(env);
        client.process.setProcessChannelMode(QProcess::MergedChannels);
        QByteArray out;
        QElapsedTimer clock;
        clock.start();
        client.process.start(tool(QStringLiteral("xfreerdp")),
                             {QStringLiteral("/v:127.0.0.1:%1").arg(g_place->server->port), QStringLiteral("/cert:ignore"),
                              QStringLiteral("/u:nobody-here"), QStringLiteral("/w:800"), QStringLiteral("/h:600")});
        // Output is gathered in `out` because the marker may arrive split over two reads.
        if (!wait_until([&] { return (out += client.process.readAll()).contains("from xf_sw_end_paint"); }, 30000)) {
            state.SkipWithError("xfreerdp drew nothing");
            return;
        }
        state.SetIterationTime(double(clock.elapsed()) / 1000.0);
        const auto [rss, threads] = footprint(client.process.processId());
        state.counters["client_rss_MB"] = rss;
        state.counters["client_threads"] = threads;
    }
}

// Ten sessions connected and left alone: the CPU their engines and this
// process use, in per cent of one core.
void BM_TenIdleSessions(benchmark::State &state)
{
    for (auto _ : state) {
        std::vector<std::unique_ptr<EngineSession>> sessions;
        // The sessions start without waiting for one another, and the vector keeps them alive
        // through the measurement.
        for (int i = 0; i < 10; ++i) {
            sessions.push_back(new_session());
            sessions.back()->start();
        }
        if (!wait_until([&] {
                return std::all_of(sessions.begin(), sessions.end(),
                                   [](const auto &s) { return colours_in(s->picture()) > 8; });
            }, 60000)) {
            state.SkipWithError("not all ten connected");
            return;
        }
        // A predicate that is never true turns wait_until into a pause that still handles events.
        wait_until([] { return false; }, 1000); // the login screens settle
        const auto ticks = [&] {
            long sum = cpu_ticks(::getpid());
            for (const auto &s : sessions)
                sum += cpu_ticks(s->engine_pid());
            return sum;
        };
        const long before = ticks();
        QElapsedTimer clock;
        clock.start();
        wait_until([] { return false; }, 5000);
        const double seconds = double(clock.elapsed()) / 1000.0;
        // 50 ticks at 100 per second are 0.5 s, which over 5 s is 10 per cent of a core. The
        // divisor is the measured time, as the wait can overrun.
        const double used = double(ticks() - before) / double(::sysconf(_SC_CLK_TCK));
        state.SetIterationTime(seconds);
        state.counters["cpu_percent_of_a_core"] = 100.0 * used / seconds;
        // VmRSS includes shared pages, so a page that several engines share is counted once for
        // each.
        double rss = 0;
        for (const auto &s : sessions)
            rss += footprint(s->engine_pid()).first;
        state.counters["engines_rss_MB"] = rss;
    }
}

} // namespace

// Manual time makes the library report what SetIterationTime was given, and the fixed count stops
// it from choosing its own number of runs.
BENCHMARK(BM_FirstFrameInTab)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_FirstFrameExternal)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_TenIdleSessions)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

int main(int argc, char **argv)
{
    // Must come before the QApplication, which picks its platform plugin when it is constructed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    Place place;
    g_place = &place;
    if (tool(QStringLiteral("xrdp")).isEmpty() || tool(QStringLiteral("Xvfb")).isEmpty()) {
        std::fprintf(stderr, "xrdp and Xvfb are needed\n");
        return 1;
    }
    place.server = std::make_unique<XrdpServer>(place.dir.filePath(QStringLiteral("xrdp")), free_loopback_port());
    if (!place.server->start()) {
        std::fprintf(stderr, "xrdp did not start\n");
        return 1;
    }
    // With -displayfd 1, Xvfb picks a free display number itself and writes it to standard output,
    // which is read below.
    place.xvfb.process.start(tool(QStringLiteral("Xvfb")),
                             {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1280x1024x24"});
    if (!place.xvfb.process.waitForStarted() || !wait_until([&] { return place.xvfb.process.canReadLine(); }, 15000))
        return 1;
    // A line "99" becomes ":99", the form DISPLAY takes.
    place.display = u':' + QString::fromLatin1(place.xvfb.process.readLine()).trimmed();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
