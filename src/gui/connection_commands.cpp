// Connection requests and the launch worker.
#include "gui/remote_server_manager.h"

#include "gui/dialogs.h"
#include "gui/dialogs/signing_dialog.h"
#include "gui/window_geometry.h"
#include "gui/status_line.h"
#include "core/model/server_rules.h"
#include "core/model/address_check.h"
#include "core/launch/credential.h"
#include "core/launch/launcher.h"
#include "core/launch/signing_certificate.h"
#include "core/store/list_credentials.h"
#include "core/store/team_cipher.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>

// Builds a launch from the quick form and passes it to start_launch. The typed account and
// password are used even when the server is listed; the list supplies just its connection settings
// and the fact that it need not be added again.
void RemoteServerManager::connect_quick()
{
    // The password whatever "保存凭据" says: it only decides the auto-add.
    const auto [ip, port, username, password] = quick_form();

    // Address and port are checked before anything else, so a refused form leaves the status line
    // and the list as they were.
    if (const std::optional<QString> problem = place_problem(ip, port)) {
        dialogs_->show_error(this, *problem);
        return;
    }
    set_status(QStringLiteral("正在准备连接 %1:%2...").arg(ip, port));

    // A listed server keeps its own connection settings, where they are to
    // be trusted (see ServerTrust).
    ConnectionSettings settings;
    // A listed server whose trust is not bound gets the default settings made above, yet it still
    // counts as listed, so start_launch does not add it a second time.
    const bool listed = book->contains(ip, port);
    if (listed) {
        for (qsizetype i = 0; i < book->size(); ++i) {
            const ServerRecord &r = book->at(i);
            if (r.ip == ip && r.port == port && list_store().trust(book->id_at(i)).bound)
                settings = read_connection_settings(r.settings);
        }
    }
    start_launch(LaunchRequest{ip, port, username, password, save_credentials_var(), group_for_new_server(), listed,
                               res_var(), local_disk_var(), settings});
}

// Resolves the login in stages: launch_login works out what is known, the two fill functions ask
// for what is missing, and a password under another key is asked for last. Cancelling at any of
// these stages ends the attempt before start_launch, with a status line that says so.
void RemoteServerManager::connect_selected()
{
    const std::optional<ServerBook::RecordId> id = single_selected_record(QStringLiteral("请先选择要连接的服务器"),
                                                                          QStringLiteral("请只选择一个服务器进行连接"));
    if (!id)
        return;
    const ServerRecord record = *book->record(*id); // a copy: the password's box lets others' changes in
    LaunchLogin login = launch_login(record, book->password(*id), *credentials_, list_store().trust(*id));
    // Both return true when they have nothing to ask. The personal login comes first, and
    // cancelling it skips the password question.
    if (!fill_personal_login(login) || !fill_credential_password(login)) {
        set_status(QStringLiteral("已取消连接 %1:%2").arg(record.ip, record.port));
        return;
    }
    // Missing is treated like Own: in both cases the record's own account and stored password are
    // what matter, so the two checks below apply to it as well.
    const bool own = login.source == ResolvedLogin::Source::Own || login.source == ResolvedLogin::Source::Missing;
    // Stored under another key, the password cannot be read here: asked for,
    // and used for this connection only.
    if (own && other_key_ && !record.encoded_password.isEmpty()) {
        const std::optional<QString> typed = dialogs_->ask_password(
            this, QStringLiteral("输入密码"),
            QStringLiteral("%1:%2 的密码是用另一个密码密钥保存的，本机读不出。\n请输入 %3 的密码（只用于这次连接，不会保存）：")
                .arg(record.ip, record.port, record.username));
        if (!typed) {
            set_status(QStringLiteral("已取消连接 %1:%2").arg(record.ip, record.port));
            return;
        }
        // Goes into this launch's login alone; neither the record nor the book is changed.
        login.password = *typed;
    }
    set_status(QStringLiteral("正在准备连接 %1:%2...").arg(record.ip, record.port));
    // Sealed for another address, port or account than the server now has,
    // or altered: the client asks for it.
    if (own && login.why_asked.isEmpty() && !other_key_ && TeamCipher::is_sealed(record.encoded_password))
        login.why_asked = QStringLiteral("保存的密码无法用团队密钥解开（服务器在保存密码后被改指他处，"
                                         "或密码被改动），请在远程桌面中输入密码");

    // The false, empty group and true say: do not save, no group, already listed. The launched
    // callback in start_launch therefore adds nothing for this request.
    start_launch(LaunchRequest{record.ip, record.port, login.account, login.password, false, std::nullopt, true, res_var(),
                               local_disk_var(), login.settings},
                 login.why_asked);
}

void RemoteServerManager::clear_credentials()
{
    const int removed = clear_written_credentials();
    const QString text = removed > 0 ? QStringLiteral("已清除 %1 条本程序保存的凭据").arg(removed)
                                     : QStringLiteral("没有本程序保存的凭据");
    set_status(text);
    dialogs_->show_info(this, text);
}

