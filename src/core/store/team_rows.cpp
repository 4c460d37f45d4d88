/*
 * Reads the team list from its PostgreSQL tables and writes saves back, on a connection the caller
 * has opened. A full reading is read_whole; fetch_changes reads what has a change_seq above a
 * given number, and check_versions then mends a kept copy's differences. Server and group changes
 * go through write_changes, which runs a SaveTransaction, and the credentials' document through
 * write_credentials. Both writers take the same advisory lock, compare the salt before they write,
 * and send a NOTIFY in the transaction they commit. What went wrong comes back as text in the
 * result.
 */
#include "core/store/team_rows.h"

#include "core/model/credentials.h"
#include "core/model/server_change.h"
#include "core/store/team_list.h"

#include <QJsonDocument>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <algorithm>
#include <limits>

namespace team_sql {

// Rows marked deleted come along too, as the query does not filter them out: that is how a copy
// hears of removals. With `identify`, the list's identity, key data and write permission are read
// in the same snapshot.
Fetched fetch_changes(QSqlDatabase &db, qint64 since,
                                          const std::shared_ptr<const TeamPasswords> &passwords, bool identify)
{
    // The servers and the groups from one snapshot: a change that commits
    // between two readings would otherwise be counted as seen and missed.
    Fetched fetched;
    fetched.since = since;
    QSqlQuery q(db);
    // Takes the error text first, since the rollback may replace it, and clears what was read so
    // far so that a partial reading is not applied. The connection's error stands in when the
    // query has none, as after a failed begin.
    const auto failed = [&](const QSqlQuery &query) {
        fetched.error = error_text(query.lastError().isValid() ? query.lastError() : db.lastError());
        q.finish();
        db.rollback();
        fetched.rows.clear();
        fetched.groups.reset();
        return fetched;
    };
    if (!db.transaction())
        return failed(q);
    // Has to come before the first query, as PostgreSQL refuses to change the isolation level once
    // the transaction has read something. Under the default level each statement would see its own
    // snapshot.
    if (!q.exec(QStringLiteral("SET TRANSACTION ISOLATION LEVEL REPEATABLE READ, READ ONLY")))
        return failed(q);
    if (identify) {
        if (!q.exec(kIdentity) || !q.next())
            return failed(q);
        fetched.identity = q.value(0).toString();
        if (!read_meta(q, passwords, &fetched.passwords, &fetched.key_check))
            return failed(q);
        if (!q.exec(kMayWrite) || !q.next())
            return failed(q);
        fetched.may_write = q.value(0).toBool();
    }
    // What read_meta took from the database goes before the caller's object, which may stem from
    // an earlier reading.
    const TeamPasswords &opener = fetched.passwords ? *fetched.passwords : *passwords;
    bool size_failed = false;
    // A refusal and a failed check are told apart: the first sets too_large, the second ends like
    // any other failed statement.
    if (QString refusal = too_large(q, QStringLiteral("change_seq > ?"), since, &size_failed); !refusal.isEmpty()) {
        q.finish();
        db.rollback();
        fetched.error = std::move(refusal);
        fetched.too_large = true;
        return fetched;
    }
    if (size_failed)
        return failed(q);
    q.setForwardOnly(true);
    if (!q.prepare(QStringLiteral("SELECT %1 FROM rsm_servers WHERE change_seq > ? ORDER BY change_seq").arg(columns_for(opener))))
        return failed(q);
    q.addBindValue(since);
    if (!q.exec())
        return failed(q);
    while (q.next())
        fetched.rows.append(read_row(q, opener));
    // The forward-only result is finished before the next query uses the same connection, since
    // two of them open at once may lose rows.
    q.finish();
    QSqlQuery g(db);
    // The document is sent only when identifying or when its change number is above `since`. With
    // `since` 40, a document at 38 gives NULL and leaves fetched.credentials unset, while one at
    // 41 gives its text. max() without GROUP BY returns one row even when no group has changed.
    if (!g.prepare(QStringLiteral("SELECT max(change_seq), coalesce((SELECT left(value, 64) FROM rsm_meta WHERE key = 'salt'), ''),"
                                  " coalesce(%1, 0), CASE WHEN ? OR coalesce(%1, 0) > ? THEN coalesce(%2, '') END, %3, %4"
                                  " FROM rsm_groups WHERE change_seq > ?")
                       .arg(kCredentialsSeq, kCredentialsDocument, kCredentialsMac, kCredentialsTooLarge)))
        return failed(g);
    // Bound by position: the two question marks in the CASE come before the one in the WHERE.
    g.addBindValue(identify);
    g.addBindValue(since);
    g.addBindValue(since);
    if (!g.exec() || !g.next())
        return failed(g);
    // max() over no rows is NULL; the 0 then says that no group changed.
    fetched.groups_seq = g.value(0).isNull() ? 0 : g.value(0).toLongLong();
    fetched.salt = QByteArray::fromBase64(g.value(1).toString().toLatin1());
    fetched.credentials_seq = g.value(2).toLongLong();
    if (!g.value(3).isNull())
        fetched.credentials = g.value(3).toString();
    fetched.credentials_mac = g.value(4).toString();
    if (g.value(5).toBool())
        fetched.credentials.reset(); // kept as last read, and said
    fetched.credentials_too_large = g.value(5).toBool();
    g.finish();
    // One changed group is enough to read the full list of names again. Otherwise fetched.groups
    // stays unset, which is not the same as an empty list.
    if (fetched.groups_seq > 0) {
        if (!g.exec(kGroupNames))
            return failed(g);
        fetched.groups.emplace();
        while (g.next())
            fetched.groups->append(g.value(0).toString());
        g.finish();
    }
    if (!db.commit())
        return failed(g);
    return fetched;
}

// The rows the copy kept here holds, checked against the database's once it
// answers: a row whose version differs from what the copy and the changes
// since make of it is read again, and one the database no longer has goes,
// whatever the change numbers said. What went wrong, or "".
QString check_versions(QSqlDatabase &db, QHash<qint64, qint64> expected, Fetched *fetched)
{
    // Brings the expected versions up to the changes just read, so that those rows are not read
    // twice. If the copy has row 7 at version 3 and the changes bring version 4, then 4 is
    // expected.
    for (const ReadRow &row : std::as_const(fetched->rows)) {
        if (row.deleted)
            expected.remove(row.id);
        else
            expected.insert(row.id, row.version);
    }
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (!q.exec(QStringLiteral("SELECT id, row_version FROM rsm_servers WHERE NOT deleted")))
        return error_text(q.lastError());
    QStringList differ;
    // Ids met in the database are struck off, so what remains is what it no longer has. With 1 at
    // version 2 and 5 at version 1 expected, and the database holding 1 at version 3 and 9 at
    // version 1, rows 1 and 9 are read again and 5 is left over as gone.
    while (q.next()) {
        const qint64 id = q.value(0).toLongLong();
        const auto known = expected.constFind(id);
        if (known == expected.cend() || *known != q.value(1).toLongLong())
            differ.append(QString::number(id));
        if (known != expected.cend())
            expected.erase(known);
    }
    q.finish();
    if (!differ.isEmpty()) {
        const TeamPasswords &opener = *fetched->passwords; // read with the list's identity
        // The ids travel as one text, such as 1,9, which the server splits into an array: one
        // bound value does for however many rows differ.
        if (!q.prepare(QStringLiteral("SELECT %1 FROM rsm_servers WHERE id = ANY(string_to_array(?, ',')::bigint[])")
                           .arg(columns_for(opener))))
            return error_text(q.lastError());
        q.addBindValue(differ.join(u','));
        if (!q.exec())
            return error_text(q.lastError());
        // Appended behind the changes, so a row present twice has its later reading last.
        while (q.next())
            fetched->rows.append(read_row(q, opener));
        q.finish();
    }
    // Gone from the database, however: deleted here too.
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        ReadRow gone;
        gone.id = it.key();
        // A missing row has no version to report; the highest possible number keeps a real version
        // from comparing as newer.
        gone.version = std::numeric_limits<qint64>::max();
        gone.deleted = true;
        fetched->rows.append(gone);
    }
    return {};
}

