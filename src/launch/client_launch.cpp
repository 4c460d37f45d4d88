/*
 * Runs two outside programs: a short one that is waited for, and a client that is left running.
 * Their standard streams go to the null device, and the console-hiding hook is set before each
 * start because it acts while the process is created.
 */
#include "client_launch.h"

#include "child_process.h"

#include <QProcess>
#include <QStandardPaths>

namespace {

const QString kCredentialTool = QStringLiteral("cmdkey");
const QString kRdpClient = QStringLiteral("mstsc");

} // namespace

void seed_credential(const QString &ip, const QString &username, const QString &password,
                     std::chrono::milliseconds timeout)
{
    QProcess process;
    hide_console_window(process);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.setStandardInputFile(QProcess::nullDevice());
    // Each value is an argument of its own: no command interpreter sees them.
    process.start(kCredentialTool, {QStringLiteral("/generic:TERMSRV/") + ip, QStringLiteral("/user:") + username,
                                    QStringLiteral("/pass:") + password});
    if (!process.waitForStarted(int(timeout.count())))
        return;
    if (!process.waitForFinished(int(timeout.count()))) {
        // kill() does not wait, so the process gets up to a second to end before `process` is
        // destroyed.
        process.kill();
        process.waitForFinished(1000);
    }
}

std::optional<QString> start_rdp_client(const QString &session_file)
{
    const QString program = QStandardPaths::findExecutable(kRdpClient);
    if (program.isEmpty())
        return QStringLiteral("未找到远程桌面客户端 %1").arg(kRdpClient);

    QProcess process;
    hide_console_window(process);
    process.setProgram(program);
    process.setArguments({session_file});
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    // Detached, the client outlives this local QProcess, whose destructor would kill a child begun
    // with start().
    if (!process.startDetached())
        return QStringLiteral("无法启动远程桌面客户端 %1").arg(program);
    return std::nullopt;
}
