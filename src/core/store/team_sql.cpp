/*
 * Builds the SQL for a PostgreSQL team list and turns its rows, logs and errors into the program's
 * records and messages. with_connection opens a short-lived connection and hands it to the
 * caller's work, where the other functions run on that database handle or on a query made from it.
 * The column text from columns_for and the numbered reads in read_row form a pair and must keep
 * the same order. Functions that report failure as text return an empty string on success.
 * Transactions are left to the caller, since nothing here begins or commits one.
 */
#include "core/store/team_sql.h"

#include "core/model/credentials.h"
#include "core/store/team_list.h"

#include <QAtomicInteger>
#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlQuery>
#include <QSysInfo>
#include <QVariant>

#include <algorithm>

namespace team_sql {

namespace {

// read_row takes values by position: the id is 0, the limited columns follow from 1 to 7, and
// row_version to changed_at are 8 to 13. A column added or moved in kColumnLimits shifts the later
// ones, so both functions have to change together.
QString server_columns(bool binds)
{
    // One character more than allowed: enough to tell the row is over.
    QString columns = QStringLiteral("id");
    // A limit of 255 asks for left(column, 256), so an overlong value costs at most one extra
    // character in transfer and still shows up as too long in read_row.
    for (const ColumnLimit &limit : kColumnLimits)
        columns += QStringLiteral(", left(%1, %2)").arg(QLatin1String(limit.column)).arg(limit.most + 1);
    // Without binding an empty literal stands in for the column, so changed_by and changed_at keep
    // positions 12 and 13, and a table that has no such column can still be read.
    return columns + QStringLiteral(", row_version, change_seq, deleted, %1, changed_by, changed_at")
                         .arg(binds ? QStringLiteral("left(binding, %1)").arg(kMostBinding) : QStringLiteral("''"));
}
// Index 0 is the text without the binding column, index 1 the one with it; columns_for picks by
// the same order.
const QString kServerColumns[2] = {server_columns(false), server_columns(true)};
} // namespace

const QString &columns_for(const TeamPasswords &passwords)
{
    return kServerColumns[passwords.binds() ? 1 : 0];
}

// What one reading takes at most, however many rows anyone with write
// access stores: past it nothing is read, and the window says why.
QString size_columns()
{
    // Adds up the stored size in bytes, not characters, and of the full values rather than the
    // shortened ones that server_columns selects.
    QStringList parts;
    for (const ColumnLimit &limit : kColumnLimits)
        parts.append(QStringLiteral("octet_length(%1)").arg(QLatin1String(limit.column)));
    return parts.join(QStringLiteral(" + "));
}

// Why rows matching `where` are not read, or "" where they fit.
QString too_large(QSqlQuery &q, const QString &where, qint64 since, bool *failed)
{
    *failed = false;
    // A sum over no rows is null in SQL, so coalesce turns it into 0 and an empty list passes.
    // `where` becomes part of the statement's text; a value belongs in its placeholder.
    if (!q.prepare(QStringLiteral("SELECT count(*), coalesce(sum(%1), 0) FROM rsm_servers WHERE %2").arg(size_columns(), where))) {
        *failed = true;
        return {};
    }
    // `since` is bound only where the condition has a placeholder, as binding a value the
    // statement does not expect would make it fail. There is room for one placeholder.
    if (where.contains(u'?'))
        q.addBindValue(since);
    // An empty return also comes with a failed query, so the caller has to look at *failed before
    // taking "" to mean that the rows fit.
    if (!q.exec() || !q.next()) {
        *failed = true;
        return {};
    }
    const qint64 rows = q.value(0).toLongLong();
    const qint64 bytes = q.value(1).toLongLong();
    // Releases the result so that the caller can use the same query object for the reading that
    // follows.
    q.finish();
    // Both limits are inclusive: a list with exactly kMostServers rows is still read, one row more
    // is refused.
    if (rows <= TeamList::kMostServers && bytes <= TeamList::kMostReadBytes)
        return {};
    return QStringLiteral("团队列表中有 %1 台服务器（%2 MB），超过本程序读取的上限（%3 台、%4 MB），未读取")
        .arg(rows)
        .arg(double(bytes) / (1024 * 1024), 0, 'f', 1)
        .arg(TeamList::kMostServers)
        .arg(TeamList::kMostReadBytes / (1024 * 1024));
}

// Returns statements for the caller to run, one for each constraint. They can be run again on
// tables that already have them, because each looks for its constraint first.
QStringList limits_constraints(bool sealed)
{
    QStringList checks;
    // length() counts characters, the same measure that characters() applies on this side, so the
    // tables and read_row agree on what is too long.
    for (const ColumnLimit &limit : kColumnLimits)
        checks.append(QStringLiteral("length(%1) <= %2").arg(QLatin1String(limit.column)).arg(limit.most));
    // PostgreSQL has no IF NOT EXISTS for adding a constraint, hence the DO block. Constraint
    // names are unique per table only, so the lookup also compares the table. NOT VALID leaves
    // rows already stored unchecked, so an old overlong row does not stop the upgrade, while
    // inserts and updates are checked from then on.
    const auto add = [](const QString &table, const QString &name, const QString &check) {
        return QStringLiteral("DO $$ BEGIN IF NOT EXISTS (SELECT 1 FROM pg_constraint WHERE conname = '%2'"
                              " AND conrelid = '%1'::regclass) THEN ALTER TABLE %1 ADD CONSTRAINT %2 CHECK (%3) NOT VALID;"
                              " END IF; END $$")
            .arg(table, name, check);
    };
    QStringList steps = {add(QStringLiteral("rsm_servers"), kLimitsConstraint, checks.join(QStringLiteral(" AND "))),
                         add(QStringLiteral("rsm_groups"), kGroupLimitsConstraint,
                             QStringLiteral("length(name) <= %1").arg(kMostGroupName))};
    // An empty password stays allowed, since a server may have none; anything else has to start
    // with the cipher's prefix. arg() leaves the doubled percent sign as it is, and LIKE reads two
    // wildcards like one.
    if (sealed)
        steps.append(add(QStringLiteral("rsm_servers"), kSealedConstraint,
                         QStringLiteral("password = '' OR password LIKE '%1%%'").arg(TeamCipher::kPrefix)));
    return steps;
}

// The limits in words, for a save the tables refused.
QString limits_text()
{
    // The numbers are written out here rather than taken from kColumnLimits, so a change to those
    // limits needs a change to this text.
    return QStringLiteral("地址最多 255 个字符，端口 16，账号 256，备注 4096，分组 256，连接设置 4096");
}

// Characters, as the database counts them (a QString counts UTF-16 units).
qsizetype characters(const QString &text)
{
    // A character outside the basic plane takes two units, a high and a low surrogate; leaving out
    // the low one counts it once. The letter a followed by an emoji has size 3 and gives 3 - 1 =
    // 2.
    qsizetype count = text.size();
    for (const QChar c : text)
        count -= c.isLowSurrogate() ? 1 : 0;
    return count;
}

// No real address, port or account holds a line break or another control
// character; one would end up in the session file's lines.
bool has_control_character(const QString &text)
{
    // Tab counts as a control character too, as does 0x7f. read_row applies this to address, port
    // and account, but not to the remark, which may hold line breaks.
    return std::any_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f; });
}
QString error_text(const QSqlError &error)
{
    // Waits cut short by the limits every connection sets (connect_options).
    if (error.nativeErrorCode() == QLatin1String("55P03"))
        return QStringLiteral("团队列表正被其他连接锁定，等待超过 %1 秒").arg(TeamListAddress::kLockTimeout.count() / 1000);
    // Has to come before the general 23514 case: both are check violations, and only the
    // constraint's name in the message tells a plain password from an overlong field.
    if (error.nativeErrorCode() == QLatin1String("23514") && error.databaseText().contains(kSealedConstraint))
        return QStringLiteral("团队列表只接受加密保存的密码");
    if (error.nativeErrorCode() == QLatin1String("23514"))
        return QStringLiteral("有服务器的内容超过团队列表允许的长度（%1）").arg(limits_text());
    // The same order matters here: the owner-only refusal carries the same code as a missing write
    // permission and is known by its text, which has to match what the database raises.
    if (error.nativeErrorCode() == QLatin1String("42501") && error.databaseText().contains(QLatin1String("rsm: only the owner")))
        return QStringLiteral("只有团队列表数据表的所有者才能更改团队密钥和数据表的版本");
    if (error.nativeErrorCode() == QLatin1String("42501"))
        return QStringLiteral("此账号只能读取团队列表，不能修改（%1）").arg(error.databaseText().trimmed().section(u'\n', 0, 0));
    if (error.nativeErrorCode() == QLatin1String("57014"))
        return QStringLiteral("数据库在 %1 秒内没有完成这项操作").arg(TeamListAddress::kStatementTimeout.count() / 1000);
    // What no case above knows is shown in the server's own words, or the driver's where the
    // server sent none. Only the first line is kept, as PostgreSQL adds detail and context lines
    // below it.
    QString text = error.databaseText().trimmed();
    if (text.isEmpty())
        text = error.driverText().trimmed();
    return text.section(u'\n', 0, 0);
}

