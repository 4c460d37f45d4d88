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

// The status text that the table shows and the list file stores.
inline QString status_text_of(Reachability reachability)
{
    switch (reachability) {
    case Reachability::Online:
        return status_text::online;
    case Reachability::PingOnly:
        return status_text::ping_only;
    case Reachability::Offline:
        return status_text::offline;
    case Reachability::CheckError:
        break;
    }
    return status_text::check_error;
}

// Called once with the result, later, on the thread that asked.
using ProbeDone = std::function<void(Reachability)>;

// Starts probing ip:port and returns at once. `done` runs exactly once,
// unless the prober behind it is destroyed first. A scripted stand-in may
// call it before returning.
using ProbeFunction = std::function<void(const QString &ip, const QString &port, ProbeDone done)>;
