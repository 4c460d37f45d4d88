// The connection test and the background status monitor.
#include "gui/status_checks.h"

#include "core/probe/prober.h"
#include "core/probe/status_monitor.h"
#include "gui/dialogs.h"
#include "gui/server_list_widget.h"
#include "gui/server_table_model.h"
#include "gui/window_context.h"

#include <QSettings>

namespace {

// The per-user setting "monitor_parallel_probes", within 1 to 256.
int parallel_probes_setting()
{
    bool ok = false;
    const int value = QSettings().value(QStringLiteral("monitor_parallel_probes")).toInt(&ok);
    return ok && value >= 1 ? std::min(value, 256) : MonitorSettings::kDefaultParallelProbes;
}

} // namespace

StatusChecks::StatusChecks(WindowContext &window) : QObject(&window), w_(window) {}

void StatusChecks::test_connection()
{
    QList<ServerBook::RecordId> ids = w_.list->selected_records();
    if (ids.isEmpty()) {
        w_.dialogs.show_warning(w_.window, QStringLiteral("请先选择要测试的服务器"));
        return;
    }
    w_.say(QStringLiteral("正在测试服务器连接..."));
    ConnectionTestHooks hooks;
    // "测试中" is the table's: the row of a server shows it while probed.
    hooks.started = [this](ServerBook::RecordId id) { w_.list->model()->set_testing(id, true); };
    hooks.ended = [this](ServerBook::RecordId id) { w_.list->model()->set_testing(id, false); };
    hooks.finished = [this] {
        w_.save([this](bool saved) {
            if (!saved) {
                w_.say(QStringLiteral("保存配置失败，测试结果未写入文件"));
                return;
            }
            const QString done = QStringLiteral("服务器连接测试完成");
            w_.say(w_.last_merge_note.isEmpty() ? done : done + QStringLiteral("；") + w_.last_merge_note);
        });
    };
    run_connection_test(w_.book, w_.options.probe, std::move(ids), this, std::move(hooks));
}

void StatusChecks::start_status_monitor()
{
    MonitorSettings settings{w_.options.monitor_first_delay, w_.options.monitor_interval};
    settings.parallel_probes = w_.options.monitor_parallel_probes.value_or(parallel_probes_setting());
    MonitorTable shown;
    shown.shown = [this] { return w_.list->model()->shown_records(); };
    shown.may_probe = [this](ServerBook::RecordId id) { return w_.list->model()->row_of(id) && !w_.list->model()->is_testing(id); };
    monitor_ = new StatusMonitor(w_.book, std::move(shown), w_.options.probe, settings, this);
    monitor_->start();
}
