#include "core/probe/availability.h"

#include "core/model/ipv4.h"

#include "core/process/child_process.h"
#include "core/model/server_record.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpSocket>

namespace {

// Dotted digits that are no IPv4 address ("999.1.1.1") are never a host
// name either; refusing them here also keeps them away from DNS.
bool looks_like_dotted_numbers(const QString &host)
{
    if (host.isEmpty())
        return false;
    for (QChar c : host) {
        if (c != u'.' && (c < u'0' || c > u'9'))
            return false;
    }
    return true;
}

std::optional<QHostAddress> resolve_ipv4(const QString &host)
{
    QHostAddress address;
    if (address.setAddress(host))
        return address.protocol() == QAbstractSocket::IPv4Protocol ? std::optional(address) : std::nullopt;
    if (looks_like_dotted_numbers(host))
        return std::nullopt;
    const QHostInfo info = QHostInfo::fromName(host);
    for (const QHostAddress &candidate : info.addresses()) {
        if (candidate.protocol() == QAbstractSocket::IPv4Protocol)
            return candidate;
    }
    return std::nullopt;
}

} // namespace

QStringList ping_arguments(const QString &host)
{
#if defined(Q_OS_WIN)
    return {QStringLiteral("-n"), QStringLiteral("2"), QStringLiteral("-w"), QStringLiteral("1000"), host};
#elif defined(Q_OS_MACOS)
    // macOS ping: -W is the wait per reply in milliseconds.
    return {QStringLiteral("-c"), QStringLiteral("2"), QStringLiteral("-W"), QStringLiteral("1000"), host};
#else
    return {QStringLiteral("-c"), QStringLiteral("2"), QStringLiteral("-W"), QStringLiteral("1"), host};
#endif
}

bool is_safe_host_argument(const QString &host)
{
    if (host.isEmpty() || host.startsWith(u'-'))
        return false;
    for (QChar c : host) {
        if (c.isSpace() || c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            return false;
    }
    return true;
}

QString check_server_availability(const QString &ip, const QString &port_text, const ProbeTimings &timings)
{
    bool ok = false;
    const uint port = port_text.toUInt(&ok);
    if (!ok || port > 65535 || !is_safe_host_argument(ip))
        return status_text::check_error;
    // Numbers that the system would read as another address are no address.
    if (looks_like_dotted_numbers(ip) && !is_exact_ipv4(ip))
        return status_text::check_error;
    const std::optional<QHostAddress> address = resolve_ipv4(ip);
    if (!address)
        return status_text::check_error;

    {
        QTcpSocket socket;
        socket.connectToHost(*address, quint16(port));
        const bool connected = socket.waitForConnected(int(timings.connect_timeout.count()));
        socket.abort();
        if (connected)
            return status_text::online;
    }

    // Found on PATH, never in the working directory, which Windows would
    // search first for a bare name.
    const QString program = QStandardPaths::findExecutable(QStringLiteral("ping"));
    if (program.isEmpty())
        return status_text::check_error;
    QProcess ping;
    hide_console_window(ping);
    withhold_secrets(ping);
    ping.setStandardInputFile(QProcess::nullDevice());
    ping.setStandardErrorFile(QProcess::nullDevice());
    ping.start(program, ping_arguments(ip));
    if (!ping.waitForStarted(int(timings.ping_bound.count())))
        return status_text::check_error;
    if (!ping.waitForFinished(int(timings.ping_bound.count()))) {
        ping.kill();
        ping.waitForFinished(1000);
        return status_text::offline;
    }
    if (ping.exitStatus() == QProcess::NormalExit && ping_answered(ping.exitCode(), ping.readAllStandardOutput()))
        return status_text::ping_only;
    return status_text::offline;
}

bool ping_answered(int exit_code, [[maybe_unused]] const QByteArray &output)
{
#ifdef Q_OS_WIN
    // Windows' ping ends with 0 when a router answers "Destination host
    // unreachable": only an echo reply counts, and its line holds "TTL=" in
    // every display language.
    return exit_code == 0 && output.contains("TTL=");
#else
    return exit_code == 0;
#endif
}
