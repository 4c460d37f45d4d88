/*
 * Lists a process's direct children by reading the stat file of each numbered folder in /proc.
 */
#include "child_processes.h"

#include <QDir>
#include <QFile>

QList<ChildProcess> child_processes(qint64 parent)
{
    QList<ChildProcess> children;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool is_pid = false;
        const qint64 pid = entry.toLongLong(&is_pid);
        // A process can end between the listing and this point; its file then fails to open and
        // the entry is skipped.
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!is_pid || !stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (name) state ppid ...": the name may hold blanks and parentheses.
        const QString text = QString::fromUtf8(stat.readAll());
        const qsizetype open = text.indexOf(u'(');
        // The last parenthesis ends the name even if the name holds one: "12 (a) b) S 1" gives the
        // name "a) b". Two characters further on, the fields start with the state "S" and the
        // parent 1.
        const qsizetype close = text.lastIndexOf(u')');
        const QStringList fields = text.mid(close + 2).split(u' ');
        if (open < 0 || close < open || fields.size() < 2 || fields[1].toLongLong() != parent)
            continue;
        children.append({pid, fields[0].at(0), text.mid(open + 1, close - open - 1)});
    }
    return children;
}
