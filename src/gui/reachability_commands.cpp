// The connection test and the background status monitor.
#include "gui/remote_server_manager.h"
#include "gui/server_list_widget.h"

#include "gui/dialogs.h"

#include <QSettings>

void RemoteServerManager::test_connection()
{
    QList<ServerBook::RecordId> ids = server_list_->selected_records();
    if (ids.isEmpty()) {
        dialogs_->show_warning(this, QStringLiteral("请先选择要测试的服务器"));
        return;
    }
    set_status(QStringLiteral("正在测试服务器连接..."));
    ConnectionTestHooks hooks;
    // "测试中" is the table's: the row of a server shows it while probed.
    hooks.started = [this](ServerBook::RecordId id) { table->set_testing(id, true); };
    hooks.ended = [this](ServerBook::RecordId id) { table->set_testing(id, false); };
    hooks.finished = [this] {
        save_config([this](bool saved) {
            if (!saved) {
                set_status(QStringLiteral("保存配置失败，测试结果未写入文件"));
                return;
            }
            const QString done = QStringLiteral("服务器连接测试完成");
            set_status(last_merge_note_.isEmpty() ? done : done + QStringLiteral("；") + last_merge_note_);
        });
    };
    run_connection_test(book, options_.probe, std::move(ids), this, std::move(hooks));
}

namespace {

// The per-user setting "monitor_parallel_probes", within 1 to 256.
int parallel_probes_setting()
{
    bool ok = false;
    const int value = QSettings().value(QStringLiteral("monitor_parallel_probes")).toInt(&ok);
    // Unset or non-numeric values, 0 and negatives give the default; 1000 gives 256.
    return ok && value >= 1 ? std::min(value, 256) : MonitorSettings::kDefaultParallelProbes;
}

} // namespace

void RemoteServerManager::start_status_monitor()
{
    MonitorSettings settings{options_.monitor_first_delay, options_.monitor_interval};
    // A value in the options wins and isn't clamped here.
    settings.parallel_probes = options_.monitor_parallel_probes.value_or(parallel_probes_setting());
    MonitorTable shown;
    shown.shown = [this] { return table->shown_records(); };
    shown.may_probe = [this](ServerBook::RecordId id) { return table->row_of(id) && !table->is_testing(id); };
    monitor_ = new StatusMonitor(book, std::move(shown), options_.probe, settings, this);
    monitor_->start();
}