void RemoteServerManager::choose_signing_certificate()
{
    const QString setting = QStringLiteral("rdp_signing_thumbprint");
    auto *dialog = new SigningDialog(this, QSettings().value(setting).toString());
    // Captured by value, because the button handlers below keep their own copies of it after this
    // function's locals are gone.
    const auto trust = [this, dialog](const QString &thumbprint) {
        QString problem;
        if (trust_certificate(thumbprint, &problem))
            set_status(QStringLiteral("证书已加入“受信任的根证书颁发机构”"));
        else
            dialogs_->show_error(dialog, problem);
    };
    QObject::connect(dialog->copy_button, &QPushButton::clicked, this, [this, dialog] {
        QGuiApplication::clipboard()->setText(dialog->chosen_thumbprint());
        set_status(QStringLiteral("已复制证书指纹"));
    });
    QObject::connect(dialog->trust_button, &QPushButton::clicked, this, [dialog, trust] { trust(dialog->chosen_thumbprint()); });
    QObject::connect(dialog->make_button, &QPushButton::clicked, this, [this, dialog, trust] {
        QString problem;
        // USERNAME is read first, then USER. If neither is set the name is empty, and trimmed()
        // removes the space that would otherwise end the certificate's title.
        const QString user = qEnvironmentVariable("USERNAME", qEnvironmentVariable("USER"));
        const std::optional<QString> made =
            make_personal_certificate(QStringLiteral("远程批量管理 %1").arg(user).trimmed(), &problem);
        if (!made) {
            dialogs_->show_error(dialog, QStringLiteral("无法创建证书：") + problem);
            return;
        }
        // The list is refilled before the trust question, so the new certificate is already in the
        // dialog whether the answer is yes or no.
        dialog->list_certificates(*made);
        if (dialogs_->ask_yes_no(dialog, QStringLiteral("已创建个人证书。要让本机信任它吗？\n"
                                                         "Windows 会再请您确认一次；信任后，远程桌面客户端不再警告本程序的连接文件。")))
            trust(*made);
    });
    // The choice takes effect on acceptance: making or trusting a certificate above does not write
    // the setting. Both the stored setting and the running launcher are updated, so the next
    // launch follows the choice without a restart. An empty thumbprint removes the setting and
    // turns signing off.
    QObject::connect(dialog, &QDialog::accepted, this, [this, dialog, setting] {
        const QString thumbprint = dialog->chosen_thumbprint();
        if (thumbprint.isEmpty())
            QSettings().remove(setting);
        else
            QSettings().setValue(setting, thumbprint);
        launcher_->set_signing_thumbprint(thumbprint);
        set_status(thumbprint.isEmpty() ? QStringLiteral("连接文件不再签名")
                                        : QStringLiteral("连接文件将用指纹为 %1 的证书签名").arg(thumbprint));
    });
    dialog->adjustSize();
    center_window(dialog);
    show_modal(dialog, dialog->save_button);
    signing_dialog = dialog;
}

// Wires the launcher's reports to the status line, the error box and the book, then hands the
// request over. The callbacks hold copies of the target, the texts and the request, since they may
// run after this function has returned and its arguments are gone.
void RemoteServerManager::start_launch(LaunchRequest request, const QString &why_asked)
{
    const QString target = request.ip + u':' + request.port;
    LaunchReport report;
    // The gateway too: a password goes there as well.
    const QString gateway = request.settings.gateway.isEmpty()
                                ? QString()
                                : QStringLiteral("（经网关 %1）").arg(request.settings.gateway);
    report.connecting = [this, target, gateway, why_asked](const QString &note) {
        QString connecting = QStringLiteral("正在连接到 %1").arg(target) + gateway;
        for (const QString &more : {note, why_asked}) {
            if (!more.isEmpty())
                connecting += QStringLiteral("；") + more;
        }
        // The topic ties the line to this target; still_connecting compares against it later.
        set_status(connecting, {StatusTopic::Connecting, target});
    };
    report.failed = [this, target](const QString &why) {
        dialogs_->show_error(this, QStringLiteral("连接失败：") + why);
        set_status(QStringLiteral("连接 %1 失败").arg(target));
    };
    // Said only while the line still tells of this launch.
    const auto still_connecting = [this, target] {
        // If A is launched and then B, the line carries B's topic, so A's file_removed finds a
        // mismatch and leaves B's message standing.
        return status_text->topic() == StatusTopic{StatusTopic::Connecting, target};
    };
    report.file_removed = [this, target, still_connecting] {
        if (still_connecting())
            set_status(QStringLiteral("已打开远程桌面: %1").arg(target));
    };
    report.ended_with_error = [this, target](const QString &why) {
        set_status(QStringLiteral("远程桌面 %1 已结束：%2").arg(target, why));
    };
    report.ended = [this, target] { set_status(QStringLiteral("远程桌面 %1 已结束").arg(target)); };
    // The server is added from this report rather than before the launch, so a quick connect that
    // never gets this far leaves no record behind. A request without a group is added with an
    // empty one.
    report.launched = [this, request] {
        // Checked now, not when asked: another quick connect may have added it.
        if (!request.save_server || request.exists || book->contains(request.ip, request.port))
            return;
        book->add(ServerRecord{request.ip, request.port, request.username, request.password, ServerStatus::Unchecked,
                               QStringLiteral("临时添加"), request.group.value_or(QString()), {}});
    };
    launcher_->launch(request, std::move(report));
}
