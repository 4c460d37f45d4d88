#pragma once

#include "core/model/connection_settings.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

// One connection request, with the window's options as they stood when the
// request was made.
struct LaunchRequest
{
    QString ip;
    QString port;
    QString username;
    QString password;
    bool save_server = false;
    std::optional<QString> group;
    bool exists = true;
    QString resolution = QStringLiteral("全屏幕");
    bool local_disk = false;
    // The server's own settings, over the window's options where they say so.
    ConnectionSettings settings = {};
    // What the client connects to, and stores the credential for: the
    // server's name where it has one (its certificate and Kerberos expect
    // it), else its address.
    QString target() const { return settings.host_name.isEmpty() ? ip : settings.host_name; }
};

namespace resolution_choice {
inline const QString full_screen = QStringLiteral("全屏幕");
inline const QStringList all{QStringLiteral("800x600"), QStringLiteral("1024x768"),
                             QStringLiteral("1920x1080"), full_screen};
}

namespace session_file {
// Width and height of the fixed choices; 0 for full screen.
int _get_res_width(const QString &resolution);
int _get_res_height(const QString &resolution);
} // namespace session_file

// What the client is asked for: the window's resolution and drive choice,
// and where the server has settings of its own, those.
struct ClientOptions
{
    bool full_screen = false;
    int width = 0; // 0 by 0: the client's own screen
    int height = 0;
    bool fit = false; // the desktop scaled to the client's window
    bool multimon = false;
    QList<int> monitors; // empty: all of them
    bool drives = false;
};
ClientOptions client_options(const LaunchRequest &request);

// The 47 lines of the session file, without line endings; a server's own
// settings change some and add a few.
QStringList session_file_lines(const LaunchRequest &request);

// The file's bytes: UTF-16LE with the byte-order mark, every line ended
// with the platform's line ending.
QByteArray session_file_bytes(const QStringList &lines);

// Why the request cannot go into a session file (a value that would add a
// line, a setting out of range), or nullopt when it can.
std::optional<QString> session_file_problem(const LaunchRequest &request);

// Writes a new, uniquely named "*.rdp" file readable by its owner only into
// the temporary directory. Returns its full path, or nullopt with `error` set.
std::optional<QString> write_session_file(const QByteArray &bytes, QString *error);
