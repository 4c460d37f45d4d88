/*
 * Carries out one connection request from start to end on the calling thread. The request is
 * checked first, then the session file is written and a client found. With FreeRDP the thread
 * stays until the session is over; with mstsc it goes on once the client has started. A second
 * thread deletes the session file after a delay, and the outcome is told through the report's
 * callbacks.
 */
#include "core/launch/launch_worker.h"

#include "core/launch/client_launch.h"
#include "core/launch/credential.h"
#include "core/model/ipv4.h"

#include <QFile>

#include <system_error>
#include <thread>

void carry_out_launch(const LaunchRequest &request, const LaunchSettings &settings, const LaunchReport &report)
{
    std::thread remover;
    // Declared before the FreeRDP client, so it ends after the client's wait.
    struct EndRemover
    {
        std::thread &thread;
        bool wait;
        ~EndRemover()
        {
            // Not joinable when the launch failed before a removal was set up. Otherwise the
            // thread must be joined or detached here, since destroying a joinable std::thread ends
            // the program.
            if (thread.joinable())
                wait ? thread.join() : thread.detach();
        }
    } end_remover{remover, settings.wait_for_file_removal};
    const auto remove_later = [&](const QString &path) {
        try {
            // The thread gets its own copies of path and delay, so it can outlive this call once
            // detached.
            remover = std::thread(&launch::_delete_temp_file, path, settings.temp_file_delay);
            return true;
        } catch (const std::system_error &e) {
            report.failed(QString::fromLocal8Bit(e.what()));
            return false;
        }
    };

    if (!is_exact_ipv4(request.ip))
        return report.failed(QString::fromUtf16(kInexactIpv4) + QStringLiteral("：") + request.ip);
    if (const std::optional<QString> problem = session_file_problem(request))
        return report.failed(*problem);
    QString error;
    const std::optional<QString> path = write_session_file(session_file_bytes(session_file_lines(request)), &error);
    if (!path)
        return report.failed(error);

    const RdpClient client = find_rdp_client(settings.client_search_paths);
    if (client.kind == RdpClientKind::FreeRdp) {
        // Its destructor waits for the session to end, reaping the client.
        FreeRdpClient freerdp(client);
        // The error is held back until `connecting` was reported and the file's removal arranged,
        // so a failed start keeps the order of reports and leaves no file.
        const std::optional<QString> launch_error = freerdp.start(*path, request.password, request.local_disk);
        report.connecting();
        if (!remove_later(*path)) // long after FreeRDP has read it
            return;
        if (launch_error)
            return report.failed(*launch_error);
        // A refused certificate or a server that is not there ends it at once.
        if (const std::optional<ClientExit> exit = freerdp.wait_for_exit(settings.client_watch_time);
            exit && exit->failed())
            return report.failed(freerdp_failure_text(*exit, request.ip, request.port));
        report.launched();
        return;
    }

    if (!request.password.isEmpty())
        seed_credential(request.ip, request.username, request.password, settings.cmdkey_timeout);
    // No process id is asked for, as nothing here follows mstsc afterwards.
    const std::optional<QString> launch_error = start_mstsc(client, *path);
    report.connecting();
    if (launch_error)
        return report.failed(*launch_error);
    report.launched();
    remove_later(*path);
}

void launch::_delete_temp_file(const QString &file_path, std::chrono::milliseconds delay)
{
    // Blocks its whole thread, hence the separate one; the client needs this time to read the
    // file.
    std::this_thread::sleep_for(delay);
    QFile::remove(file_path); // a failure is of no consequence
}
