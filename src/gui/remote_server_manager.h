#pragma once

#include "build_config.h"
#include "core/launch/launcher.h"
#include "core/model/server_book.h"
#include "gui/server_table_model.h"
#include "gui/status_line.h"
#include "core/exchange/name_resolution.h"
#include "core/probe/prober.h"
#include "core/probe/status_monitor.h"
#include "core/exchange/credential_import.h"
#include "core/store/list_credentials.h"
#include "core/store/list_store.h"
#include "core/store/team_address.h"

#include <QDeadlineTimer>
#include <QIcon>
#include <QHash>
#include <QSet>
#include <QMainWindow>
#include <QPointer>
#include <QStringList>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class BulkEditDialog;
class Dialogs;
class EditDialog;
class ExportDialog;
class GroupChooser;
class GroupFilterBox;
class ImportPreviewDialog;
class SigningDialog;
class ListOwner;
class CredentialDialog;
class TeamListDialog;
struct ImportRun;
struct PreparedImport;
class PasswordCodec;
class QButtonGroup;
class QCheckBox;
class QLabel;

class QLineEdit;
class QAction;
class QMenu;
class QPushButton;
class QTableView;
class QWidget;
class ServerListWidget;
class QVBoxLayout;

inline const QString VERSION = QStringLiteral(RSM_VERSION);

