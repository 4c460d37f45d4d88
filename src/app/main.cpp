#include "app/application.h"
#include "app/command_line.h"
#include "gui/remote_server_manager.h"

#include <QApplication>
#include <QFileInfo>

#include <cstdio>

namespace {

void name_application()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Chenglan"));
    QCoreApplication::setApplicationName(QStringLiteral("remote-server-manager"));
    QCoreApplication::setApplicationVersion(VERSION.mid(1));
}

} // namespace

int main(int argc, char *argv[])
{
    // Options are ASCII: the local encoding is enough to tell them apart.
    QStringList options;
    for (int i = 1; i < argc; ++i)
        options.append(QString::fromLocal8Bit(argv[i]));

    if (is_console_command(options)) {
        attach_parent_console();
        QCoreApplication app(argc, argv);
        name_application();
        return run_console_command(QCoreApplication::arguments());
    }

    // A team list's address that cannot be used is said before any window.
    std::optional<TeamListAddress> team_list;
    if (const QString store = team_list_argument(QStringList{QString()} + options); !store.isEmpty()) {
        QString error;
        team_list = parse_team_list_address(store, &error);
        if (!team_list) {
            attach_parent_console();
            std::fprintf(stderr, "%s\n", error.toLocal8Bit().constData());
            return kExitUsage;
        }
    }

    QApplication app(argc, argv);
    name_application();
    ManagerOptions manager_options;
    // Files to import are named from where the program was started.
    QStringList files;
    for (const QString &file : files_to_import(QCoreApplication::arguments()))
        files.append(QFileInfo(file).absoluteFilePath());
    settle_working_directory(QCoreApplication::arguments(), manager_options.config_file);
    manager_options.import_at_start = files;
    manager_options.team_list = team_list;
    return run_application(app, std::move(manager_options));
}
