#include "core/process/worker_thread.h"

#ifdef Q_OS_WIN
#include <qt_windows.h>
#endif

JoinedThread::JoinedThread(QObject *parent) : QThread(parent)
{
#ifdef Q_OS_WIN
    // Taken on the thread itself: Qt closes its own handle once `finished` is out.
    QObject::connect(this, &QThread::started, this, [this] {
        HANDLE own = nullptr;
        if (DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &own, SYNCHRONIZE, FALSE, 0))
            system_handle_.store(own);
    }, Qt::DirectConnection);
#endif
}

JoinedThread::~JoinedThread()
{
    join();
}

void JoinedThread::join()
{
    wait();
    if (void *own = system_handle_.exchange(nullptr)) {
#ifdef Q_OS_WIN
        WaitForSingleObject(own, INFINITE);
        CloseHandle(own);
#endif
    }
}