// Everything a test or a benchmark may want to replace; the defaults are
// what the program runs with.
struct ManagerOptions
{
    std::shared_ptr<Dialogs> dialogs;           // default: real message boxes
    QString config_file = QStringLiteral("server_config.txt");
    std::optional<QByteArray> enc_secret;       // default: resolve_enc_secret()
    ProbeFunction probe;                        // default: a Prober of the window
    // How an import's server names become addresses; default: the system's.
    NameResolver name_resolver;
    bool start_monitor = true;
    std::chrono::milliseconds monitor_first_delay{10'000};
    std::chrono::milliseconds monitor_interval{60'000};
    std::optional<int> monitor_parallel_probes; // default: the per-user setting, else 64
    std::chrono::milliseconds paste_split_delay{10};
    LaunchSettings launch;
    std::chrono::milliseconds connect_many_pause{500}; // between the launches of "连接选中的 N 台服务器"
    QStringList import_at_start;                       // files named on the command line
    std::chrono::milliseconds list_check_interval{2'000}; // looks for changes by others at least this often
    // A team's list in PostgreSQL instead of the list file (--store); its
    // password, where empty, is libpq's own (PGPASSWORD, ~/.pgpass).
    std::optional<TeamListAddress> team_list;
    QString team_password;
    // Without a team list given, the one chosen in "团队列表…" before.
    bool remembered_team_list = true;
    // Where the team lists as last read are kept; empty: the user's data folder.
    QString team_copies_folder;
    // Where this user keeps their own logins for a team list's personal
    // credentials; default: the system's keeping (see PersonalLogins).
    std::shared_ptr<const PersonalLogins> personal_logins;
};

// The main window and every command. The list itself lives in `book`,
// what the table shows of it in `table`; commands read the window, call
// the book or a subsystem, and show the result. Each command is a QAction
// (object name: the command's name), shared by its button, the table's
// context menu and its key. Probes and launches run on the event loop.
class RemoteServerManager final : public QMainWindow
{
    Q_OBJECT

public:
    explicit RemoteServerManager(ManagerOptions options = {}, QWidget *parent = nullptr);
    ~RemoteServerManager() override;

    // Reads the files and shows what an import of them would do.
    // Files and folders; `master_passwords` by path, for files sealed under one.
    void import_files(const QStringList &paths, const QHash<QString, QString> &master_passwords = {});
    // Shows the group the filter box names.
    void filter_by_group();
    // The table's context menu: the list commands, then the bulk ones.
    QMenu *build_context_menu();
    // The list file: the one named when the window was made, or another
    // set here before a load.
    QString config_file;
    // The list file written from now on, the records staying as they are.
    void use_list_file(const QString &path);
    // Writes the list now (the book's edits are written without asking);
    // `then` hears whether it was saved (after a failure an error box has
    // said why): at once for the list file, once the database answered for
    // a team list.
    void save_config(std::function<void(bool saved)> then = {});
    // `then` hears whether the list as it is now was saved.
    void after_save(std::function<void(bool saved)> then);
    // Where a box about a save goes: the dialog, while it is still shown.
    QWidget *box_parent(QWidget *dialog);
    void load_config();
    // The group filter box's list, from the book.
    void update_group_combobox();
    QIcon icon;

    // Option values of the main window.
    bool local_disk_var() const;
    bool save_credentials_var() const;
    QString res_var() const;
    QString group_var() const;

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
    // Start-up and main window
    void set_window_icon();
    void create_actions();
    void create_widgets();
    void create_quick_connect(QWidget *main_frame, QVBoxLayout *main_layout);
    void create_server_list(QWidget *main_frame, QVBoxLayout *main_layout);
    void create_status_bar(QWidget *central, QVBoxLayout *root_layout);
    void install_keys();

    // Adding, removing and picking servers
    void add_server();
    void delete_server();
    void fill_form_from_selection();
    void _bind_ip_port_autosplit(QLineEdit *ip_entry, QLineEdit *port_entry);

    // Edit dialog
    void modify_server();
    void save_changes();
    // "Keep mine or take theirs" for a field changed on both sides.
    static QString conflict_question(const FieldConflict &conflict);

    // Groups
    void create_group();
    void add_to_group();
    void delete_group();

    // Connecting
    void connect_quick();
    void connect_selected();
    // `why_asked`: why the client will ask for the password, for the status line.
    void start_launch(LaunchRequest request, const QString &why_asked = {});
    void clear_credentials();
    void choose_signing_certificate();
    void launch_in_turn(std::shared_ptr<std::deque<LaunchRequest>> pending);

    // Reachability
    void test_connection();
    void start_status_monitor();

    // Finding and acting on many servers
    void search_servers();
    void connect_many();
    void copy_addresses();
    void bulk_modify();
    void save_bulk_changes();
    // What the selection allows: the actions' enabled states and texts.
    void update_selection_actions();

    // Bringing servers in and out
    void import_servers();
    // `paths` and `master_passwords`: what it was read from, to read again
    // with the master passwords it asks for.
    void show_import_preview(PreparedImport prepared, const QStringList &paths = {},
                             const QHash<QString, QString> &master_passwords = {});
    void finish_import();
    void apply_import_step();
    // `not_done`: the import was cancelled or not saved, and is taken back
    // (with what the status line says, if anything).
    void end_import(std::optional<QString> not_done);
    // Writes the import's servers, held until now; end_import follows.
    void release_import_saves(bool background);
    // `at_once`: shown now (large work), else only once it takes a while.
    void open_import_progress(const QString &text, bool at_once);
    void end_import_run();
    void export_servers();
    void save_export();

    void set_status(const QString &text, const StatusTopic &topic = {});
    void show_list_in_use();
    // The one selected row's record; otherwise shows the warning for none or
    // for several and returns nullopt.
    std::optional<ServerBook::RecordId> single_selected_record(const QString &none_selected,
                                                               const QString &several_selected);
    QString group_for_new_server() const;
    // The quick-connect form, trimmed, with the defaults for an empty port
    // and user.
    struct FormValues
    {
        QString ip;
        QString port;
        QString username;
        QString password;
    };
    FormValues quick_form() const;
    QAction *add_action(const char *name, const QString &text, void (RemoteServerManager::*command)());

    // What a save's answer says: a box for a failure, the status line for
    // others' changes it took in.
    void take_save_result(const ListStore::SaveResult &result);
    ListStore &list_store();
    void connect_list_owner();
    void keep_short_lines(int count);
    // Opens the team list of the options into the book, beside the window:
    // as last read here at once, and team_list_opened follows. False when
    // there is none.
    bool open_team_list();
    // The team list's opening is over: `error` says why it is read-only,
    // or "".
    void team_list_opened(const QString &error);
    // Runs `then` once the team list's opening is over; false (and `then`
    // not run now) while it is under way. An import is planned against the
    // list as the database has it, not the copy shown meanwhile.
    bool after_opening(std::function<void()> then);
    // What says how the team list opened, should the database not answer.
    QString start_copy_note_;
    bool start_copy_found_ = false;
    // Said after the opening's own line once the database answered.
    QString opened_note_;
    // While the team list's connection is lost the list is read-only: says
    // so, before a command changes anything.
    // `input_kept`: a form still holds what the user typed.
    bool list_read_only(bool input_kept = false);
    // The same, where what stays and what goes is said by the caller
    // ("" for nothing of either).
    bool list_read_only_saying(const QString &what_stays);
    // The team list chosen in the dialog earlier, if any.
    std::optional<TeamListAddress> remembered_team_list();
    // "团队列表…"
    void choose_team_list();
    // The list from now on is this team list, opened beside the window (see
    // open_team_list); false, with a box, while an import is under way.
    bool switch_to_team_list(const TeamListAddress &address, const QString &password);
    void use_local_list();
    // Copies the list file's servers and groups into the team list, through
    // the import's preview.
    void import_list_file_to_team();
    // "更换团队密钥…": the team list's passwords sealed under a new key, which
    // becomes this user's; the list then opened anew with it.
    void rotate_team_key();
    // "导出密钥…" and "导入密钥…": the password key to a file, and back
    // (`force`: another key kept here is replaced, after the user agreed).
    void export_key(QWidget *parent);
    void import_key(bool force = false, const QString &chosen = {});
    // The list read anew under `key`, now this user's.
    void reopen_with_key(const QByteArray &key);

    // Credentials
    // "凭据管理…"
    void manage_credentials();
    // The table and the dialog show the credentials as their file has them now.
    void refresh_credentials();
    // Why the credentials cannot be changed here, or "".
    QString credential_problem();
    // This member's own account and password for a personal credential,
    // asked for; nullopt when cancelled.
    std::optional<PersonalLogins::Login> ask_personal_login(QWidget *parent, const QString &id, QString suggested);
    void keep_personal_login(QWidget *parent, const QString &id, const PersonalLogins::Login &login);
    // A personal credential not set here yet: asked for once. False when cancelled.
    bool fill_personal_login(LaunchLogin &login);
    // A credential without a password to use (see LaunchLogin::missing_password):
    // asked for this connection; false when cancelled.
    bool fill_credential_password(LaunchLogin &login);
    // A password typed twice, the same both times; nullopt when cancelled
    // or they differ (said).
    std::optional<QString> ask_new_password(QWidget *parent, const QString &title, const QString &prompt);
    // References an older version's save dropped: put back where the
    // server's account is still the credential's, and said.
    void recover_credential_references();
    // On a list of another key, a password typed here cannot be written: it
    // leaves the change, and true says so.
    bool drop_new_password(ServerChange &change) const;

    ManagerOptions options_;
    std::shared_ptr<Dialogs> dialogs_;
    std::shared_ptr<const PasswordCodec> codec_;
    // The list file's passwords were written with another key.
    bool other_key_ = false;
    bool rotating_key_ = false; // "更换团队密钥…" is under way: no edits meanwhile
    ServerBook *book = nullptr;
    Launcher *launcher_ = nullptr;
    StatusMonitor *monitor_ = nullptr;
    ListOwner *lists_ = nullptr; // the book's store: the file or a team list
    std::unique_ptr<ListCredentials> credentials_;
    // What the last save said of others' changes it took in, or "".
    QString last_merge_note_;
    bool close_after_save_ = false;
    bool ending_ = false; // end_on_request: the program ends with the window
    // Lists whose "another key" box was shown in this run: once is enough.
    QSet<QString> warned_other_key_;

    struct Actions
    {
        QAction *connect = nullptr;
        QAction *connect_selected = nullptr;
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
        QAction *import_servers = nullptr;
        QAction *export_servers = nullptr;
        QAction *clear_credentials = nullptr;
        QAction *choose_signing = nullptr;
        QAction *team_list = nullptr;
        QAction *credentials = nullptr;
        QAction *find = nullptr;
        QAction *clear_search = nullptr;
    } actions_;

    QLineEdit *ip_entry = nullptr;
    QLineEdit *port_entry = nullptr;
    QLineEdit *username_entry = nullptr;
    QLineEdit *password_entry = nullptr;
    QCheckBox *local_disk_check = nullptr;
    QCheckBox *save_credentials_check = nullptr;
    QButtonGroup *res_buttons = nullptr;
    ServerListWidget *server_list_ = nullptr; // the table, the group filter, the search
    QTableView *tree = nullptr;
    ServerTableModel *table = nullptr;
    GroupFilterBox *group_combobox = nullptr;
    QLineEdit *search_entry = nullptr;
    QLabel *ad_text = nullptr;
    StatusLine *status_text = nullptr;
    // Which list is in use, and its state: always in sight.
    QLabel *list_label = nullptr;
    QPointer<EditDialog> edit_dialog;
    QPointer<GroupChooser> group_chooser;
    QPointer<BulkEditDialog> bulk_dialog;
    QPointer<ImportPreviewDialog> import_dialog;
    QPointer<ExportDialog> export_dialog;
    QPointer<SigningDialog> signing_dialog;
    QPointer<TeamListDialog> team_dialog;
    QPointer<CredentialDialog> credential_dialog;
    // The custom groups an import from the list file brings along.
    QStringList import_groups_;
    // The credentials the import shown makes, once it is carried out.
    QList<ImportedCredential> import_credentials_;
    QHash<QString, QString> import_group_defaults_; // see PreparedImport::group_defaults
    QString import_save_error_; // an import's failed save, said once it is taken back
    // A file's master password asked so far in this import, by path.
    QHash<QString, int> master_tries_;
    static constexpr int kMasterPasswordTries = 3;
    bool import_credentials_pending_ = false; // being written before the import goes on
    std::unique_ptr<ImportRun> import_run_; // a large import, while it runs
};
