#include "core/probe/status_monitor.h"

#include "core/probe/ui_gate.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

struct RowSnapshot
{
    QString ip;
    QString port;
    QString status;
};

using RowId = ServerBook::RowId;

// On the UI thread: the row's values now, or nullopt once it left the table.
std::optional<RowSnapshot> snapshot_of(const ServerBook &book, RowId id)
{
    const std::optional<int> row = book.row_of(id);
    if (!row)
        return std::nullopt;
    const ServerRecord &record = book.record_of_row(*row);
    return RowSnapshot{record.ip, record.port, book.shown_status(*row)};
}

// The probes of a pass that may run at once, on worker threads that live
// as long as the monitor. Shared with them: they may outlive the monitor's
// own thread when the window closes, and end when the gate closes.
class ProbePool final
{
public:
    using Job = std::function<void()>;

    ProbePool(std::shared_ptr<UiGate> gate, int size)
        : gate_(std::move(gate)), size_(size)
    {
    }

    // Waits for a free place and hands `job` to a worker; false once the
    // gate closed. Without a thread to be had, runs it here.
    bool run(Job job, const std::shared_ptr<ProbePool> &self)
    {
        {
            std::unique_lock lock(mutex_);
            if (!wait(place_free_, lock, [this] { return busy_ < size_; }))
                return false;
            ++busy_;
            jobs_.push_back(std::move(job));
            if (idle_workers_ == 0 && workers_ < size_) {
                try {
                    std::thread([self] { self->work(); }).detach();
                    ++workers_;
                } catch (const std::system_error &) {
                    Job here = std::move(jobs_.back());
                    jobs_.pop_back();
                    lock.unlock();
                    here();
                    finish();
                    return true;
                }
            }
        }
        job_ready_.notify_one();
        return true;
    }

    // Waits until every job handed out has ended; false once the gate closed.
    bool wait_for_all()
    {
        std::unique_lock lock(mutex_);
        return wait(place_free_, lock, [this] { return busy_ == 0; });
    }

private:
    template<typename Predicate>
    bool wait(std::condition_variable &condition, std::unique_lock<std::mutex> &lock, Predicate ready)
    {
        using namespace std::chrono_literals;
        while (!condition.wait_for(lock, 100ms, ready)) {
            if (!gate_->is_open())
                return false;
        }
        return true;
    }

    void work()
    {
        for (;;) {
            Job job;
            {
                std::unique_lock lock(mutex_);
                ++idle_workers_;
                const bool got = wait(job_ready_, lock, [this] { return !jobs_.empty(); });
                --idle_workers_;
                if (!got)
                    return;
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            job();
            finish();
        }
    }

    void finish()
    {
        {
            std::lock_guard lock(mutex_);
            --busy_;
        }
        place_free_.notify_one(); // only the monitor's thread waits there
    }

    std::shared_ptr<UiGate> gate_;
    const int size_;
    std::mutex mutex_;
    std::condition_variable job_ready_;  // workers wait here, one woken per job
    std::condition_variable place_free_; // the monitor's thread waits here
    std::deque<Job> jobs_;
    int busy_ = 0;         // jobs handed out and not yet ended
    int workers_ = 0;
    int idle_workers_ = 0;
};

// Probes one row and posts its result if it changed.
void probe_row(const std::shared_ptr<UiGate> &gate, ServerBook *book, const ProbeFunction &probe, RowId id,
               const RowSnapshot &row)
{
    const QString result = probe(row.ip, row.port);
    if (result != row.status)
        gate->post([book, id, result, key = ServerKey{row.ip, row.port}] { book->apply_status(id, result, key); });
}

} // namespace

void run_connection_test(std::shared_ptr<UiGate> gate, ServerBook *book, ProbeFunction probe,
                         QList<ServerBook::RecordId> records, std::function<void()> finished)
{
    for (ServerBook::RecordId id : records) {
        const auto key = gate->call<std::optional<ServerKey>>([book, id]() -> std::optional<ServerKey> {
            const ServerRecord *record = book->record(id);
            if (!record)
                return std::nullopt;
            book->set_testing_record(id);
            return ServerKey{record->ip, record->port};
        });
        if (!key)
            return; // the window is gone
        if (!*key)
            continue; // the server was deleted
        const QString result = probe((*key)->ip, (*key)->port);
        gate->post([book, id, measured = **key, result] { book->apply_record_status(id, measured, result); });
    }
    gate->post(std::move(finished));
}

void check_server_status(std::shared_ptr<UiGate> gate, ServerBook *book, MonitorSettings settings)
{
    const auto pool = std::make_shared<ProbePool>(gate, std::max(1, settings.parallel_probes));
    if (!gate->sleep_for(settings.first_delay))
        return;
    for (;;) {
        const auto shown = gate->call<QList<RowId>>([book] { return book->row_ids(); });
        if (!shown)
            return;
        // Rows are taken in table order; each is read just before its own
        // probe starts, once a place is free.
        for (RowId id : *shown) {
            const bool handed = pool->run(
                [gate, book, id, probe = settings.probe] {
                    const auto snapshot =
                        gate->call<std::optional<RowSnapshot>>([book, id] { return snapshot_of(*book, id); });
                    if (snapshot && *snapshot && (*snapshot)->status != status_text::testing)
                        probe_row(gate, book, probe, id, **snapshot);
                },
                pool);
            if (!handed)
                return;
        }
        // The next pass starts 60 seconds after the end of this one.
        if (!pool->wait_for_all() || !gate->sleep_for(settings.interval))
            return;
    }
}
