#include "gui/remote_server_manager.h"
#include "gui/server_list_widget.h"

#include "core/store/list_credentials.h"

#include "gui/dialogs/edit_dialog.h"

#include "gui/dialogs.h"
#include "gui/import_run.h"
#include "gui/group_filter_box.h"
#include "gui/window_geometry.h"
#include "gui/window_icon.h"
#include "gui/status_line.h"
#include "core/store/config_file.h"
#include "core/store/list_owner.h"
#include "core/store/password_codec.h"
#include "core/store/secret_setting.h"
#include "core/store/team_list_copy.h"
#include "core/store/team_password.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QCoreApplication>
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
    // none is better, and the client asks. The key is looked up at each
    // call: a new team key replaces it.
    book = new ServerBook(
        [this](QStringView encoded) { return other_key_ ? QString() : codec_->decrypt_password(encoded); }, this);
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
    lists_ = new ListOwner(book, codec_, this);
    credentials_ = std::make_unique<ListCredentials>(
        [this]() -> std::optional<QString> { return lists_ ? lists_->file_path() : std::nullopt; }, codec_,
        [this]() -> TeamList * { return lists_ ? lists_->team_list() : nullptr; }, options_.personal_logins);
    connect_list_owner();
    lists_->watch(options_.list_check_interval);
    if (!open_team_list())
        load_config();
    show_list_in_use();
    refresh_credentials();
    recover_credential_references();
    // Another copy's change to the credentials shows as the list's do.
    auto *credential_check = new QTimer(this);
    QObject::connect(credential_check, &QTimer::timeout, this, &RemoteServerManager::refresh_credentials);
    credential_check->start(options_.list_check_interval);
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
    // The list's store before the book it keeps its copy from.
    delete std::exchange(lists_, nullptr);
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

void RemoteServerManager::set_status(const QString &text, const StatusTopic &topic)
{
    status_text->show_message(text, topic);
}

