// The team list: choosing it, going back to the list file, and copying the
// list file's servers in.
#include "gui/remote_server_manager.h"
#include <QDir>
#include "core/store/secret_setting.h"
#include "core/store/key_exchange.h"

#include "core/store/list_credentials.h"

#include "gui/dialogs.h"
#include "gui/dialogs/import_preview_dialog.h"
#include "core/store/list_owner.h"
#include "gui/dialogs/team_list_dialog.h"
#include "gui/team_list_choice.h"
#include "gui/import_run.h"
#include "gui/window_geometry.h"
#include "gui/status_line.h"
#include "core/store/config_file.h"
#include "core/process/worker_thread.h"
#include "core/store/password_codec.h"
#include "core/store/server_certificate.h"
#include "core/store/team_key_rotation.h"
#include "core/store/team_list.h"
#include "core/store/team_list_copy.h"
#include "core/store/team_password.h"

#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSettings>

namespace {

const QString kTeamListSetting = QStringLiteral("team_list");
// The address last used, for the dialog, after going back to the file.
const QString kLastTeamListSetting = QStringLiteral("team_list_last");

} // namespace

std::optional<TeamListAddress> RemoteServerManager::remembered_team_list()
{
    const QString text = QSettings().value(kTeamListSetting).toString();
    if (text.isEmpty())
        return std::nullopt;
    QString error;
    std::optional<TeamListAddress> address = parse_team_list_address(text, &error);
    if (!address)
        dialogs_->show_error(this, QStringLiteral("无法使用保存的团队列表地址：") + error);
    return address;
}

void RemoteServerManager::choose_team_list()
{
    if (team_dialog) {
        team_dialog->raise();
        return;
    }
    const std::optional<TeamListAddress> team = lists_->team_address();
    const QString current = team ? team->text()
                                 : QSettings().value(kTeamListSetting, QSettings().value(kLastTeamListSetting)).toString();
    auto *dialog = new TeamListDialog(this, current, team.has_value());
    auto *choice = new TeamListChoice(dialog, dialogs_.get(), this, [this](const TeamListAddress &address, const QString &password) {
        return switch_to_team_list(address, password);
    });
    QObject::connect(choice, &TeamListChoice::used, this, [this](const TeamListAddress &address, const QString &kept_note) {
        QSettings().setValue(kTeamListSetting, address.text());
        opened_note_ = kept_note;
    });
    QObject::connect(choice, &TeamListChoice::local_requested, this, &RemoteServerManager::use_local_list);
    QObject::connect(choice, &TeamListChoice::import_requested, this, &RemoteServerManager::import_list_file_to_team);
    QObject::connect(choice, &TeamListChoice::rotate_key_requested, this, &RemoteServerManager::rotate_team_key);
    QObject::connect(choice, &TeamListChoice::export_key_requested, this, [this](QWidget *parent) { export_key(parent); });
    QObject::connect(choice, &TeamListChoice::import_key_requested, this, [this] { import_key(); });
    center_window(dialog);
    show_modal(dialog, dialog->address_entry);
    team_dialog = dialog;
}

bool RemoteServerManager::switch_to_team_list(const TeamListAddress &address, const QString &password)
{
    if (import_run_ || import_dialog) {
        dialogs_->show_warning(this, QStringLiteral("请先完成或取消正在进行的导入"));
        return false;
    }
    // A change still being written goes to the list it was made on.
    if (lists_->saving()) {
        dialogs_->show_warning(this, QStringLiteral("正在保存列表，请在保存完成后再切换"));
        return false;
    }
    other_key_ = false;
    options_.team_list = address;
    options_.team_password = password;
    // Reached a moment ago by the dialog's test; should the database go
    // away before it answers, the list stays, read-only, as at a start.
    open_team_list();
    show_list_in_use();
    return true;
}

void RemoteServerManager::use_local_list()
{
    const std::optional<TeamListAddress> team = lists_->team_address();
    if (!team)
        return;
    if (import_run_ || import_dialog) {
        dialogs_->show_warning(this, QStringLiteral("请先完成或取消正在进行的导入"));
        return;
    }
    if (lists_->saving()) {
        dialogs_->show_warning(this, QStringLiteral("正在保存列表，请在保存完成后再切换"));
        return;
    }
    QSettings().remove(kTeamListSetting);
    QSettings().setValue(kLastTeamListSetting, team->text());
    options_.team_list.reset();
    other_key_ = false;
    load_config();
    show_list_in_use();
    set_status(QStringLiteral("已改用本地列表 %1（%2 台服务器）").arg(QFileInfo(config_file).fileName()).arg(book->size()));
}

