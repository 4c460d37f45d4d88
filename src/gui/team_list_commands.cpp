// The team list's dialog and the commands it offers.
#include "gui/team_list_commands.h"

#include "core/process/worker_thread.h"
#include "core/store/config_file.h"
#include "core/store/credential_file.h"
#include "core/store/key_exchange.h"
#include "core/store/list_credentials.h"
#include "core/store/list_owner.h"
#include "core/store/password_codec.h"
#include "core/store/secret_setting.h"
#include "core/store/team_key_rotation.h"
#include "core/store/team_list_copy.h"
#include "core/store/team_password.h"
#include "gui/dialogs.h"
#include "gui/dialogs/team_list_dialog.h"
#include "gui/import_session.h"
#include "gui/list_in_use.h"
#include "gui/team_list_choice.h"
#include "gui/window_context.h"
#include "gui/window_geometry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QSettings>

TeamListCommands::TeamListCommands(WindowContext &window, ListInUse &list)
    : QObject(&window), w_(window), list_(list)
{
}

void TeamListCommands::choose_team_list()
{
    if (dialog_) {
        dialog_->raise();
        return;
    }
    const std::optional<TeamListAddress> team = w_.lists->team_address();
    const QString current = team ? team->text()
                                 : QSettings().value(team_list_setting::chosen, QSettings().value(team_list_setting::last)).toString();
    auto *dialog = new TeamListDialog(w_.window, current, team.has_value());
    auto *choice = new TeamListChoice(dialog, &w_.dialogs, this, [this](const TeamListAddress &address, const QString &password) {
        return list_.switch_to_team_list(address, password);
    });
    QObject::connect(choice, &TeamListChoice::used, this, [this](const TeamListAddress &address, const QString &kept_note) {
        QSettings().setValue(team_list_setting::chosen, address.text());
        list_.say_once_opened(kept_note);
    });
    QObject::connect(choice, &TeamListChoice::local_requested, &list_, &ListInUse::use_local_list);
    QObject::connect(choice, &TeamListChoice::import_requested, this, &TeamListCommands::import_list_file_to_team);
    QObject::connect(choice, &TeamListChoice::rotate_key_requested, this, &TeamListCommands::rotate_team_key);
    QObject::connect(choice, &TeamListChoice::export_key_requested, this, [this](QWidget *parent) { export_key(parent); });
    QObject::connect(choice, &TeamListChoice::import_key_requested, this, [this] { import_key(); });
    center_window(dialog);
    show_modal(dialog, dialog->first_focus());
    dialog_ = dialog;
}

void TeamListCommands::import_list_file_to_team()
{
    if (!list_.after_opening([this] { import_list_file_to_team(); }))
        return;
    if (!w_.lists->team_address() || w_.read_only())
        return;
    if (w_.import) {
        w_.import->raise();
        return;
    }
    const QString name = QFileInfo(w_.config_file).fileName();
    const ParseResult read = read_config_file(w_.config_file);
    if (!read.error.isEmpty()) {
        w_.dialogs.show_error(w_.window, QStringLiteral("无法读取 %1：%2").arg(name, read.error));
        return;
    }
    if (written_with_another_key(read.data, *w_.codec)) {
        w_.dialogs.show_error(w_.window, QStringLiteral("%1 是用另一个密码密钥保存的，其中的密码在这里读不出，未导入").arg(name));
        return;
    }
    // The file's credentials come along by name, with their passwords: the
    // import makes them the team's (shared) or uses the team's of that name.
    const CredentialFile file_credentials(CredentialFile::path_beside(w_.config_file), w_.codec);
    const CredentialFile::Reading file_read = file_credentials.read();
    const CredentialSet &file_set = file_read.credentials;
    ImportSource source{name, {}};
    source.entries.reserve(read.data.servers.size());
    int number = 0;
    for (const ServerRecord &r : read.data.servers) {
        ImportEntry entry{QString::number(++number), r.ip, r.port, r.username,
                          r.encoded_password.isEmpty() ? r.password : w_.codec->decrypt_password(r.encoded_password),
                          r.remark, r.group};
        entry.settings = r.settings;
        if (const NamedCredential *c = file_set.find(credential_reference(r))) {
            entry.credential = c->name;
            entry.username = c->account;
            entry.password = file_credentials.password(*c, file_read.salt).value_or(QString());
        }
        source.entries.append(std::move(entry));
    }
    PreparedImport prepared;
    for (auto it = file_set.group_defaults().cbegin(); it != file_set.group_defaults().cend(); ++it) {
        if (const NamedCredential *c = file_set.find(it.value()))
            prepared.group_defaults.insert(it.key(), c->name);
    }
    prepared.formats = {QStringLiteral("服务器列表文件")};
    prepared.first_file = name;
    prepared.sources = 1;
    prepared.plan = plan_import({std::move(source)}, w_.book->key_counts());
    (new ImportSession(w_))->preview(std::move(prepared), read.data.custom_groups);
}

