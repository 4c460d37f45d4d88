/*
 * Carries out what the credential dialog asks for: adding, renaming, changing a password, deleting
 * and choosing a group's default. The dialog's signals start the methods, which ask the user
 * through the callbacks in w_ and then pass a small function to change(). That function edits the
 * credential set and returns an error text, empty for success. Follow-up work, such as asking for
 * a personal login or releasing servers from a deleted credential, runs only after the change was
 * written. Answers can arrive after the dialog has closed, so later steps use copies or check that
 * their object still exists.
 */
#include "gui/credential_management.h"

#include "core/model/credentials.h"
#include "core/model/server_book.h"
#include "core/model/server_rules.h"
#include "core/model/text_safety.h"
#include "gui/dialogs.h"
#include "gui/dialogs/credential_dialog.h"

#include <QPushButton>

// Being a child of the dialog, this object ends with it. Its connections end then too, while a
// change already under way can still answer.
CredentialManagement::CredentialManagement(Window window, CredentialDialog *dialog)
    : QObject(dialog), w_(std::move(window)), dialog_(dialog)
{
    QObject::connect(dialog, &CredentialDialog::add_requested, this, &CredentialManagement::add);
    QObject::connect(dialog, &CredentialDialog::rename_requested, this, &CredentialManagement::rename);
    QObject::connect(dialog, &CredentialDialog::password_requested, this, &CredentialManagement::change_password);
    QObject::connect(dialog, &CredentialDialog::delete_requested, this, &CredentialManagement::remove);
    QObject::connect(dialog, &CredentialDialog::group_default_chosen, this, &CredentialManagement::set_group_default);
}

void CredentialManagement::change(ListCredentials::Change what, const QString &done, std::function<void()> then)
{
    // The change runs where the credentials live (for a team list, on its
    // worker): it captures only values, and its answer may come after the
    // dialog closed. `then` follows a change written.
    w_.say(QStringLiteral("正在保存凭据…"));
    // w_ is copied into the answer so that it does not touch this object, which may be gone by
    // then.
    w_.credentials->update(std::move(what), [w = w_, dialog = dialog_, done, then = std::move(then)](const QString &error) {
        if (!error.isEmpty()) {
            // dialog reads as null once the dialog has been deleted; the error is then shown over
            // the main window instead of being lost.
            w.dialogs->show_error(dialog ? static_cast<QWidget *>(dialog) : w.parent, QStringLiteral("保存凭据失败: ") + error);
        } else {
            w.say(done);
            // Runs before the refresh, so whatever it alters is part of what the refresh shows.
            if (then)
                then();
        }
        w.refresh();
    });
}

// Returns the trimmed name, or nullopt when cancelled or refused. It does not check whether the
// name is taken: that is decided inside the change, against the set being edited.
std::optional<QString> CredentialManagement::ask_name(const QString &title, const QString &prompt)
{
    const std::optional<QString> name = w_.dialogs->ask_text(dialog_, title, prompt);
    if (!name)
        return std::nullopt;
    if (const std::optional<QString> problem = credential_name_problem(*name)) {
        w_.dialogs->show_error(dialog_, *problem);
        return std::nullopt;
    }
    return name->trimmed();
}

void CredentialManagement::add()
{
    const std::optional<QString> name = ask_name(QStringLiteral("添加凭据"), QStringLiteral("凭据名称："));
    if (!name)
        return;
    // On a team list: shared (the team's account and password, sealed)
    // or personal (only the name, and a suggested account, in the database).
    const bool personal =
        w_.credentials->offers_personal()
        && w_.dialogs->ask_yes_no(dialog_, QStringLiteral("把“%1”设为个人凭据吗？\n\n"
                                                       "个人凭据：团队列表中只保存名称和建议的账号，每位成员在自己的电脑上"
                                                       "设置自己的账号和密码，数据库中没有任何密码。\n"
                                                       "选“否”则为共享凭据：全队使用同一个账号和密码（加密保存在团队列表中）。")
                                            .arg(*name));
    const std::optional<QString> account = w_.dialogs->ask_text(
        dialog_, QStringLiteral("添加凭据"),
        personal ? QStringLiteral("建议的登录账号（可留空；可写作 域\\用户 或 用户@域）：")
                 : QStringLiteral("登录账号（可写作 域\\用户 或 用户@域）："));
    if (!account)
        return;
    // A blank account is allowed for a personal credential, where it is merely a suggestion; a
    // shared one needs it to log on. Unsafe characters are refused for both.
    if ((!personal && account->trimmed().isEmpty()) || has_unsafe_character(*account)) {
        w_.dialogs->show_error(dialog_, account->trimmed().isEmpty() ? QStringLiteral("登录账号不能为空") : kUnsafeInputText);
        return;
    }
    std::optional<QString> password;
    if (!personal) {
        password = w_.ask_new_password(dialog_, QStringLiteral("添加凭据"), QStringLiteral("“%1”的密码：").arg(*name));
        if (!password)
            return;
    }
    // The id is made before the change because three steps need the same one: adding the entry,
    // sealing its password and storing the personal login afterwards.
    const QString id = CredentialSet::new_id();
    const QString trimmed = account->trimmed();
    // A personal credential is stored with an empty password and seal is not called for it. A
    // failed add is reported as a name already taken.
    change([id, name = *name, trimmed, password = password.value_or(QString()), personal](CredentialSet &set, const CredentialFile::Sealer &seal) {
        return set.add({id, name, trimmed, personal ? QString() : seal(id, password), personal}) ? QString()
                                                                                                 : credential_name_taken(name);
    },
           QStringLiteral("已添加凭据“%1”").arg(*name),
           [this, self = QPointer<CredentialManagement>(this), id, trimmed, personal, name = *name] {
               // Unlike the answer in change(), this step uses w_ and dialog_ through this object,
               // so it stops if the object went away with its dialog.
               if (!self)
                   return;
               if (!personal || !w_.dialogs->ask_yes_no(dialog_, QStringLiteral("现在设置您自己用于“%1”的账号和密码吗？"
                                                                            "（也可以在第一次连接时再设置）")
                                                                  .arg(name)))
                   return;
               if (const std::optional<PersonalLogins::Login> own = w_.ask_personal_login(dialog_, id, trimmed))
                   w_.keep_personal_login(dialog_, id, *own);
           });
}