// libpq's reason for a failed connection, in words a user reads, with its
// own text after it for whoever helps them.
QString connect_failure_text(const QString &reason)
{
    struct Known
    {
        const char *found;
        const char *said;
    };
    // The first match wins, so specific phrases belong above broad ones such as "does not exist".
    // The phrases are English; a message in another language matches none and is returned
    // unchanged.
    static const Known known[] = {
        {"password authentication failed", "密码不对，或数据库中没有这个用户"},
        {"channel binding", "服务器没有以受保护的方式验证密码（连接路径上可能有人冒充服务器），未发送密码"},
        {"certificate verify failed", "服务器的证书不受信任"},
        {"does not match host name", "服务器的证书与地址不符"},
        {"server does not support SSL", "服务器不接受加密连接"},
        {"no pg_hba.conf entry", "服务器不允许这台电脑以这个用户连接这个数据库"},
        {"too many connections", "服务器的连接数已满"},
        {"does not exist", "数据库或用户不存在"},
        {"Connection refused", "无法连接到服务器（地址或端口不对，或服务器没有运行）"},
        {"timeout expired", "连接服务器超时（服务器没有运行，或被防火墙挡住）"},
        {"could not translate host name", "找不到这个服务器名称"},
        {"Network is unreachable", "网络不通"},
        {"No route to host", "网络不通"},
    };
    for (const Known &k : known) {
        if (reason.contains(QLatin1String(k.found), Qt::CaseInsensitive))
            return QStringLiteral("%1（%2）").arg(QString::fromUtf8(k.said), reason);
    }
    return reason;
}

