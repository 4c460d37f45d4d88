#pragma once

#include "build_config.h"
#include "core/exchange/name_resolution.h"
#include "core/launch/launcher.h"
#include "core/probe/prober.h"
#include "core/store/personal_logins.h"
#include "core/store/team_address.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>

class Dialogs;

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
    // The program a session in a tab runs in; default: the one installed
    // beside this one (EngineSession::engine_program), "" for none.
    std::optional<QString> session_engine;
};
