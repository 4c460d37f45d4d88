#include "core/process/child_process.h"

#include <QProcess>
#include <QProcessEnvironment>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <unistd.h>
#endif

void hide_console_window([[maybe_unused]] QProcess &process)
{
#ifdef Q_OS_WIN
    process.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments *arguments) {
        arguments->flags |= CREATE_NO_WINDOW;
    });
#endif
}

void withhold_secrets(QProcess &process)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("RSM_ENC_SECRET")); // kSecretEnvVar of store/secret_setting.h
    process.setProcessEnvironment(environment);
}

void detach_from_terminal([[maybe_unused]] QProcess &process)
{
#ifndef Q_OS_WIN
    // Runs in the child between fork and exec: async-signal-safe calls only.
    process.setChildProcessModifier([] { ::setsid(); });
#endif
}
