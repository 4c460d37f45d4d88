#include "app/application.h"

#include "gui/dialogs.h"
#include "gui/remote_server_manager.h"
#include "app/startup_log.h"

#include <QApplication>
#include <QMainWindow>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <exception>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {

void report_startup_failure(Dialogs &dialogs, const QString &what)
{
    const QString description = what + QStringLiteral("\n\n调用栈:\n") + current_stack_trace();
    write_startup_log(QCoreApplication::applicationDirPath(), description); // a failure here is ignored
    dialogs.show_startup_failure(QStringLiteral("启动异常，详情见 ") + kStartupLogName);
}

} // namespace

int run_application(QApplication &app, ManagerOptions options)
{
    if (!options.dialogs)
        options.dialogs = std::make_shared<QtDialogs>();
    const std::shared_ptr<Dialogs> dialogs = options.dialogs;
    try {
        QMainWindow root;
        RemoteServerManager manager(&root, std::move(options));
        return app.exec();
    } catch (const std::exception &e) {
        report_startup_failure(*dialogs, QString::fromLocal8Bit(e.what()));
    } catch (...) {
        report_startup_failure(*dialogs, QStringLiteral("未知异常"));
    }
    return EXIT_FAILURE;
}

void end_process(int status)
{
    // Background workers are never joined: end now, before static
    // destructors run under threads that may still be busy.
    std::fflush(nullptr);
#ifdef Q_OS_WIN
    // _Exit is ExitProcess here: it kills the other threads wherever they
    // are (a worker just woken by the closing gate may hold the heap's
    // lock), then runs every DLL's static destructors, which can wait on
    // that lock for ever. Ending the process outright runs no code at all.
    TerminateProcess(GetCurrentProcess(), UINT(status));
#endif
    std::_Exit(status);
}
