#include "core/store/file_lock.h"

#include <QDateTime>
#include <QFileInfo>
#include <QStorageInfo>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace {

// The name of the user who owns the file, where that is not this one.
QString other_users_file(const QString &path)
{
#ifdef Q_OS_UNIX
    const QFileInfo info(path);
    if (info.exists() && info.ownerId() != uint(::geteuid()))
        return info.owner().isEmpty() ? QString::number(info.ownerId()) : info.owner();
#else
    Q_UNUSED(path);
#endif
    return {};
}

// Clears what a copy killed while saving left behind, so that the next
// attempt can take the lock.
void clear_if_left_behind(QLockFile &lock)
{
    qint64 pid = 0;
    QString host, application;
    const QString name = lock.fileName();
    // Removed by one copy at a time, and looked at again by it. QLockFile
    // takes over a lock of a copy that is gone under the same guard, and
    // a guard left empty by a copy killed while making it would stop that
    // for half a minute.
    QLockFile guard(name + QStringLiteral(".rmlock"));
    guard.setStaleLockTime(int(kSilentLock.count()));
    if (lock.getLockInfo(&pid, &host, &application)) {
        const QFileInfo left(guard.fileName());
        if (left.exists() && left.lastModified().msecsTo(QDateTime::currentDateTime()) > kSilentLock.count()
            && guard.tryLock(0))
            guard.unlock();
        return;
    }
    if (!guard.tryLock(0))
        return;
    const QFileInfo info(name);
    if (!lock.getLockInfo(&pid, &host, &application) && info.exists()
        && info.lastModified().msecsTo(QDateTime::currentDateTime()) > kSilentLock.count())
        lock.removeStaleLockFile();
}

} // namespace

QString lock_path(const QString &path)
{
    return path + QStringLiteral(".lock");
}

QString lock_failure(const QLockFile &lock, const QString &path)
{
    const QString name = QFileInfo(path).fileName();
    switch (lock.error()) {
    case QLockFile::LockFailedError:
        if (const QString owner = other_users_file(lock_path(path)); !owner.isEmpty()) {
            return QStringLiteral("%1 的锁文件 %2 属于用户 %3，暂时无法保存；若该用户的程序已不在运行，请删除这个锁文件")
                .arg(name, QFileInfo(lock_path(path)).fileName(), owner);
        }
        return QStringLiteral("%1 正被另一个程序保存，请稍后再试").arg(name);
    case QLockFile::PermissionError:
        return QStringLiteral("无法在 %1 所在的文件夹中创建锁文件（没有权限）").arg(name);
    default:
        if (const QStorageInfo disk(QFileInfo(path).absolutePath()); disk.isValid() && disk.bytesAvailable() == 0)
            return QStringLiteral("磁盘已满，无法为 %1 创建锁文件，未写入").arg(name);
        return QStringLiteral("无法为 %1 创建锁文件").arg(name);
    }
}

bool take_lock(QLockFile &lock)
{
    lock.setStaleLockTime(int(kStaleLock.count()));
    if (lock.tryLock(0))
        return true;
    if (lock.error() != QLockFile::LockFailedError)
        return false;
    clear_if_left_behind(lock);
    return lock.tryLock(0);
}