void RemoteServerManager::import_list_file_to_team()
{
    if (!after_opening([this] { import_list_file_to_team(); }))
        return;
    if (!lists_->team_address() || list_read_only())
        return;
    if (import_dialog || import_run_) {
        if (import_dialog)
            import_dialog->raise();
        return;
    }
    const QString name = QFileInfo(config_file).fileName();
    const ParseResult read = read_config_file(config_file);
    if (!read.error.isEmpty()) {
        dialogs_->show_error(this, QStringLiteral("无法读取 %1：%2").arg(name, read.error));
        return;
    }
    if (written_with_another_key(read.data, *codec_)) {
        dialogs_->show_error(this, QStringLiteral("%1 是用另一个密码密钥保存的，其中的密码在这里读不出，未导入").arg(name));
        return;
    }
    // The file's credentials come along by name, with their passwords: the
    // import makes them the team's (shared) or uses the team's of that name.
    const std::optional<QString> path = config_file;
    ListCredentials file_credentials([path] { return path; }, codec_);
    ImportSource source{name, {}};
    source.entries.reserve(read.data.servers.size());
    int number = 0;
    for (const ServerRecord &r : read.data.servers) {
        ImportEntry entry{QString::number(++number), r.ip, r.port, r.username,
                          r.encoded_password.isEmpty() ? r.password : codec_->decrypt_password(r.encoded_password),
                          r.remark, r.group};
        entry.settings = r.settings;
        if (const NamedCredential *c = file_credentials.current().find(credential_reference(r))) {
            entry.credential = c->name;
            entry.username = c->account;
            entry.password = file_credentials.password(*c).value_or(QString());
        }
        source.entries.append(std::move(entry));
    }
    import_groups_ = read.data.custom_groups;
    PreparedImport prepared;
    const CredentialSet &file_set = file_credentials.current();
    for (auto it = file_set.group_defaults().cbegin(); it != file_set.group_defaults().cend(); ++it) {
        if (const NamedCredential *c = file_set.find(it.value()))
            prepared.group_defaults.insert(it.key(), c->name);
    }
    prepared.formats = {QStringLiteral("服务器列表文件")};
    prepared.first_file = name;
    prepared.sources = 1;
    prepared.plan = plan_import({std::move(source)}, book->key_counts());
    show_import_preview(std::move(prepared));
}

void RemoteServerManager::rotate_team_key()
{
    if (!after_opening([this] { rotate_team_key(); }))
        return;
    const std::optional<TeamListAddress> team = lists_->team_address();
    if (!team)
        return;
    if (other_key_) {
        dialogs_->show_warning(this, QStringLiteral("本机的密码密钥不是团队列表的密钥，不能更换团队密钥"));
        return;
    }
    // The list is opened anew at the end, which an import under way would hold up.
    if (import_run_ || import_dialog) {
        dialogs_->show_warning(this, QStringLiteral("请先完成或取消正在进行的导入"));
        return;
    }
    if (list_read_only())
        return;
    if (!dialogs_->ask_yes_no(
            this, QStringLiteral("更换团队列表 %1 的密钥？\n\n将生成新的随机密钥，由系统保存（旧密钥只在本机还需要时保留）；团队列表中的所有密码"
                                 "改用新密钥加密，本地列表中的密码也改用新密钥保存。\n之后其他成员需要导入新密钥才能读出密码，"
                                 "通常在有成员离开团队时这样做。")
                      .arg(team->short_text())))
        return;
    // This window's edits first, under the key they were made with.
    lists_->save([this, address = *team](bool saved) {
        if (!saved)
            return; // the save said why
        const QString password = options_.team_password.isEmpty()
                                     ? team_password::find(address).value_or(QString())
                                     : options_.team_password;
        set_status(QStringLiteral("正在更换团队列表 %1 的密钥…").arg(address.short_text()));
        rotating_key_ = true;
        run_on_worker<TeamKeyRotation>(
            this,
            [address, password, key = codec_->key(), file = config_file, personal = credentials_->personal_logins()] {
                return ::rotate_team_key(address, password, key, file, personal.get());
            },
            [this, address](TeamKeyRotation rotation) {
                rotating_key_ = false;
                if (!rotation.error.isEmpty()) {
                    set_status(QStringLiteral("没有更换团队密钥"));
                    dialogs_->show_error(this, QStringLiteral("更换团队密钥失败：") + rotation.error);
                    return;
                }
                // The list anew under the new key. The copy kept here is of the
                // old one: gone once the list that writes it is.
                lists_->close();
                const QString copies = options_.team_copies_folder.isEmpty() ? team_list_copy::default_folder()
                                                                             : options_.team_copies_folder;
                QFile::remove(team_list_copy::path(copies, address));
                codec_ = std::make_shared<const PasswordCodec>(rotation.new_key);
                lists_->set_codec(codec_);
                credentials_->set_codec(codec_);
                switch_to_team_list(address, options_.team_password);
                dialogs_->show_info(this, rotation_report(address, rotation));
            });
    });
}

