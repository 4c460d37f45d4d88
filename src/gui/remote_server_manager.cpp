#include "gui/remote_server_manager.h"

#include "gui/dialogs/edit_dialog.h"

#include "gui/dialogs.h"
#include "gui/import_run.h"
#include "gui/group_filter_box.h"
#include "gui/window_geometry.h"
#include "gui/window_icon.h"
#include "gui/status_line.h"
#include "core/store/config_file.h"
#include "core/store/shared_list_file.h"
#include "core/store/password_codec.h"
#include "core/store/secret_setting.h"
#include "core/store/team_list.h"
#include "core/store/team_password.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QCheckBox>
#include <QFile>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QRandomGenerator>
#include <QTableView>
#include <QSettings>
#include <QTimer>

#include <cstdio>

RemoteServerManager::RemoteServerManager(ManagerOptions options, QWidget *parent)
    : QMainWindow(parent), options_(std::move(options))
{
    dialogs_ = options_.dialogs ? options_.dialogs : std::make_shared<QtDialogs>();
    if (!options_.probe)
        options_.probe = (new Prober(ProbeTimings{}, this))->function();
    // Credentials stay after their client only where the user said so.
    options_.launch.keep_credentials |= QSettings().value(QStringLiteral("keep_rdp_credentials")).toBool();
    if (options_.launch.signing_thumbprint.isEmpty())
        options_.launch.signing_thumbprint = QSettings().value(QStringLiteral("rdp_signing_thumbprint")).toString();
    launcher_ = new Launcher(options_.launch, this);

    hide();
    setWindowTitle(QStringLiteral("澄岚科技远程批量管理 ") + VERSION);
    resize(1000, 650);
    setMinimumSize(950, 600);

    config_file = options_.config_file;

    SecretSource secret = enc_secret_or(options_.enc_secret);
    const QString key_warning = std::move(secret.warning);
    const QString key_note = std::move(secret.note);
    codec_ = std::make_shared<PasswordCodec>(std::move(secret.key));
    // Passwords of a list written with another key would decode to garbage:
    // none is better, and the client asks.
    book = new ServerBook(
        [this, codec = codec_](QStringView encoded) {
            return other_key_ ? QString() : codec->decrypt_password(encoded);
        },
        this);
    // An open edit dialog shows what changes elsewhere of its server.
    QObject::connect(book, &ServerBook::records_changed, this, [this](const QList<ServerBook::RecordId> &ids) {
        if (edit_dialog && std::binary_search(ids.cbegin(), ids.cend(), edit_dialog->record_id())) {
            if (const std::optional<ServerFields> now = book->fields(edit_dialog->record_id()))
                edit_dialog->show_changed_elsewhere(*now);
        }
    });
    QObject::connect(book, &ServerBook::all_records_changed, this, [this] {
        if (!edit_dialog)
            return;
        if (const std::optional<ServerFields> now = book->fields(edit_dialog->record_id()))
            edit_dialog->show_changed_elsewhere(*now);
    });
    QObject::connect(book, &ServerBook::records_about_to_be_removed, this, [this](const QList<ServerBook::RecordId> &ids) {
        if (edit_dialog && std::binary_search(ids.cbegin(), ids.cend(), edit_dialog->record_id()))
            edit_dialog->show_deleted_elsewhere();
    });

    set_window_icon();
    create_actions();
    create_widgets();
    if (!open_team_list(true)) {
        load_config();
        list_file().watch(options_.list_check_interval);
    }
    show_list_in_use();
    // Passwords saved in this run would come back as garbage: say so where
    // a Windows user can see it.
    if (!key_warning.isEmpty())
        dialogs_->show_warning(this, key_warning);
    // Where the key is kept, where that is not the system's protection.
    if (!key_note.isEmpty() && !other_key_)
        set_status(key_note);
    center_window(this);
    show();
    if (options_.start_monitor)
        start_status_monitor();
    if (!options_.import_at_start.isEmpty())
        QTimer::singleShot(0, this, [this] { import_files(options_.import_at_start); });
}

RemoteServerManager::~RemoteServerManager()
{
    // A worker still reading an import stops soon, and is waited for.
    if (import_run_)
        import_run_->progress->cancel();
    // The children (the prober, the launcher, the table) outlive this
    // class's members: nothing of theirs may call back in while they go.
    for (QObject *child : findChildren<QObject *>())
        child->disconnect(this);
}

