// Connection requests and the launch worker.
#include "app/remote_server_manager.h"

#include "client_launch.h"
#include "app/dialogs.h"
#include "app/ui_gate.h"
#include "manage/address_check.h"

#include <QFile>
#include <QLineEdit>

#include <thread>

// Quick connect from the entry fields: fills in defaults, checks address and port, then packs
// everything into one LaunchRequest, so the worker thread never has to touch a widget. An empty
// port passes the digit check because it has become 3389 by then.
void RemoteServerManager::connect()
{
    const QString ip = ip_entry->text().trimmed();
    QString port = port_entry->text().trimmed();
    if (port.isEmpty())
        port = QStringLiteral("3389");
    QString username = username_entry->text().trimmed();
    if (username.isEmpty())
        username = QStringLiteral("administrator");
    const QString password = password_entry->text().trimmed();

    if (!is_valid_ip(ip)) {
        dialogs_->show_error(root, QStringLiteral("请输入有效的IP地址"));
        return;
    }
    if (!is_all_digits(port)) {
        dialogs_->show_error(root, QStringLiteral("端口必须是数字"));
        return;
    }
    set_status(QStringLiteral("正在准备连接 %1:%2...").arg(ip, port));

    start_launch(LaunchRequest{ip, port, username, password, save_credentials_var(), group_for_new_server(),
                               servers.contains(ip, port), res_var(), local_disk_var()});
}

void RemoteServerManager::connect_selected()
{
    const std::optional<int> row = single_selected_row(QStringLiteral("请先选择要连接的服务器"),
                                                       QStringLiteral("请只选择一个服务器进行连接"));
    if (!row)
        return;
    const auto &values = table->values(*row);
    const QString &ip = values[ServerTableModel::Ip];
    const QString &port = values[ServerTableModel::Port];
    // The password comes from the record list, not from the table row. If the key is missing,
    // find() gives -1 and the password stays empty.
    const qsizetype index = servers.find(ip, port);
    const QString password = index >= 0 ? servers.at(index).password : QString();
    set_status(QStringLiteral("正在准备连接 %1:%2...").arg(ip, port));

    // save_server is false and exists is true, so add_if_asked adds nothing for a server that is
    // already listed.
    start_launch(LaunchRequest{ip, port, values[ServerTableModel::Username], password, false, std::nullopt, true,
                               res_var(), local_disk_var()});
}

// Copies the options into LaunchSettings on the calling thread, so the worker need not read
// `options_` through `manager`. The thread is detached: nothing waits for it, and it may outlive
// the manager.
void RemoteServerManager::start_launch(LaunchRequest request)
{
    LaunchSettings settings{gate_, options_.temp_file_delay, options_.cmdkey_timeout, options_.client_search_paths,
                            options_.client_watch_time};
    std::thread(&RemoteServerManager::_connect_in_background, this, std::move(settings), std::move(request))
        .detach();
}

// Runs on its own thread. `manager` is only dereferenced in calls that the
// gate delivers on the UI thread, and only while it is alive.
void RemoteServerManager::_connect_in_background(RemoteServerManager *manager, LaunchSettings settings,
                                                 LaunchRequest request)
{
    const QString target = request.ip + u':' + request.port;
    UiGate &gate = *settings.gate;
    // The posted lambdas capture by value because they may run after the worker has returned and
    // its locals are gone.
    const auto fail = [&](const QString &why) {
        gate.post([manager, why, target] {
            manager->dialogs_->show_error(manager->root, QStringLiteral("连接失败：") + why);
            manager->set_status(QStringLiteral("连接 %1 失败").arg(target));
        });
    };
    const auto post_connecting = [&] {
        gate.post([manager, target] { manager->set_status(QStringLiteral("正在连接到 %1").arg(target)); });
    };
    // The delay is slept on a thread of its own so that the worker can go on. Creating a thread
    // can throw, and an exception leaving a thread's function would end the whole program, so it
    // is caught and reported.
    const auto remove_later = [&](const QString &path) {
        try {
            std::thread(&RemoteServerManager::_delete_temp_file, path, settings.temp_file_delay).detach();
        } catch (const std::system_error &e) {
            fail(QString::fromLocal8Bit(e.what()));
        }
    };
    const auto add_if_asked = [&] {
        if (!request.save_server || request.exists)
            return;
        gate.post([manager, request] {
            // Checked again here: another quick connect may have added it.
            if (manager->servers.contains(request.ip, request.port))
                return;
            manager->append_record(ServerRecord{request.ip, request.port, request.username, request.password,
                                                status_text::unchecked, QStringLiteral("临时添加"),
                                                request.group.value_or(QString())});
            manager->save_config();
        });
    };

    QString error;
    if (const std::optional<QString> problem = session_file_problem(request))
        return fail(*problem);
    const std::optional<QString> path = write_session_file(session_file_bytes(session_file_lines(request)), &error);
    if (!path)
        return fail(error);

    const RdpClient client = find_rdp_client(settings.client_search_paths);
    if (client.kind == RdpClientKind::FreeRdp) {
        // Its destructor waits for the session to end, reaping the client.
        FreeRdpClient freerdp(client);
        // This client is handed the password directly, so seed_credential is not needed on this
        // path.
        const std::optional<QString> launch_error = freerdp.start(*path, request.password, request.local_disk);
        post_connecting();
        remove_later(*path); // long after FreeRDP has read it
        if (launch_error)
            return fail(*launch_error);
        // A refused certificate or a server that is not there ends it at once.
        if (const std::optional<ClientExit> exit = freerdp.wait_for_exit(settings.client_watch_time);
            exit && exit->failed())
            return fail(freerdp_failure_text(*exit, request.ip, request.port));
        // Reached unless a failed exit was seen within client_watch_time. It has to come before
        // the return, where the destructor holds this worker until the session is over.
        add_if_asked();
        return;
    }

    // The credential has to be in place before mstsc starts. seed_credential reports nothing, so a
    // failed or timed-out attempt does not stop the launch.
    if (!request.password.isEmpty())
        seed_credential(request.ip, request.username, request.password, settings.cmdkey_timeout);
    const std::optional<QString> launch_error = start_mstsc(client, *path);
    post_connecting();
    if (launch_error)
        return fail(*launch_error);
    add_if_asked();
    remove_later(*path);
}

// Works from the thread's own copies of path and delay and uses no manager, so it can run after
// the manager is gone.
void RemoteServerManager::_delete_temp_file(const QString &file_path, std::chrono::milliseconds delay)
{
    std::this_thread::sleep_for(delay);
    QFile::remove(file_path); // a failure is of no consequence
}
