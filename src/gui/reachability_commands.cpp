// The connection test and the background status monitor.
#include "gui/remote_server_manager.h"

#include "gui/dialogs.h"

#include <QSettings>

void RemoteServerManager::test_connection()
{
    const QList<int> rows = selected_rows();
    if (rows.isEmpty()) {
        dialogs_->show_warning(root, QStringLiteral("请先选择要测试的服务器"));
        return;
    }
    set_status(QStringLiteral("正在测试服务器连接..."));
    QList<ServerBook::RecordId> ids = records_of_rows(rows);
    auto finished = [this] {
        if (!save_config()) {
            set_status(QStringLiteral("保存配置失败，测试结果未写入文件"));
            return;
        }
        const QString done = QStringLiteral("服务器连接测试完成");
        set_status(last_merge_note_.isEmpty() ? done : done + QStringLiteral("；") + last_merge_note_);
    };
    run_connection_test(book, options_.probe, std::move(ids), this, std::move(finished));
}

namespace {

// The per-user setting "monitor_parallel_probes", within 1 to 256.
int parallel_probes_setting()
{
    bool ok = false;
    const int value = QSettings().value(QStringLiteral("monitor_parallel_probes")).toInt(&ok);
    return ok && value >= 1 ? std::min(value, 256) : MonitorSettings::kDefaultParallelProbes;
}

} // namespace

void RemoteServerManager::start_status_monitor()
{
    MonitorSettings settings{options_.monitor_first_delay, options_.monitor_interval};
    settings.parallel_probes = options_.monitor_parallel_probes.value_or(parallel_probes_setting());
    monitor_ = new StatusMonitor(book, options_.probe, settings, this);
    monitor_->start();
}