// The list's database work on a thread and a connection of its own, so
// that a slow or stalled network holds nothing of the window's: readings
// of others' changes, saves, and the LISTEN for notifications.
Fetched read_whole(QSqlDatabase &db, const std::shared_ptr<const TeamPasswords> &passwords)
{
    // One snapshot: the servers, the groups and the last change number.
    Fetched fetched;
    fetched.whole = true;
    QSqlQuery q(db);
    // The error text is built before finish and rollback can replace it. A connection the driver
    // has already closed has nothing to roll back.
    const auto failed = [&] {
        fetched.error = QStringLiteral("无法读取团队列表：%1")
                            .arg(error_text(q.lastError().isValid() ? q.lastError() : db.lastError()));
        q.finish();
        if (db.isOpen())
            db.rollback();
        fetched.rows.clear();
        fetched.groups.reset();
        return fetched;
    };
    if (!db.transaction())
        return failed();
    if (!q.exec(QStringLiteral("SET TRANSACTION ISOLATION LEVEL REPEATABLE READ, READ ONLY")))
        return failed();
    // greatest() skips NULLs in PostgreSQL, so an empty table does not spoil the result: servers
    // at 12, no groups and the document at 9 give 12. If all are NULL, toLongLong() makes it 0.
    if (!q.exec(QStringLiteral("SELECT greatest((SELECT max(change_seq) FROM rsm_servers),"
                               " (SELECT max(change_seq) FROM rsm_groups), %1), coalesce(%1, 0), coalesce(%2, ''), %3, %4")
                    .arg(kCredentialsSeq, kCredentialsDocument, kCredentialsMac, kCredentialsTooLarge))
        || !q.next())
        return failed();
    fetched.last_seq = q.value(0).toLongLong();
    fetched.credentials_seq = q.value(1).toLongLong();
    fetched.credentials = q.value(2).toString();
    fetched.credentials_mac = q.value(3).toString();
    fetched.credentials_too_large = q.value(4).toBool();
    // Unset, not empty: an empty text would read as a list that has no credentials.
    if (fetched.credentials_too_large)
        fetched.credentials.reset();
    if (!q.exec(kIdentity) || !q.next())
        return failed();
    fetched.identity = q.value(0).toString();
    // Needed before the rows, as both their column list and read_row work from the
    // fetched.passwords it fills in.
    if (!read_meta(q, passwords, &fetched.passwords, &fetched.key_check))
        return failed();
    if (!q.exec(kMayWrite) || !q.next())
        return failed();
    fetched.may_write = q.value(0).toBool();
    // Set even when there are no groups, so that an empty list means none and not that they were
    // left unread.
    fetched.groups.emplace();
    if (!q.exec(kGroupNames))
        return failed();
    while (q.next())
        fetched.groups->append(q.value(0).toString());

    bool size_failed = false;
    if (QString refusal = too_large(q, QStringLiteral("NOT deleted"), 0, &size_failed); !refusal.isEmpty()) {
        q.finish();
        db.rollback();
        fetched.error = std::move(refusal);
        fetched.too_large = true;
        return fetched;
    }
    if (size_failed)
        return failed();
    q.setForwardOnly(true);
    // Deleted rows are left out, unlike in fetch_changes: a full reading shows a removal by the
    // row's absence.
    if (!q.exec(QStringLiteral("SELECT %1 FROM rsm_servers WHERE NOT deleted ORDER BY id").arg(columns_for(*fetched.passwords))))
        return failed();
    while (q.next())
        fetched.rows.append(read_row(q, *fetched.passwords));
    // next() returns false at the end and on an error alike; this tells them apart, so that a
    // reading broken off midway does not pass for the whole list.
    if (q.lastError().isValid())
        return failed();
    q.finish();
    if (!db.commit())
        return failed();
    return fetched;
}

