#pragma once

#include "core/launch/session_file.h"

#include <QString>
#include <QStringList>

#include <optional>

enum class RdpClientKind { Mstsc, FreeRdp, None };

struct RdpClient
{
    RdpClientKind kind = RdpClientKind::None;
    QString program; // full path; empty for None
};

// mstsc where it is found, otherwise xfreerdp where it is found. Searches
// `search_paths`, or PATH when that is empty.
RdpClient find_rdp_client(const QStringList &search_paths = {});

// Starts mstsc on the session file without waiting for it. Returns the
// failure's text, or nullopt when it started (its process id in `pid`).
std::optional<QString> start_mstsc(const RdpClient &client, const QString &session_file, qint64 *pid = nullptr);

// FreeRDP's command line. It reads the session file, but not its drive line;
// a server's own settings are given as arguments too, which win over the
// file. The password never goes on it: a command line shows in every
// process list.
QStringList freerdp_arguments(const QString &session_file, bool with_password, const LaunchRequest &request);

// Why FreeRDP cannot make this connection as the server's settings ask, or
// nullopt: it has no window to ask for a gateway's own account.
std::optional<QString> freerdp_problem(const LaunchRequest &request);

struct ClientExit
{
    bool crashed = false;
    int code = 0;
    bool failed() const { return crashed || code != 0; }
};

// What the user is told when FreeRDP ended with a failure soon after it
// started, for the server at ip:port.
QString freerdp_failure_text(const ClientExit &exit, const QString &ip, const QString &port);

// Where FreeRDP keeps the certificates it trusts (its known hosts file).
QString freerdp_known_hosts_path();
