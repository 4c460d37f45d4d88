// The list in use: opening it, switching, and what it says.
#include "gui/list_in_use.h"

#include "core/store/config_file.h"
#include "core/store/list_credentials.h"
#include "core/store/list_owner.h"
#include "core/store/password_codec.h"
#include "core/store/team_list_copy.h"
#include "core/store/team_password.h"
#include "gui/dialogs.h"
#include "gui/import_session.h"
#include "gui/list_words.h"
#include "gui/status_line.h"
#include "gui/window_context.h"

#include <QFileInfo>
#include <QLabel>
#include <QLocale>
#include <QSettings>

ListInUse::ListInUse(WindowContext &window) : QObject(&window), w_(window)
{
    connect_list_owner();
}

void ListInUse::open_at_start()
{
    if (!open_team_list())
        load_config();
    show_list_in_use();
}

bool ListInUse::busy()
{
    if (w_.import) {
        w_.dialogs.show_warning(w_.window, QStringLiteral("请先完成或取消正在进行的导入"));
        return true;
    }
    // A change still being written goes to the list it was made on.
    if (w_.lists->saving()) {
        w_.dialogs.show_warning(w_.window, QStringLiteral("正在保存列表，请在保存完成后再切换"));
        return true;
    }
    return false;
}

void ListInUse::use_list_file(const QString &path)
{
    w_.config_file = path;
    if (w_.lists->file_path())
        w_.lists->open_file(path, false);
}

void ListInUse::take_save_result(const ListStore::SaveResult &result)
{
    w_.last_merge_note.clear();
    if (result.merged) {
        w_.last_merge_note = list_words::merged(w_.store().state(), result.conflicts);
        w_.say(w_.last_merge_note);
    }
    if (!result.error.isEmpty() && w_.import && w_.import->running())
        w_.import->keep_save_error(result.error); // said once the import is taken back
    else if (!result.error.isEmpty())
        w_.dialogs.show_error(w_.window, QStringLiteral("保存配置失败: ") + result.error);
    else if (w_.status->topic().kind == StatusTopic::Saving)
        w_.say(QStringLiteral("已保存"));
    if (result.error.isEmpty())
        w_.credentials->note_uses(w_.book->records());
}

void ListInUse::connect_list_owner()
{
    QObject::connect(w_.lists, &ListOwner::save_started, this, [this] { w_.say(QStringLiteral("正在保存…"), {StatusTopic::Saving}); });
    QObject::connect(w_.lists, &ListOwner::save_finished, this, &ListInUse::take_save_result);
    QObject::connect(w_.lists, &ListOwner::changed_elsewhere, this, [this](int conflicts) {
        w_.say(list_words::changed_elsewhere(w_.store().state(), conflicts));
        w_.refresh_credentials();
    });
    QObject::connect(w_.lists, &ListOwner::state_changed, this, [this](ListStore::Change change, const QString &why) {
        // A list opened from this machine's copy learns its key only now.
        w_.other_key = w_.lists->store()->written_with_another_key();
        show_list_in_use();
        if (const QString note = list_words::state_change(w_.store().state(), change, why); !note.isEmpty())
            w_.say(note);
    });
    QObject::connect(w_.lists, &ListOwner::unreadable, this, [this](const QString &error) {
        // A team list refuses what it will not read, and goes on.
        const QString text = w_.store().state().team
                                 ? QStringLiteral("%1：%2").arg(w_.lists->store()->name(), error)
                                 : QStringLiteral("%1 已被其他程序修改，但无法读取: %2\n本窗口的修改保留，在文件可读之前不会保存")
                                       .arg(w_.lists->store()->name(), error);
        w_.say(text.section(u'\n', 0, 0));
        w_.dialogs.show_error(w_.window, QStringLiteral("加载配置失败: ") + text);
    });
    QObject::connect(w_.lists, &ListOwner::team_opened, this, &ListInUse::team_list_opened);
    QObject::connect(w_.lists, &ListOwner::credentials_changed, &w_, &WindowContext::refresh_credentials);
    QObject::connect(w_.lists, &ListOwner::other_key_found, this, [this] {
        // This window's own new key, heard by the list before it is opened
        // anew with it.
        if (w_.rotating_key)
            return;
        w_.other_key = true;
        w_.say(QStringLiteral("%1 是用另一个密码密钥保存的：连接时将询问密码，新输入的密码不会保存")
                       .arg(w_.lists->store()->name()));
        show_list_in_use(); // the label says it meanwhile
        // Once a run for each list: switching back and forth says it again
        // in the status line only.
        if (const QString name = w_.lists->store()->name(); !warned_other_key_.contains(name)) {
            warned_other_key_.insert(name);
            w_.dialogs.show_warning(w_.window, list_words::other_key_warning(w_.store().state()));
        }
    });
}