namespace {

// One save's transaction, in steps: every step that fails ends it with
// what it says (a failed statement, or a refusal) and writes nothing.
class SaveTransaction
{
public:
    // Keeps references to the connection, the diff and the passwords the diff points to, so these
    // must outlive it. write_changes creates and runs it within one statement.
    SaveTransaction(QSqlDatabase &db, const Diff &diff)
        : db_(db), diff_(diff), passwords_(*diff.passwords), from_(changed_from()),
          // A row stays bound only where it was: what a stranger wrote
          // without the key is not vouched for by writing on top of it.
          binds_(passwords_.binds() && diff.with_key), q_(db), read_one_(db), guarded_(db), update_(db), insert_(db),
          take_ids_(db)
    {
    }

    // A step returns nullopt to go on. A value ends the save at once, and the step has by then
    // rolled back through fail() or refuse().
    Written run()
    {
        if (!db_.transaction()) {
            QSqlQuery none(db_);
            return fail(none);
        }
        using Step = std::optional<Written> (SaveTransaction::*)();
        // The order matters: the lock and the key check protect everything after them, and the
        // statements must be prepared before the updates, which may need insert_ as well when a
        // row is gone.
        for (Step step : {&SaveTransaction::lock_and_check_key, &SaveTransaction::write_deletes,
                          &SaveTransaction::prepare_statements, &SaveTransaction::write_updates,
                          &SaveTransaction::write_inserts, &SaveTransaction::write_groups}) {
            if (std::optional<Written> ended = (this->*step)())
                return std::move(*ended);
        }
        // PostgreSQL delivers a notification only once its transaction commits, so listeners are
        // not told of a save that was rolled back, and find the new rows when they look.
        if (!q_.exec(QStringLiteral("NOTIFY %1").arg(kChannel)))
            return fail(q_);
        q_.finish();
        if (!db_.commit()) {
            // A query that has run nothing has no error of its own, so fail() reports the
            // connection's.
            QSqlQuery none(db_);
            return fail(none);
        }
        return std::move(written_);
    }

private:
    // The rollback has to come before the SELECT 1: in an aborted transaction PostgreSQL refuses
    // that as well, and a working connection would look lost. The answer is a fresh Written, so
    // nothing gathered in written_ is reported as saved.
    Written fail(const QSqlQuery &q)
    {
        const QString why = error_text(q.lastError().isValid() ? q.lastError() : db_.lastError());
        if (db_.isOpen()) // the driver closes a connection the server ended
            db_.rollback();
        QSqlQuery alive(db_);
        Written failed;
        failed.connection_gone = !db_.isOpen() || !alive.exec(QStringLiteral("SELECT 1"));
        failed.error = failed.connection_gone
                           ? QStringLiteral("与团队列表 %1 的连接已断开（%2），列表暂时只读：这次修改没有保存").arg(diff_.list_name, why)
                           : QStringLiteral("无法写入团队列表：%1").arg(why);
        return failed;
    }
    // For a save turned down by a rule and not by the database, so the connection is not probed.
    Written refuse(const QString &why)
    {
        db_.rollback();
        Written refused;
        refused.error = why;
        return refused;
    }
    Written not_sealed() { return refuse(QStringLiteral("无法加密要写入团队列表的密码：这次修改没有保存")); }
    // Merged with a field cut short, it would be written back cut short.
    Written unfit(const ReadRow &current)
    {
        // The address is cut to 100 characters, as it may itself be the field that is too large.
        return refuse(QStringLiteral("团队列表中服务器 %1 的内容过大或有误，无法与这次修改合并，这次修改没有保存")
                          .arg(current.record.ip.left(100)));
    }