void RemoteServerManager::set_window_icon()
{
    Q_INIT_RESOURCE(gui); // the library is static: name its resources here
    QString error;
    QFile file(QString::fromLatin1(kWindowIconResource));
    const QImage image = file.open(QIODevice::ReadOnly) ? decode_png_icon(file.readAll(), &error) : QImage();
    if (image.isNull()) {
        if (error.isEmpty())
            error = file.errorString();
        std::fprintf(stderr, "%s\n", (QStringLiteral("设置图标失败: ") + error).toLocal8Bit().constData());
        return;
    }
    icon = QIcon(QPixmap::fromImage(image));
    setWindowIcon(icon);
    QApplication::setWindowIcon(icon); // dialogs created later inherit it
}

bool RemoteServerManager::local_disk_var() const
{
    return local_disk_check->isChecked();
}

bool RemoteServerManager::save_credentials_var() const
{
    return save_credentials_check->isChecked();
}

QString RemoteServerManager::res_var() const
{
    QAbstractButton *checked = res_buttons->checkedButton();
    return checked ? checked->text() : resolution_choice::full_screen;
}

QString RemoteServerManager::group_var() const
{
    return group_combobox->currentText();
}

void RemoteServerManager::set_status(const QString &text)
{
    status_text->show_message(text);
}

QList<int> RemoteServerManager::selected_rows() const
{
    // From the selection's ranges: selectedRows() compares every range with
    // every other, which takes seconds for thousands of separate rows.
    QList<int> rows;
    for (const QItemSelectionRange &range : tree->selectionModel()->selection()) {
        for (int row = range.top(); row <= range.bottom(); ++row)
            rows.append(row);
    }
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    return rows;
}

QList<ServerBook::RecordId> RemoteServerManager::selected_records() const
{
    const QList<int> rows = selected_rows();
    QList<ServerBook::RecordId> ids;
    ids.reserve(rows.size());
    for (int row : rows)
        ids.append(table->record_id(row));
    return ids;
}

std::optional<ServerBook::RecordId> RemoteServerManager::single_selected_record(const QString &none_selected,
                                                                                const QString &several_selected)
{
    const QList<int> rows = selected_rows();
    if (rows.size() == 1)
        return table->record_id(rows.first());
    dialogs_->show_warning(this, rows.isEmpty() ? none_selected : several_selected);
    return std::nullopt;
}

RemoteServerManager::FormValues RemoteServerManager::quick_form() const
{
    FormValues form{ip_entry->text().trimmed(), port_entry->text().trimmed(), username_entry->text().trimmed(),
                    password_entry->text().trimmed()};
    if (form.port.isEmpty())
        form.port = server_default::port;
    if (form.username.isEmpty())
        form.username = server_default::username;
    return form;
}

QString RemoteServerManager::group_for_new_server() const
{
    const QString group = group_var();
    return group == group_name::all ? group_name::fallback : group;
}

void RemoteServerManager::update_group_combobox()
{
    const QString current = group_combobox->currentText();
    const QStringList names = book->filter_list();
    // The list decides what is shown; a group that is gone (deleted here or
    // by another copy) gives way to all of them.
    if (!names.contains(table->group_shown()))
        table->show_group(group_name::all);
    const QSignalBlocker blocker(group_combobox);
    group_combobox->clear();
    group_combobox->addItems(names);
    // clear() empties the edit text too: put back a listed name the box
    // showed, else the group shown, as the current item, so that stepping
    // through the list starts there.
    qsizetype index = names.indexOf(current);
    if (index < 0)
        index = names.indexOf(table->group_shown());
    group_combobox->setCurrentIndex(int(std::max(qsizetype(0), index)));
}

bool RemoteServerManager::save_config()
{
    if (import_run_ && import_run_->holds_saves) {
        import_run_->save_wanted = true;
        return true;
    }
    if (team_list_) {
        const TeamList::SaveResult saved = team_list_->save();
        return take_save_result(SharedListFile::SaveResult{saved.error, saved.merged, saved.conflicts});
    }
    if (save_waiting_)
        return true; // the save under way writes the book as it is then
    const SharedListFile::SaveResult result = list_file().save();
    if (result.busy) {
        save_when_unlocked({}, false);
        return true;
    }
    return take_save_result(result);
}