// Who made a change, beside the database role: a team often shares one.
QString changed_from()
{
    // Windows sets USERNAME, Unix systems usually USER. With user anna on machine pc7 the result
    // is anna@pc7; with neither variable set it is @pc7.
    QString user = qEnvironmentVariable("USERNAME");
    if (user.isEmpty())
        user = qEnvironmentVariable("USER");
    return user + u'@' + QSysInfo::machineHostName();
}

QString next_connection_name()
{
    // Qt keeps connections by name in one table for the whole process, and adding a name in use
    // replaces the older connection. The atomic counter gives threads different names; relaxed
    // order is enough because nothing but the number is shared.
    static QAtomicInteger<int> counter;
    return QStringLiteral("rsm-team-list-%1").arg(counter.fetchAndAddRelaxed(1));
}

// Ties a password to its row and to the address, port and account it is for. Group and settings
// are not part of it; read_row hands them to row_bound separately.
TeamCipher::Binding binding_of(qint64 row_id, const ServerRecord &record)
{
    return {QString::number(row_id), record.ip, record.port, record.username};
}

// `passwords`: opens the stored password for the book (see TeamPasswords).
ReadRow read_row(const QSqlQuery &q, const TeamPasswords &passwords)
{
    // Expects `q` to stand on a row selected with columns_for(passwords); the numbers below are
    // positions in that text.
    ReadRow row;
    row.id = q.value(0).toLongLong();
    row.record.ip = q.value(1).toString();
    row.record.port = q.value(2).toString();
    row.record.username = q.value(3).toString();
    row.record.encoded_password = q.value(4).toString();
    row.record.remark = q.value(5).toString();
    row.record.group = q.value(6).toString();
    row.record.settings = q.value(7).toString();
    row.version = q.value(8).toLongLong();
    row.seq = q.value(9).toLongLong();
    row.deleted = q.value(10).toBool();
    row.author.role = q.value(12).toString().left(64);
    row.author.at = q.value(13).toDateTime();
    for (const ColumnLimit &limit : kColumnLimits) {
        const QString &text = row.record.*(limit.field);
        // The unit count is never below the character count, so the cheap comparison settles
        // ordinary texts and characters() runs just for the rest. With a limit of 255, 200 emoji
        // have size 400 but count as 200 and fit.
        row.unfit |= text.size() > limit.most && characters(text) > limit.most;
    }
    const ServerRecord &r = row.record;
    // A blank address makes a row unfit, while an empty port or account does not.
    row.unfit |= r.ip.trimmed().isEmpty() || has_control_character(r.ip) || has_control_character(r.port)
                 || has_control_character(r.username);
    // An unfit row may hold values cut short by left(), which would no longer match what was
    // sealed. Its password therefore stays as stored and its binding is not checked; callers have
    // to look at `unfit` before using the record.
    if (!row.unfit) {
        row.bound = passwords.row_bound(q.value(11).toString(), binding_of(row.id, r), r.group, r.settings);
        row.record.encoded_password = passwords.to_book(r.encoded_password, binding_of(row.id, r));
    }
    return row;
}

