// Named credentials: the dialog that manages them, and what the table and
// a connection make of them.
#include "gui/remote_server_manager.h"

#include "gui/dialogs.h"
#include "gui/credential_management.h"
#include "gui/dialogs/credential_dialog.h"
#include "gui/server_table_model.h"
#include "gui/window_geometry.h"
#include "core/model/text_safety.h"
#include "core/store/list_credentials.h"
#include "core/store/list_owner.h"

#include <QPushButton>
#include <QTreeWidget>

// Pushes the current credentials to the table and, while the credential dialog is there, to it
// too. Run it after anything that changes a credential, a personal login or a reference, or both
// keep showing the old state.
void RemoteServerManager::refresh_credentials()
{
    if (!credentials_)
        return;
    table->set_credentials(credentials_->current());
    if (credential_dialog) {
        QStringList groups = book->edit_dialog_list();
        // Defaults are set for real groups, so the entry standing for all servers is taken out of
        // the choices.
        groups.removeAll(group_name::all);
        QHash<QString, QString> passwords;
        for (const NamedCredential &c : credentials_->current().all()) {
            // A personal credential has no shared password to open, so its state comes from
            // whether this computer holds a login for it.
            if (c.personal) {
                passwords.insert(c.id, credentials_->personal_login(c.id) ? QStringLiteral("本机已设置") : QStringLiteral("本机未设置"));
                continue;
            }
            const std::optional<QString> password = credentials_->password(c);
            // Three states: no value means the password cannot be opened here, an empty value
            // means none was set, and anything else counts as set. Testing for emptiness first
            // would dereference a missing value.
            passwords.insert(c.id, !password            ? QStringLiteral("本机解不开")
                                   : password->isEmpty() ? QStringLiteral("未设置密码")
                                                         : QStringLiteral("已设置"));
        }
        credential_dialog->show_credentials(credentials_->current(), credential_use_counts(book->records()), groups,
                                            passwords, credentials_->offers_personal());
        credential_dialog->show_problem(credential_problem());
    }
}

QString RemoteServerManager::credential_problem()
{
    return credentials_->problem();
}

// Asks for an account and then a password, and returns them without storing anything; the caller
// decides whether to keep them. nullopt covers both a cancelled box and refused input, and the
// refusal has already been shown.
std::optional<PersonalLogins::Login> RemoteServerManager::ask_personal_login(QWidget *parent, const QString &id,
                                                                            const QString suggested)
{
    const NamedCredential *c = credentials_->current().find(id);
    const QString name = c ? c->name : QString();
    const QString title = QStringLiteral("个人凭据“%1”").arg(name);
    const std::optional<QString> account = dialogs_->ask_text(
        parent, title,
        suggested.isEmpty() ? QStringLiteral("您自己的登录账号（可写作 域\\用户 或 用户@域）：")
                            : QStringLiteral("您自己的登录账号（留空则用建议的 %1）：").arg(suggested));
    if (!account)
        return std::nullopt;
    // A blank answer falls back to the suggestion and anything else is trimmed: with “CORP\ann”
    // suggested, spaces alone give “CORP\ann” and “ bob ” gives “bob”.
    const QString chosen = account->trimmed().isEmpty() ? suggested : account->trimmed();
    // The check runs on the final choice, so a suggested account taken from the list is tested
    // just like a typed one. It is empty only when both the answer and the suggestion were.
    if (chosen.isEmpty() || has_unsafe_character(chosen)) {
        dialogs_->show_error(parent, chosen.isEmpty() ? QStringLiteral("登录账号不能为空") : kUnsafeInputText);
        return std::nullopt;
    }
    const std::optional<QString> password =
        ask_new_password(parent, title, QStringLiteral("%1 的密码（只保存在本机，不写入团队列表）：").arg(chosen));
    if (!password)
        return std::nullopt;
    return PersonalLogins::Login{chosen, *password};
}

// missing_password is both the flag and the reason shown to the user: empty means there is nothing
// to ask. Returns false only when the user cancels, and the login is then unchanged.
bool RemoteServerManager::fill_credential_password(LaunchLogin &login)
{
    if (login.missing_password.isEmpty())
        return true;
    // As for a server's own password that does not open: asked, for this
    // connection only.
    const std::optional<QString> typed = dialogs_->ask_password(
        this, QStringLiteral("输入密码"),
        QStringLiteral("凭据“%1”没有可用的密码（%2）。\n请输入 %3 的密码（只用于这次连接，不会保存）：")
            .arg(login.credential_name, login.missing_password, login.account));
    if (!typed)
        return false;
    login.password = *typed;
    // With a password in hand the client has no reason to ask, so the explanation must not reach
    // the status line.
    login.why_asked.clear();
    login.missing_password.clear();
    return true;
}

std::optional<QString> RemoteServerManager::ask_new_password(QWidget *parent, const QString &title, const QString &prompt)
{
    // Typed twice: a typo in a shared password would reach every server of it.
    const std::optional<QString> first = dialogs_->ask_password(parent, title, prompt);
    if (!first)
        return std::nullopt;
    const std::optional<QString> again = dialogs_->ask_password(parent, title, QStringLiteral("再输入一次，以确认："));
    if (!again)
        return std::nullopt;
    // Compared exactly, without trimming, so a stray space in one of the entries counts as a
    // difference.
    if (*again != *first) {
        dialogs_->show_error(parent, QStringLiteral("两次输入的密码不一致，没有保存"));
        return std::nullopt;
    }
    return first;
}

