// Named credentials: the dialog that manages them, and what the table and
// a connection make of them.
#include "gui/credential_room.h"

#include "core/model/server_rules.h"
#include "core/model/text_safety.h"
#include "core/store/list_credentials.h"
#include "core/store/list_owner.h"
#include "gui/credential_management.h"
#include "gui/dialogs.h"
#include "gui/dialogs/credential_dialog.h"
#include "gui/server_list_widget.h"
#include "gui/server_table_model.h"
#include "gui/window_context.h"
#include "gui/window_geometry.h"

#include <QPushButton>
#include <QTreeWidget>

CredentialRoom::CredentialRoom(WindowContext &window) : QObject(&window), w_(window)
{
    // Another copy's change to the credentials comes as the list's do (see
    // ListStore::credentials_changed).
    QObject::connect(&w_, &WindowContext::credentials_changed, this, &CredentialRoom::refresh);
}

void CredentialRoom::refresh()
{
    if (!w_.credentials)
        return;
    w_.list->model()->set_credentials(w_.credentials->current());
    if (dialog_) {
        QStringList groups = w_.book->edit_dialog_list();
        groups.removeAll(group_name::all);
        QHash<QString, QString> passwords;
        for (const NamedCredential &c : w_.credentials->current().all()) {
            if (c.personal) {
                passwords.insert(c.id, w_.credentials->personal_login(c.id) ? QStringLiteral("本机已设置") : QStringLiteral("本机未设置"));
                continue;
            }
            const std::optional<QString> password = w_.credentials->password(c);
            passwords.insert(c.id, !password            ? QStringLiteral("本机解不开")
                                   : password->isEmpty() ? QStringLiteral("未设置密码")
                                                         : QStringLiteral("已设置"));
        }
        dialog_->show_credentials(w_.credentials->current(), credential_use_counts(w_.book->records()), groups,
                                            passwords, w_.credentials->offers_personal());
        dialog_->show_problem(w_.credentials->problem());
    }
}

std::optional<PersonalLogins::Login> CredentialRoom::ask_personal_login(QWidget *parent, const QString &id,
                                                                            const QString suggested)
{
    const NamedCredential *c = w_.credentials->current().find(id);
    const QString name = c ? c->name : QString();
    const QString title = QStringLiteral("个人凭据“%1”").arg(name);
    const std::optional<QString> account = w_.dialogs.ask_text(
        parent, title,
        suggested.isEmpty() ? QStringLiteral("您自己的登录账号（可写作 域\\用户 或 用户@域）：")
                            : QStringLiteral("您自己的登录账号（留空则用建议的 %1）：").arg(suggested));
    if (!account)
        return std::nullopt;
    const QString chosen = account->trimmed().isEmpty() ? suggested : account->trimmed();
    if (chosen.isEmpty() || has_unsafe_character(chosen)) {
        w_.dialogs.show_error(parent, chosen.isEmpty() ? QStringLiteral("登录账号不能为空") : kUnsafeInputText);
        return std::nullopt;
    }
    const std::optional<QString> password =
        ask_new_password(parent, title, QStringLiteral("%1 的密码（只保存在本机，不写入团队列表）：").arg(chosen));
    if (!password)
        return std::nullopt;
    return PersonalLogins::Login{chosen, *password};
}

bool CredentialRoom::fill_credential_password(LaunchLogin &login)
{
    if (login.missing_password.isEmpty())
        return true;
    // As for a server's own password that does not open: asked, for this
    // connection only.
    const std::optional<QString> typed = w_.dialogs.ask_password(
        w_.window, QStringLiteral("输入密码"),
        QStringLiteral("凭据“%1”没有可用的密码（%2）。\n请输入 %3 的密码（只用于这次连接，不会保存）：")
            .arg(login.credential_name, login.missing_password, login.account));
    if (!typed)
        return false;
    login.password = *typed;
    login.why_asked.clear();
    login.missing_password.clear();
    return true;
}

std::optional<QString> CredentialRoom::ask_new_password(QWidget *parent, const QString &title, const QString &prompt)
{
    // Typed twice: a typo in a shared password would reach every server of it.
    const std::optional<QString> first = w_.dialogs.ask_password(parent, title, prompt);
    if (!first)
        return std::nullopt;
    const std::optional<QString> again = w_.dialogs.ask_password(parent, title, QStringLiteral("再输入一次，以确认："));
    if (!again)
        return std::nullopt;
    if (*again != *first) {
        w_.dialogs.show_error(parent, QStringLiteral("两次输入的密码不一致，没有保存"));
        return std::nullopt;
    }
    return first;
}

void CredentialRoom::keep_personal_login(QWidget *parent, const QString &id, const PersonalLogins::Login &login)
{
    QString error;
    if (const std::optional<QString> where = w_.credentials->keep_personal(id, login, &error))
        w_.say(QStringLiteral("个人凭据的账号和密码已保存在本机：") + *where);
    else
        w_.dialogs.show_error(parent, QStringLiteral("无法在本机保存个人凭据: ") + error);
    refresh();
}