std::optional<ServerBook::RecordId> RemoteServerManager::single_selected_record(const QString &none_selected,
                                                                                const QString &several_selected)
{
    const QList<int> rows = server_list_->selected_rows();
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

void RemoteServerManager::save_config(std::function<void(bool saved)> then)
{
    lists_->save(std::move(then));
}

void RemoteServerManager::after_save(std::function<void(bool saved)> then)
{
    lists_->when_saved(std::move(then));
}

void RemoteServerManager::use_list_file(const QString &path)
{
    config_file = path;
    if (lists_->file_path())
        lists_->open_file(path, false);
}

QWidget *RemoteServerManager::box_parent(QWidget *dialog)
{
    return dialog && dialog->isVisible() ? dialog : this;
}

void RemoteServerManager::closeEvent(QCloseEvent *event)
{
    // Closing now would lose the change the save is waiting to write.
    if (lists_->saving()) {
        close_after_save_ = true;
        set_status(QStringLiteral("正在保存，保存后关闭…"));
        event->ignore();
        return;
    }
    QMainWindow::closeEvent(event);
}

void RemoteServerManager::end_on_request()
{
    ending_ = true;
    // Any dialog still open goes with the window; a box open on its own loop
    // is left by the quit.
    if (close())
        QCoreApplication::quit();
}

void RemoteServerManager::end_for_session()
{
    launcher_->remove_waiting_files();
    lists_->keep_copy_now();
}

void RemoteServerManager::take_save_result(const ListStore::SaveResult &result)
{
    last_merge_note_.clear();
    if (result.merged) {
        last_merge_note_ = ListStore::with_conflicts(list_store().merged_note(), result.conflicts);
        set_status(last_merge_note_);
    }
    if (!result.error.isEmpty() && import_run_)
        import_save_error_ = result.error; // said once the import is taken back
    else if (!result.error.isEmpty())
        dialogs_->show_error(this, QStringLiteral("保存配置失败: ") + result.error);
    else if (status_text->topic().kind == StatusTopic::Saving)
        set_status(QStringLiteral("已保存"));
    if (result.error.isEmpty())
        credentials_->note_uses(book->records());
}

ListStore &RemoteServerManager::list_store()
{
    return *lists_->store();
}

void RemoteServerManager::connect_list_owner()
{
    QObject::connect(book, &ServerBook::groups_changed, this, &RemoteServerManager::update_group_combobox);
    QObject::connect(lists_, &ListOwner::save_started, this, [this] { set_status(QStringLiteral("正在保存…"), {StatusTopic::Saving}); });
    QObject::connect(lists_, &ListOwner::save_finished, this, &RemoteServerManager::take_save_result);
    QObject::connect(lists_, &ListOwner::all_saved, this, [this] {
        if (std::exchange(close_after_save_, false) && close() && ending_)
            QCoreApplication::quit();
    });
    QObject::connect(lists_, &ListOwner::changed_elsewhere, this, [this](const QString &note) {
        set_status(note);
        refresh_credentials();
    });
    QObject::connect(lists_, &ListOwner::state_changed, this, [this](const QString &note) {
        // A list opened from this machine's copy learns its key only now.
        other_key_ = lists_->store()->written_with_another_key();
        show_list_in_use();
        if (!note.isEmpty())
            set_status(note);
    });
    QObject::connect(lists_, &ListOwner::unreadable, this, [this](const QString &error) {
        // A team list refuses what it will not read, and goes on.
        const QString text = lists_->team_address()
                                 ? QStringLiteral("%1：%2").arg(lists_->store()->name(), error)
                                 : QStringLiteral("%1 已被其他程序修改，但无法读取: %2\n本窗口的修改保留，在文件可读之前不会保存")
                                       .arg(lists_->store()->name(), error);
        set_status(text.section(u'\n', 0, 0));
        dialogs_->show_error(this, QStringLiteral("加载配置失败: ") + text);
    });
    QObject::connect(lists_, &ListOwner::team_opened, this, &RemoteServerManager::team_list_opened);
    QObject::connect(lists_, &ListOwner::credentials_changed, this, &RemoteServerManager::refresh_credentials);
    QObject::connect(lists_, &ListOwner::other_key_found, this, [this] {
        // This window's own new key, heard by the list before it is opened
        // anew with it.
        if (rotating_key_)
            return;
        other_key_ = true;
        set_status(QStringLiteral("%1 是用另一个密码密钥保存的：连接时将询问密码，新输入的密码不会保存")
                       .arg(lists_->store()->name()));
        show_list_in_use(); // the label says it meanwhile
        // Once a run for each list: switching back and forth says it again
        // in the status line only.
        if (const QString name = lists_->store()->name(); !warned_other_key_.contains(name)) {
            warned_other_key_.insert(name);
            dialogs_->show_warning(this, lists_->store()->other_key_warning());
        }
    });
}

bool RemoteServerManager::open_team_list()
{
    if (!options_.team_list && options_.remembered_team_list)
        options_.team_list = remembered_team_list();
    if (!options_.team_list)
        return false;
    QString password = options_.team_password;
    if (password.isEmpty())
        password = team_password::find(*options_.team_list).value_or(QString());
    const QString copies = options_.team_copies_folder.isEmpty() ? team_list_copy::default_folder()
                                                                 : options_.team_copies_folder;
    const QString copy_path = team_list_copy::path(copies, *options_.team_list);
    const QString name = options_.team_list->short_text();
    // The window goes on at once, with the list as last read here; the
    // database answers beside it.
    const TeamList::OfflineOpening copy = lists_->open_team_in_background(*options_.team_list, password, copy_path);
    start_copy_found_ = copy.found_copy;
    if (copy.found_copy) {
        start_copy_note_ = QStringLiteral("已打开本机保存的副本（%1 台服务器，读取于 %2），暂时只读：可以连接服务器，但不能修改列表。")
                               .arg(book->size())
                               .arg(QLocale().toString(copy.read_at.toLocalTime(), QLocale::ShortFormat));
        set_status(QStringLiteral("正在连接团队列表 %1…（先显示本机保存的副本）").arg(name));
    } else {
        start_copy_note_ = QStringLiteral("本机还没有这个团队列表的副本，列表暂时为空、只读。");
        if (!copy.copy_error.isEmpty())
            start_copy_note_ += u'\n' + copy.copy_error;
        set_status(QStringLiteral("正在连接团队列表 %1…").arg(name));
    }
    return true;
}

void RemoteServerManager::team_list_opened(const QString &error)
{
    const QString name = lists_->team_address() ? lists_->team_address()->short_text() : QString();
    show_list_in_use();
    if (!error.isEmpty()) {
        set_status(start_copy_found_ ? QStringLiteral("团队列表 %1 暂时连不上，显示的是本机保存的副本（只读），正在重新连接…").arg(name)
                        : QStringLiteral("团队列表 %1 暂时连不上，列表暂时为空、只读，正在重新连接…").arg(name));
        dialogs_->show_warning(this, error + u'\n' + start_copy_note_
                                         + QStringLiteral("\n程序会自动重新连接，连接后即可修改。"
                                                          "要改用本地列表，请点击“团队列表…”。"));
    } else {
        QString opened = QStringLiteral("团队列表 %1：%2 台服务器").arg(name).arg(book->size());
        if (lists_->skipped_rows() > 0)
            opened += QStringLiteral("；另有 %1 台服务器的内容过大或有误，未读取").arg(lists_->skipped_rows());
        if (lists_->sealed_passwords() > 0)
            opened += QStringLiteral("；%1 台服务器的密码解不开（服务器被改指他处，或密码被改动），连接时需输入密码")
                          .arg(lists_->sealed_passwords());
        if (lists_->unbound_rows() > 0)
            opened += QStringLiteral("；%1 台服务器的地址或连接设置不是由持有团队密钥的成员保存的，连接时不使用保存的密码和凭据")
                          .arg(lists_->unbound_rows());
        if (!lists_->guards_tables())
            opened += QStringLiteral("；团队列表的数据表还没有升级（请数据表的所有者用本版本和团队密钥打开一次）");
        set_status(opened + std::exchange(opened_note_, {}));
    }
    start_copy_note_.clear();
    opened_note_.clear();
    emit list_opened();
}

bool RemoteServerManager::list_opening() const
{
    return lists_->is_opening();
}

bool RemoteServerManager::after_opening(std::function<void()> then)
{
    if (!list_opening())
        return true;
    set_status(QStringLiteral("正在读取团队列表，读取后显示导入…"));
    QObject::connect(this, &RemoteServerManager::list_opened, this, std::move(then), Qt::SingleShotConnection);
    return false;
}

void RemoteServerManager::show_list_in_use()
{
    list_label->setText(lists_->store()->label());
    list_label->setToolTip(lists_->store()->label_detail());
}

bool RemoteServerManager::list_read_only(bool input_kept)
{
    return list_read_only_saying(input_kept ? QStringLiteral("已输入的内容仍在。") : QString());
}

bool RemoteServerManager::list_read_only_saying(const QString &what_stays)
{
    const QString tail = what_stays.isEmpty() ? QStringLiteral("。") : QStringLiteral("，") + what_stays;
    // Saved now, it would be refused once the key is new, and lost as the list opens anew.
    if (rotating_key_) {
        dialogs_->show_warning(this, QStringLiteral("正在更换团队密钥，这次修改没有进行。\n请在更换完成后再试一次%1").arg(tail));
        return true;
    }
    const QString reason = lists_->store()->read_only_reason();
    if (reason.isEmpty())
        return false;
    // Only where a form still holds what was typed does the box say so.
    dialogs_->show_warning(this, QStringLiteral("%1，这次修改没有进行。\n程序正在自动重新连接；连接恢复后请再试一次%2")
                                     .arg(reason, tail));
    return true;
}

void RemoteServerManager::load_config()
{
    const ParseResult result = lists_->open_file(config_file);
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
            list_store().refuse_saves(QStringLiteral("%1 中有无法读取的内容且无法备份（%2），为免丢失数据，本次运行不会覆盖它")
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
    list_store().refuse_saves(
        QStringLiteral("%1 中有字段不足的行且无法备份（%2），为免丢失数据，本次运行不会覆盖它").arg(name, failure));
}
