// The connection test and the background status monitor.
#include "app/remote_server_manager.h"

#include "app/dialogs.h"
#include "app/ui_gate.h"

#include <thread>

namespace {

// A copy of a row's values taken on the UI thread, so that the slow probe can run without touching
// the table.
struct RowSnapshot
{
    QString ip;
    QString port;
    QString status;
};

using RowId = ServerTableModel::RowId;

} // namespace

MonitorSettings RemoteServerManager::monitor_settings() const
{
    // Both workers get this bundle by value and read the gate, probe and delays from it, not from
    // the manager.
    return {gate_, options_.probe, options_.monitor_first_delay, options_.monitor_interval};
}

void RemoteServerManager::apply_probe_result(RowId row_id, const QString &result)
{
    // The row is looked up again because it may have moved or left the table while the probe ran.
    const std::optional<int> row = table->row_of(row_id);
    if (!row)
        return;
    table->set_value(*row, ServerTableModel::Status, result);
    const auto &values = table->values(*row);
    // The record has no row id, so it is found by the address and port the row shows now. Without
    // a match only the table changes.
    const qsizetype index = servers.find(values[ServerTableModel::Ip], values[ServerTableModel::Port]);
    if (index >= 0)
        servers.set_status(index, result);
}

void RemoteServerManager::test_connection()
{
    const QList<int> rows = selected_rows();
    if (rows.isEmpty()) {
        dialogs_->show_warning(root, QStringLiteral("请先选择要测试的服务器"));
        return;
    }
    set_status(QStringLiteral("正在测试服务器连接..."));
    QList<RowId> ids;
    ids.reserve(rows.size());
    // Ids are kept instead of row numbers, which shift as soon as a row above is removed.
    for (int row : rows)
        ids.append(table->id_of(row));
    // The settings and ids are gathered here, before the thread starts. Nobody joins the thread;
    // it ends after its rows or once the gate refuses a call.
    std::thread(&RemoteServerManager::run_test_worker, this, monitor_settings(), std::move(ids)).detach();
}

// Runs on its own thread; `manager` is touched only in calls the gate
// delivers on the UI thread.
void RemoteServerManager::run_test_worker(RemoteServerManager *manager, MonitorSettings settings,
                                          QList<RowId> rows)
{
    UiGate &gate = *settings.gate;
    for (RowId id : rows) {
        // The outer optional is empty when the gate could not run the call, the inner one when the
        // row is gone. Reading the row and marking it as testing happen in one call, and the mark
        // keeps the monitor from probing the row meanwhile.
        const auto snapshot = gate.call<std::optional<RowSnapshot>>([manager, id]() -> std::optional<RowSnapshot> {
            const std::optional<int> row = manager->table->row_of(id);
            if (!row)
                return std::nullopt;
            const auto &values = manager->table->values(*row);
            RowSnapshot taken{values[ServerTableModel::Ip], values[ServerTableModel::Port], {}};
            manager->table->set_value(*row, ServerTableModel::Status, status_text::testing);
            return taken;
        });
        if (!snapshot)
            return; // the window is gone
        if (!*snapshot)
            continue; // the row left the table
        const QString result = settings.probe((*snapshot)->ip, (*snapshot)->port);
        // Posted even if the result equals the status before the test, since the cell must leave
        // the testing state.
        gate.post([manager, id, result] { manager->apply_probe_result(id, result); });
    }
    // Saving once after the loop spares a file write for each tested row.
    gate.post([manager] {
        manager->set_status(manager->save_config() ? QStringLiteral("服务器连接测试完成")
                                                   : QStringLiteral("保存配置失败，测试结果未写入文件"));
    });
}

void RemoteServerManager::start_status_monitor()
{
    std::thread(&RemoteServerManager::check_server_status, this, monitor_settings()).detach();
}

// The monitor's body, for the life of the window: probes every shown row,
// posts only the statuses that changed, never saves.
void RemoteServerManager::check_server_status(RemoteServerManager *manager, MonitorSettings settings)
{
    UiGate &gate = *settings.gate;
    if (!gate.sleep_for(settings.first_delay))
        return;
    for (;;) {
        // The list of ids is fixed for one pass: rows added meanwhile wait for the next pass, and
        // removed ones are skipped below.
        const auto shown = gate.call<QList<RowId>>([manager] { return manager->table->ids(); });
        if (!shown)
            return;
        for (RowId id : *shown) {
            const auto snapshot = gate.call<std::optional<RowSnapshot>>([manager, id]() -> std::optional<RowSnapshot> {
                const std::optional<int> row = manager->table->row_of(id);
                if (!row)
                    return std::nullopt;
                const auto &values = manager->table->values(*row);
                return RowSnapshot{values[ServerTableModel::Ip], values[ServerTableModel::Port],
                                   values[ServerTableModel::Status]};
            });
            if (!snapshot)
                return;
            // A row under test belongs to the test worker, which will post its own result.
            if (!*snapshot || (*snapshot)->status == status_text::testing)
                continue;
            const QString result = settings.probe((*snapshot)->ip, (*snapshot)->port);
            // The comparison uses the status read before the probe, not the one shown by now.
            if (result != (*snapshot)->status)
                gate.post([manager, id, result] { manager->apply_probe_result(id, result); });
        }
        // The interval counts from the end of a pass, so a slow pass never overlaps the next.
        if (!gate.sleep_for(settings.interval))
            return;
    }
}
