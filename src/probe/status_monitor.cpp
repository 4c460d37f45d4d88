#include "status_monitor.h"

#include "ui_gate.h"

#include <condition_variable>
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

// The probes of a pass that may run at once. Shared with the probe threads,
// which may outlive the monitor when the window closes.
class ProbeSlots final
{
public:
    explicit ProbeSlots(int count)
        : free_(count), total_(count)
    {
    }

    // Waits for a free slot; false once the gate closed.
    bool acquire(const UiGate &gate)
    {
        using namespace std::chrono_literals;
        std::unique_lock lock(mutex_);
        while (!released_.wait_for(lock, 100ms, [this] { return free_ > 0; })) {
            if (!gate.is_open())
                return false;
        }
        --free_;
        return true;
    }

    void release()
    {
        std::lock_guard lock(mutex_);
        ++free_;
        released_.notify_all();
    }

    // Waits until every probe of the pass has ended; false once the gate closed.
    bool wait_for_all(const UiGate &gate)
    {
        using namespace std::chrono_literals;
        std::unique_lock lock(mutex_);
        while (!released_.wait_for(lock, 100ms, [this] { return free_ == total_; })) {
            if (!gate.is_open())
                return false;
        }
        return true;
    }

private:
    std::mutex mutex_;
    std::condition_variable released_;
    int free_;
    const int total_;
};

// Probes one row and posts its result if it changed.
void probe_row(const std::shared_ptr<UiGate> &gate, ServerBook *book, const ProbeFunction &probe, RowId id,
               const RowSnapshot &row)
{
    const QString result = probe(row.ip, row.port);
    if (result != row.status)
        gate->post([book, id, result] { book->apply_status(id, result); });
}

} // namespace

void run_connection_test(std::shared_ptr<UiGate> gate, ServerBook *book, ProbeFunction probe,
                         QList<RowId> rows, std::function<void()> finished)
{
    for (RowId id : rows) {
        const auto snapshot = gate->call<std::optional<RowSnapshot>>([book, id] {
            std::optional<RowSnapshot> taken = snapshot_of(*book, id);
            if (taken)
                book->set_testing(id);
            return taken;
        });
        if (!snapshot)
            return; // the window is gone
        if (!*snapshot)
            continue; // the row left the table
        const QString result = probe((*snapshot)->ip, (*snapshot)->port);
        gate->post([book, id, result] { book->apply_status(id, result); });
    }
    gate->post(std::move(finished));
}

void check_server_status(std::shared_ptr<UiGate> gate, ServerBook *book, MonitorSettings settings)
{
    const auto in_flight = std::make_shared<ProbeSlots>(std::max(1, settings.parallel_probes));
    if (!gate->sleep_for(settings.first_delay))
        return;
    for (;;) {
        const auto shown = gate->call<QList<RowId>>([book] { return book->row_ids(); });
        if (!shown)
            return;
        // Rows are taken in table order; each is read just before its own
        // probe starts, which waits for a free slot.
        for (RowId id : *shown) {
            if (!in_flight->acquire(*gate))
                return;
            const auto snapshot = gate->call<std::optional<RowSnapshot>>([book, id] { return snapshot_of(*book, id); });
            if (!snapshot || !*snapshot || (*snapshot)->status == status_text::testing) {
                in_flight->release();
                if (!snapshot)
                    return;
                continue;
            }
            const RowSnapshot row = **snapshot;
            try {
                std::thread([gate, book, probe = settings.probe, id, row, in_flight] {
                    probe_row(gate, book, probe, id, row);
                    in_flight->release();
                }).detach();
            } catch (const std::system_error &) {
                // No thread to be had: probe here, one after another.
                probe_row(gate, book, settings.probe, id, row);
                in_flight->release();
            }
        }
        // The next pass starts 60 seconds after the end of this one.
        if (!in_flight->wait_for_all(*gate) || !gate->sleep_for(settings.interval))
            return;
    }
}
