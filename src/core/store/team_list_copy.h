#pragma once

#include "core/model/server_record.h"
#include "core/store/team_address.h"

#include <QByteArrayView>
#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// A server as the team's database holds it: its row, the row's version,
// and its fields with the password as stored (no status).
struct StoredRow
{
    qint64 id = 0;
    qint64 version = 0;
    ServerRecord record;
};

// Who last changed a row, as the database itself recorded it (its role, not
// what a copy says of itself).
struct RowAuthor
{
    QString role;
    QDateTime at;
    friend bool operator==(const RowAuthor &, const RowAuthor &) = default;
};

// Which row of the database a record is, and at what version.
struct RowNumbers
{
    qint64 id = 0;
    qint64 version = 0;
};

// The team list as this copy last read it, kept on this machine so that a
// start without the database opens it (read-only) instead of another list.
// The file is its owner's only, and sealed whole (AES-256-GCM under a key
// derived from this user's password key, bound to its name): nothing in it
// can be read or changed without that key, so an address edited while the
// program was closed is never taken for the database's.
struct TeamListCopy
{
    // Which database's table the rows came from: a copy of a list dropped
    // and made anew is not read as that list's.
    QString identity;
    qint64 last_seq = 0;
    std::optional<QString> key_check;
    QByteArray salt; // of the list's cipher; none for the older format
    // The named credentials' document as the database had it (shared
    // passwords sealed; nothing of a member's personal ones), or "".
    QString credentials;
    QString credentials_mac;
    bool binds = false; // the list binds its rows (TeamPasswords::binds)
    QStringList groups;
    // In the database's order; `numbers[i]` is `records[i]`'s row. The
    // records' passwords are as stored, and they have no status.
    QList<RowNumbers> numbers;
    QList<ServerRecord> records;
    QDateTime read_at;
    // By row id: rows not bound to the team key, and who last changed each.
    QSet<qint64> unbound;
    QHash<qint64, RowAuthor> authors;
};

namespace team_list_copy {

// Where the copy of the list at `address` lives in `folder`.
QString path(const QString &folder, const TeamListAddress &address);
// The folder every copy of this user goes to.
QString default_folder();
// Writes atomically, readable by the owner alone, sealed under `key` (this
// user's password key); why it failed, or "".
QString write(const QString &path, const TeamListCopy &copy, QByteArrayView key);
// nullopt when there is none, or with `error` set when it cannot be read
// (damaged, altered, written under another key or by another version).
std::optional<TeamListCopy> read(const QString &path, QByteArrayView key, QString *error);

} // namespace team_list_copy
