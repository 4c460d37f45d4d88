#include "app/application.h"
#include "app/command_line.h"
#include "app/remote_server_manager.h"

#include <QApplication>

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
        end_process(run_console_command(QCoreApplication::arguments()));
    }

    QApplication app(argc, argv);
    name_application();
    ManagerOptions manager_options;
    manager_options.import_at_start = files_to_import(QCoreApplication::arguments());
    end_process(run_application(app, std::move(manager_options)));
}
