#pragma once

#include <QtGlobal>

#ifdef Q_OS_WIN
#include <QString>

#include <optional>

// A generic credential in Windows' Credential Manager: a user name and a
// secret kept as its UTF-16 blob, for the local machine.
namespace generic_credential {

struct Entry
{
    QString user;
    QString secret;
    bool generic = true;       // as the client looks for it
    bool local_machine = true; // kept for the local machine, not roamed
};
std::optional<Entry> read(const QString &target);
// 0, or the error Windows refused it with.
unsigned long write_entry(const QString &target, const QString &user, const QString &secret);
// Why Windows refused it, or "".
QString write(const QString &target, const QString &user, const QString &secret);
// Whether there was one to remove.
bool remove(const QString &target);

} // namespace generic_credential
#endif