// Saves the login on this computer and reports the place or the error. The refresh follows in both
// cases, so the dialog shows what is really stored.
void RemoteServerManager::keep_personal_login(QWidget *parent, const QString &id, const PersonalLogins::Login &login)
{
    QString error;
    if (const std::optional<QString> where = credentials_->keep_personal(id, login, &error))
        set_status(QStringLiteral("个人凭据的账号和密码已保存在本机：") + *where);
    else
        dialogs_->show_error(parent, QStringLiteral("无法在本机保存个人凭据: ") + error);
    refresh_credentials();
}

// Handles two separate cases: a personal login about to go to a new place, which needs consent,
// and one not set on this computer, which must be typed. The first returns before the second is
// looked at. False means the user declined or cancelled, and the connection must not go on.
bool RemoteServerManager::fill_personal_login(LaunchLogin &login)
{
    if (!login.new_place.isEmpty()) {
        // Anyone who may write the list may have pointed the server here.
        const QString who = changed_by_text(login.trust);
        if (!dialogs_->ask_yes_no(this, QStringLiteral("个人凭据“%1”的账号和密码从未发往 %2。\n%3\n确定要把您的账号和密码发往那里吗？")
                                            .arg(login.credential_name, login.new_place,
                                                 who.isEmpty() ? QStringLiteral("不知道这台服务器最后由谁修改。")
                                                               : QStringLiteral("这台服务器%1。").arg(who))))
            return false;
        // The place is recorded only after a yes; a refusal has already returned and leaves the
        // known places untouched.
        credentials_->add_personal_place(login.personal_id, login.new_place);
        login.new_place.clear();
        return true;
    }
    if (login.personal_unset.isEmpty())
        return true;
    // Asked once: kept, or used until the program ends.
    const std::optional<PersonalLogins::Login> typed = ask_personal_login(this, login.personal_unset, login.account);
    if (!typed)
        return false;
    // Answering no does not cancel the connection: the login is then held by use_personal_for_now
    // instead of being saved.
    if (dialogs_->ask_yes_no(this, QStringLiteral("把个人凭据“%1”的账号和密码保存在本机，以后连接不再询问吗？\n"
                                                  "（只保存在本机，其他成员看不到）")
                                       .arg(login.credential_name)))
        keep_personal_login(this, login.personal_unset, *typed);
    else
        credentials_->use_personal_for_now(login.personal_unset, *typed);
    // Copied from what was typed, not read back from the store, so this connection goes on even if
    // saving failed.
    login.account = typed->account;
    login.password = typed->password;
    login.why_asked.clear();
    // Typed for this server: it is a place the login may go.
    credentials_->add_personal_place(login.personal_unset, login.place);
    // Cleared after the calls above, because it holds the credential's id, which they need.
    login.personal_unset.clear();
    // keep_personal_login has already refreshed on its path; the path that holds the login for now
    // relies on this call.
    refresh_credentials();
    return true;
}

// Opens the credential dialog and gives CredentialManagement the callbacks it works through, so
// that class needs no knowledge of this window.
void RemoteServerManager::manage_credentials()
{
    auto *dialog = new CredentialDialog(this);
    credential_dialog = dialog;
    // credential_dialog must be set before this call, because refresh_credentials fills the dialog
    // through that member.
    refresh_credentials();
    CredentialManagement::Window window;
    window.parent = this;
    // Plain pointers, not ownership: the dialogs and the credentials stay with this window and
    // must outlive the management object and its pending answers.
    window.dialogs = dialogs_.get();
    window.credentials = credentials_.get();
    window.book = book;
    window.say = [this](const QString &text) { set_status(text); };
    window.refresh = [this] { refresh_credentials(); };
    window.read_only = [this] { return list_read_only(); };
    window.ask_new_password = [this](QWidget *parent, const QString &title, const QString &prompt) {
        return ask_new_password(parent, title, prompt);
    };
    window.ask_personal_login = [this](QWidget *parent, const QString &id, const QString &suggested) {
        return ask_personal_login(parent, id, suggested);
    };
    window.keep_personal_login = [this](QWidget *parent, const QString &id, const PersonalLogins::Login &login) {
        keep_personal_login(parent, id, login);
    };
    // Not leaked: the constructor makes the dialog its QObject parent, so the object is deleted
    // with the dialog.
    new CredentialManagement(std::move(window), dialog);
    dialog->adjustSize();
    center_window(dialog);
    show_modal(dialog, dialog->credential_list);
}

// Puts back credential references that vanished from the server list, by comparing the uses
// recorded with the credentials against the uses the records show now.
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
        // Three conditions must hold: a use was recorded, none exists now, and the credential is
        // still there. Servers of a deleted credential are not counted, since there is nothing to
        // point them back to.
        const auto was = used.constFind(server_use_key(r));
        if (was != used.cend() && !now.contains(server_use_key(r)) && credentials_->current().find(*was))
            ++dropped;
    }
    if (dropped == 0)
        return;
    const QList<std::pair<qsizetype, QString>> lost = lost_references(records, credentials_->current());
    // The indexes in lost are positions in records, so they are turned into ids before the first
    // apply changes the book.
    const QList<ServerBook::RecordId> ids = book->record_ids();
    QHash<QString, QList<ServerBook::RecordId>> by_credential;
    // Grouped by credential so that one edit covers all servers that get the same reference.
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
    // Example: with 5 dropped and 3 restored, the text reports 5 lost, 3 recovered and 2 whose
    // account had been changed.
    if (dropped > lost.size())
        text += QStringLiteral("；%1 台的账号已被改动，改用自己的账号").arg(dropped - lost.size());
    set_status(text);
    // Said once: what is used now is what the file records from now on.
    credentials_->note_uses(book->records());
}
