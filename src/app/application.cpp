/*
 * Runs the main window inside one guard for exceptions. The Qt translations are installed before
 * the window is built, so its first texts can use them. While the event loop runs, a request to
 * end and the session manager's commit signal both reach the window's end_on_request, whereas an
 * insisted request leaves the loop with a failure status. An exception that reaches the guard is
 * logged first and then shown.
 */
#include "app/application.h"

#include "gui/dialogs.h"
#include "gui/remote_server_manager.h"
#include "app/end_requests.h"
#include "app/startup_log.h"

#include <QApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QSessionManager>
#include <QTranslator>

#include <cstdlib>
#include <exception>

namespace {

void report_startup_failure(Dialogs &dialogs, const QString &what)
{
    const QString description = what + QStringLiteral("\n\n调用栈:\n") + current_stack_trace();
    write_startup_log(QCoreApplication::applicationDirPath(), description); // a failure here is ignored
    dialogs.show_startup_failure(QStringLiteral("启动异常，详情见 ") + kStartupLogName);
}

} // namespace

bool load_qt_translations(QApplication &app)
{
    // The application owns the translator, so it stays installed after this function returns. The
    // first folder that loads wins.
    auto *translator = new QTranslator(&app);
    for (const QString &folder : {QLibraryInfo::path(QLibraryInfo::TranslationsPath),
                                  QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("translations"))}) {
        if (translator->load(QStringLiteral("qtbase_zh_CN"), folder))
            return QCoreApplication::installTranslator(translator);
    }
    delete translator;
    return false;
}

int run_application(QApplication &app, ManagerOptions options)
{
    if (!options.dialogs)
        options.dialogs = std::make_shared<QtDialogs>();
    // A reference of its own, because options is moved into the window below and the handlers need
    // the dialogs after the window is gone.
    const std::shared_ptr<Dialogs> dialogs = options.dialogs;
    load_qt_translations(app);
    try {
        RemoteServerManager window(std::move(options));
        // Asked to end by the system: as closing the window does.
        EndRequests ends;
        QObject::connect(&ends, &EndRequests::requested, &window, &RemoteServerManager::end_on_request);
        QObject::connect(&ends, &EndRequests::insisted, &app, [] { QCoreApplication::exit(EXIT_FAILURE); });
        // The session ends (Windows' log-off, shutdown): the process may be
        // killed as soon as this returns, so what closing leaves to later
        // is done now.
        QObject::connect(&app, &QGuiApplication::commitDataRequest, &window, [&window](QSessionManager &) {
            window.end_for_session();
            window.end_on_request();
        });
        return app.exec();
    } catch (const std::exception &e) {
        report_startup_failure(*dialogs, QString::fromLocal8Bit(e.what()));
    } catch (...) {
        report_startup_failure(*dialogs, QStringLiteral("未知异常"));
    }
    return EXIT_FAILURE;
}