    // Covers group and settings besides the fields the password's seal is for, so moving a server
    // to another group changes its binding though its seal can stay.
    QString binding(qint64 row_id, const ServerRecord &r) const
    {
        return passwords_.row_binding(binding_of(row_id, r), r.group, r.settings);
    }
    // False when the password cannot be sealed: nothing is written then.
    // `before`: the row as the database has it, for an update. `keep`: the
    // stored password stays as it is (an update's NULL): sealed anew, it
    // would read as changed to the database's history.
    bool bind_fields(QSqlQuery &query, const ServerRecord &r, qint64 row_id, const ServerRecord *before,
                     bool keep = false) const
    {
        // With `keep` the empty text only stands in for a result; the loop below binds NULL in its
        // place and nothing is sealed.
        const std::optional<QString> password =
            keep ? std::optional(QString()) : passwords_.to_stored(r.encoded_password, binding_of(row_id, r));
        if (!password)
            return false;
        // An empty text, never NULL: the columns hold text.
        for (auto field : kStoredServerFields) {
            if (field == &ServerRecord::encoded_password && keep) {
                // A typed NULL: coalesce(?, password) in the UPDATE turns it into the value the
                // column already has.
                query.addBindValue(QVariant(QMetaType::fromType<QString>()));
                continue;
            }
            // Values bind by position, so the order of kStoredServerFields has to be that of the
            // columns in set_fields and in the INSERT.
            const QString &value = field == &ServerRecord::encoded_password ? *password : r.*field;
            // Qt binds a null QString as SQL NULL. For the password of an UPDATE that would mean
            // keeping the old one when it was meant to be cleared.
            query.addBindValue(value.isNull() ? QStringLiteral("") : value);
        }
        query.addBindValue(from_);
        // The old binding goes first, for the CASE that compares it, and then the new one. An
        // insert has no old row and one question mark fewer.
        if (binds_ && before)
            query.addBindValue(binding(row_id, *before));
        if (binds_)
            query.addBindValue(binding(row_id, r));
        return true;
    }
    // This copy left the password as it read it, and the row keeps the
    // place its seal is for: the database's own value stays.
    static bool same_password(const ServerRecord &r, const ServerRecord &base, const ServerRecord &stored)
    {
        // The password is compared with what this copy read, the place with what the database has
        // now. A port changed from 3389 to 3390 gives false even with the same password, which is
        // then sealed anew for the new place.
        return r.encoded_password == base.encoded_password && r.ip == stored.ip && r.port == stored.port
               && r.username == stored.username;
    }
    // Stored without a binding of the team key (or under a stale one).
    void note_unbound(const QSqlQuery &query, qint64 row_id)
    {
        // Column 1 says whether the binding came out empty, as it does when the stored one was not
        // the expected one. Without with_key the statements do not touch the binding, so the row
        // is noted whatever the column says.
        if (passwords_.binds() && (!diff_.with_key || query.value(1).toBool()))
            written_.unbound.insert(row_id);
    }
    // The row as the database has it now (id 0: gone for good).
    bool read_current(qint64 row_id, ReadRow *row)
    {
        // Finds rows marked deleted as well, so callers check `deleted` besides an id of 0.
        if (!read_one_.prepare(QStringLiteral("SELECT %1 FROM rsm_servers WHERE id = ?").arg(columns_for(passwords_))))
            return false;
        read_one_.addBindValue(row_id);
        if (!read_one_.exec())
            return false;
        if (read_one_.next())
            *row = read_row(read_one_, passwords_);
        read_one_.finish();
        return true;
    }

