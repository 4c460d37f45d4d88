// Named credentials: the dialog that manages them, and what the table and
// a connection make of them.
#include "gui/remote_server_manager.h"

#include "gui/dialogs.h"
#include "gui/dialogs/credential_dialog.h"
#include "gui/server_table_model.h"
#include "gui/window_geometry.h"
#include "core/model/text_safety.h"
#include "core/store/list_credentials.h"
#include "core/store/list_owner.h"

#include <QPushButton>
#include <QTreeWidget>

void RemoteServerManager::refresh_credentials()
{
    if (!credentials_)
        return;
    table->set_credentials(credentials_->current());
    if (credential_dialog) {
        QStringList groups = book->edit_dialog_list();
        groups.removeAll(group_name::all);
        credential_dialog->show_credentials(credentials_->current(), credential_use_counts(book->records()), groups);
        credential_dialog->show_problem(credential_problem());
    }
}

QString RemoteServerManager::credential_problem()
{
    if (!credentials_->available())
        return QStringLiteral("团队列表暂不能使用凭据");
    if (!credentials_->error().isEmpty())
        return QStringLiteral("无法读取凭据：") + credentials_->error();
    if (credentials_->other_key())
        return QStringLiteral("凭据文件是用另一个密码密钥保存的：其中的密码在本机解不开，也不能修改");
    return {};
}

void RemoteServerManager::manage_credentials()
{
    auto *dialog = new CredentialDialog(this);
    credential_dialog = dialog;
    refresh_credentials();
    const auto change = [this, dialog](const std::function<QString(CredentialSet &, const CredentialFile::Sealer &)> &what,
                                       const QString &done) {
        const QString error = credentials_->update(what);
        if (!error.isEmpty())
            dialogs_->show_error(dialog, QStringLiteral("保存凭据失败: ") + error);
        else
            set_status(done);
        refresh_credentials();
        return error.isEmpty();
    };
    const auto ask_name = [this, dialog](const QString &title, const QString &prompt) -> std::optional<QString> {
        const std::optional<QString> name = dialogs_->ask_text(dialog, title, prompt);
        if (!name)
            return std::nullopt;
        if (name->trimmed().isEmpty()) {
            dialogs_->show_error(dialog, QStringLiteral("凭据名称不能为空"));
            return std::nullopt;
        }
        if (has_unsafe_character(*name)) {
            dialogs_->show_error(dialog, kUnsafeInputText);
            return std::nullopt;
        }
        return name->trimmed();
    };
    const auto name_taken = [this](const QString &name) {
        return QStringLiteral("已有名为“%1”的凭据").arg(name);
    };

    QObject::connect(dialog->add_button, &QPushButton::clicked, this, [=, this] {
        const std::optional<QString> name = ask_name(QStringLiteral("添加凭据"), QStringLiteral("凭据名称："));
        if (!name)
            return;
        const std::optional<QString> account = dialogs_->ask_text(
            dialog, QStringLiteral("添加凭据"), QStringLiteral("登录账号（可写作 域\\用户 或 用户@域）："));
        if (!account)
            return;
        if (account->trimmed().isEmpty() || has_unsafe_character(*account)) {
            dialogs_->show_error(dialog, account->trimmed().isEmpty() ? QStringLiteral("登录账号不能为空") : kUnsafeInputText);
            return;
        }
        const std::optional<QString> password =
            dialogs_->ask_password(dialog, QStringLiteral("添加凭据"), QStringLiteral("“%1”的密码：").arg(*name));
        if (!password)
            return;
        change([&](CredentialSet &set, const CredentialFile::Sealer &seal) {
            const QString id = CredentialSet::new_id();
            return set.add({id, *name, account->trimmed(), seal(id, *password)}) ? QString() : name_taken(*name);
        },
               QStringLiteral("已添加凭据“%1”").arg(*name));
    });
    QObject::connect(dialog->rename_button, &QPushButton::clicked, this, [=, this] {
        const QString id = dialog->chosen();
        const std::optional<QString> name = ask_name(QStringLiteral("重命名凭据"), QStringLiteral("新名称："));
        if (!name)
            return;
        change([&](CredentialSet &set, const CredentialFile::Sealer &) {
            if (!set.find(id))
                return QStringLiteral("这个凭据已被其他人删除");
            return set.rename(id, *name) ? QString() : name_taken(*name);
        },
               QStringLiteral("凭据已重命名为“%1”").arg(*name));
    });
    QObject::connect(dialog->password_button, &QPushButton::clicked, this, [=, this] {
        const QString id = dialog->chosen();
        const NamedCredential *c = credentials_->current().find(id);
        if (!c)
            return;
        const QString name = c->name;
        const int users = credential_use_counts(book->records()).value(id);
        const std::optional<QString> password = dialogs_->ask_password(
            dialog, QStringLiteral("修改密码"),
            QStringLiteral("“%1”（%2）的新密码：\n使用它的 %3 台服务器下次连接都将使用新密码。").arg(name, c->account).arg(users));
        if (!password)
            return;
        change([&](CredentialSet &set, const CredentialFile::Sealer &seal) {
            if (!set.find(id))
                return QStringLiteral("这个凭据已被其他人删除");
            set.set_sealed_password(id, seal(id, *password));
            return QString();
        },
               QStringLiteral("凭据“%1”的密码已修改").arg(name));
    });
    QObject::connect(dialog->delete_button, &QPushButton::clicked, this, [=, this] {
        if (list_read_only())
            return;
        const QString id = dialog->chosen();
        const NamedCredential *c = credentials_->current().find(id);
        if (!c)
            return;
        const QString name = c->name;
        QList<ServerBook::RecordId> users;
        for (ServerBook::RecordId record : book->record_ids()) {
            if (credential_reference(*book->record(record)) == id)
                users.append(record);
        }
        const QString question =
            users.isEmpty() ? QStringLiteral("确定删除凭据“%1”吗？").arg(name)
                            : QStringLiteral("有 %1 台服务器使用凭据“%2”。\n删除后它们改用自己的账号（%3）和自己保存的密码。\n确定删除吗？")
                                  .arg(users.size())
                                  .arg(name, c->account);
        if (!dialogs_->ask_yes_no(dialog, question))
            return;
        if (!change([&](CredentialSet &set, const CredentialFile::Sealer &) {
                set.remove(id);
                return QString();
            },
                    QStringLiteral("已删除凭据“%1”").arg(name)))
            return;
        if (!users.isEmpty()) {
            ConnectionSettingsEdit own;
            own.credential = QString();
            book->apply(users, {}, own);
            refresh_credentials();
        }
    });
    QObject::connect(dialog, &CredentialDialog::group_default_chosen, this, [=, this](const QString &group, const QString &id) {
        const NamedCredential *chosen = credentials_->current().find(id);
        const QString name = chosen ? chosen->name : QString();
        change([&](CredentialSet &set, const CredentialFile::Sealer &) {
            if (!id.isEmpty() && !set.find(id))
                return QStringLiteral("这个凭据已被其他人删除");
            set.set_group_default(group, id);
            return QString();
        },
               id.isEmpty() ? QStringLiteral("分组“%1”不再有默认凭据").arg(group)
                            : QStringLiteral("分组“%1”中没有填写登录账号的服务器将使用凭据“%2”")
                                  .arg(group, name));
    });
    dialog->adjustSize();
    center_window(dialog);
    show_modal(dialog, dialog->credential_list);
}

