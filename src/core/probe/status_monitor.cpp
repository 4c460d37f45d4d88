/*
 * Works through a list of servers by index with a bounded number of probes in flight, and writes
 * the results to the server book. The run itself only counts places and positions: its callers
 * pass one callback that turns an index into a target and one that takes the result. The monitor
 * starts a run from a timer and rearms the timer when the run ends, while the connection test
 * makes a single run with one place.
 */
#include "status_monitor.h"

#include <QPointer>

// At least one place: with none, pump() would start nothing and a run with targets would never
// finish.
ProbeRun::ProbeRun(ProbeFunction probe, qsizetype count, int parallel, Begin begin, End end, QObject *parent)
    : QObject(parent), probe_(std::move(probe)), begin_(std::move(begin)), end_(std::move(end)), count_(count),
      parallel_(std::max(1, parallel))
{
}

void ProbeRun::start()
{
    pump();
}

// Starts probes while there are places. A stand-in probe may answer before
// it returns: its answer frees a place that this loop then fills, instead of
// one call nesting in the next.
void ProbeRun::pump()
{
    if (pumping_ || over_)
        return;
    pumping_ = true;
    while (in_flight_ < parallel_ && next_ < count_) {
        const qsizetype index = next_++;
        const std::optional<Target> target = begin_(index);
        if (!target)
            continue;
        ++in_flight_;
        // The answer may come long after this iteration, or after the run is gone, hence the
        // copied target and the guarded pointer.
        probe_(target->ip, target->port, [run = QPointer(this), index, target = *target](Reachability result) {
            if (!run)
                return;
            --run->in_flight_;
            run->end_(index, target, result);
            run->pump();
        });
    }
    pumping_ = false;
    // Also reached when the list is empty or every target was passed by. finished() is then
    // emitted inside start(), so it must be connected before that call.
    if (in_flight_ == 0 && next_ == count_) {
        over_ = true;
        emit finished();
    }
}

StatusMonitor::StatusMonitor(ServerBook *book, MonitorTable table, ProbeFunction probe, MonitorSettings settings,
                             QObject *parent)
    : QObject(parent), book_(book), table_(std::move(table)), probe_(std::move(probe)), settings_(settings)
{
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer); // a coarse one may fire 5 % early
    connect(&timer_, &QTimer::timeout, this, &StatusMonitor::run_pass);
}

void StatusMonitor::start()
{
    timer_.start(settings_.first_delay);
}

void StatusMonitor::run_pass()
{
    using RecordId = ServerBook::RecordId;
    const QList<RecordId> shown = table_.shown();
    ServerBook *book = book_;
    // The callbacks share one snapshot of the ids, so an index means the same server throughout
    // the pass even if the table is sorted or filtered meanwhile.
    auto begin = [book, shown, may_probe = table_.may_probe](qsizetype index) -> std::optional<ProbeRun::Target> {
        const RecordId id = shown[index];
        const ServerRecord *record = book->record(id);
        if (!record || !may_probe(id))
            return std::nullopt;
        return ProbeRun::Target{record->ip, record->port, record->status};
    };
    auto end = [book, shown](qsizetype index, const ProbeRun::Target &target, Reachability result) {
        const ServerStatus text = status_of(result);
        // Compared with the status read when the probe began: Online then and Online now writes
        // nothing.
        if (text != target.status)
            book->set_status(shown[index], ServerKey{target.ip, target.port}, text);
    };
    pass_ = new ProbeRun(probe_, shown.size(), settings_.parallel_probes, std::move(begin), std::move(end), this);
    connect(pass_, &ProbeRun::finished, this, [this] {
        pass_->deleteLater();
        pass_ = nullptr;
        // The next pass starts `interval` after the end of this one.
        timer_.start(settings_.interval);
        emit pass_finished();
    });
    pass_->start();
}

ProbeRun *run_connection_test(ServerBook *book, ProbeFunction probe, QList<ServerBook::RecordId> records,
                              QObject *parent, ConnectionTestHooks hooks)
{
    auto begin = [book, records, started = hooks.started](qsizetype index) -> std::optional<ProbeRun::Target> {
        const ServerBook::RecordId id = records[index];
        const ServerRecord *record = book->record(id);
        if (!record)
            return std::nullopt; // deleted meanwhile
        if (started)
            started(id);
        return ProbeRun::Target{record->ip, record->port, record->status};
    };
    auto end = [book, records, ended = hooks.ended](qsizetype index, const ProbeRun::Target &target,
                                                   Reachability result) {
        // Written even when the status is the same as before, unlike in a monitor pass.
        book->set_status(records[index], ServerKey{target.ip, target.port}, status_of(result));
        if (ended)
            ended(records[index]);
    };
    auto *run = new ProbeRun(std::move(probe), records.size(), 1, std::move(begin), std::move(end), parent);
    // Deletion waits for the event loop, so the run is still valid during the hook and when
    // start() returns.
    QObject::connect(run, &ProbeRun::finished, run, [run, finished = std::move(hooks.finished)] {
        run->deleteLater();
        if (finished)
            finished();
    });
    run->start();
    return run;
}
