#pragma once

// Reading and writing a team list's rows: what one reading brings, what one
// save writes, each in one transaction on the caller's connection (the
// reader's thread or the caller's own), holding no state of its own.
#include "core/model/server_book.h"
#include "core/store/credential_file.h"
#include "core/store/team_list_base.h"
#include "core/store/team_passwords.h"
#include "core/store/team_sql.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QSqlDatabase;
struct CredentialSet;

namespace team_sql {

// What changed in the book since the database last had it.
struct Update
{
    ServerBook::RecordId id;
    ServerRecord mine; // as the database would hold it
    StoredRow base = {};     // as the database last had it (updates, deletes)
};
// What a save writes, with all it needs to do so on any thread.
struct Diff
{
    QList<Update> updates;
    QList<Update> inserts;
    QList<Update> deletes;
    QStringList groups; // all of them, as the book has them
    QStringList new_groups;
    QStringList gone_groups;
    std::shared_ptr<const TeamPasswords> passwords;
    // This copy has the team's key: it binds what it writes (else each
    // row's binding stays as stored, and no longer holds where the
    // fields it covers changed).
    bool with_key = false;
    QString list_name;
    bool empty() const
    {
        return updates.isEmpty() && inserts.isEmpty() && deletes.isEmpty() && new_groups.isEmpty()
            && gone_groups.isEmpty();
    }
};

struct Fetched
{
    qint64 since = 0;
    QList<ReadRow> rows;
    qint64 groups_seq = 0;
    std::optional<QStringList> groups; // all of them, where any changed
    QString error;             // empty when read
    bool connection_gone = false; // with `error`: the connection itself failed
    bool too_large = false;       // with `error`: more than a reading takes
    std::optional<bool> may_write; // with `identify` or `whole`: the role may change the list
    QString identity;                  // with `identify`
    std::optional<QString> key_check; // with `identify`
    // With `identify`: for the list's salt, which the rows were opened with.
    std::shared_ptr<const TeamPasswords> passwords;
    std::optional<QByteArray> salt; // as the list has it now
    // The whole list rather than what changed: every row, the groups, and
    // the last change number read with them.
    bool whole = false;
    qint64 last_seq = 0;
    // The credentials' document where it changed since (or with `identify`
    // or `whole`), and its change number.
    std::optional<QString> credentials;
    QString credentials_mac; // its binding
    bool credentials_too_large = false;
    qint64 credentials_seq = 0;
};

// What a change of the credentials wrote.
struct CredentialsWritten
{
    QString error;
    bool connection_gone = false;
    QString document;
    QString mac;
    qint64 seq = 0;
};

// What a transaction wrote, for the base and the book once committed.
struct Written
{
    QString error;                // nothing was written
    bool connection_gone = false; // with `error`
    QHash<ServerBook::RecordId, StoredRow> new_base;
    // Records written merged with others' changes: what they are now.
    QList<std::pair<ServerBook::RecordId, ServerRecord>> merged;
    QList<ReadRow> restored; // deleted here, edited there: theirs come back
    QList<ServerBook::RecordId> gone;
    // Rows written that are not bound to the team key (see note_unbound).
    QSet<qint64> unbound;
    int conflicts = 0;
};

// Others' changes since `since`, in one read-only snapshot.
// `identify`: also which list it is and its key check.
Fetched fetch_changes(QSqlDatabase &db, qint64 since, const std::shared_ptr<const TeamPasswords> &passwords,
                      bool identify = false);
// Whether the rows this copy holds are still at the versions it holds
// (`expected`: row id to version); those that changed come into `fetched`.
QString check_versions(QSqlDatabase &db, QHash<qint64, qint64> expected, Fetched *fetched);
// The whole list, in one snapshot.
Fetched read_whole(QSqlDatabase &db, const std::shared_ptr<const TeamPasswords> &passwords);
// One transaction.
Written write_changes(QSqlDatabase &db, const Diff &diff);
// The credentials changed by `change` under the writers' lock.
using CredentialChange = std::function<QString(CredentialSet &, const CredentialFile::Sealer &)>;
CredentialsWritten write_credentials(QSqlDatabase &db, const CredentialChange &change,
                                     const std::shared_ptr<const TeamPasswords> &passwords, bool may_seal);

} // namespace team_sql