bool ListInUse::open_team_list()
{
    if (!w_.options.team_list && w_.options.remembered_team_list)
        w_.options.team_list = remembered_team_list();
    if (!w_.options.team_list)
        return false;
    QString password = w_.options.team_password;
    if (password.isEmpty())
        password = team_password::find(*w_.options.team_list).value_or(QString());
    const QString copies = w_.options.team_copies_folder.isEmpty() ? team_list_copy::default_folder()
                                                                 : w_.options.team_copies_folder;
    const QString copy_path = team_list_copy::path(copies, *w_.options.team_list);
    const QString name = w_.options.team_list->short_text();
    // The window goes on at once, with the list as last read here; the
    // database answers beside it.
    const TeamList::OfflineOpening copy = w_.lists->open_team_in_background(*w_.options.team_list, password, copy_path);
    start_copy_found_ = copy.found_copy;
    if (copy.found_copy) {
        start_copy_note_ = QStringLiteral("已打开本机保存的副本（%1 台服务器，读取于 %2），暂时只读：可以连接服务器，但不能修改列表。")
                               .arg(w_.book->size())
                               .arg(QLocale().toString(copy.read_at.toLocalTime(), QLocale::ShortFormat));
        w_.say(QStringLiteral("正在连接团队列表 %1…（先显示本机保存的副本）").arg(name));
    } else {
        start_copy_note_ = QStringLiteral("本机还没有这个团队列表的副本，列表暂时为空、只读。");
        if (!copy.copy_error.isEmpty())
            start_copy_note_ += u'\n' + copy.copy_error;
        w_.say(QStringLiteral("正在连接团队列表 %1…").arg(name));
    }
    return true;
}

void ListInUse::team_list_opened(const TeamOpening &opening)
{
    const QString name = w_.lists->team_address() ? w_.lists->team_address()->short_text() : QString();
    show_list_in_use();
    if (const QString &error = opening.error; !error.isEmpty()) {
        w_.say(start_copy_found_ ? QStringLiteral("团队列表 %1 暂时连不上，显示的是本机保存的副本（只读），正在重新连接…").arg(name)
                        : QStringLiteral("团队列表 %1 暂时连不上，列表暂时为空、只读，正在重新连接…").arg(name));
        w_.dialogs.show_warning(w_.window, error + u'\n' + start_copy_note_
                                         + QStringLiteral("\n程序会自动重新连接，连接后即可修改。"
                                                          "要改用本地列表，请点击“团队列表…”。"));
    } else {
        QString opened = QStringLiteral("团队列表 %1：%2 台服务器").arg(name).arg(opening.servers);
        if (opening.skipped_rows > 0)
            opened += QStringLiteral("；另有 %1 台服务器的内容过大或有误，未读取").arg(opening.skipped_rows);
        if (opening.sealed_passwords > 0)
            opened += QStringLiteral("；%1 台服务器的密码解不开（服务器被改指他处，或密码被改动），连接时需输入密码")
                          .arg(opening.sealed_passwords);
        if (opening.unbound_rows > 0)
            opened += QStringLiteral("；%1 台服务器的地址或连接设置不是由持有团队密钥的成员保存的，连接时不使用保存的密码和凭据")
                          .arg(opening.unbound_rows);
        if (!opening.guards_tables)
            opened += QStringLiteral("；团队列表的数据表还没有升级（请数据表的所有者用本版本和团队密钥打开一次）");
        w_.say(opened + std::exchange(opened_note_, {}));
    }
    start_copy_note_.clear();
    opened_note_.clear();
    emit opened();
}

bool ListInUse::opening() const
{
    return w_.lists->is_opening();
}

bool ListInUse::after_opening(std::function<void()> then)
{
    if (!opening())
        return true;
    w_.say(QStringLiteral("正在读取团队列表，读取后显示导入…"));
    QObject::connect(this, &ListInUse::opened, this, std::move(then), Qt::SingleShotConnection);
    return false;
}

