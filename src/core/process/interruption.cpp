/*
 * Sets a caller's atomic flag when an interrupt arrives. The constructor publishes the flag in
 * g_flag before it installs the handlers, and the destructor takes them out before it clears
 * g_flag; the handlers test the pointer for null before they write.
 */
#include "core/process/interruption.h"

#include <QtGlobal>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <csignal>
#endif

namespace {

std::atomic<std::atomic<bool> *> g_flag{nullptr};

#ifdef Q_OS_WIN

BOOL WINAPI on_console_event(DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)
        return FALSE;
    if (std::atomic<bool> *flag = g_flag.load())
        flag->store(true);
    // TRUE marks the event as handled, so the system does not go on to the default handler, which
    // would end the process.
    return TRUE;
}

#else

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction g_before[3];

extern "C" void rsm_on_interrupt_signal(int)
{
    if (std::atomic<bool> *flag = g_flag.load())
        flag->store(true);
}

#endif

} // namespace

ScopedInterruption::ScopedInterruption(std::atomic<bool> *flag)
{
    g_flag.store(flag);
#ifdef Q_OS_WIN
    SetConsoleCtrlHandler(on_console_event, TRUE);
#else
    struct sigaction action = {};
    action.sa_handler = rsm_on_interrupt_signal;
    sigemptyset(&action.sa_mask);
    for (int i = 0; i < 3; ++i)
        sigaction(kSignals[i], &action, &g_before[i]);
#endif
}

ScopedInterruption::~ScopedInterruption()
{
#ifdef Q_OS_WIN
    SetConsoleCtrlHandler(on_console_event, FALSE);
#else
    for (int i = 0; i < 3; ++i)
        sigaction(kSignals[i], &g_before[i], nullptr);
#endif
    g_flag.store(nullptr);
}