// Reads the cipher's salt and the key check from `rsm_meta`; the passwords
// for that salt, `passwords` itself where it is the same.
bool read_meta(QSqlQuery &q, const std::shared_ptr<const TeamPasswords> &passwords,
               std::shared_ptr<const TeamPasswords> *for_list, std::optional<QString> *key_check)
{
    // left() bounds what a stored value can make this read, whatever its real length. Where there
    // is no key_check row, *key_check keeps what the caller put in it.
    if (!q.exec(QStringLiteral("SELECT key, left(value, 128) FROM rsm_meta WHERE key IN ('key_check', 'salt')")))
        return false;
    // Stays empty where the list has no salt row, and is then compared like any other salt.
    QByteArray salt;
    while (q.next()) {
        if (q.value(0).toString() == QLatin1String("salt"))
            salt = QByteArray::fromBase64(q.value(1).toString().toLatin1());
        else
            *key_check = q.value(1).toString();
    }
    *for_list = salt == passwords->salt() ? passwords : passwords->with_salt(salt);
    return true;
}

// Writes up to three rows of rsm_meta one after the other: the document's binding, the document
// and its change number. They stand or fall together only inside a transaction the caller has
// opened. *document is filled even when the size check then refuses it.
QString store_credentials(QSqlQuery &q, const CredentialSet &credentials, QString *document, qint64 *seq,
                          const TeamPasswords &passwords, bool with_key, QString *mac)
{
    *document = QString::fromUtf8(QJsonDocument(credentials_json(credentials)).toJson(QJsonDocument::Compact));
    // The limit is in bytes of UTF-8, so a Chinese character in a credential usually counts as
    // three.
    if (document->toUtf8().size() > kMostCredentialBytes)
        return QStringLiteral("凭据太多，超出团队列表的上限");
    // Without a key no binding can be made, so the credentials_mac row and *mac are left as they
    // were.
    if (passwords.binds() && with_key) {
        // Computed over the very string stored below. Serialising the credentials a second time
        // for either use could let the two drift apart.
        const QString binding = passwords.document_binding(*document);
        if (mac)
            *mac = binding;
        if (!q.prepare(QStringLiteral("INSERT INTO rsm_meta (key, value) VALUES ('credentials_mac', ?)"
                                      " ON CONFLICT (key) DO UPDATE SET value = excluded.value")))
            return error_text(q.lastError());
        q.addBindValue(binding);
        if (!q.exec())
            return error_text(q.lastError());
    }
    if (!q.prepare(QStringLiteral("INSERT INTO rsm_meta (key, value) VALUES ('credentials', ?)"
                                  " ON CONFLICT (key) DO UPDATE SET value = excluded.value")))
        return error_text(q.lastError());
    q.addBindValue(*document);
    if (!q.exec())
        return error_text(q.lastError());
    // Takes a fresh number from the rsm_change_seq sequence, so a reader can tell that the
    // credentials changed. RETURNING yields it for an insert and an update alike. Sequence numbers
    // are not given back on rollback, so gaps are normal.
    if (!q.exec(QStringLiteral("INSERT INTO rsm_meta (key, value) VALUES ('credentials_seq', nextval('rsm_change_seq')::text)"
                               " ON CONFLICT (key) DO UPDATE SET value = excluded.value RETURNING value"))
        || !q.next())
        return error_text(q.lastError());
    *seq = q.value(0).toLongLong();
    q.finish();
    return {};
}