void RemoteServerManager::save_config_in_background(std::function<void(bool saved)> done)
{
    if (team_list_) {
        done(save_config()); // only the changed records go
        return;
    }
    if (save_waiting_) {
        waiting_saves_.push_back(std::move(done));
        return;
    }
    list_file().save_in_background([this, done = std::move(done)](const SharedListFile::SaveResult &result) mutable {
        if (result.busy)
            save_when_unlocked(std::move(done), true);
        else
            done(take_save_result(result));
    });
}

void RemoteServerManager::save_when_unlocked(std::function<void(bool saved)> done, bool background)
{
    // Another copy holds the list's lock: the change stays in the window and
    // is written once the lock is free, tried again on the event loop.
    if (done)
        waiting_saves_.push_back(std::move(done));
    if (!save_waiting_) {
        save_waiting_ = true;
        save_deadline_ = QDeadlineTimer(kSaveLockWait);
        set_status(QStringLiteral("正在保存…"));
    }
    QTimer::singleShot(5 + QRandomGenerator::global()->bounded(20), this, [this, background] {
        const auto finish = [this, background](const SharedListFile::SaveResult &result) {
            if (result.busy && !save_deadline_.hasExpired()) {
                save_when_unlocked({}, background);
                return;
            }
            save_waiting_ = false;
            const bool saved = take_save_result(result);
            if (saved && status_text->text() == QStringLiteral("正在保存…"))
                set_status(QStringLiteral("已保存"));
            for (std::function<void(bool)> &done : std::exchange(waiting_saves_, {}))
                done(saved);
            if (std::exchange(close_after_save_, false))
                close();
        };
        if (background)
            list_file().save_in_background(finish);
        else
            finish(list_file().save());
    });
}

void RemoteServerManager::closeEvent(QCloseEvent *event)
{
    // Closing now would lose the change the save is waiting to write.
    if (save_waiting_) {
        close_after_save_ = true;
        set_status(QStringLiteral("正在保存，保存后关闭…"));
        event->ignore();
        return;
    }
    QMainWindow::closeEvent(event);
}

bool RemoteServerManager::take_save_result(const SharedListFile::SaveResult &result)
{
    last_merge_note_.clear();
    if (result.merged) {
        update_group_combobox();
        last_merge_note_ = merge_note(team_list_ ? QStringLiteral("已合并团队中其他人对列表的修改")
                                                 : QStringLiteral("已合并其他程序对列表的修改"),
                                      result.conflicts);
        set_status(last_merge_note_);
    }
    if (result.error.isEmpty())
        return true;
    dialogs_->show_error(this, QStringLiteral("保存配置失败: ") + result.error);
    return false;
}

QString RemoteServerManager::merge_note(const QString &what, int conflicts)
{
    if (conflicts == 0)
        return what;
    return what + QStringLiteral("，%1 处冲突以本窗口的修改为准").arg(conflicts);
}

SharedListFile &RemoteServerManager::list_file()
{
    if (list_file_ && list_file_->path() == config_file)
        return *list_file_;
    // A new name (benchmarks change it): that file is the one read and
    // written from now on, and watched if the old one was.
    const bool watched = list_file_ && list_file_->is_watching();
    delete list_file_;
    list_file_ = new SharedListFile(config_file, book, codec_, this);
    QObject::connect(list_file_, &SharedListFile::changed_on_disk, this, [this](int conflicts) {
        update_group_combobox();
        set_status(merge_note(QStringLiteral("%1 已被其他程序修改，已重新载入").arg(QFileInfo(config_file).fileName()),
                              conflicts));
    });
    QObject::connect(list_file_, &SharedListFile::unreadable_on_disk, this, [this](const QString &error) {
        const QString text = QStringLiteral("%1 已被其他程序修改，但无法读取: %2\n本窗口的修改保留，在文件可读之前不会保存")
                                 .arg(QFileInfo(config_file).fileName(), error);
        set_status(text.section(u'\n', 0, 0));
        dialogs_->show_error(this, QStringLiteral("加载配置失败: ") + text);
    });
    QObject::connect(list_file_, &SharedListFile::other_key_found, this, [this] {
        other_key_ = true;
        const QString name = QFileInfo(config_file).fileName();
        set_status(QStringLiteral("%1 是用另一个密码密钥保存的：连接时将询问密码，新输入的密码不会保存").arg(name));
        dialogs_->show_warning(
            this, QStringLiteral("%1 是用另一个密码密钥保存的，本机的密钥读不出其中的密码。\n"
                                 "这些密码原样保留在文件中，不会被改写；连接这些服务器时将询问密码，"
                                 "在此期间新输入的密码不会保存。\n"
                                 "要读出它们，请在保存此列表的电脑上用 --export-key 导出密钥，在这里用 --import-key "
                                 "导入（或把环境变量 %2 设为该密钥），然后重新启动。")
                      .arg(name, QString::fromLatin1(kSecretEnvVar)));
    });
    if (watched)
        list_file_->watch(options_.list_check_interval);
    return *list_file_;
}

