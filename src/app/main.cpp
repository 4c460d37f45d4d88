#include "app/dialogs.h"
#include "app/remote_server_manager.h"
#include "app/startup_log.h"

#include <QApplication>
#include <QMessageBox>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <exception>

namespace {

int run(QApplication &app)
{
    QWidget root;
    RemoteServerManager manager(&root);
    return app.exec();
}

void report_startup_failure(const QString &what)
{
    const QString description = what + QStringLiteral("\n\n调用栈:\n") + current_stack_trace();
    write_startup_log(QCoreApplication::applicationDirPath(), description);
    QMessageBox::critical(nullptr, dialog_title::startup_failed,
                          QStringLiteral("启动异常，详情见 ") + kStartupLogName);
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Chenglan"));
    QApplication::setApplicationName(QStringLiteral("remote-server-manager"));
    QApplication::setApplicationVersion(VERSION.mid(1));

    int status = EXIT_FAILURE;
    try {
        status = run(app);
    } catch (const std::exception &e) {
        report_startup_failure(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        report_startup_failure(QStringLiteral("未知异常"));
    }
    // Background workers are never joined: end the process now, before
    // static destructors run under threads that may still be busy.
    std::fflush(nullptr);
    std::_Exit(status);
}
