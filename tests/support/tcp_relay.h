#pragma once

#include <QThread>

#include <chrono>


// A relay on loopback between clients and a server, on a thread of its own,
// that can stop passing data in both directions (a cable pulled, a VPN
// dropping: the connections stay open, nothing arrives) and then go on,
// holding back and losing nothing.
class TcpRelay final
{
public:
    // `listen_port` 0: any free one.
    explicit TcpRelay(quint16 target_port, quint16 listen_port = 0);
    ~TcpRelay();
    TcpRelay(const TcpRelay &) = delete;
    TcpRelay &operator=(const TcpRelay &) = delete;

    quint16 port() const { return port_; }
    void set_stalled(bool stalled);
    // Each direction's data arrives this much later: a round trip of twice it.
    void set_one_way_delay(std::chrono::milliseconds delay);
    // What passed so far, each way.
    qint64 bytes_to_server() const;
    qint64 bytes_to_clients() const;

    class Worker;

private:
    QThread thread_;
    Worker *worker_ = nullptr; // lives on thread_
    quint16 port_ = 0;
};