void CredentialManagement::rename()
{
    // Read before the name box opens, so the rename applies to the credential chosen at the start
    // even if the list is refreshed meanwhile.
    const QString id = dialog_->chosen();
    const std::optional<QString> name = ask_name(QStringLiteral("重命名凭据"), QStringLiteral("新名称："));
    if (!name)
        return;
    change([id, name = *name](CredentialSet &set, const CredentialFile::Sealer &) {
        // Looked up again in the set being edited, since another member may have deleted the
        // credential while the box was open.
        if (!set.find(id))
            return QStringLiteral("这个凭据已被其他人删除");
        return set.rename(id, name) ? QString() : credential_name_taken(name);
    },
           QStringLiteral("凭据已重命名为“%1”").arg(*name));
}

// A personal credential gets a new login on this computer; a shared one gets a newly sealed
// password in the list.
void CredentialManagement::change_password()
{
    const QString id = dialog_->chosen();
    const NamedCredential *c = w_.credentials->current().find(id);
    if (!c)
        return;
    // Copies: a reading while a box is open may renew the credentials.
    const QString name = c->name;
    const QString account = c->account;
    // Counted from the server records for the prompt; a credential that no server uses gives 0.
    const int users = credential_use_counts(w_.book->records()).value(id);
    if (c->personal) {
        // Only this member's own: nothing of it goes to the team list.
        if (const std::optional<PersonalLogins::Login> own = w_.ask_personal_login(dialog_, id, account))
            w_.keep_personal_login(dialog_, id, *own);
        return;
    }
    const std::optional<QString> password = w_.ask_new_password(
        dialog_, QStringLiteral("修改密码"),
        QStringLiteral("“%1”（%2）的新密码：\n使用它的 %3 台服务器下次连接都将使用新密码。").arg(name, account).arg(users));
    if (!password)
        return;
    change([id, password = *password](CredentialSet &set, const CredentialFile::Sealer &seal) {
        if (!set.find(id))
            return QStringLiteral("这个凭据已被其他人删除");
        // The password is sealed with the id it is stored under, so both calls must be given the
        // same id.
        set.set_sealed_password(id, seal(id, password));
        return QString();
    },
           QStringLiteral("凭据“%1”的密码已修改").arg(name));
}

// Deletes the credential first and releases its servers afterwards. If the write fails, the second
// step does not run and the servers keep their reference.
void CredentialManagement::remove()
{
    if (w_.read_only())
        return;
    const QString id = dialog_->chosen();
    const NamedCredential *c = w_.credentials->current().find(id);
    if (!c)
        return;
    // Copied now because they are needed after the question, when c may no longer be valid;
    // c->account is read before the box opens.
    const QString name = c->name;
    const bool personal = c->personal;
    QList<ServerBook::RecordId> users;
    for (ServerBook::RecordId record : w_.book->record_ids()) {
        if (credential_reference(*w_.book->record(record)) == id)
            users.append(record);
    }
    const QString question =
        users.isEmpty() ? QStringLiteral("确定删除凭据“%1”吗？").arg(name)
                        : QStringLiteral("有 %1 台服务器使用凭据“%2”。\n删除后它们改用自己的账号（%3）和自己保存的密码。\n确定删除吗？")
                              .arg(users.size())
                              .arg(name, c->account);
    if (!w_.dialogs->ask_yes_no(dialog_, question))
        return;
    change([id](CredentialSet &set, const CredentialFile::Sealer &) {
        set.remove(id);
        return QString();
    },
           QStringLiteral("已删除凭据“%1”").arg(name), [w = w_, id, users, personal] {
               if (personal)
                   w.credentials->forget_personal(id);
               // Those still using it (the ids of then, which may have gone since).
               QList<ServerBook::RecordId> still;
               for (ServerBook::RecordId record : users) {
                   // Example: of servers 1, 2 and 3, if 2 was removed and 3 was given another
                   // credential since, only 1 is edited. Without this check the new choice on 3
                   // would be wiped.
                   if (const ServerRecord *r = w.book->record(record); r && credential_reference(*r) == id)
                       still.append(record);
               }
               if (!still.isEmpty()) {
                   ConnectionSettingsEdit own;
                   // An empty reference returns the server to its own account and saved password,
                   // as the question announced.
                   own.credential = QString();
                   w.book->apply(still, {}, own);
               }
           });
}

// An empty id removes the group's default, so it skips the check for a deleted credential.
void CredentialManagement::set_group_default(const QString &group, const QString &id)
{
    // The name is looked up now for the closing message. If the credential is already gone the
    // name stays empty, but that message is not shown when the change is refused.
    const NamedCredential *chosen = w_.credentials->current().find(id);
    const QString name = chosen ? chosen->name : QString();
    change([group, id](CredentialSet &set, const CredentialFile::Sealer &) {
        if (!id.isEmpty() && !set.find(id))
            return QStringLiteral("这个凭据已被其他人删除");
        set.set_group_default(group, id);
        return QString();
    },
           id.isEmpty() ? QStringLiteral("分组“%1”不再有默认凭据").arg(group)
                        : QStringLiteral("分组“%1”中没有填写登录账号的服务器将使用凭据“%2”")
                              .arg(group, name));
}
