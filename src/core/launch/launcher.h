#pragma once

#include "session_file.h"

#include <QObject>
#include <QDeadlineTimer>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>

class QProcess;

struct LaunchSettings
{
    std::chrono::milliseconds temp_file_delay{10'000};
    std::chrono::milliseconds cmdkey_timeout{15'000};
    QStringList client_search_paths;                  // where to look for the client; empty: PATH
    std::chrono::milliseconds client_watch_time{5'000}; // a FreeRDP exit this soon is a failed launch
    // The stored credential stays after its client ended ("keep_rdp_credentials").
    bool keep_credentials = false;
    // A second launch to an address waits this long after the first stored
    // its credential, while that client runs, so that each reads its own.
    std::chrono::milliseconds credential_read_time{3'000};
    // The certificate that signs session files for mstsc ("rdp_signing_thumbprint"); empty: unsigned.
    QString signing_thumbprint;
};

// How a launch tells its caller what happened, in this order: `connecting`
// once the client was asked to start (with a note when the password could
// not be stored for the client), then either `failed` with the failure's
// text or `launched`. A failure before the client starts comes alone.
struct LaunchReport
{
    std::function<void(const QString &note)> connecting;
    std::function<void(const QString &why)> failed;
    std::function<void()> launched;
    // Later, if set: the session file was removed (the client has had its
    // time to read it); a FreeRDP that had launched ended with an error.
    std::function<void()> file_removed;
    std::function<void(const QString &why)> ended_with_error;
    // A FreeRDP that ended by itself without an error (the session closed,
    // or the server let it go at once).
    std::function<void()> ended = {};
};

// Carries out connection requests on the event loop: writes the session
// file, seeds the credential, starts the client and removes the session
// file `temp_file_delay` later, or when the launcher is destroyed.
//
// mstsc is started detached. FreeRDP runs as a child, watched for
// `client_watch_time` (an early exit is a failed launch) and reaped when it
// ends. A client still running when the launcher is destroyed is left
// running: the session is the user's, not the program's.
class Launcher final : public QObject
{
    Q_OBJECT

public:
    explicit Launcher(LaunchSettings settings, QObject *parent = nullptr);
    ~Launcher() override;

    // Returns at once; the report's functions run later, never after the
    // launcher is gone.
    void launch(const LaunchRequest &request, LaunchReport report);

    // Session files written and not yet removed.
    int files_waiting() const { return int(files_waiting_.size()); }
    // The session files still waiting for their time go now (the session
    // ends); a client already started has read its own.
    void remove_waiting_files();

    // From the next launch on; empty: session files go unsigned.
    void set_signing_thumbprint(const QString &thumbprint) { settings_.signing_thumbprint = thumbprint; }

signals:
    // The last session file waiting was removed.
    void files_removed();

private:
    void carry_out(const LaunchRequest &request, const LaunchReport &report);
    void start_freerdp(const LaunchRequest &request, const QString &session_file, const LaunchReport &report,
                       const QString &program);
    void remove_later(const QString &session_file, std::function<void()> removed = {});
    void watch_client(qint64 pid, const QString &ip);
    // The lines signed with the certificate set, or as they are with a note
    // of why not (each reason told once).
    QStringList signed_if_set(const QStringList &lines, QString *note);

    LaunchSettings settings_;
    QSet<QString> files_waiting_;
    // Per address: clients running with its credential, and when the last
    // of them got it.
    QHash<QString, int> clients_running_;
    QHash<QString, QDeadlineTimer> credential_in_use_;
    QSet<QString> signing_problems_told_;
};
