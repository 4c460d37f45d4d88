#include "gui/remote_server_manager.h"

#include "core/exchange/import_formats.h"
#include "core/store/list_credentials.h"
#include "core/store/list_owner.h"
#include "core/store/password_codec.h"
#include "core/store/secret_setting.h"
#include "gui/connecting.h"
#include "gui/credential_room.h"
#include "gui/dialogs.h"
#include "gui/group_editing.h"
#include "gui/import_session.h"
#include "gui/list_in_use.h"
#include "gui/status_checks.h"
#include "gui/server_editing.h"
#include "gui/server_export.h"
#include "gui/team_list_commands.h"
#include "gui/window_context.h"
#include "gui/window_geometry.h"
#include "gui/window_icon.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFile>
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

    hide();
    setWindowTitle(QStringLiteral("澄岚科技远程批量管理 ") + VERSION);
    resize(1000, 650);
    setMinimumSize(950, 600);

    WindowContext &w = *(context_ = new WindowContext(this, options_, *dialogs_));
    w.launcher = new Launcher(options_.launch, this);
    w.config_file = options_.config_file;
    SecretSource secret = enc_secret_or(options_.enc_secret);
    const QString key_warning = std::move(secret.warning);
    const QString key_note = std::move(secret.note);
    w.codec = std::make_shared<PasswordCodec>(std::move(secret.key));
    // Passwords of a list written with another key would decode to garbage:
    // none is better, and the client asks. The key is looked up at each
    // call: a new team key replaces it.
    w.book = book_ = new ServerBook(
        [&w](QStringView encoded) { return w.other_key ? QString() : w.codec->decrypt_password(encoded); }, this);

    set_window_icon();
    create_actions();
    create_widgets();
    w.lists = lists_ = new ListOwner(book_, w.codec, this);
    credentials_ = std::make_unique<ListCredentials>([this] { return lists_ ? lists_->store() : nullptr; }, w.codec,
                                                     options_.personal_logins);
    w.credentials = credentials_.get();

    list_in_use_ = new ListInUse(w);
    editing_ = new ServerEditing(w);
    groups_ = new GroupEditing(w);
    credential_room_ = new CredentialRoom(w);
    connecting_ = new Connecting(w, *credential_room_);
    status_checks_ = new StatusChecks(w);
    export_ = new ServerExport(w);
    team_commands_ = new TeamListCommands(w, *list_in_use_);
    QObject::connect(list_in_use_, &ListInUse::opened, this, &RemoteServerManager::list_opened);
    QObject::connect(lists_, &ListOwner::all_saved, this, [this] {
        if (std::exchange(close_after_save_, false) && close() && ending_)
            QCoreApplication::quit();
    });

    lists_->watch(options_.list_check_interval);
    list_in_use_->open_at_start();
    credential_room_->refresh();
    credential_room_->recover_references();
    // Passwords saved in this run would come back as garbage: say so where
    // a Windows user can see it.
    if (!key_warning.isEmpty())
        dialogs_->show_warning(this, key_warning);
    // Where the key is kept, where that is not the system's protection.
    if (!key_note.isEmpty() && !w.other_key)
        w.say(key_note);
    center_window(this);
    show();
    if (options_.start_monitor)
        status_checks_->start_status_monitor();
    if (!options_.import_at_start.isEmpty())
        QTimer::singleShot(0, this, [this] { import_files(options_.import_at_start); });
}

RemoteServerManager::~RemoteServerManager()
{
    // The children (the prober, the launcher, the table) outlive this
    // class's members: nothing of theirs may call back in while they go.
    for (QObject *child : findChildren<QObject *>())
        child->disconnect(this);
    // The rooms (an import's worker stops soon, and is waited for), then
    // the list's store before the book it keeps its copy from.
    delete std::exchange(context_, nullptr);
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
    const QIcon icon(QPixmap::fromImage(image));
    setWindowIcon(icon);
    QApplication::setWindowIcon(icon); // dialogs created later inherit it
}

void RemoteServerManager::import_files(const QStringList &given, const QHash<QString, QString> &master_passwords)
{
    // A folder brings every file of a kind the import knows (Remmina keeps
    // one profile a file).
    const QStringList paths = import_paths_in(given);
    if (paths.isEmpty()) {
        if (!given.isEmpty())
            dialogs_->show_error(this, QStringLiteral("文件夹中没有可导入的文件（.csv .txt .rdp .rdg .xml .remmina）"));
        return;
    }
    if (!list_in_use_->after_opening([this, paths, master_passwords] { import_files(paths, master_passwords); }))
        return;
    if (context_->import) { // one import at a time
        context_->import->raise();
        return;
    }
    (new ImportSession(*context_))->read(paths, master_passwords);
}

QString &RemoteServerManager::config_file()
{
    return context_->config_file;
}

void RemoteServerManager::use_list_file(const QString &path)
{
    list_in_use_->use_list_file(path);
}

void RemoteServerManager::save_config(std::function<void(bool saved)> then)
{
    lists_->save(std::move(then));
}

void RemoteServerManager::load_config()
{
    list_in_use_->load_config();
}

bool RemoteServerManager::list_opening() const
{
    return list_in_use_->opening();
}

void RemoteServerManager::closeEvent(QCloseEvent *event)
{
    // Asked once, where a person closes the window; the sessions go with it.
    if (const int sessions = connecting_->open_sessions(); sessions > 0 && !ending_
        && !dialogs_->ask_yes_no(this, QStringLiteral("还有 %1 个会话在会话窗口中打开，关闭主窗口将断开它们。要关闭吗？").arg(sessions))) {
        event->ignore();
        return;
    }
    // Closing now would lose the change the save is waiting to write.
    if (lists_->saving()) {
        close_after_save_ = true;
        context_->say(QStringLiteral("正在保存，保存后关闭…"));
        event->ignore();
        return;
    }
    connecting_->end_sessions();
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
    context_->launcher->remove_waiting_files();
    lists_->keep_copy_now();
}
