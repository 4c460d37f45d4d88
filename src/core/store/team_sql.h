#pragma once

// The team list's SQL: its statements, its limits and how a row is read,
// shared by the list (team_list.cpp) and its tables (team_schema.cpp).
// Every function works on the caller's connection and holds no state.
#include "core/model/server_record.h"
#include "core/store/server_history.h"
#include "core/store/team_cipher.h"
#include "core/store/team_address.h"
#include "core/store/team_passwords.h"
#include "core/store/team_list_base.h"

#include <QDateTime>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QSqlDatabase;
struct CredentialSet;

namespace team_sql {

// Every writer holds this advisory lock for its transaction: changes get
// their sequence numbers in the order they become visible, so a reader
// that saw number n has seen every change before it.
inline constexpr qint64 kWriteLock = 0x52534D2D4C495354; // "RSM-LIST"
inline const QString kChannel = QStringLiteral("rsm_list_changed");

// The longest text, in characters, each column may hold: the tables refuse
// more, and a reading skips a row with more (one stored before the limits,
// by anyone with write access: a 100 MB remark would cost every copy its
// memory). Far beyond any real server's fields.
struct ColumnLimit
{
    const char *column;
    QString ServerRecord::*field;
    int most;
};
inline constexpr ColumnLimit kColumnLimits[] = {
    {"address", &ServerRecord::ip, 255},          {"port", &ServerRecord::port, 16},
    {"account", &ServerRecord::username, 256},    {"password", &ServerRecord::encoded_password, 1024},
    {"remark", &ServerRecord::remark, 4096},      {"group_name", &ServerRecord::group, 256},
    {"settings", &ServerRecord::settings, 4096},
};
inline constexpr int kMostGroupName = 256;
inline const QString kLimitsConstraint = QStringLiteral("rsm_servers_limits");
inline const QString kGroupLimitsConstraint = QStringLiteral("rsm_groups_limits");
// From version 2 on: a copy of an older version still running writes the
// list file's encoding, which the tables then refuse.
inline const QString kSealedConstraint = QStringLiteral("rsm_servers_sealed");

// The longest binding a row may hold (see TeamPasswords::row_binding).
inline constexpr int kMostBinding = 64;

// The columns a reading selects (see read_row), for this list's format.
const QString &columns_for(const TeamPasswords &passwords);

// Why rows matching `where` are not read, or "" where they fit.
QString too_large(QSqlQuery &q, const QString &where, qint64 since, bool *failed);

// The tables' own check of the limits (and, from version 2 on, that every
// password is sealed). NOT VALID: rows stored before stay (readings skip
// them), every row written from now on is checked. Each dropped, or never
// made, alone.
QStringList limits_constraints(bool sealed);

// The limits in words, for a save the tables refused.
QString limits_text();
// Characters, as the database counts them (a QString counts UTF-16 units).
qsizetype characters(const QString &text);
// No real address, port or account holds a line break or another control
// character; one would end up in the session file's lines.
bool has_control_character(const QString &text);

// Which database, which table and which cipher: a list dropped and made anew
// (the same address, other rows and change numbers) is another list, and so
// is one whose passwords were sealed since (the copy kept holds them as
// they were before).
inline const QString kIdentity = QStringLiteral(
    "SELECT (SELECT oid FROM pg_database WHERE datname = current_database())::text || ':'"
    " || coalesce(to_regclass('rsm_servers')::oid::text, '')"
    " || coalesce(':' || (SELECT left(value, 64) FROM rsm_meta WHERE key = 'salt'), '')"
    " || coalesce(':' || (SELECT max(version) FROM rsm_schema)::text, '')");
// Whether this role may change the list at all (a reader's may not): its
// edits are then refused at once, with words, not by the database's error.
inline const QString kMayWrite = QStringLiteral(
    "SELECT has_table_privilege('rsm_servers', 'INSERT') AND has_table_privilege('rsm_servers', 'UPDATE')");

// The named credentials live in rsm_meta, which every role that may write
// servers may write, as one JSON document (see credentials_json) and the
// change number it was written under: older versions never look at it.
// A document larger than this is not read (it would cost every copy).
inline constexpr int kMostCredentialBytes = 4 * 1024 * 1024;
inline const QString kCredentialsSeq = QStringLiteral(
    "(SELECT CASE WHEN value ~ '^[0-9]{1,18}$' THEN value::bigint ELSE 0 END FROM rsm_meta WHERE key = 'credentials_seq')");
inline const QString kCredentialsDocument =
    QStringLiteral("(SELECT value FROM rsm_meta WHERE key = 'credentials' AND octet_length(value) <= %1)")
        .arg(kMostCredentialBytes);
inline const QString kCredentialsMac =
    QStringLiteral("coalesce((SELECT left(value, %1) FROM rsm_meta WHERE key = 'credentials_mac'), '')").arg(kMostBinding);
inline const QString kCredentialsTooLarge =
    QStringLiteral("coalesce((SELECT octet_length(value) > %1 FROM rsm_meta WHERE key = 'credentials'), false)")
        .arg(kMostCredentialBytes);
inline const QString kGroupNames =
    QStringLiteral("SELECT name FROM rsm_groups WHERE NOT deleted AND length(name) <= %1 ORDER BY position")
        .arg(kMostGroupName);

// A database's error in words a user reads.
QString error_text(const QSqlError &error);
// libpq's reason for a failed connection, in words a user reads, with its
// own text after it for whoever helps them.
QString connect_failure_text(const QString &reason);
// Who made a change, beside the database role: a team often shares one.
QString changed_from();
// A connection name no other connection of this process uses.
QString next_connection_name();
TeamCipher::Binding binding_of(qint64 row_id, const ServerRecord &record);

struct ReadRow
{
    qint64 id = 0;
    qint64 version = 0;
    qint64 seq = 0;
    bool deleted = false;
    bool unfit = false; // a field over its column's limit, or malformed: skipped
    // Its binding is the team key's: it may have its passwords (see
    // TeamPasswords::row_binding).
    bool bound = true;
    ServerRecord record;
    RowAuthor author;
};

// `passwords`: opens the stored password for the book (see TeamPasswords).
ReadRow read_row(const QSqlQuery &q, const TeamPasswords &passwords);
// Reads the cipher's salt and the key check from `rsm_meta`; the passwords
// for that salt, `passwords` itself where it is the same.
bool read_meta(QSqlQuery &q, const std::shared_ptr<const TeamPasswords> &passwords,
               std::shared_ptr<const TeamPasswords> *for_list, std::optional<QString> *key_check);

// The credentials' document and a new change number for it, in the
// caller's transaction (under the writers' lock); why not, or "".
// `mac`: its binding, written where the list binds and this copy has the key.
QString store_credentials(QSqlQuery &q, const CredentialSet &credentials, QString *document, qint64 *seq,
                          const TeamPasswords &passwords, bool with_key, QString *mac = nullptr);
// The credentials' document as stored.
QString read_credentials(QSqlQuery &q, CredentialSet *credentials);


// Opens `db` (a QPSQL connection) to the list at `address`; what went wrong, or "".
QString open_connection(QSqlDatabase &db, const TeamListAddress &address, const QString &password);
// Runs `work` on a connection of its own, gone before this returns; what
// went wrong, or "".
QString with_connection(const TeamListAddress &address, const QString &password,
                        const std::function<QString(QSqlDatabase &)> &work);

// The history of the servers at `address` and `port` (every row that ever
// had them), or of all servers where `address` is empty; newest first, at
// most `most` entries.
ServerHistory read_history(QSqlDatabase &db, const QString &address, const QString &port, int most);
// The deleted servers, each as its deletion: who, from where, when, and the
// server as it was (newest first, at most `most`).
ServerHistory read_deleted(QSqlDatabase &db, int most);
// The deleted server `server_id` in the list again, as it was (its account,
// group, connection settings and credential; its password went with it);
// "" or why not.
QString restore_deleted(QSqlDatabase &db, qint64 server_id);
// A connection to `address` and `port` made from this computer, in a tab or
// the external client's window ("" or why it was not recorded).
QString record_connection(QSqlDatabase &db, const QString &address, const QString &port, bool in_tab);
// The connections to the server at `address` and `port` (to every server
// where `address` is empty), newest first.
ConnectionLog read_connections(QSqlDatabase &db, const QString &address, const QString &port, int most);

} // namespace team_sql
