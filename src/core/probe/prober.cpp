/*
 * Measures whether a server can be reached: first by a TCP connection, then, if that fails or
 * times out, by a ping. Each probe() call makes a Probe that moves on through connect_to(),
 * want_ping() and start_ping() as Qt signals arrive, so an event loop must be running. Results go
 * through finish(), which reports once and frees what the probe held. Pings share a limited number
 * of places, and probes without one wait in a queue.
 */
#include "prober.h"

#include "availability.h"
#include "core/model/ipv4.h"
#include "core/process/child_process.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTimer>

namespace {

// Dotted digits that are no IPv4 address ("999.1.1.1") are never a host
// name either; refusing them here also keeps them away from DNS.
bool looks_like_dotted_numbers(const QString &host)
{
    // The loop below would let empty text through as dotted numbers.
    if (host.isEmpty())
        return false;
    for (QChar c : host) {
        if (c != u'.' && (c < u'0' || c > u'9'))
            return false;
    }
    return true;
}

} // namespace

// One server's probe. Its socket, ping and timer are its children, so that
// deleting it ends whatever stage it is in.
struct Prober::Probe final : QObject
{
    explicit Probe(QObject *parent)
        : QObject(parent), timer(new QTimer(this))
    {
        timer->setSingleShot(true);
    }

    QString ip;
    ProbeDone done;
    QTimer *timer;
    QTcpSocket *socket = nullptr;
    QProcess *ping = nullptr;
    bool pinging = false; // holds one of the ping places
    bool over = false;
};

Prober::Prober(ProbeTimings timings, QObject *parent)
    : QObject(parent), timings_(timings)
{
}

Prober::~Prober()
{
    reap_children(this); // pings still running go with the prober
}

// The returned function captures this prober, so it must not be called after the prober is gone.
ProbeFunction Prober::function()
{
    return [this](const QString &ip, const QString &port, ProbeDone done) { probe(ip, port, std::move(done)); };
}

// Refused input is reported at once, so `done` can run before this returns.
void Prober::probe(const QString &ip, const QString &port_text, ProbeDone done)
{
    auto *probe = new Probe(this);
    probe->ip = ip;
    probe->done = std::move(done);

    bool ok = false;
    const uint port = port_text.toUInt(&ok);
    // Numbers that the system would read as another address are no address.
    if (!ok || port > 65535 || !is_safe_host_argument(ip) || (looks_like_dotted_numbers(ip) && !is_exact_ipv4(ip)))
        return finish(*probe, Reachability::CheckError);

    QHostAddress address;
    // Succeeds only for a literal address, which needs no lookup. An IPv6 literal such as "::1"
    // ends as CheckError.
    if (address.setAddress(ip)) {
        if (address.protocol() != QAbstractSocket::IPv4Protocol)
            return finish(*probe, Reachability::CheckError);
        return connect_to(*probe, address, quint16(port));
    }
    // The probe is the context object, so the callback is dropped if the probe is deleted first.
    // Only the first IPv4 address is tried; a failed lookup has no addresses and ends as
    // CheckError.
    QHostInfo::lookupHost(ip, probe, [this, probe, port](const QHostInfo &info) {
        for (const QHostAddress &candidate : info.addresses()) {
            if (candidate.protocol() == QAbstractSocket::IPv4Protocol)
                return connect_to(*probe, candidate, quint16(port));
        }
        finish(*probe, Reachability::CheckError);
    });
}

void Prober::connect_to(Probe &probe, const QHostAddress &address, quint16 port)
{
    probe.socket = new QTcpSocket(&probe);
    QObject::connect(probe.socket, &QTcpSocket::connected, &probe, [this, &probe] {
        probe.socket->abort();
        finish(probe, Reachability::Online);
    });
    QObject::connect(probe.socket, &QTcpSocket::errorOccurred, &probe, [this, &probe] { want_ping(probe); });
    QObject::connect(probe.timer, &QTimer::timeout, &probe, [this, &probe] { want_ping(probe); });
    probe.timer->start(timings_.connect_timeout);
    probe.socket->connectToHost(address, port);
}