void RemoteServerManager::recover_credential_references()
{
    if (!credentials_->available() || credentials_->current().isEmpty())
        return;
    const QList<ServerRecord> &records = book->records();
    const QHash<QString, QString> &used = credentials_->current().used_by();
    QHash<QString, QString> now = credential_uses(records);
    // Known to have used one, now using none: an older version saved the list.
    int dropped = 0;
    for (const ServerRecord &r : records) {
        const auto was = used.constFind(server_use_key(r));
        if (was != used.cend() && !now.contains(server_use_key(r)) && credentials_->current().find(*was))
            ++dropped;
    }
    if (dropped == 0)
        return;
    const QList<std::pair<qsizetype, QString>> lost = lost_references(records, credentials_->current());
    const QList<ServerBook::RecordId> ids = book->record_ids();
    QHash<QString, QList<ServerBook::RecordId>> by_credential;
    for (const auto &[index, id] : lost)
        by_credential[id].append(ids.at(index));
    for (auto it = by_credential.cbegin(); it != by_credential.cend(); ++it) {
        ConnectionSettingsEdit use;
        use.credential = it.key();
        book->apply(it.value(), {}, use);
    }
    QString text = QStringLiteral("列表曾被旧版本的程序保存，%1 台服务器丢失了所用凭据的引用").arg(dropped);
    if (!lost.isEmpty())
        text += QStringLiteral("：已为账号未改动的 %1 台恢复").arg(lost.size());
    if (dropped > lost.size())
        text += QStringLiteral("；%1 台的账号已被改动，改用自己的账号").arg(dropped - lost.size());
    set_status(text);
    // Said once: what is used now is what the file records from now on.
    credentials_->note_uses(book->records());
}
