#pragma once

#include "gui/manager_options.h"

#include <QHash>
#include <QMainWindow>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class Connecting;
class CredentialRoom;
class GroupEditing;
class ListCredentials;
class ListInUse;
class ListOwner;
class QAction;
class QMenu;
class QVBoxLayout;
class StatusChecks;
class ServerBook;
class ServerEditing;
class ServerExport;
class TeamListCommands;
class WindowContext;

// The main window: its actions, the quick-connect form, the server list and
// the status bar, and the rooms that carry out its commands (see
// docs/architecture.md). Each command is a QAction (object name: the
// command's name), shared by its button, the table's context menu and its key.
class RemoteServerManager final : public QMainWindow
{
    Q_OBJECT

public:
    explicit RemoteServerManager(ManagerOptions options = {}, QWidget *parent = nullptr);
    ~RemoteServerManager() override;

    // Reads the files and shows what an import of them would do.
    // Files and folders; `master_passwords` by path, for files sealed under one.
    void import_files(const QStringList &paths, const QHash<QString, QString> &master_passwords = {});
    // The table's context menu: the list commands, then the bulk ones.
    QMenu *build_context_menu();
    // The list file: the one named when the window was made, or another
    // set here before a load.
    QString &config_file();
    // The list file written from now on, the records staying as they are.
    void use_list_file(const QString &path);
    // Writes the list now (the book's edits are written without asking);
    // `then` hears whether it was saved (after a failure an error box has
    // said why): at once for the list file, once the database answered for
    // a team list.
    void save_config(std::function<void(bool saved)> then = {});
    void load_config();

    // A team list's opening (at start, or chosen in "团队列表…") is under
    // way; list_opened follows.
    bool list_opening() const;

    // The system asks the program to end: the window closes as its close
    // button does (a save under way first), and the program ends.
    void end_on_request();
    // The session ends and the process may be killed soon after: the
    // session files waiting for removal go and the team list's copy is
    // written now, before end_on_request.
    void end_for_session();

signals:
    // The team list's opening is over (and its box, if any, shown).
    void list_opened();

protected:
    // A save still waiting for another copy's lock is finished first.
    void closeEvent(QCloseEvent *event) override;

private:
    void set_window_icon();
    void create_actions();
    void create_widgets();
    void create_top_strip(QWidget *main_frame, QVBoxLayout *main_layout);
    void create_server_list(QWidget *main_frame, QVBoxLayout *main_layout);
    void create_status_bar(QWidget *central, QVBoxLayout *root_layout);
    void install_keys();
    // What the selection allows: the actions' enabled states and texts.
    void update_selection_actions();
    QAction *add_action(const char *name, const QString &text, std::function<void()> command);

    ManagerOptions options_;
    std::shared_ptr<Dialogs> dialogs_;
    WindowContext *context_ = nullptr;
    ServerBook *book_ = nullptr;
    ListOwner *lists_ = nullptr; // the book's store: the file or a team list
    std::unique_ptr<ListCredentials> credentials_;

    // The rooms, each carrying out the commands of one part of the window.
    ListInUse *list_in_use_ = nullptr;
    ServerEditing *editing_ = nullptr;
    GroupEditing *groups_ = nullptr;
    CredentialRoom *credential_room_ = nullptr;
    Connecting *connecting_ = nullptr;
    StatusChecks *status_checks_ = nullptr;
    ServerExport *export_ = nullptr;
    TeamListCommands *team_commands_ = nullptr;

    bool close_after_save_ = false;
    bool ending_ = false; // end_on_request: the program ends with the window

    struct Actions
    {
        QAction *connect = nullptr;
        QAction *connect_selected = nullptr;
        QAction *connect_in_tab = nullptr;
        QAction *connect_in_window = nullptr;
        QAction *server_in_tabs = nullptr;  // this server's sessions open in tabs
        QAction *default_in_tabs = nullptr; // servers without a choice of their own do
        QAction *add_server = nullptr;
        QAction *delete_server = nullptr;
        QAction *modify_server = nullptr;
        QAction *test_connection = nullptr;
        QAction *add_to_group = nullptr;
        QAction *create_group = nullptr;
        QAction *delete_group = nullptr;
        QAction *connect_many = nullptr;
        QAction *bulk_modify = nullptr;
        QAction *copy_addresses = nullptr;
        QAction *server_history = nullptr;
        QAction *deleted_servers = nullptr;
        QAction *connection_log = nullptr;
        QAction *import_servers = nullptr;
        QAction *export_servers = nullptr;
        QAction *clear_credentials = nullptr;
        QAction *choose_signing = nullptr;
        QAction *team_list = nullptr;
        QAction *credentials = nullptr;
        QAction *find = nullptr;
        QAction *clear_search = nullptr;
    } actions_;
};
