#pragma once

#include "launch/session_file.h"
#include "model/server_record.h"
#include "model/server_table_model.h"

#include <QIcon>
#include <QMainWindow>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class Dialogs;
class EditDialog;
class GroupChooser;
class GroupFilterBox;
class PasswordCodec;
class QButtonGroup;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;
class QWidget;
class UiGate;

inline const QString VERSION = QStringLiteral("v1.3.26.1");

// Everything a test or a benchmark may want to replace; the defaults are
// what the program runs with.
struct ManagerOptions
{
    using ProbeFunction = std::function<QString(const QString &ip, const QString &port)>;

    std::shared_ptr<Dialogs> dialogs;           // default: real message boxes
    QString config_file = QStringLiteral("server_config.txt");
    std::optional<QByteArray> enc_secret;       // default: resolve_enc_secret()
    ProbeFunction probe;                        // default: check_server_availability
    bool start_monitor = true;
    std::chrono::milliseconds monitor_first_delay{10'000};
    std::chrono::milliseconds monitor_interval{60'000};
    std::chrono::milliseconds temp_file_delay{10'000};
    std::chrono::milliseconds paste_split_delay{10};
    std::chrono::milliseconds cmdkey_timeout{15'000};
    QStringList client_search_paths;            // where to look for the client; default: PATH
    std::chrono::milliseconds client_watch_time{5'000}; // a FreeRDP exit this soon is a failed launch
};

// What a launch worker takes along to its thread.
struct LaunchSettings
{
    std::shared_ptr<UiGate> gate;
    std::chrono::milliseconds temp_file_delay;
    std::chrono::milliseconds cmdkey_timeout;
    QStringList client_search_paths;
    std::chrono::milliseconds client_watch_time;
};

// What the status monitor and the test worker take along to their threads.
struct MonitorSettings
{
    std::shared_ptr<UiGate> gate;
    ManagerOptions::ProbeFunction probe;
    std::chrono::milliseconds first_delay;
    std::chrono::milliseconds interval;
};

// The application: the main window, the server list and every command.
// Commands run on the UI thread; workers reach it through `gate`.
class RemoteServerManager final : public QObject
{
    Q_OBJECT

public:
    explicit RemoteServerManager(QMainWindow *root, ManagerOptions options = {});
    ~RemoteServerManager() override;

    // Start-up and main window
    void set_window_icon();
    void create_widgets();

    // Records, groups and the list file
    void update_group_combobox();
    bool save_config();
    void load_config();

    // Adding, removing and picking servers
    void add_server();
    void delete_server();
    void fill_form_from_selection();
    void _bind_ip_port_autosplit(QLineEdit *ip_entry, QLineEdit *port_entry);

    // Edit dialog
    void modify_server();
    void save_changes();

    // Groups
    void filter_by_group();
    void create_group();
    void add_to_group();
    void delete_group();

    // Connecting
    void connect();
    void connect_selected();
    static void _connect_in_background(RemoteServerManager *manager, LaunchSettings settings,
                                       LaunchRequest request);
    static void _delete_temp_file(const QString &file_path, std::chrono::milliseconds delay);

    // Reachability
    void test_connection();
    static void check_server_status(RemoteServerManager *manager, MonitorSettings settings);

    // Option values of the main window.
    bool local_disk_var() const;
    bool save_credentials_var() const;
    QString res_var() const;
    QString group_var() const;

    void set_status(const QString &text);
    // Selected table rows, in table order.
    QList<int> selected_rows() const;
    // The one selected row; otherwise shows the warning for none or for
    // several and returns nullopt.
    std::optional<int> single_selected_row(const QString &none_selected, const QString &several_selected);

    QMainWindow *root;
    ServerList servers;
    QStringList custom_groups;
    QString config_file;
    QIcon icon;

    QLineEdit *ip_entry = nullptr;
    QLineEdit *port_entry = nullptr;
    QLineEdit *username_entry = nullptr;
    QLineEdit *password_entry = nullptr;
    QCheckBox *local_disk_check = nullptr;
    QCheckBox *save_credentials_check = nullptr;
    QButtonGroup *res_buttons = nullptr;
    QTableView *tree = nullptr;
    ServerTableModel *table = nullptr;
    GroupFilterBox *group_combobox = nullptr;
    QLabel *ad_text = nullptr;
    QLabel *status_text = nullptr;
    QPointer<EditDialog> edit_dialog;
    QPointer<GroupChooser> group_chooser;

private:
    void append_record(ServerRecord record);
    void start_launch(LaunchRequest request);
    void start_status_monitor();
    static void run_test_worker(RemoteServerManager *manager, MonitorSettings settings,
                                QList<ServerTableModel::RowId> rows);
    // Puts a probe's result into the row (if still shown) and its record.
    void apply_probe_result(ServerTableModel::RowId row_id, const QString &result);
    MonitorSettings monitor_settings() const;
    QString group_for_new_server() const;

    ManagerOptions options_;
    std::shared_ptr<Dialogs> dialogs_;
    std::shared_ptr<const PasswordCodec> codec_;
    std::shared_ptr<UiGate> gate_;
    // Set when the list file could be neither fully read nor backed up:
    // every save is refused with this reason.
    QString save_blocked_reason_;
};
