#include "status_monitor.h"

#include "ui_gate.h"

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
    if (!gate->sleep_for(settings.first_delay))
        return;
    for (;;) {
        const auto shown = gate->call<QList<RowId>>([book] { return book->row_ids(); });
        if (!shown)
            return;
        for (RowId id : *shown) {
            const auto snapshot = gate->call<std::optional<RowSnapshot>>([book, id] { return snapshot_of(*book, id); });
            if (!snapshot)
                return;
            if (!*snapshot || (*snapshot)->status == status_text::testing)
                continue;
            const QString result = settings.probe((*snapshot)->ip, (*snapshot)->port);
            if (result != (*snapshot)->status)
                gate->post([book, id, result] { book->apply_status(id, result); });
        }
        if (!gate->sleep_for(settings.interval))
            return;
    }
}
