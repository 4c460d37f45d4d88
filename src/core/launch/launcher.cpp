#include "launcher.h"

#include "client_launch.h"
#include "credential.h"
#include "session_signing.h"
#include "signing_certificate.h"
#include "core/model/ipv4.h"
#include "core/model/server_rules.h"
#include "core/process/child_process.h"

#include <QFile>
#include <QProcess>
#include <QTimer>
#include <QVariant>

#include <memory>

namespace {

// Destroying a QProcess kills its program. A client still running when its
// launcher goes is handed here and never destroyed, so the session lives on
// after the program; the list keeps it reachable, so it is no leak.
void let_run(QProcess *client)
{
    static auto *outliving = new QList<QProcess *>;
    client->disconnect();
    client->setParent(nullptr);
    outliving->append(client);
}

} // namespace

Launcher::Launcher(LaunchSettings settings, QObject *parent)
    : QObject(parent), settings_(std::move(settings))
{
}

void Launcher::remove_waiting_files()
{
    for (const QString &file : std::as_const(files_waiting_))
        QFile::remove(file); // a failure is of no consequence
    files_waiting_.clear();
}

Launcher::~Launcher()
{
    remove_waiting_files();
    for (QProcess *child : findChildren<QProcess *>(QString(), Qt::FindDirectChildrenOnly)) {
        if (child->state() != QProcess::NotRunning && child->property("rsm_client").toBool())
            let_run(child);
    }
    reap_children(this); // the credential tool is ours: it ends with the launcher
}

void Launcher::launch(const LaunchRequest &request, LaunchReport report)
{
    // On the next turn of the event loop: the caller's "preparing" shows
    // first, and reports never arrive inside the call.
    QTimer::singleShot(0, this, [this, request, report = std::move(report)] { carry_out(request, report); });
}

void Launcher::carry_out(const LaunchRequest &request, const LaunchReport &report)
{
    // Two launches to one address: the second stores its credential only
    // once the first client has had the time to read its own.
    if (const auto in_use = credential_in_use_.constFind(request.target());
        in_use != credential_in_use_.cend() && clients_running_.value(request.target()) > 0 && !in_use->hasExpired()) {
        QTimer::singleShot(std::chrono::duration_cast<std::chrono::milliseconds>(in_use->remainingTimeAsDuration()), this,
                           [this, request, report] { carry_out(request, report); });
        return;
    }

    if (!is_exact_ipv4(request.ip))
        return report.failed(QString::fromUtf16(kInexactIpv4) + QStringLiteral("：") + request.ip);
    if (!request.settings.host_name.isEmpty() && !is_host_name(request.settings.host_name))
        return report.failed(QStringLiteral("服务器名称中含有不允许的字符：") + request.settings.host_name.left(100));
    // A port from a list written elsewhere goes into a session line and an
    // argument: only digits 1-65535 go.
    if (const std::optional<QString> problem = port_problem(request.port))
        return report.failed(*problem + QStringLiteral("：") + request.port);
    if (const std::optional<QString> problem = session_file_problem(request))
        return report.failed(*problem);
    const RdpClient client = find_rdp_client(settings_.client_search_paths);
    if (client.kind == RdpClientKind::FreeRdp) {
        if (const std::optional<QString> problem = freerdp_problem(request))
            return report.failed(*problem);
    }
    QStringList lines = session_file_lines(request);
    // FreeRDP checks no signature; mstsc warns of every unsigned file.
    QString signing_note;
    if (client.kind != RdpClientKind::FreeRdp)
        lines = signed_if_set(lines, &signing_note);
    QString error;
    const std::optional<QString> path = write_session_file(session_file_bytes(lines), &error);
    if (!path)
        return report.failed(error);
    files_waiting_.insert(*path);

    if (client.kind == RdpClientKind::FreeRdp)
        return start_freerdp(request, *path, report, client.program);

    // mstsc finds the password where the credential tool stored it.
    const QString session_file = *path;
    seed_credential(request.target(), request.username, request.password, settings_.cmdkey_timeout, this,
                    [this, client, session_file, report, ip = request.target(), signing_note](const QString &problem) {
                        qint64 pid = 0;
                        const std::optional<QString> launch_error = start_mstsc(client, session_file, &pid);
                        report.connecting(problem.isEmpty() || signing_note.isEmpty()
                                              ? QString(problem + signing_note)
                                              : QString(problem + u'；' + signing_note));
                        remove_later(session_file, launch_error ? std::function<void()>() : report.file_removed);
                        if (launch_error) {
                            // No client will read it: it does not linger.
                            if (!settings_.keep_credentials && clients_running_.value(ip) == 0)
                                forget_credential(ip);
                            return report.failed(*launch_error);
                        }
                        watch_client(pid, ip);
                        report.launched();
                    });
}

