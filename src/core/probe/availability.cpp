#include "core/probe/availability.h"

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