void TeamListCommands::rotate_team_key()
{
    if (!list_.after_opening([this] { rotate_team_key(); }))
        return;
    const std::optional<TeamListAddress> team = w_.lists->team_address();
    if (!team)
        return;
    if (w_.other_key) {
        w_.dialogs.show_warning(w_.window, QStringLiteral("本机的密码密钥不是团队列表的密钥，不能更换团队密钥"));
        return;
    }
    // The list is opened anew at the end, which an import under way would hold up.
    if (w_.import) {
        w_.dialogs.show_warning(w_.window, QStringLiteral("请先完成或取消正在进行的导入"));
        return;
    }
    if (w_.read_only())
        return;
    if (!w_.dialogs.ask_yes_no(
            w_.window, QStringLiteral("更换团队列表 %1 的密钥？\n\n将生成新的随机密钥，由系统保存（旧密钥只在本机还需要时保留）；团队列表中的所有密码"
                                 "改用新密钥加密，本地列表中的密码也改用新密钥保存。\n之后其他成员需要导入新密钥才能读出密码，"
                                 "通常在有成员离开团队时这样做。")
                      .arg(team->short_text())))
        return;
    // This window's edits first, under the key they were made with.
    w_.lists->save([this, address = *team](bool saved) {
        if (!saved)
            return; // the save said why
        const QString password = w_.options.team_password.isEmpty()
                                     ? team_password::find(address).value_or(QString())
                                     : w_.options.team_password;
        w_.say(QStringLiteral("正在更换团队列表 %1 的密钥…").arg(address.short_text()));
        w_.rotating_key = true;
        run_on_worker<TeamKeyRotation>(
            this,
            [address, password, key = w_.codec->key(), file = w_.config_file, personal = w_.credentials->personal_logins()] {
                return ::rotate_team_key(address, password, key, file, personal.get());
            },
            [this, address](TeamKeyRotation rotation) {
                w_.rotating_key = false;
                if (!rotation.error.isEmpty()) {
                    w_.say(QStringLiteral("没有更换团队密钥"));
                    w_.dialogs.show_error(w_.window, QStringLiteral("更换团队密钥失败：") + rotation.error);
                    return;
                }
                // The list anew under the new key. The copy kept here is of the
                // old one: gone once the list that writes it is.
                w_.lists->close();
                const QString copies = w_.options.team_copies_folder.isEmpty() ? team_list_copy::default_folder()
                                                                             : w_.options.team_copies_folder;
                QFile::remove(team_list_copy::path(copies, address));
                w_.codec = std::make_shared<const PasswordCodec>(rotation.new_key);
                w_.lists->set_codec(w_.codec);
                w_.credentials->set_codec(w_.codec);
                list_.switch_to_team_list(address, w_.options.team_password);
                w_.dialogs.show_info(w_.window, rotation_report(address, rotation));
            });
    });
}

void TeamListCommands::export_key(QWidget *parent)
{
    // The file chooser asks before it replaces a file.
    const QString path = w_.dialogs.choose_file_to_save(parent, QStringLiteral("导出密钥"),
                                                       QStringLiteral("remote-server-manager-key.txt"),
                                                       QStringLiteral("文本文件 (*.txt)"));
    if (path.isEmpty())
        return;
    if (const QString error = export_key_file(path, w_.codec->key(), true); !error.isEmpty()) {
        w_.dialogs.show_error(parent, QStringLiteral("导出密钥失败：") + error);
        return;
    }
    const QString text = QStringLiteral("密码密钥已写入 %1（仅本用户可读）。此文件能解开列表中的所有密码，请妥善保管，"
                                        "交给其他成员导入后删除。")
                             .arg(QDir::toNativeSeparators(path));
    w_.say(text);
    w_.dialogs.show_info(parent, text);
}

void TeamListCommands::import_key(bool force, const QString &chosen)
{
    if (!qEnvironmentVariableIsEmpty(kSecretEnvVar)) {
        w_.dialogs.show_warning(w_.window, QStringLiteral("密码密钥来自环境变量 %1，导入的密钥不会生效；请先取消这个变量")
                                         .arg(QLatin1String(kSecretEnvVar)));
        return;
    }
    QString path = chosen;
    if (path.isEmpty()) {
        const QStringList paths = w_.dialogs.choose_files_to_open(w_.window, QStringLiteral("导入密钥"), QStringLiteral("文本文件 (*.txt);;所有文件 (*)"));
        if (paths.isEmpty())
            return;
        path = paths.first();
    }
    const std::optional<TeamListAddress> team = w_.lists->team_address();
    const QString password = !team                             ? QString()
                             : !w_.options.team_password.isEmpty() ? w_.options.team_password
                                                                 : team_password::find(*team).value_or(QString());
    struct Imported
    {
        QString error;
        bool needs_force = false;
        QByteArray key;
        QString where;
        QString backup;
    };
    w_.say(QStringLiteral("正在核对密钥…"));
    // The team list's key check is asked of the database: beside the window.
    run_on_worker<Imported>(
        this,
        [path, list_file = w_.config_file, team, password, force] {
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
                w_.say(QStringLiteral("没有导入密钥"));
                if (w_.dialogs.ask_yes_no(w_.window, QStringLiteral("本机已保存另一个密码密钥，替换后用它保存的密码将无法读取。\n"
                                                              "旧密钥会先备份到一个仅本用户可读的文件。确要替换吗？")))
                    import_key(true, path);
                return;
            }
            if (!imported.error.isEmpty()) {
                w_.say(QStringLiteral("没有导入密钥"));
                w_.dialogs.show_error(w_.window, QStringLiteral("导入密钥失败：") + imported.error);
                return;
            }
            list_.reopen_with_key(imported.key);
            QString text = QStringLiteral("密码密钥已导入，保存在%1。").arg(imported.where);
            if (!imported.backup.isEmpty())
                text += QStringLiteral("\n旧密钥已备份到 %1（仅本用户可读）。").arg(QDir::toNativeSeparators(imported.backup));
            text += QStringLiteral("\n请删除密钥文件 %1。").arg(QDir::toNativeSeparators(path));
            w_.dialogs.show_info(w_.window, text);
        });
}
