#include "core/store/owner_only_setting.h"

#include <QFile>
#include <QSettings>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#endif

bool set_owner_only(QSettings &settings, const QString &key, const QVariant &value)
{
#ifndef Q_OS_WIN
    if (QFile::exists(settings.fileName()))
        QFile::setPermissions(settings.fileName(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const mode_t old = ::umask(077);
#endif
    settings.setValue(key, value);
    settings.sync();
#ifndef Q_OS_WIN
    ::umask(old);
#endif
    return settings.status() == QSettings::NoError;
}