    // write_credentials takes the same lock, so the two kinds of save run one after another.
    // PostgreSQL releases it when the transaction ends, whether by commit or by rollback.
    std::optional<Written> lock_and_check_key()
    {
        if (!q_.exec(QStringLiteral("SELECT pg_advisory_xact_lock(%1)").arg(kWriteLock)))
            return fail(q_);
        // Sealed since this copy read the list, or sealed anew under another
        // key: what it would write is in a form the others no longer read.
        if (!q_.exec(QStringLiteral("SELECT coalesce((SELECT left(value, 64) FROM rsm_meta WHERE key = 'salt'), '')")) || !q_.next())
            return fail(q_);
        // A list without a salt gives an empty value on both sides and passes. A different salt
        // ends the save before a row is touched.
        if (QByteArray::fromBase64(q_.value(0).toString().toLatin1()) != passwords_.salt()) {
            q_.finish();
            return refuse(QStringLiteral("团队列表 %1 的密码已被其他成员重新加密（升级了本程序或更换了团队密钥），"
                                         "请重新打开团队列表：这次修改没有保存")
                              .arg(diff_.list_name));
        }
        return std::nullopt;
    }

    // Deletes by marking the row and giving it a new change number, which is how fetch_changes
    // passes the removal on to other copies. The version in the condition limits this to a row
    // nobody has changed since it was read.
    std::optional<Written> write_deletes()
    {
        for (const Update &d : diff_.deletes) {
            const StoredRow &base = d.base;
            if (!q_.prepare(QStringLiteral("UPDATE rsm_servers SET deleted = true, password = '', row_version = row_version + 1,"
                                           " change_seq = nextval('rsm_change_seq'), changed_by = session_user,"
                                           " changed_from = ?, changed_at = now()"
                                           " WHERE id = ? AND row_version = ? AND NOT deleted RETURNING row_version")))
                return fail(q_);
            q_.addBindValue(from_);
            q_.addBindValue(base.id);
            q_.addBindValue(base.version);
            if (!q_.exec())
                return fail(q_);
            if (q_.next()) {
                written_.gone.append(d.id);
                continue;
            }
            // Nothing was updated, so the row was changed, deleted or removed there. With base
            // version 4 and the database at 5, the deletion does not apply: the row is counted as
            // a conflict and handed back.
            ReadRow current;
            if (!read_current(base.id, &current))
                return fail(read_one_);
            if (current.unfit && !current.deleted)
                return unfit(current);
            // Reported gone in each of these cases; a row that lives on returns separately through
            // `restored`, with the database's content.
            written_.gone.append(d.id);
            if (current.id != 0 && !current.deleted) {
                // Edited there since this copy read it: it stays, edited.
                ++written_.conflicts;
                written_.restored.append(std::move(current));
            }
        }
        return std::nullopt;
    }