void RemoteServerManager::export_key(QWidget *parent)
{
    // The file chooser asks before it replaces a file.
    const QString path = dialogs_->choose_file_to_save(parent, QStringLiteral("导出密钥"),
                                                       QStringLiteral("remote-server-manager-key.txt"),
                                                       QStringLiteral("文本文件 (*.txt)"));
    if (path.isEmpty())
        return;
    if (const QString error = export_key_file(path, codec_->key(), true); !error.isEmpty()) {
        dialogs_->show_error(parent, QStringLiteral("导出密钥失败：") + error);
        return;
    }
    const QString text = QStringLiteral("密码密钥已写入 %1（仅本用户可读）。此文件能解开列表中的所有密码，请妥善保管，"
                                        "交给其他成员导入后删除。")
                             .arg(QDir::toNativeSeparators(path));
    set_status(text);
    dialogs_->show_info(parent, text);
}

void RemoteServerManager::import_key(bool force, const QString &chosen)
{
    if (!qEnvironmentVariableIsEmpty(kSecretEnvVar)) {
        dialogs_->show_warning(this, QStringLiteral("密码密钥来自环境变量 %1，导入的密钥不会生效；请先取消这个变量")
                                         .arg(QLatin1String(kSecretEnvVar)));
        return;
    }
    QString path = chosen;
    if (path.isEmpty()) {
        const QStringList paths = dialogs_->choose_files_to_open(this, QStringLiteral("导入密钥"), QStringLiteral("文本文件 (*.txt);;所有文件 (*)"));
        if (paths.isEmpty())
            return;
        path = paths.first();
    }
    const std::optional<TeamListAddress> team = lists_->team_address();
    const QString password = !team                             ? QString()
                             : !options_.team_password.isEmpty() ? options_.team_password
                                                                 : team_password::find(*team).value_or(QString());
    struct Imported
    {
        QString error;
        bool needs_force = false;
        QByteArray key;
        QString where;
        QString backup;
    };
    set_status(QStringLiteral("正在核对密钥…"));
    // The team list's key check is asked of the database: beside the window.
    run_on_worker<Imported>(
        this,
        [path, list_file = config_file, team, password, force] {
            Imported imported;
            const std::optional<QByteArray> key = read_key_file(path, list_file, team, password, &imported.error);
            if (!key)
                return imported;
            imported.key = *key;
            imported.error = keep_imported_key(*key, force, &imported.where, &imported.backup, &imported.needs_force);
            return imported;
        },
        [this, path](Imported imported) {
            if (imported.needs_force) {
                set_status(QStringLiteral("没有导入密钥"));
                if (dialogs_->ask_yes_no(this, QStringLiteral("本机已保存另一个密码密钥，替换后用它保存的密码将无法读取。\n"
                                                              "旧密钥会先备份到一个仅本用户可读的文件。确要替换吗？")))
                    import_key(true, path);
                return;
            }
            if (!imported.error.isEmpty()) {
                set_status(QStringLiteral("没有导入密钥"));
                dialogs_->show_error(this, QStringLiteral("导入密钥失败：") + imported.error);
                return;
            }
            reopen_with_key(imported.key);
            QString text = QStringLiteral("密码密钥已导入，保存在%1。").arg(imported.where);
            if (!imported.backup.isEmpty())
                text += QStringLiteral("\n旧密钥已备份到 %1（仅本用户可读）。").arg(QDir::toNativeSeparators(imported.backup));
            text += QStringLiteral("\n请删除密钥文件 %1。").arg(QDir::toNativeSeparators(path));
            dialogs_->show_info(this, text);
        });
}

void RemoteServerManager::reopen_with_key(const QByteArray &key)
{
    codec_ = std::make_shared<const PasswordCodec>(key);
    other_key_ = false;
    warned_other_key_.clear();
    const std::optional<TeamListAddress> team = lists_->team_address();
    lists_->close();
    lists_->set_codec(codec_);
    credentials_->set_codec(codec_);
    // The list anew under the key: its passwords open now.
    if (team)
        switch_to_team_list(*team, options_.team_password);
    else
        load_config();
}