QStringList Launcher::signed_if_set(const QStringList &lines, QString *note)
{
    if (settings_.signing_thumbprint.isEmpty())
        return lines;
    const SessionSigning signing = prepare_session_signing(lines);
    QString problem;
    if (const std::optional<QByteArray> signature = sign_detached(settings_.signing_thumbprint, signing.message, &problem))
        return signed_session_lines(signing, *signature);
    if (!signing_problems_told_.contains(problem)) {
        signing_problems_told_.insert(problem);
        *note = problem + QStringLiteral("，连接文件未签名");
    }
    return lines;
}

void Launcher::start_freerdp(const LaunchRequest &request, const QString &session_file, const LaunchReport &report,
                             const QString &program)
{
    report.connecting({});
    // Long after FreeRDP has read it; said only while it runs.
    auto ended = std::make_shared<bool>(false);
    remove_later(session_file, [ended, removed = report.file_removed] {
        if (!*ended && removed)
            removed();
    });
    // The client reads one line: a line break would cut the password short.
    if (request.password.contains(u'\r') || request.password.contains(u'\n'))
        return report.failed(QStringLiteral("密码中含有换行符"));

    auto *process = new QProcess(this);
    process->setProperty("rsm_client", true);
    detach_from_terminal(*process);
    withhold_secrets(*process);
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    const bool with_password = !request.password.isEmpty();
    if (!with_password)
        process->setStandardInputFile(QProcess::nullDevice()); // the server's own login screen asks

    // Reported once: an exit within the watch time says how the launch went;
    // a client still running then has launched.
    auto reported = std::make_shared<bool>(false);
    auto report_once = [reported, report](const std::optional<QString> &failure) {
        if (std::exchange(*reported, true))
            return;
        failure ? report.failed(*failure) : report.launched();
    };
    if (with_password) {
        connect(process, &QProcess::started, process, [process, password = request.password] {
            // A client that ends before reading makes the write fail with
            // EPIPE; QProcess writes without raising SIGPIPE.
            process->write((password + u'\n').toUtf8());
            process->closeWriteChannel();
        });
    }
    connect(process, &QProcess::errorOccurred, process, [process, program, report_once](QProcess::ProcessError e) {
        if (e != QProcess::FailedToStart)
            return;
        report_once(QStringLiteral("无法启动远程桌面客户端 %1").arg(program));
        process->deleteLater();
    });
    connect(process, &QProcess::finished, process,
            [process, report_once, reported, ended, report, ip = request.ip, port = request.port](
                int code, QProcess::ExitStatus status) {
                *ended = true;
                const ClientExit exit{status == QProcess::CrashExit, code};
                const std::optional<QString> failure =
                    exit.failed() ? std::optional(freerdp_failure_text(exit, ip, port)) : std::nullopt;
                // After its launch was told, an error at the end is told too.
                if (*reported && failure && report.ended_with_error)
                    report.ended_with_error(*failure);
                report_once(failure);
                if (!failure && report.ended)
                    report.ended();
                process->deleteLater(); // reaped: no zombie stays behind
            });
    QTimer::singleShot(settings_.client_watch_time, process, [report_once] { report_once(std::nullopt); });
    process->start(program, freerdp_arguments(session_file, with_password, request));
}

// The credential is the client's while it runs; once the last client for
// the address has ended, it goes, unless the user keeps credentials.
void Launcher::watch_client(qint64 pid, const QString &ip)
{
    if (!credential_store_available())
        return;
    const bool watched = when_process_ends(pid, this, [this, ip] {
        if (--clients_running_[ip] > 0)
            return;
        clients_running_.remove(ip);
        credential_in_use_.remove(ip);
        if (!settings_.keep_credentials)
            forget_credential(ip);
    });
    if (!watched)
        return;
    ++clients_running_[ip];
    credential_in_use_.insert(ip, QDeadlineTimer(settings_.credential_read_time));
}

void Launcher::remove_later(const QString &session_file, std::function<void()> removed)
{
    QTimer::singleShot(settings_.temp_file_delay, this, [this, session_file, removed = std::move(removed)] {
        QFile::remove(session_file); // a failure is of no consequence
        files_waiting_.remove(session_file);
        if (removed)
            removed();
        if (files_waiting_.isEmpty())
            emit files_removed();
    });
}