    // Prepared once, as the updates and inserts run them in loops. Each takes the values of
    // bind_fields first and its own after them: the id, and for guarded_ the version too.
    std::optional<Written> prepare_statements()
    {
        // deleted = false matters to update_, which may write over a row that others deleted. The
        // CASE compares the binding stored so far with the one this key gives for the row's old
        // fields; if they differ, the new binding is left empty instead of vouching for the row.
        const QString set_fields =
            QStringLiteral("address = ?, port = ?, account = ?, password = coalesce(?, password), remark = ?, group_name = ?,"
                           " settings = ?, deleted = false,"
                           " row_version = row_version + 1, change_seq = nextval('rsm_change_seq'), changed_by = session_user,"
                           " changed_from = ?, changed_at = now()%1")
                .arg(binds_ ? QStringLiteral(", binding = CASE WHEN binding = ? THEN ? ELSE '' END") : QString());
        // Both forms return two columns, so the version and the flag keep their positions whether
        // or not the list binds its rows.
        const QString returning = passwords_.binds() ? QStringLiteral(" RETURNING row_version, binding = ''")
                                                     : QStringLiteral(" RETURNING row_version, false");
        if (!guarded_.prepare(QStringLiteral("UPDATE rsm_servers SET %1 WHERE id = ? AND row_version = ? AND NOT deleted")
                                  .arg(set_fields) + returning))
            return fail(guarded_);
        // Asks for no version: write_over_theirs has just read the row and merged its present
        // content.
        if (!update_.prepare(QStringLiteral("UPDATE rsm_servers SET %1 WHERE id = ?").arg(set_fields) + returning))
            return fail(update_);
        if (!insert_.prepare(QStringLiteral("INSERT INTO rsm_servers (address, port, account, password, remark, group_name,"
                                            " settings, changed_from%1, id, change_seq) VALUES (?, ?, ?, ?, ?, ?, ?, ?%2, ?,"
                                            " nextval('rsm_change_seq'))")
                                 .arg(binds_ ? QStringLiteral(", binding") : QString(), binds_ ? QStringLiteral(", ?") : QString())
                             + returning))
            return fail(insert_);
        return std::nullopt;
    }

    // A new row's password is sealed for its id: the ids are taken before
    // the inserts, for all of them at once.
    bool insert_row(ServerBook::RecordId id, const ServerRecord &record)
    {
        // The first call takes the batch and later calls use it up, one id each. Should an update
        // of a vanished row have used one as well, the list runs empty early and the next call
        // takes another batch.
        if (new_ids_.isEmpty()) {
            if (!take_ids_.prepare(QStringLiteral("SELECT nextval(pg_get_serial_sequence('rsm_servers', 'id'))"
                                                  " FROM generate_series(1, ?)")))
                return false;
            // At least one, because an update of a vanished row can come here from a diff without
            // inserts, and generate_series(1, 0) gives no row.
            take_ids_.addBindValue(std::max<qsizetype>(diff_.inserts.size(), 1));
            if (!take_ids_.exec())
                return false;
            while (take_ids_.next())
                new_ids_.append(take_ids_.value(0).toLongLong());
            take_ids_.finish();
            if (new_ids_.isEmpty())
                return false;
        }
        const qint64 row_id = new_ids_.takeFirst();
        if (!bind_fields(insert_, record, row_id, nullptr)) {
            // No statement has failed at this point, so insert_failed needs this flag to answer
            // with the refusal instead of an SQL error.
            sealing_failed_ = true;
            return false;
        }
        // Follows the optional binding, the last value bind_fields adds, as in the INSERT's column
        // list.
        insert_.addBindValue(row_id);
        if (!insert_.exec() || !insert_.next())
            return false;
        note_unbound(insert_, row_id);
        // Holds the version the database returned, which a later guarded update of this row has to
        // name.
        written_.new_base.insert(id, StoredRow{row_id, insert_.value(0).toLongLong(), record});
        insert_.finish();
        return true;
    }
    Written insert_failed()
    {
        if (sealing_failed_)
            return not_sealed();
        // insert_row runs two queries; the id query is reported if it has an error, and the insert
        // otherwise.
        return fail(take_ids_.lastError().isValid() ? take_ids_ : insert_);
    }

