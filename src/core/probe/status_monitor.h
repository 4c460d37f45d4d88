#pragma once

#include "core/model/server_book.h"

#include <QList>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

class UiGate;

// The reachability probe a worker calls for one row: address and port in,
// status text out. Blocks; called on background threads only.
using ProbeFunction = std::function<QString(const QString &ip, const QString &port)>;

// What the status monitor takes along to its thread.
struct MonitorSettings
{
    ProbeFunction probe;
    std::chrono::milliseconds first_delay{10'000};
    std::chrono::milliseconds interval{60'000};
    // Probes of a pass in flight at once, each with at most one ping; 1
    // probes one row after another.
    int parallel_probes = kDefaultParallelProbes;
    // 300 silent servers of 1,000 (4 s each: the connect time-out, then ping)
    // take 50 s at 24, against 75 s at 16.
    static constexpr int kDefaultParallelProbes = 24;
};

// Both workers run on a background thread of their own and touch `book`
// only through `gate`, on the UI thread, while the gate is open: they read
// one row at a time and post every change.

// The monitor's body, for the life of the window: every `interval` after
// the end of a pass, probes every shown row and posts only the statuses
// that changed. Rows showing "测试中" are skipped; it never saves. Up to
// `parallel_probes` rows are probed at once; rows start in table order.
void check_server_status(std::shared_ptr<UiGate> gate, ServerBook *book, MonitorSettings settings);

// The connection test of these servers, one after another in the order
// given, whatever the table shows meanwhile: each one's row shows "测试中"
// while it is probed, then the server takes its result, unless it was
// deleted or its address or port changed meanwhile. `finished` runs on the
// UI thread after the last one.
void run_connection_test(std::shared_ptr<UiGate> gate, ServerBook *book, ProbeFunction probe,
                         QList<ServerBook::RecordId> records, std::function<void()> finished);
