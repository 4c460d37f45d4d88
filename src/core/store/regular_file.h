#pragma once

#include <QFile>
#include <QString>

#include <memory>

// A file opened for reading only when it is a regular file. A FIFO would
// block the open until a writer came, a device (a link to /dev/zero) would
// never end: they are found without blocking (opened non-blocking, then
// looked at with fstat) and refused.
struct RegularFile
{
    std::unique_ptr<QFile> file; // open, or null
    qint64 size = 0;
    bool exists = false;
    QString error; // why it cannot be read; empty when open or missing
};

RegularFile open_regular_file(const QString &path);
