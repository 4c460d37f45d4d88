// The connection test and the background status monitor.
#include "remote_server_manager.h"

#include "dialogs.h"
#include "probe/ui_gate.h"

#include <thread>

// Starts the connection test and the status monitor on detached threads, handing each the gate,
// the server book and the probe as arguments, so neither call waits for a server to answer.
void RemoteServerManager::test_connection()
{
    const QList<int> rows = selected_rows();
    if (rows.isEmpty()) {
        dialogs_->show_warning(root, QStringLiteral("请先选择要测试的服务器"));
        return;
    }
    set_status(QStringLiteral("正在测试服务器连接..."));
    // Ids are taken now because a row number only tells where a server stands at this moment.
    QList<ServerBook::RowId> ids;
    ids.reserve(rows.size());
    for (int row : rows)
        ids.append(book->row(row).id);
    auto finished = [this] {
        set_status(save_config() ? QStringLiteral("服务器连接测试完成")
                                 : QStringLiteral("保存配置失败，测试结果未写入文件"));
    };
    std::thread(&run_connection_test, gate_, book, options_.probe, std::move(ids), std::move(finished)).detach();
}

void RemoteServerManager::start_status_monitor()
{
    std::thread(&check_server_status, gate_, book,
                MonitorSettings{options_.probe, options_.monitor_first_delay, options_.monitor_interval})
        .detach();
}
