#include "app/application.h"
#include "app/remote_server_manager.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Chenglan"));
    QApplication::setApplicationName(QStringLiteral("remote-server-manager"));
    QApplication::setApplicationVersion(VERSION.mid(1));
    end_process(run_application(app, ManagerOptions{}));
}
