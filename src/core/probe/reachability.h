#pragma once

#include "core/model/server_record.h"

#include <QString>

#include <functional>

// What a probe found out about one server.
enum class Reachability {
    Online,     // its TCP port accepted a connection
    PingOnly,   // the port did not, but ping was answered
    Offline,    // neither
    CheckError, // the probe could not run (no such address, no ping)
};

// What the record keeps of a probe's result.
inline ServerStatus status_of(Reachability reachability)
{
    switch (reachability) {
    case Reachability::Online:
        return ServerStatus::Online;
    case Reachability::PingOnly:
        return ServerStatus::PingOnly;
    case Reachability::Offline:
        return ServerStatus::Offline;
    case Reachability::CheckError:
        break;
    }
    return ServerStatus::CheckError;
}

// Called once with the result, later, on the thread that asked.
using ProbeDone = std::function<void(Reachability)>;

// Starts probing ip:port and returns at once. `done` runs exactly once,
// unless the prober behind it is destroyed first. A scripted stand-in may
// call it before returning.
using ProbeFunction = std::function<void(const QString &ip, const QString &port, ProbeDone done)>;
