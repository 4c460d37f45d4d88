#pragma once

#include <QString>
#include <QVariant>

#include <optional>

class QSettings;

// Writes `value` under `key` so that no other user can read the settings
// file, not even for a moment: an existing file is closed to them first, a
// new one is made closed. Where the settings are the Windows registry it is
// setValue alone. Whether it was written.
bool set_owner_only(QSettings &settings, const QString &key, const QVariant &value);

#ifdef Q_OS_WIN
// A generic credential of the program's own in Windows' Credential Manager:
// a user name and a secret kept as its UTF-16 blob, for the local machine.
namespace generic_credential {

struct Entry
{
    QString user;
    QString secret;
};
std::optional<Entry> read(const QString &target);
// Why Windows refused it, or "".
QString write(const QString &target, const QString &user, const QString &secret);
void remove(const QString &target);

} // namespace generic_credential
#endif
