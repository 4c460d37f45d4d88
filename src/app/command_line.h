#pragma once

#include "core/exchange/name_resolution.h"
#include "core/launch/launcher.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// What a command-line run works with; the defaults are the program's.
struct CommandLineContext
{
    QString config_file = QStringLiteral("server_config.txt");
    std::optional<QByteArray> enc_secret; // default: resolve_enc_secret()
    LaunchSettings launch;
    std::function<void(QByteArrayView)> write_out; // default: standard output
    std::function<void(QByteArrayView)> write_err; // default: standard error
    NameResolver name_resolver;                    // default: the system's
};

// Exit statuses of a command-line run.
inline constexpr int kExitFailed = 1; // the list could not be read, or the connection failed
inline constexpr int kExitUsage = 2;  // an unknown option or a bad address
inline constexpr int kExitInterrupted = 130; // Ctrl+C, SIGTERM or SIGHUP: nothing was written

// Whether the arguments (without the program's name) ask for something done
// without the window: --connect, --list, --help or --version.
// The names of every option the parser takes ("help", "h", …).
QStringList command_line_option_names();

bool is_console_command(const QStringList &arguments);

// Runs --connect, --list, --help or --version; `arguments` include the
// program's name first. Needs a QCoreApplication.
int run_console_command(const QStringList &arguments, const CommandLineContext &context = {});

// A start from a menu or a shortcut (--from-menu) begins in a folder the user
// did not choose: without a list file there, the list lives in the per-user
// data folder, which becomes the working directory (made when missing).
// Returns that folder, or nullopt when the working directory stays.
// `data_folder`: where the list then lives; empty: the per-user data folder.
std::optional<QString> settle_working_directory(const QStringList &arguments,
                                                const QString &config_file = QStringLiteral("server_config.txt"),
                                                QString data_folder = {});

// The team list named with --store, or "".
QString team_list_argument(const QStringList &arguments);

// The files named on the command line for the window to import at start.
QStringList files_to_import(const QStringList &arguments);

// A Windows program built for the window has no console: print to the one it
// was started from. Elsewhere nothing to do.
void attach_parent_console();
