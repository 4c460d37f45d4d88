/*
 * Prepares child processes before they start and watches or ends them afterwards. The functions
 * that set a modifier or an environment take effect only if called before the process is started.
 * The ones that end a child first cut its signals, so that its owner hears nothing more from it.
 */
#include "core/process/child_process.h"

#include <QProcess>
#include <QProcessEnvironment>

#ifdef Q_OS_WIN
#include <QWinEventNotifier>

#include <windows.h>
#else
#include <unistd.h>
#endif

void hide_console_window([[maybe_unused]] QProcess &process)
{
#ifdef Q_OS_WIN
    // Adds to the flags already set instead of replacing them.
    process.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments *arguments) {
        arguments->flags |= CREATE_NO_WINDOW;
    });
#endif
}

bool when_process_ends([[maybe_unused]] qint64 pid, [[maybe_unused]] QObject *context,
                       [[maybe_unused]] std::function<void()> ended)
{
#ifdef Q_OS_WIN
    const HANDLE handle = OpenProcess(SYNCHRONIZE, FALSE, DWORD(pid));
    if (!handle)
        return false;
    auto *notifier = new QWinEventNotifier(handle, context);
    QObject::connect(notifier, &QWinEventNotifier::activated, notifier,
                     [notifier, handle, ended = std::move(ended)] {
                         // The notifier must stop waiting on the handle before it is closed. It is
                         // deleted later because this runs inside its own signal.
                         notifier->setEnabled(false);
                         CloseHandle(handle);
                         notifier->deleteLater();
                         ended();
                     });
    return true;
#else
    return false;
#endif
}

void abandon_child(QProcess *process, QObject *keeper)
{
    process->disconnect();
    // A process that is not running sends no finished() to delete it on.
    if (process->state() == QProcess::NotRunning) {
        process->deleteLater();
        return;
    }
    // Moved first, so that the old parent can go without destroying a process that is still
    // running.
    process->setParent(keeper);
    QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
    process->kill();
}

void reap_children(QObject *owner)
{
    for (QProcess *child : owner->findChildren<QProcess *>()) {
        if (child->state() == QProcess::NotRunning)
            continue;
        // Waiting can emit finished() from within the call, which would run handlers of an owner
        // already being torn down.
        child->disconnect();
        child->kill();
        // The limit is per child: three that do not end hold this up for about three seconds.
        child->waitForFinished(1000);
    }
}

void withhold_secrets(QProcess &process)
{
    // Starts from a copy of the program's own environment, which stays as it is. An environment
    // set on the process earlier is replaced, so extra variables must be added after this call.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("RSM_ENC_SECRET")); // kSecretEnvVar of store/secret_setting.h
    // libpq's settings (PGPASSWORD, PGPASSFILE, PGSSLKEY…), which lead to
    // the team list's database: the clients and ping have no use for them.
    for (const QString &name : environment.keys()) {
        if (name.startsWith(QLatin1String("PG"), Qt::CaseInsensitive))
            environment.remove(name);
    }
    process.setProcessEnvironment(environment);
}

void detach_from_terminal([[maybe_unused]] QProcess &process)
{
#ifndef Q_OS_WIN
    // Runs in the child between fork and exec: async-signal-safe calls only.
    process.setChildProcessModifier([] { ::setsid(); });
#endif
}