QString read_credentials(QSqlQuery &q, CredentialSet *credentials)
{
    // coalesce makes a missing document an empty text. That, like text that is not JSON, parses to
    // an empty object, so the caller gets whatever credentials_from_json makes of no entries
    // rather than an error.
    if (!q.exec(QStringLiteral("SELECT coalesce(%1, '')").arg(kCredentialsDocument)) || !q.next())
        return error_text(q.lastError());
    *credentials = credentials_from_json(QJsonDocument::fromJson(q.value(0).toString().toUtf8()).object());
    q.finish();
    return {};
}

QString open_connection(QSqlDatabase &db, const TeamListAddress &address_, const QString &password_)
{
    // A handle is invalid when Qt could not load the driver; open() would then fail with a far
    // less helpful message.
    if (!db.isValid())
        return QStringLiteral("缺少 PostgreSQL 的数据库驱动（QPSQL）");
    // libpq takes a CA file it cannot read for no CA at all, and with
    // sslmode=require then checks nothing.
    if (!address_.ca_file.isEmpty()) {
        // Opened just to prove that it can be read; the handle closes at the end of the block, and
        // libpq reads the file itself later.
        QFile ca(address_.ca_file);
        if (!ca.open(QIODevice::ReadOnly))
            return QStringLiteral("无法读取 CA 证书文件 %1（%2），未连接团队列表")
                .arg(QDir::toNativeSeparators(address_.ca_file), ca.errorString());
    }
    db.setHostName(address_.host);
    db.setPort(address_.port);
    db.setDatabaseName(address_.database);
    db.setUserName(address_.user);
    db.setPassword(password_);
    db.setConnectOptions(address_.connect_options());
    if (db.open())
        return {};
    return QStringLiteral("无法连接团队列表 %1：%2")
        .arg(address_.short_text(), connect_failure_text(error_text(db.lastError())));
}

