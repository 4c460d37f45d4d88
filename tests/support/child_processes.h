#pragma once

#include <QChar>
#include <QList>
#include <QString>

struct ChildProcess
{
    qint64 pid = 0;
    QChar state; // as in /proc: 'R', 'S', 'Z' (ended, not yet waited for)...
    QString name;
};

// The processes whose parent is `parent`, read from /proc (empty elsewhere).
QList<ChildProcess> child_processes(qint64 parent);