void ListInUse::show_list_in_use()
{
    const ListStore::State state = w_.store().state();
    w_.list_label->setText(list_words::label(state));
    w_.list_label->setToolTip(list_words::label_detail(state));
}

void ListInUse::load_config()
{
    const ParseResult result = w_.lists->open_file(w_.config_file);
    if (result.error.isEmpty()) {
        if (result.data.short_lines > 0)
            keep_short_lines(result.data.short_lines);
        return;
    }

    QString text = QStringLiteral("加载配置失败: ") + result.error;
    if (QFileInfo(w_.config_file).isFile()) {
        // The next save would drop what could not be read: keep the file as
        // it is first, or save nothing over it.
        const QString backup = w_.config_file + QStringLiteral(".bak");
        const QString name = QFileInfo(w_.config_file).fileName();
        const QString failure = copy_file_atomically(w_.config_file, backup);
        if (failure.isEmpty()) {
            text += QStringLiteral("\n原文件已备份为 ") + QFileInfo(backup).fileName();
        } else {
            text += QStringLiteral("\n无法备份原文件（%1），本次运行不会覆盖 %2").arg(failure, name);
            w_.store().refuse_saves(QStringLiteral("%1 中有无法读取的内容且无法备份（%2），为免丢失数据，本次运行不会覆盖它")
                    .arg(name, failure));
        }
    }
    w_.dialogs.show_error(w_.window, text);
}

void ListInUse::keep_short_lines(int count)
{
    // Lines with fewer than seven fields are no servers, but someone typed
    // them: the next save would drop them, so the file is kept as it is.
    const QString name = QFileInfo(w_.config_file).fileName();
    const QString backup = w_.config_file + QStringLiteral(".bak");
    const QString failure = copy_file_atomically(w_.config_file, backup);
    if (failure.isEmpty()) {
        w_.say(QStringLiteral("%1 中有 %2 行不足七个字段，已跳过；原文件已备份为 %3")
                       .arg(name)
                       .arg(count)
                       .arg(QFileInfo(backup).fileName()));
        return;
    }
    w_.say(QStringLiteral("%1 中有 %2 行不足七个字段，已跳过；无法备份原文件（%3），本次运行不会覆盖它")
                   .arg(name)
                   .arg(count)
                   .arg(failure));
    w_.store().refuse_saves(
        QStringLiteral("%1 中有字段不足的行且无法备份（%2），为免丢失数据，本次运行不会覆盖它").arg(name, failure));
}

std::optional<TeamListAddress> ListInUse::remembered_team_list()
{
    const QString text = QSettings().value(team_list_setting::chosen).toString();
    if (text.isEmpty())
        return std::nullopt;
    QString error;
    std::optional<TeamListAddress> address = parse_team_list_address(text, &error);
    if (!address)
        w_.dialogs.show_error(w_.window, QStringLiteral("无法使用保存的团队列表地址：") + error);
    return address;
}

bool ListInUse::switch_to_team_list(const TeamListAddress &address, const QString &password)
{
    if (busy())
        return false;
    w_.other_key = false;
    w_.options.team_list = address;
    w_.options.team_password = password;
    // Reached a moment ago by the dialog's test; should the database go
    // away before it answers, the list stays, read-only, as at a start.
    open_team_list();
    show_list_in_use();
    return true;
}

void ListInUse::use_local_list()
{
    const std::optional<TeamListAddress> team = w_.lists->team_address();
    if (!team)
        return;
    if (busy())
        return;
    QSettings().remove(team_list_setting::chosen);
    QSettings().setValue(team_list_setting::last, team->text());
    w_.options.team_list.reset();
    w_.other_key = false;
    load_config();
    show_list_in_use();
    w_.say(QStringLiteral("已改用本地列表 %1（%2 台服务器）").arg(QFileInfo(w_.config_file).fileName()).arg(w_.book->size()));
}

void ListInUse::reopen_with_key(const QByteArray &key)
{
    w_.codec = std::make_shared<const PasswordCodec>(key);
    w_.other_key = false;
    warned_other_key_.clear();
    const std::optional<TeamListAddress> team = w_.lists->team_address();
    w_.lists->close();
    w_.lists->set_codec(w_.codec);
    w_.credentials->set_codec(w_.codec);
    // The list anew under the key: its passwords open now.
    if (team)
        switch_to_team_list(*team, w_.options.team_password);
    else
        load_config();
}