// `work` runs only once the connection is open, and its returned text becomes the result. It must
// not keep the database handle or a query beyond its return, because the connection is removed
// right after.
QString with_connection(const TeamListAddress &address, const QString &password,
                        const std::function<QString(QSqlDatabase &)> &work)
{
    // A connection of its own, gone before this returns.
    const QString name = next_connection_name();
    QString error;
    {
        // The inner block destroys this handle before removeDatabase is called; Qt warns and
        // leaves queries unusable if a connection is removed while a handle to it still exists.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        error = open_connection(db, address, password);
        if (error.isEmpty())
            error = work(db);
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return error;
}

namespace {

// Whether `table` is there (tables made before it lack it); false when
// that could not be asked.
bool table_exists(QSqlQuery &q, const QString &table, bool *exists)
{
    // to_regclass gives null for an unknown table, where selecting from it would raise an error
    // and abort a transaction the caller may have open.
    if (!q.prepare(QStringLiteral("SELECT to_regclass(?) IS NOT NULL")))
        return false;
    q.addBindValue(table);
    if (!q.exec() || !q.next())
        return false;
    *exists = q.value(0).toBool();
    return true;
}

// A log's entries, newest first: those `where` picks for `address` and
// `port` (which it binds in that order), or all where `address` is empty.
// `kept`: the log's table is there. "" or why it could not be read.
QString read_log(QSqlQuery &q, const QString &table, const QString &columns, const QString &where,
                 const QString &address, const QString &port, int most, bool *kept)
{
    // On success `q` stands before the first entry, and the caller steps through it. A missing
    // table is no error: the text is empty and *kept is false, which callers check before reading
    // on.
    if (!table_exists(q, table, kept))
        return error_text(q.lastError());
    if (!*kept)
        return {};
    const bool one = !address.isEmpty();
    if (!q.prepare(QStringLiteral("SELECT %1 FROM %2 %3 ORDER BY id DESC LIMIT %4")
                       .arg(columns, table, one ? QStringLiteral("WHERE ") + where : QString())
                       .arg(most)))
        return error_text(q.lastError());
    // The placeholders are in the statement only when `where` was added, so binding follows the
    // same condition.
    if (one) {
        q.addBindValue(address);
        q.addBindValue(port);
    }
    return q.exec() ? QString() : error_text(q.lastError());
}

} // namespace

// History is found through server ids, not through the address in the entries. It therefore
// includes entries from before a server was moved to this address, and those of several rows, such
// as a deleted one and its successor.
ServerHistory read_history(QSqlDatabase &db, const QString &address, const QString &port, int most)
{
    ServerHistory history;
    QSqlQuery q(db);
    q.setForwardOnly(true);
    history.error = read_log(q, QStringLiteral("rsm_history"),
                             QStringLiteral("action, changed_by, changed_from, changed_at, fields::text, changes::text, server_id"),
                             QStringLiteral("server_id IN (SELECT id FROM rsm_servers WHERE address = ? AND port = ?)"), address,
                             port, most, &history.kept);
    if (!history.error.isEmpty() || !history.kept)
        return history;
    const auto text_of = [](const QJsonValue &value) { return value.toString(); }; // null: ""
    while (q.next()) {
        HistoryEntry entry;
        const QString action = q.value(0).toString();
        // An action other than these three names is shown as a change.
        entry.action = action == QLatin1String("add")       ? HistoryEntry::Action::Add
                       : action == QLatin1String("delete")  ? HistoryEntry::Action::Delete
                       : action == QLatin1String("restore") ? HistoryEntry::Action::Restore
                                                            : HistoryEntry::Action::Change;
        entry.by = q.value(1).toString();
        entry.from = q.value(2).toString();
        entry.at = q.value(3).toDateTime();
        const QJsonObject fields = QJsonDocument::fromJson(q.value(4).toString().toUtf8()).object();
        for (auto it = fields.begin(); it != fields.end(); ++it)
            entry.fields.insert(it.key(), text_of(it.value()));
        const QJsonObject changes = QJsonDocument::fromJson(q.value(5).toString().toUtf8()).object();
        for (auto it = changes.begin(); it != changes.end(); ++it) {
            // For a password just the fact of a change is passed on; whatever the log holds as its
            // values is not copied into the entry.
            if (it.key() == QLatin1String("password")) {
                entry.password_changed = true;
                continue;
            }
            // A change is a JSON pair: "port": ["22", "2222"] becomes the entry port with 22 and
            // 2222. at() past the end gives an undefined value, which reads as "", so a shorter
            // array does no harm.
            const QJsonArray pair = it.value().toArray();
            entry.changes.insert(it.key(), {text_of(pair.at(0)), text_of(pair.at(1))});
        }
        entry.server_id = q.value(6).toLongLong();
        history.entries.append(std::move(entry));
    }
    return history;
}

ServerHistory read_deleted(QSqlDatabase &db, int most)
{
    ServerHistory deleted;
    QSqlQuery q(db);
    q.setForwardOnly(true);
    bool with_history = false;
    // Asked first because the joined query below would fail on tables without a history. Both
    // queries return the same ten columns in the same order, so one loop reads either; ORDER BY 10
    // sorts by the tenth, the time of deletion after coalesce.
    if (!table_exists(q, QStringLiteral("rsm_history"), &with_history)) {
        deleted.error = error_text(q.lastError());
        return deleted;
    }
    // The deletion's own entry where the history has one, else what the
    // row says of its last change.
    const QString query =
        with_history ? QStringLiteral("SELECT s.id, s.address, s.port, s.account, s.remark, s.group_name, s.settings,"
                                      " coalesce(h.changed_by, s.changed_by), coalesce(h.changed_from, s.changed_from),"
                                      " coalesce(h.changed_at, s.changed_at) FROM rsm_servers s LEFT JOIN LATERAL"
                                      " (SELECT changed_by, changed_from, changed_at FROM rsm_history WHERE server_id = s.id"
                                      " AND action = 'delete' ORDER BY id DESC LIMIT 1) h ON true"
                                      " WHERE s.deleted ORDER BY 10 DESC LIMIT %1")
                     : QStringLiteral("SELECT id, address, port, account, remark, group_name, settings, changed_by,"
                                      " changed_from, changed_at FROM rsm_servers WHERE deleted ORDER BY changed_at DESC LIMIT %1");
    if (!q.exec(query.arg(most))) {
        deleted.error = error_text(q.lastError());
        return deleted;
    }
    while (q.next()) {
        HistoryEntry entry;
        entry.action = HistoryEntry::Action::Delete;
        entry.server_id = q.value(0).toLongLong();
        // Columns 1 to 6 are matched to kHistoryFields by order alone, and the fixed positions 7
        // to 9 below rely on there being six of them. A new field has to go into both queries and
        // move those numbers.
        int column = 1;
        for (const char *field : kHistoryFields)
            entry.fields.insert(QLatin1String(field), q.value(column++).toString());
        entry.by = q.value(7).toString();
        entry.from = q.value(8).toString();
        entry.at = q.value(9).toDateTime();
        deleted.entries.append(std::move(entry));
    }
    return deleted;
}

// Test and change are one statement, so the row is not read first and written later on stale
// knowledge. Asking for `deleted` makes a second restore of the same server match nothing.
QString restore_deleted(QSqlDatabase &db, qint64 server_id)
{
    QSqlQuery q(db);
    // Back only where no server of the list stands in its place now.
    if (!q.prepare(QStringLiteral("UPDATE rsm_servers AS s SET deleted = false, changed_from = ? WHERE id = ? AND deleted"
                                  " AND NOT EXISTS (SELECT 1 FROM rsm_servers o WHERE NOT o.deleted AND o.address = s.address"
                                  " AND o.port = s.port) RETURNING id"))) {
        return error_text(q.lastError());
    }
    // Bound in the order of the placeholders: the origin stands in SET, ahead of the id in WHERE.
    q.addBindValue(changed_from());
    q.addBindValue(server_id);
    if (!q.exec())
        return error_text(q.lastError());
    // No returned row means that nothing was updated, which is not an SQL error and has to be told
    // apart here.
    if (!q.next())
        return QStringLiteral("该服务器已存在，或已被其他人恢复");
    return {};
}

// Member and time, which read_connections reads back, are not sent; they are left to the database
// to fill in.
QString record_connection(QSqlDatabase &db, const QString &address, const QString &port, bool in_tab)
{
    QSqlQuery q(db);
    if (!q.prepare(QStringLiteral("INSERT INTO rsm_connections (address, port, computer, how) VALUES (?, ?, ?, ?)")))
        return error_text(q.lastError());
    q.addBindValue(address.left(255));
    // Five characters hold the highest port, 65535; longer text is cut.
    q.addBindValue(port.left(5));
    q.addBindValue(changed_from().left(255));
    q.addBindValue(in_tab ? QStringLiteral("tab") : QStringLiteral("window"));
    return q.exec() ? QString() : error_text(q.lastError());
}

// An empty address lists connections to all servers, as read_log then drops the condition. `kept`
// is false where the table does not exist, which leaves the list empty without an error.
ConnectionLog read_connections(QSqlDatabase &db, const QString &address, const QString &port, int most)
{
    ConnectionLog log;
    QSqlQuery q(db);
    q.setForwardOnly(true);
    log.error = read_log(q, QStringLiteral("rsm_connections"), QStringLiteral("address, port, member, computer, how, at"),
                         QStringLiteral("address = ? AND port = ?"), address, port, most, &log.kept);
    if (!log.error.isEmpty() || !log.kept)
        return log;
    // The order follows the column list given to read_log. "tab" is the word record_connection
    // writes for in_tab; any other value reads as a window.
    while (q.next())
        log.entries.append(ConnectionEntry{q.value(0).toString(), q.value(1).toString(), q.value(2).toString(),
                                           q.value(3).toString(), q.value(4).toString() == QLatin1String("tab"),
                                           q.value(5).toDateTime()});
    return log;
}

} // namespace team_sql