    // Tries each update on the condition that the row still has its base version, which spares a
    // reading. With base version 4, a database at 4 goes to 5 and new_base records the 5; a
    // database at 6 returns no row, and write_over_theirs takes over.
    std::optional<Written> write_updates()
    {
        for (const Update &u : diff_.updates) {
            const StoredRow &base = u.base;
            // The base serves as both the row read and the row stored: this statement applies only
            // where the two have the same version.
            if (!bind_fields(guarded_, u.mine, base.id, &base.record, same_password(u.mine, base.record, base.record)))
                return not_sealed();
            guarded_.addBindValue(base.id);
            guarded_.addBindValue(base.version);
            if (!guarded_.exec())
                return fail(guarded_);
            if (guarded_.next()) {
                note_unbound(guarded_, base.id);
                written_.new_base.insert(u.id, StoredRow{base.id, guarded_.value(0).toLongLong(), u.mine});
                guarded_.finish();
                continue;
            }
            guarded_.finish();
            if (std::optional<Written> ended = write_over_theirs(u))
                return ended;
        }
        return std::nullopt;
    }

    // Changed there since this copy read it (the lock keeps it so now):
    // merged field by field, or written anew where it went.
    std::optional<Written> write_over_theirs(const Update &u)
    {
        const StoredRow &base = u.base;
        ReadRow current;
        if (!read_current(base.id, &current))
            return fail(read_one_);
        if (current.unfit && !current.deleted)
            return unfit(current);
        ServerRecord merged = u.mine;
        if (current.id != 0 && !current.deleted) {
            merged = merge_record_fields(base.record, u.mine, current.record, written_.conflicts);
            // Reported only when the stored result differs from what this copy sent, as the list
            // then has to take over the merged record.
            if (!same_content(merged, u.mine))
                written_.merged.append({u.id, merged});
        } else {
            ++written_.conflicts; // deleted there, edited here: kept, edited
        }
        // With no row left to update, the record goes in under a new id. A row merely marked
        // deleted still exists and is brought back below under its old one.
        if (current.id == 0) {
            if (!insert_row(u.id, merged))
                return insert_failed();
            return std::nullopt;
        }
        // The old binding is computed from the row as just read, not from the base: the stored one
        // belongs to the present fields, and comparing it with the base's would leave a properly
        // bound row unbound.
        if (!bind_fields(update_, merged, base.id, &current.record, same_password(merged, base.record, current.record)))
            return not_sealed();
        update_.addBindValue(base.id);
        if (!update_.exec() || !update_.next())
            return fail(update_);
        note_unbound(update_, base.id);
        written_.new_base.insert(u.id, StoredRow{base.id, update_.value(0).toLongLong(), merged});
        update_.finish();
        return std::nullopt;
    }

    std::optional<Written> write_inserts()
    {
        for (const Update &u : diff_.inserts) {
            if (!insert_row(u.id, u.mine))
                return insert_failed();
        }
        return std::nullopt;
    }

    std::optional<Written> write_groups()
    {
        for (const QString &name : diff_.new_groups) {
            // nextval is called once in the FROM, so a new group gets one number twice: 57 becomes
            // both its position and its change_seq. A name that exists already, deleted or not, is
            // brought back with a new change_seq and keeps its position.
            if (!q_.prepare(QStringLiteral("INSERT INTO rsm_groups (name, position, change_seq)"
                                           " SELECT ?, n, n FROM nextval('rsm_change_seq') n"
                                           " ON CONFLICT (name) DO UPDATE SET deleted = false, change_seq = EXCLUDED.change_seq")))
                return fail(q_);
            q_.addBindValue(name);
            if (!q_.exec())
                return fail(q_);
        }
        for (const QString &name : diff_.gone_groups) {
            // The marked row carries a new change number, from which fetch_changes sees that the
            // names have to be read again. A group already deleted matches nothing and takes no
            // number.
            if (!q_.prepare(QStringLiteral("UPDATE rsm_groups SET deleted = true, change_seq = nextval('rsm_change_seq')"
                                           " WHERE name = ? AND NOT deleted")))
                return fail(q_);
            q_.addBindValue(name);
            if (!q_.exec())
                return fail(q_);
        }
        return std::nullopt;
    }

