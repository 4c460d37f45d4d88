// Connection requests and the launch worker.
#include "gui/remote_server_manager.h"

#include "gui/dialogs.h"
#include "core/model/address_check.h"
#include "core/launch/credential.h"
#include "core/launch/launcher.h"

#include <QLineEdit>

void RemoteServerManager::connect_quick()
{
    // The password whatever "保存凭据" says: it only decides the auto-add.
    const auto [ip, port, username, password] = quick_form();

    if (!is_valid_ip(ip)) {
        dialogs_->show_error(this, QStringLiteral("请输入有效的IP地址"));
        return;
    }
    if (!is_all_digits(port)) {
        dialogs_->show_error(this, QStringLiteral("端口必须是数字"));
        return;
    }
    set_status(QStringLiteral("正在准备连接 %1:%2...").arg(ip, port));

    start_launch(LaunchRequest{ip, port, username, password, save_credentials_var(), group_for_new_server(),
                               book->contains(ip, port), res_var(), local_disk_var()});
}

void RemoteServerManager::connect_selected()
{
    const std::optional<ServerBook::RecordId> id = single_selected_record(QStringLiteral("请先选择要连接的服务器"),
                                                                          QStringLiteral("请只选择一个服务器进行连接"));
    if (!id)
        return;
    const ServerRecord &record = *book->record(*id);
    set_status(QStringLiteral("正在准备连接 %1:%2...").arg(record.ip, record.port));

    start_launch(LaunchRequest{record.ip, record.port, record.username, book->password(*id),
                               false, std::nullopt, true, res_var(), local_disk_var()});
}

void RemoteServerManager::clear_credentials()
{
    const int removed = clear_written_credentials();
    const QString text = removed > 0 ? QStringLiteral("已清除 %1 条本程序保存的凭据").arg(removed)
                                     : QStringLiteral("没有本程序保存的凭据");
    set_status(text);
    dialogs_->show_info(this, text);
}

void RemoteServerManager::start_launch(LaunchRequest request)
{
    const QString target = request.ip + u':' + request.port;
    LaunchReport report;
    report.connecting = [this, target](const QString &note) {
        const QString connecting = QStringLiteral("正在连接到 %1").arg(target);
        set_status(note.isEmpty() ? connecting : connecting + QStringLiteral("；") + note);
    };
    report.failed = [this, target](const QString &why) {
        dialogs_->show_error(this, QStringLiteral("连接失败：") + why);
        set_status(QStringLiteral("连接 %1 失败").arg(target));
    };
    report.launched = [this, request] {
        // Checked now, not when asked: another quick connect may have added it.
        if (!request.save_server || request.exists || book->contains(request.ip, request.port))
            return;
        book->add(ServerRecord{request.ip, request.port, request.username, request.password, status_text::unchecked,
                               QStringLiteral("临时添加"), request.group.value_or(QString()), {}});
        save_config();
    };
    launcher_->launch(request, std::move(report));
}
