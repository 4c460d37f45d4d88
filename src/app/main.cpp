#include "app/application.h"
#include "app/command_line.h"
#include "gui/remote_server_manager.h"

#include <QApplication>
#include <QFileInfo>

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

    QApplication app(argc, argv);
    name_application();
    ManagerOptions manager_options;
    // Files to import are named from where the program was started.
    QStringList files;
    for (const QString &file : files_to_import(QCoreApplication::arguments()))
        files.append(QFileInfo(file).absoluteFilePath());
    settle_working_directory(QCoreApplication::arguments(), manager_options.config_file);
    manager_options.import_at_start = files;
    return run_application(app, std::move(manager_options));
}
