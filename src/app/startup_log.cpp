#include "startup_log.h"

#include <QDir>
#include <QSaveFile>

#if defined(__GLIBC__)
#include <execinfo.h>
#include <cstdlib>
#endif

QString current_stack_trace()
{
#if defined(__GLIBC__)
    void *frames[64];
    const int count = backtrace(frames, 64);
    char **symbols = backtrace_symbols(frames, count);
    if (!symbols)
        return {};
    QString trace;
    for (int i = 0; i < count; ++i)
        trace += QStringLiteral("  #%1 %2\n").arg(i).arg(QString::fromLocal8Bit(symbols[i]));
    std::free(symbols);
    return trace;
#else
    return {};
#endif
}

bool write_startup_log(const QString &directory, const QString &description)
{
    QSaveFile file(QDir(directory).filePath(kStartupLogName));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const QByteArray bytes = description.toUtf8();
    if (file.write(bytes) != bytes.size())
        return false;
    return file.commit();
}
