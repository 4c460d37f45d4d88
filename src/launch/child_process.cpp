/*
 * Adds a flag that Qt applies while creating the process, so call this before starting it.
 */
#include "child_process.h"

#include <QProcess>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

void hide_console_window([[maybe_unused]] QProcess &process)
{
#ifdef Q_OS_WIN
    process.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments *arguments) {
        arguments->flags |= CREATE_NO_WINDOW;
    });
#endif
}