bool RemoteServerManager::open_team_list(bool at_start)
{
    if (!options_.team_list && options_.remembered_team_list)
        options_.team_list = remembered_team_list();
    if (!options_.team_list)
        return false;
    QString password = options_.team_password;
    if (password.isEmpty())
        password = team_password::find(*options_.team_list).value_or(QString());
    auto *team = new TeamList(*options_.team_list, password, book, codec_, this);
    const QString copies = options_.team_copies_folder.isEmpty() ? team_list_copy::default_folder()
                                                                 : options_.team_copies_folder;
    team->keep_copy_at(team_list_copy::path(copies, team->address()));
    const QString name = team->address().short_text();
    QString offline_note;
    if (const QString error = team->open(); !error.isEmpty()) {
        if (!at_start) {
            delete team;
            dialogs_->show_error(this, error + QStringLiteral("\n本次使用本地列表 %1。").arg(QFileInfo(config_file).fileName()));
            return false;
        }
        // The team's list, even unreachable: edits made in another list
        // would be misplaced, and the database may be back in a minute.
        const TeamList::OfflineOpening opening = team->open_offline(error);
        QString what;
        if (opening.found_copy) {
            what = QStringLiteral("已打开本机保存的副本（%1 台服务器，读取于 %2），暂时只读：可以连接服务器，但不能修改列表。")
                       .arg(book->size())
                       .arg(QLocale().toString(opening.read_at.toLocalTime(), QLocale::ShortFormat));
            offline_note = QStringLiteral("团队列表 %1 暂时连不上，显示的是本机保存的副本（只读），正在重新连接…").arg(name);
        } else {
            what = QStringLiteral("本机还没有这个团队列表的副本，列表暂时为空、只读。");
            if (!opening.copy_error.isEmpty())
                what += u'\n' + opening.copy_error;
            offline_note = QStringLiteral("团队列表 %1 暂时连不上，列表暂时为空、只读，正在重新连接…").arg(name);
        }
        dialogs_->show_warning(this, error + u'\n' + what
                                         + QStringLiteral("\n程序会自动重新连接，连接后即可修改。"
                                                          "要改用本地列表，请点击“团队列表…”。"));
    }
    team_list_ = team;
    update_group_combobox();
    QObject::connect(team, &TeamList::changed_elsewhere, this, [this](int, int conflicts) {
        update_group_combobox();
        set_status(merge_note(QStringLiteral("团队列表已被其他人修改，已更新"), conflicts));
    });
    QObject::connect(team, &TeamList::went_offline, this, [this, name](const QString &why) {
        show_list_in_use();
        set_status(QStringLiteral("与团队列表 %1 的连接已断开（%2），列表暂时只读，正在重新连接…").arg(name, why));
    });
    QObject::connect(team, &TeamList::back_online, this, [this, name] {
        // A list opened from this machine's copy learns the key only now.
        other_key_ = team_list_->written_with_another_key();
        show_list_in_use();
        update_group_combobox();
        set_status(QStringLiteral("已重新连接团队列表 %1").arg(name));
    });
    team->watch(options_.list_check_interval);
    QString opened = offline_note.isEmpty() ? QStringLiteral("团队列表 %1：%2 台服务器").arg(name).arg(book->size())
                                            : offline_note;
    if (team->too_large_rows() > 0)
        opened += QStringLiteral("；另有 %1 台服务器的内容过大，未读取").arg(team->too_large_rows());
    set_status(opened);
    if (team->written_with_another_key()) {
        other_key_ = true;
        dialogs_->show_warning(
            this, QStringLiteral("团队列表 %1 的密码是用另一个密码密钥保存的，本机的密钥读不出。\n"
                                 "这些密码原样保留，不会被改写；连接这些服务器时将询问密码，在此期间新输入的密码不会保存。\n"
                                 "请向团队取得列表的密钥（--export-key / --import-key，或环境变量 %2），然后重新启动。")
                      .arg(name, QString::fromLatin1(kSecretEnvVar)));
    }
    return true;
}

