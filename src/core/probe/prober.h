#pragma once

#include "reachability.h"

#include <QObject>
#include <QPointer>

#include <chrono>
#include <deque>

struct ProbeTimings
{
    std::chrono::milliseconds connect_timeout{3000};
    // ping sends two requests a second apart with a one-second wait each; a
    // ping still running well past that is stuck and counts as no answer.
    std::chrono::milliseconds ping_bound{8000};
    // A silent host holds its ping for two seconds: 32 at once take 300 of
    // them through in about 20 s without flooding the process table.
    int max_pings = 32;
};

// Probes servers on the event loop: a TCP connection to the port, then,
// when that fails, ping. Connections run side by side without limit; pings
// wait for one of `max_pings` places. Destroying the prober ends every
// probe at once, its pings killed, without calling their `done`.
class Prober final : public QObject
{
    Q_OBJECT

public:
    explicit Prober(ProbeTimings timings = {}, QObject *parent = nullptr);
    ~Prober() override;

    void probe(const QString &ip, const QString &port, ProbeDone done);

    // As a ProbeFunction; it must not outlive the prober.
    ProbeFunction function();

    int pings_running() const { return pings_running_; }
    // The most pings that ran at once since the prober was made.
    int most_pings_at_once() const { return most_pings_; }

private:
    struct Probe;
    void connect_to(Probe &probe, const class QHostAddress &address, quint16 port);
    void want_ping(Probe &probe);
    void start_ping(Probe &probe);
    void start_waiting_pings();
    void finish(Probe &probe, Reachability result);

    ProbeTimings timings_;
    std::deque<QPointer<Probe>> waiting_for_ping_;
    int pings_running_ = 0;
    int most_pings_ = 0;
};