bool CredentialRoom::fill_personal_login(LaunchLogin &login)
{
    if (!login.new_place.isEmpty()) {
        // Anyone who may write the list may have pointed the server here.
        const QString who = changed_by_text(login.trust);
        if (!w_.dialogs.ask_yes_no(w_.window, QStringLiteral("个人凭据“%1”的账号和密码从未发往 %2。\n%3\n确定要把您的账号和密码发往那里吗？")
                                            .arg(login.credential_name, login.new_place,
                                                 who.isEmpty() ? QStringLiteral("不知道这台服务器最后由谁修改。")
                                                               : QStringLiteral("这台服务器%1。").arg(who))))
            return false;
        w_.credentials->add_personal_place(login.personal_id, login.new_place);
        login.new_place.clear();
        return true;
    }
    if (login.personal_unset.isEmpty())
        return true;
    // Asked once: kept, or used until the program ends.
    const std::optional<PersonalLogins::Login> typed = ask_personal_login(w_.window, login.personal_unset, login.account);
    if (!typed)
        return false;
    if (w_.dialogs.ask_yes_no(w_.window, QStringLiteral("把个人凭据“%1”的账号和密码保存在本机，以后连接不再询问吗？\n"
                                                  "（只保存在本机，其他成员看不到）")
                                       .arg(login.credential_name)))
        keep_personal_login(w_.window, login.personal_unset, *typed);
    else
        w_.credentials->use_personal_for_now(login.personal_unset, *typed);
    login.account = typed->account;
    login.password = typed->password;
    login.why_asked.clear();
    // Typed for this server: it is a place the login may go.
    w_.credentials->add_personal_place(login.personal_unset, login.place);
    login.personal_unset.clear();
    refresh();
    return true;
}

void CredentialRoom::manage_credentials()
{
    auto *dialog = new CredentialDialog(w_.window);
    dialog_ = dialog;
    refresh();
    CredentialManagement::Window window;
    window.parent = w_.window;
    window.dialogs = &w_.dialogs;
    window.credentials = w_.credentials;
    window.book = w_.book;
    window.say = [this](const QString &text) { w_.say(text); };
    window.refresh = [this] { refresh(); };
    window.read_only = [this] { return w_.read_only(); };
    window.ask_new_password = [this](QWidget *parent, const QString &title, const QString &prompt) {
        return ask_new_password(parent, title, prompt);
    };
    window.ask_personal_login = [this](QWidget *parent, const QString &id, const QString &suggested) {
        return ask_personal_login(parent, id, suggested);
    };
    window.keep_personal_login = [this](QWidget *parent, const QString &id, const PersonalLogins::Login &login) {
        keep_personal_login(parent, id, login);
    };
    new CredentialManagement(std::move(window), dialog);
    dialog->adjustSize();
    center_window(dialog);
    show_modal(dialog, dialog->first_focus());
}

void CredentialRoom::recover_references()
{
    if (!w_.credentials->available() || w_.credentials->current().isEmpty())
        return;
    const QList<ServerRecord> &records = w_.book->records();
    const QHash<QString, QString> &used = w_.credentials->current().used_by();
    QHash<QString, QString> now = credential_uses(records);
    // Known to have used one, now using none: an older version saved the list.
    int dropped = 0;
    for (const ServerRecord &r : records) {
        const auto was = used.constFind(server_use_key(r));
        if (was != used.cend() && !now.contains(server_use_key(r)) && w_.credentials->current().find(*was))
            ++dropped;
    }
    if (dropped == 0)
        return;
    const QList<std::pair<qsizetype, QString>> lost = lost_references(records, w_.credentials->current());
    const QList<ServerBook::RecordId> ids = w_.book->record_ids();
    QHash<QString, QList<ServerBook::RecordId>> by_credential;
    for (const auto &[index, id] : lost)
        by_credential[id].append(ids.at(index));
    for (auto it = by_credential.cbegin(); it != by_credential.cend(); ++it) {
        ConnectionSettingsEdit use;
        use.credential = it.key();
        w_.book->apply(it.value(), {}, use);
    }
    QString text = QStringLiteral("列表曾被旧版本的程序保存，%1 台服务器丢失了所用凭据的引用").arg(dropped);
    if (!lost.isEmpty())
        text += QStringLiteral("：已为账号未改动的 %1 台恢复").arg(lost.size());
    if (dropped > lost.size())
        text += QStringLiteral("；%1 台的账号已被改动，改用自己的账号").arg(dropped - lost.size());
    w_.say(text);
    // Said once: what is used now is what the file records from now on.
    w_.credentials->note_uses(w_.book->records());
}