void Prober::want_ping(Probe &probe)
{
    // Both a socket error and the timeout lead here; the socket is null once the first has been
    // handled.
    if (probe.over || !probe.socket)
        return;
    probe.timer->stop();
    // The same timer later bounds the ping, so its handler for the connection stage has to go.
    probe.timer->disconnect();
    // Disconnected before abort(), so that no further socket signal reaches this probe.
    probe.socket->disconnect(&probe);
    probe.socket->abort();
    probe.socket->deleteLater();
    probe.socket = nullptr;
    waiting_for_ping_.push_back(&probe);
    start_waiting_pings();
}

void Prober::start_waiting_pings()
{
    // At least one place is kept, or a limit of zero would leave the queue waiting forever. With a
    // limit of 2 and three probes queued, two start and the third waits for a finish().
    while (pings_running_ < std::max(1, timings_.max_pings) && !waiting_for_ping_.empty()) {
        const QPointer<Probe> next = waiting_for_ping_.front();
        // Taken off before it starts: start_ping() may finish at once, and finish() calls this
        // function again.
        waiting_for_ping_.pop_front();
        if (next && !next->over)
            start_ping(*next);
    }
}

void Prober::start_ping(Probe &probe)
{
    // Found on PATH, never in the working directory, which Windows would
    // search first for a bare name.
    const QString program = QStandardPaths::findExecutable(QStringLiteral("ping"));
    // No place has been taken yet, so finish() leaves the running count alone.
    if (program.isEmpty())
        return finish(probe, Reachability::CheckError);

    // Set together with the count before the process starts, so that finish() gives the place back
    // even when the start fails.
    probe.pinging = true;
    most_pings_ = std::max(most_pings_, ++pings_running_);
    probe.ping = new QProcess(&probe);
    QProcess &ping = *probe.ping;
    hide_console_window(ping);
    withhold_secrets(ping);
    ping.setStandardInputFile(QProcess::nullDevice());
    ping.setStandardErrorFile(QProcess::nullDevice());
    QObject::connect(&ping, &QProcess::finished, &probe, [this, &probe](int code, QProcess::ExitStatus status) {
        // The output is read before finish() lets go of the process. A ping that crashed counts as
        // no answer.
        const bool answered = status == QProcess::NormalExit && ping_answered(code, probe.ping->readAllStandardOutput());
        finish(probe, answered ? Reachability::PingOnly : Reachability::Offline);
    });
    QObject::connect(&ping, &QProcess::errorOccurred, &probe, [this, &probe](QProcess::ProcessError error) {
        // Only this error needs handling here: QProcess sends no finished signal after it, while a
        // crash also arrives through finished.
        if (error == QProcess::FailedToStart)
            finish(probe, Reachability::CheckError);
    });
    // A ping that hangs counts as no answer.
    QObject::connect(probe.timer, &QTimer::timeout, &probe, [this, &probe] { finish(probe, Reachability::Offline); });
    probe.timer->start(timings_.ping_bound);
    ping.start(program, ping_arguments(probe.ip));
}

void Prober::finish(Probe &probe, Reachability result)
{
    // Several signals can try to end one probe; the first result stands.
    if (probe.over)
        return;
    probe.over = true;
    probe.timer->stop();
    if (probe.pinging) {
        probe.pinging = false;
        --pings_running_;
    }
    if (probe.ping) {
        // After a timeout the ping is still running at this point.
        abandon_child(probe.ping, this);
        probe.ping = nullptr;
    }
    // The callback is moved out and called last, when the ping count and queue are up to date, so
    // it may start another probe.
    ProbeDone done = std::move(probe.done);
    // Deleted later, because this often runs inside a signal from the probe's own socket, timer or
    // process.
    probe.deleteLater();
    // The place given back above goes to the next probe in the queue.
    start_waiting_pings();
    if (done)
        done(result);
}
