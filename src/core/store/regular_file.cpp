/*
 * Opens a path for reading only when it leads to a regular file, judged on Unix from the open
 * descriptor and elsewhere from the path, and returns the file with its size or else the reason.
 */
#include "core/store/regular_file.h"

#include <QFileInfo>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

const QString kNotRegular = QStringLiteral("不是普通文件（可能是管道、设备或套接字），不读取");

} // namespace

RegularFile open_regular_file(const QString &path)
{
    RegularFile opened;
    const QFileInfo info(path);
    if (info.isDir()) {
        opened.exists = true;
        opened.error = QStringLiteral("%1 是一个文件夹").arg(path);
        return opened;
    }
#ifdef Q_OS_UNIX
    // O_NONBLOCK lets the open of a pipe with no writer return at once instead of hanging, so that
    // its type can be checked afterwards.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // A missing file is not an error: `exists` is false and no reason is set. One that may not
        // be read (EACCES) exists and gets the reason.
        opened.exists = errno != ENOENT;
        if (opened.exists)
            opened.error = QString::fromLocal8Bit(std::strerror(errno));
        return opened;
    }
    opened.exists = true;
    // Asking the descriptor describes the file actually opened, even if the path is replaced
    // meanwhile.
    struct stat status{};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        opened.error = kNotRegular;
        return opened;
    }
    opened.size = status.st_size;
    opened.file = std::make_unique<QFile>();
    if (!opened.file->open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        opened.error = opened.file->errorString();
        opened.file.reset();
    }
#else
    if (!info.exists())
        return opened;
    opened.exists = true;
    if (!info.isFile()) {
        opened.error = kNotRegular;
        return opened;
    }
    opened.file = std::make_unique<QFile>(path);
    if (!opened.file->open(QIODevice::ReadOnly)) {
        opened.error = opened.file->errorString();
        opened.file.reset();
        return opened;
    }
    opened.size = opened.file->size();
#endif
    return opened;
}
