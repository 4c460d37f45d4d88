/*
 * Builds a loopback port that leaves new connections unanswered, by filling the queue of a
 * listener that never accepts. The sockets stay open for the object's lifetime, because closing
 * them would end that state.
 */
#include "event_loop_watch.h"

#ifndef Q_OS_WIN
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

SilentPort::SilentPort()
{
#ifndef Q_OS_WIN
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    // Stored before anything can fail, so the destructor closes it after an early return too.
    sockets_.append(listener);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The address asks for port 0, so the system picks one, and getsockname writes it back for the
    // fillers to use.
    if (::bind(listener, reinterpret_cast<sockaddr *>(&address), length) != 0 || ::listen(listener, 0) != 0
        || ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return;
    // A queue of length 0 holds one connection; a few more fill what Linux
    // lets through beyond it.
    for (int i = 0; i < 3; ++i) {
        // Made non-blocking before it connects, since an attempt that gets no answer would
        // otherwise hold up the constructor.
        const int filler = ::socket(AF_INET, SOCK_STREAM, 0);
        sockets_.append(filler);
        ::fcntl(filler, F_SETFL, O_NONBLOCK);
        ::connect(filler, reinterpret_cast<sockaddr *>(&address), sizeof address);
    }
    // Set last, so a failed setup leaves the port at 0.
    port_ = ntohs(address.sin_port);
#endif
}

SilentPort::~SilentPort()
{
#ifndef Q_OS_WIN
    for (int socket : sockets_)
        ::close(socket);
#endif
}