    QSqlDatabase &db_;
    const Diff &diff_;
    // Has to stay declared before binds_, whose initializer reads it: members are initialized in
    // the order of declaration.
    const TeamPasswords &passwords_;
    const QString from_;
    // Decides both the question marks in the prepared statements and the values bind_fields adds,
    // which must agree in number.
    const bool binds_;
    // Gathered by the steps and handed out only after the commit.
    Written written_;
    QSqlQuery q_;
    QSqlQuery read_one_;
    QSqlQuery guarded_; // an update where the row is as this copy read it
    QSqlQuery update_;  // an update over a row merged with theirs
    QSqlQuery insert_;
    QSqlQuery take_ids_;
    QList<qint64> new_ids_;
    bool sealing_failed_ = false;
};

} // namespace

Written write_changes(QSqlDatabase &db, const Diff &diff)
{
    return SaveTransaction(db, diff).run();
}

// Reads the stored document, lets `change` edit it in memory and stores the result, all under the
// save lock, so the edit applies to the document as it is now and not to an earlier reading.
// `change` returns a reason to refuse, or an empty text to go on.
CredentialsWritten write_credentials(QSqlDatabase &db, const CredentialChange &change,
                                                        const std::shared_ptr<const TeamPasswords> &passwords, bool may_seal)
{
    CredentialsWritten written;
    QSqlQuery q(db);
    // The caller builds `why` before the rollback can replace the connection's error. The probe
    // comes after it, as an aborted transaction would refuse the SELECT 1 too.
    const auto fail = [&](const QString &why) {
        if (db.isOpen())
            db.rollback();
        QSqlQuery alive(db);
        written.connection_gone = !db.isOpen() || !alive.exec(QStringLiteral("SELECT 1"));
        written.error = why;
        return written;
    };
    const auto failed = [&] {
        return fail(QStringLiteral("无法写入团队列表：%1")
                        .arg(error_text(q.lastError().isValid() ? q.lastError() : db.lastError())));
    };
    if (!db.transaction() || !q.exec(QStringLiteral("SELECT pg_advisory_xact_lock(%1)").arg(kWriteLock)))
        return failed();
    if (!q.exec(QStringLiteral("SELECT coalesce((SELECT left(value, 64) FROM rsm_meta WHERE key = 'salt'), '')")) || !q.next())
        return failed();
    const QByteArray salt = QByteArray::fromBase64(q.value(0).toString().toLatin1());
    q.finish();
    if (salt != passwords->salt()) {
        db.rollback();
        written.error = QStringLiteral("团队列表的密码已被其他成员重新加密，请重新打开团队列表：这次修改没有保存");
        return written;
    }
    CredentialSet credentials;
    if (const QString error = read_credentials(q, &credentials); !error.isEmpty())
        return fail(QStringLiteral("无法读取团队列表的凭据：%1").arg(error));
    const TeamCipher cipher(passwords->codec()->key(), salt);
    bool sealing_failed = false;
    // Handed to `change`, which calls it with a credential's id and password. An empty password
    // needs no seal and is no failure. For others an empty result sets sealing_failed, and a later
    // success does not clear it.
    const CredentialFile::Sealer seal = [&](const QString &id, const QString &password) {
        if (password.isEmpty())
            return QString();
        // Sealed under a key that is not the team's, no one else could open it.
        QString sealed = may_seal && passwords->seals() && cipher.valid() ? cipher.seal(password, credential_binding(id)) : QString();
        sealing_failed |= sealed.isEmpty();
        return sealed;
    };
    if (const QString refused = change(credentials, seal); !refused.isEmpty()) {
        db.rollback();
        written.error = refused;
        return written;
    }
    // Checked before anything is stored: `change` was given an empty text in place of the failed
    // seal, which would otherwise be saved as no password.
    if (sealing_failed) {
        db.rollback();
        written.error = QStringLiteral("本机的密码密钥不是团队列表的密钥，不能保存共享凭据的密码（可用 --import-key 导入团队密钥）");
        return written;
    }
    // Fills in document, seq and mac before the commit, so these count only when the result
    // carries no error.
    if (const QString error = store_credentials(q, credentials, &written.document, &written.seq, *passwords, may_seal, &written.mac);
        !error.isEmpty())
        return fail(QStringLiteral("无法写入团队列表：%1").arg(error));
    if (!q.exec(QStringLiteral("NOTIFY %1").arg(kChannel)) || !db.commit())
        return failed();
    return written;
}

} // namespace team_sql
