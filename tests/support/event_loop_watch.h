#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <algorithm>

// A timer firing every 10 ms that records how late it came at worst: the
// longest the event loop of this thread did not run.
class Heartbeat final : public QObject
{
public:
    Heartbeat()
    {
        clock_.start();
        connect(&timer_, &QTimer::timeout, this, [this] {
            const qint64 now = clock_.elapsed();
            longest_ = std::max(longest_, now - last_);
            last_ = now;
        });
        timer_.start(10);
    }
    // In milliseconds, since the start.
    qint64 longest_gap() const { return std::max(longest_, clock_.elapsed() - last_); }

private:
    QElapsedTimer clock_;
    QTimer timer_;
    qint64 last_ = 0;
    qint64 longest_ = 0;
};

// A loopback port whose listener takes no more connections: its queue is
// full, so the system drops every further attempt unanswered, as a firewall
// that drops does. Port 0 where the system cannot make one (Windows resets
// such attempts at once).
class SilentPort final
{
public:
    SilentPort();
    ~SilentPort();
    SilentPort(const SilentPort &) = delete;
    SilentPort &operator=(const SilentPort &) = delete;

    quint16 port() const { return port_; }

private:
    quint16 port_ = 0;
    QList<int> sockets_;
};
