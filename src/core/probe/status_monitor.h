#pragma once

#include "reachability.h"
#include "core/model/server_book.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>

// Probes a list of targets in order, up to `parallel` at once, on the event
// loop. Each target is asked for just before its probe starts, so that it
// is read as it is then.
class ProbeRun final : public QObject
{
    Q_OBJECT

public:
    struct Target
    {
        QString ip;
        QString port;
        ServerStatus status; // what it showed when its probe started
    };
    // The target at `index`, or nullopt to pass it by.
    using Begin = std::function<std::optional<Target>(qsizetype index)>;
    using End = std::function<void(qsizetype index, const Target &target, Reachability result)>;

    ProbeRun(ProbeFunction probe, qsizetype count, int parallel, Begin begin, End end, QObject *parent = nullptr);

    void start();

signals:
    // After the last result; not when the run is destroyed first.
    void finished();

private:
    void pump();

    ProbeFunction probe_;
    Begin begin_;
    End end_;
    const qsizetype count_;
    const int parallel_;
    qsizetype next_ = 0;
    int in_flight_ = 0;
    bool pumping_ = false;
    bool over_ = false;
};

struct MonitorSettings
{
    std::chrono::milliseconds first_delay{10'000};
    std::chrono::milliseconds interval{60'000};
    // Probes of a pass in flight at once. Connections are cheap; what
    // bounds a pass is the prober's pings.
    int parallel_probes = kDefaultParallelProbes;
    static constexpr int kDefaultParallelProbes = 64;
};

// What the monitor asks of the table it serves.
struct MonitorTable
{
    // The records shown, in table order.
    std::function<QList<ServerBook::RecordId>()> shown;
    // Whether the record is still shown, and not "测试中".
    std::function<bool(ServerBook::RecordId)> may_probe;
};

// The background status monitor, for the life of the window: `first_delay`
// after start(), and every `interval` after the end of a pass, probes every
// shown server and sets only the statuses that changed. Servers under test
// or no longer shown when their turn comes are passed by; it never saves.
// Probes start in table order.
class StatusMonitor final : public QObject
{
    Q_OBJECT

public:
    StatusMonitor(ServerBook *book, MonitorTable table, ProbeFunction probe, MonitorSettings settings,
                  QObject *parent = nullptr);

    void start();

signals:
    void pass_finished();

private:
    void run_pass();

    ServerBook *book_;
    MonitorTable table_;
    ProbeFunction probe_;
    MonitorSettings settings_;
    QTimer timer_;
    ProbeRun *pass_ = nullptr;
};

struct ConnectionTestHooks
{
    std::function<void(ServerBook::RecordId)> started; // its probe begins
    std::function<void(ServerBook::RecordId)> ended;   // its result is in
    std::function<void()> finished;                    // after the last one
};

// The connection test of these servers, one after another in the order
// given, whatever the table shows meanwhile: each server takes its result,
// unless it was deleted or its address or port changed meanwhile. The run
// is a child of `parent`, already started; it deletes itself after
// `hooks.finished`.
ProbeRun *run_connection_test(ServerBook *book, ProbeFunction probe, QList<ServerBook::RecordId> records,
                              QObject *parent, ConnectionTestHooks hooks);