void RemoteServerManager::show_list_in_use()
{
    if (!team_list_) {
        list_label->setText(QStringLiteral("本地列表 %1").arg(QFileInfo(config_file).fileName()));
        list_label->setToolTip(QDir::toNativeSeparators(QFileInfo(config_file).absoluteFilePath()));
        return;
    }
    const TeamListAddress &address = team_list_->address();
    const QString where = address.port == TeamListAddress::kDefaultPort
                              ? QStringLiteral("%1@%2/%3").arg(address.user, address.host, address.database)
                              : address.short_text();
    list_label->setText(QStringLiteral("团队列表 %1 · %2")
                            .arg(where, team_list_->is_online() ? QStringLiteral("在线")
                                                                : QStringLiteral("只读，正在重新连接")));
    list_label->setToolTip(address.short_text());
}

bool RemoteServerManager::list_read_only(bool input_kept)
{
    if (!team_list_ || team_list_->is_online())
        return false;
    // Only where a form still holds what was typed does the box say so.
    dialogs_->show_warning(this, QStringLiteral("与团队列表 %1 的连接已断开，列表暂时只读，这次修改没有进行。\n"
                                                "程序正在自动重新连接；连接恢复后请再试一次%2")
                                     .arg(team_list_->address().short_text(),
                                          input_kept ? QStringLiteral("，已输入的内容仍在。") : QStringLiteral("。")));
    return true;
}

void RemoteServerManager::load_config()
{
    const ParseResult result = list_file().load();

    // Lines kept past an unreadable one carry groups the box must list.
    if (result.error.isEmpty() || result.partial)
        update_group_combobox();
    if (result.error.isEmpty()) {
        if (result.data.short_lines > 0)
            keep_short_lines(result.data.short_lines);
        return;
    }

    QString text = QStringLiteral("加载配置失败: ") + result.error;
    if (QFileInfo(config_file).isFile()) {
        // The next save would drop what could not be read: keep the file as
        // it is first, or save nothing over it.
        const QString backup = config_file + QStringLiteral(".bak");
        const QString name = QFileInfo(config_file).fileName();
        const QString failure = copy_file_atomically(config_file, backup);
        if (failure.isEmpty()) {
            text += QStringLiteral("\n原文件已备份为 ") + QFileInfo(backup).fileName();
        } else {
            text += QStringLiteral("\n无法备份原文件（%1），本次运行不会覆盖 %2").arg(failure, name);
            list_file().block_saves(QStringLiteral("%1 中有无法读取的内容且无法备份（%2），为免丢失数据，本次运行不会覆盖它")
                    .arg(name, failure));
        }
    }
    dialogs_->show_error(this, text);
}

void RemoteServerManager::keep_short_lines(int count)
{
    // Lines with fewer than seven fields are no servers, but someone typed
    // them: the next save would drop them, so the file is kept as it is.
    const QString name = QFileInfo(config_file).fileName();
    const QString backup = config_file + QStringLiteral(".bak");
    const QString failure = copy_file_atomically(config_file, backup);
    if (failure.isEmpty()) {
        set_status(QStringLiteral("%1 中有 %2 行不足七个字段，已跳过；原文件已备份为 %3")
                       .arg(name)
                       .arg(count)
                       .arg(QFileInfo(backup).fileName()));
        return;
    }
    set_status(QStringLiteral("%1 中有 %2 行不足七个字段，已跳过；无法备份原文件（%3），本次运行不会覆盖它")
                   .arg(name)
                   .arg(count)
                   .arg(failure));
    list_file().block_saves(
        QStringLiteral("%1 中有字段不足的行且无法备份（%2），为免丢失数据，本次运行不会覆盖它").arg(name, failure));
}
