#pragma once

#include "core/launch/session_file.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>

// What a launch takes along to its thread.
struct LaunchSettings
{
    std::chrono::milliseconds temp_file_delay{10'000};
    std::chrono::milliseconds cmdkey_timeout{15'000};
    QStringList client_search_paths;                  // where to look for the client; empty: PATH
    std::chrono::milliseconds client_watch_time{5'000}; // a FreeRDP exit this soon is a failed launch
    // Returns only once the session file is removed: a process that ends
    // right after the launch must not leave the file behind.
    bool wait_for_file_removal = false;
};

// How a launch tells its caller what happened, from the launch's thread,
// in this order: `connecting` once the client was asked to start, then
// either `failed` with the failure's text or `launched`.
struct LaunchReport
{
    std::function<void()> connecting;
    std::function<void(const QString &why)> failed;
    std::function<void()> launched;
};

// Carries out one connection request on the calling (background) thread:
// writes the session file, seeds the credential, starts the client and has
// the session file removed later. With FreeRDP it returns only when the
// client has ended, so that it is reaped.
void carry_out_launch(const LaunchRequest &request, const LaunchSettings &settings, const LaunchReport &report);

namespace launch {
// Waits `delay`, then deletes the file; a failure is of no consequence.
void _delete_temp_file(const QString &file_path, std::chrono::milliseconds delay);
} // namespace launch
