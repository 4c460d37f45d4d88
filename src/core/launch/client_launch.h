#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

#include <chrono>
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
// failure's text, or nullopt when it started.
std::optional<QString> start_mstsc(const RdpClient &client, const QString &session_file);

// FreeRDP's command line. It reads the session file, but not its drive line.
// The password never goes on it: a command line shows in every process list.
QStringList freerdp_arguments(const QString &session_file, bool with_password, bool local_disk);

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

// A FreeRDP client in a session of its own. The client outlives the program:
// it is never killed, and destroying this object waits for it to end, so that
// a finished client leaves no zombie behind. Use it on a worker thread.
class FreeRdpClient final
{
public:
    explicit FreeRdpClient(RdpClient client);
    ~FreeRdpClient();
    FreeRdpClient(const FreeRdpClient &) = delete;
    FreeRdpClient &operator=(const FreeRdpClient &) = delete;

    // Starts the client. A password goes to its standard input, followed by a
    // newline, and the input is closed at once; with none the input is empty
    // and the server's own login screen asks. Returns the failure's text.
    std::optional<QString> start(const QString &session_file, const QString &password, bool local_disk);

    // How the client ended if it ends within `watch`; nullopt while it runs.
    std::optional<ClientExit> wait_for_exit(std::chrono::milliseconds watch);

private:
    RdpClient client_;
    QProcess process_;
};
