/*
 * Turns a termination signal or console event, which arrives outside the Qt event loop, into a Qt
 * signal on this object's thread. On Unix the handler sends one byte through a socket pair that a
 * notifier reads on the event loop; on Windows it queues a call to the instance. The handlers are
 * plain functions, so what they need lives at namespace scope, set up by the constructor and taken
 * down by the destructor.
 */
#include "app/end_requests.h"

#include <QMetaObject>
#include <QSocketNotifier>

#include <atomic>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {

// fetch_add yields the old value: 0 makes a request the first, 1 or more a repeated one. Only the
// constructor resets it.
std::atomic<int> g_requests{0};

#ifdef Q_OS_WIN

std::atomic<EndRequests *> g_instance{nullptr};

BOOL WINAPI on_console_event(DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)
        return FALSE;
    const bool again = g_requests.fetch_add(1) > 0;
    // On a thread of the system's: the request goes to the window's.
    if (EndRequests *instance = g_instance.load())
        QMetaObject::invokeMethod(instance, again ? &EndRequests::insisted : &EndRequests::requested, Qt::QueuedConnection);
    // TRUE marks the event as handled; otherwise the default handler would end the process.
    return TRUE;
}

#else

int g_pipe[2] = {-1, -1};
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Runs in signal context, where emitting a Qt signal or allocating could deadlock; hence just an
// atomic and write().
extern "C" void rsm_on_end_signal(int)
{
    // 1: the first request, 2: asked again meanwhile.
    const char byte = g_requests.fetch_add(1) > 0 ? 2 : 1;
    [[maybe_unused]] const ssize_t written = ::write(g_pipe[1], &byte, 1);
}

#endif

} // namespace

EndRequests::EndRequests(QObject *parent) : QObject(parent)
{
    g_requests.store(0);
#ifdef Q_OS_WIN
    g_instance = this;
    SetConsoleCtrlHandler(on_console_event, TRUE);
#else
    // On failure no handler is installed, so the signals keep their previous effect.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_pipe) != 0)
        return;
    ::fcntl(g_pipe[1], F_SETFL, O_NONBLOCK);
    notifier_ = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    QObject::connect(notifier_, &QSocketNotifier::activated, this, [this] {
        char byte = 0;
        if (::read(g_pipe[0], &byte, 1) != 1)
            return;
        if (byte == 1)
            emit requested();
        else
            emit insisted();
    });
    // Installed last, since the handler writes to g_pipe[1] at once. SA_RESTART resumes
    // interrupted system calls that would otherwise fail with EINTR.
    struct sigaction action = {};
    action.sa_handler = rsm_on_end_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : kSignals)
        sigaction(signal, &action, nullptr);
#endif
}

EndRequests::~EndRequests()
{
#ifdef Q_OS_WIN
    SetConsoleCtrlHandler(on_console_event, FALSE);
    g_instance.store(nullptr);
#else
    // The default action returns before the descriptors close, and the notifier goes before the
    // descriptor it watches.
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (const int signal : kSignals)
        sigaction(signal, &action, nullptr);
    delete notifier_;
    for (int &end : g_pipe) {
        if (end >= 0)
            ::close(end);
        end = -1;
    }
#endif
}
