#pragma once

#include "core/model/server_record.h"
#include "core/store/team_address.h"

#include <QDateTime>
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

// Which row of the database a record is, and at what version.
struct RowNumbers
{
    qint64 id = 0;
    qint64 version = 0;
};

// The team list as this copy last read it, kept on this machine so that a
// start without the database opens it (read-only) instead of another list.
// Passwords stay as the database stores them; the file is its owner's only.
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
    QStringList groups;
    // In the database's order; `numbers[i]` is `records[i]`'s row. The
    // records' passwords are as stored, and they have no status.
    QList<RowNumbers> numbers;
    QList<ServerRecord> records;
    QDateTime read_at;
};

namespace team_list_copy {

// Where the copy of the list at `address` lives in `folder`.
QString path(const QString &folder, const TeamListAddress &address);
// The folder every copy of this user goes to.
QString default_folder();
// Writes atomically, readable by the owner alone; why it failed, or "".
QString write(const QString &path, const TeamListCopy &copy);
// nullopt when there is none, or with `error` set when it cannot be read.
std::optional<TeamListCopy> read(const QString &path, QString *error);

} // namespace team_list_copy
