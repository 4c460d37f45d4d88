#include "core/store/team_schema.h"

#include "core/model/credentials.h"
#include "core/store/credential_file.h"
#include "core/store/password_codec.h"
#include "core/store/team_list.h"
#include "core/store/team_sql.h"

#include <QJsonDocument>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QVariant>

#include <functional>

namespace team_schema {

using namespace team_sql;

namespace {

const char *const kCreateVersion1[] = {
    "CREATE SEQUENCE rsm_change_seq",
    "CREATE TABLE rsm_servers ("
    " id bigserial PRIMARY KEY,"
    " address text NOT NULL, port text NOT NULL, account text NOT NULL,"
    " password text NOT NULL," // from version 2 on sealed (TeamCipher); before, the list file's encoding
    " remark text NOT NULL, group_name text NOT NULL, settings text NOT NULL,"
    " row_version bigint NOT NULL DEFAULT 1,"
    " change_seq bigint NOT NULL,"
    " deleted boolean NOT NULL DEFAULT false," // kept, so that other copies learn of it
    " changed_by text NOT NULL DEFAULT session_user,"
    " changed_from text NOT NULL DEFAULT '',"
    " changed_at timestamptz NOT NULL DEFAULT now())",
    "CREATE INDEX rsm_servers_change_seq ON rsm_servers (change_seq)",
    "CREATE TABLE rsm_groups ("
    " name text PRIMARY KEY, position bigint NOT NULL, change_seq bigint NOT NULL,"
    " deleted boolean NOT NULL DEFAULT false)",
    "CREATE TABLE rsm_meta (key text PRIMARY KEY, value text NOT NULL)",
    "INSERT INTO rsm_schema (version) VALUES (1)",
};

// The shared credentials' passwords sealed anew under `cipher`, as the
// servers' are; one the old key does not open is dropped and counted.
QString reseal_credentials(QSqlQuery &q, const TeamCipher &old_cipher, const TeamCipher &cipher,
                           const TeamPasswords &passwords, qsizetype *dropped)
{
    CredentialSet credentials;
    if (QString error = read_credentials(q, &credentials); !error.isEmpty() || credentials.isEmpty())
        return error;
    for (const NamedCredential &c : QList<NamedCredential>(credentials.all())) {
        if (c.sealed_password.isEmpty())
            continue;
        const std::optional<QString> plain = old_cipher.open(c.sealed_password, credential_binding(c.id));
        const QString sealed = plain ? cipher.seal(*plain, credential_binding(c.id)) : QString();
        if (plain && sealed.isEmpty())
            return QStringLiteral("无法加密凭据的密码");
        if (!plain)
            ++*dropped;
        credentials.set_sealed_password(c.id, sealed);
    }
    QString document;
    qint64 seq = 0;
    return store_credentials(q, credentials, &document, &seq, passwords, true);
}

// Each server's binding made anew under `now` (a new team key) where it is
// the old key's; one that is not stays unbound.
QString rebind_rows(QSqlQuery &q, const TeamPasswords &before, const TeamPasswords &now)
{
    q.setForwardOnly(true);
    if (!q.exec(QStringLiteral("SELECT id, address, port, account, group_name, settings, binding FROM rsm_servers WHERE NOT deleted")))
        return error_text(q.lastError());
    QStringList ids;
    QStringList bindings;
    while (q.next()) {
        const TeamCipher::Binding binding{q.value(0).toString(), q.value(1).toString(), q.value(2).toString(),
                                          q.value(3).toString()};
        const QString group = q.value(4).toString();
        const QString settings = q.value(5).toString();
        ids.append(binding.server_id);
        bindings.append(before.row_bound(q.value(6).toString(), binding, group, settings)
                            ? now.row_binding(binding, group, settings)
                            : QString());
    }
    q.finish();
    constexpr qsizetype kBatch = 5000;
    for (qsizetype at = 0; at < ids.size(); at += kBatch) {
        if (!q.prepare(QStringLiteral("UPDATE rsm_servers AS s SET binding = coalesce(v.binding, '')"
                                      " FROM unnest(string_to_array(?, ',')::bigint[], string_to_array(?, ',', ''))"
                                      " AS v(id, binding) WHERE s.id = v.id")))
            return error_text(q.lastError());
        q.addBindValue(ids.mid(at, kBatch).join(u','));
        q.addBindValue(bindings.mid(at, kBatch).join(u','));
        if (!q.exec())
            return error_text(q.lastError());
    }
    return {};
}

// Every password of the list sealed anew under `cipher` (with `salt`), in
// the caller's transaction, and the salt and key check stored with them.
// `open` gives a stored password's clear text; one it cannot open is
// dropped and counted in `dropped`. A deleted server's password is of no
// use to anyone: dropped too. Row versions stay: the servers are the same.
QString reseal_passwords(QSqlQuery &q, const std::function<std::optional<QString>(const QString &, const TeamCipher::Binding &)> &open,
                         const TeamCipher &cipher, const QByteArray &salt, qsizetype *dropped)
{
    if (!q.exec(QStringLiteral("UPDATE rsm_servers SET password = '' WHERE deleted AND password <> ''")))
        return error_text(q.lastError());
    q.setForwardOnly(true);
    if (!q.exec(QStringLiteral("SELECT id, address, port, account, password FROM rsm_servers"
                               " WHERE NOT deleted AND password <> ''")))
        return error_text(q.lastError());
    QStringList ids;
    QStringList values;
    while (q.next()) {
        ServerRecord server;
        server.ip = q.value(1).toString();
        server.port = q.value(2).toString();
        server.username = q.value(3).toString();
        const TeamCipher::Binding binding = binding_of(q.value(0).toLongLong(), server);
        const std::optional<QString> plain = open(q.value(4).toString(), binding);
        if (!plain || plain->isEmpty())
            ++*dropped;
        const QString value = plain && !plain->isEmpty() ? cipher.seal(*plain, binding) : QString();
        if (plain && !plain->isEmpty() && value.isEmpty())
            return QStringLiteral("无法加密密码");
        ids.append(q.value(0).toString());
        values.append(value);
    }
    q.finish();
    // In batches, each one statement: neither the sealed values (Base64) nor
    // the ids hold a comma.
    constexpr qsizetype kBatch = 5000;
    for (qsizetype at = 0; at < ids.size(); at += kBatch) {
        if (!q.prepare(QStringLiteral("UPDATE rsm_servers AS s SET password = coalesce(v.value, '')"
                                      " FROM unnest(string_to_array(?, ',')::bigint[], string_to_array(?, ',', ''))"
                                      " AS v(id, value) WHERE s.id = v.id")))
            return error_text(q.lastError());
        q.addBindValue(ids.mid(at, kBatch).join(u','));
        q.addBindValue(values.mid(at, kBatch).join(u','));
        if (!q.exec())
            return error_text(q.lastError());
    }
    if (!q.prepare(QStringLiteral("INSERT INTO rsm_meta (key, value) VALUES ('salt', ?), ('key_check', ?)"
                                  " ON CONFLICT (key) DO UPDATE SET value = EXCLUDED.value")))
        return error_text(q.lastError());
    q.addBindValue(QString::fromLatin1(salt.toBase64()));
    q.addBindValue(cipher.key_check());
    if (!q.exec())
        return error_text(q.lastError());
    return {};
}

// Version 2's step, in the caller's transaction: every password sealed for
// its row under a new salt. Only where the passwords were written with this
// copy's key (or none is stored): any other copy would seal bytes of no
// meaning. `sealed`: whether it was done.
QString seal_passwords(QSqlQuery &q, const PasswordCodec &codec, bool *sealed)
{
    *sealed = false;
    if (!q.exec(QStringLiteral("SELECT value FROM rsm_meta WHERE key = 'key_check'")))
        return error_text(q.lastError());
    if (q.next() && q.value(0).toString() != codec.key_check())
        return {};
    const QByteArray salt = TeamCipher::random_salt();
    const TeamCipher cipher(codec.key(), salt);
    if (!cipher.valid())
        return QStringLiteral("无法生成加密密钥");
    qsizetype dropped = 0;
    const auto decode = [&codec](const QString &stored, const TeamCipher::Binding &) -> std::optional<QString> {
        return codec.decrypt_password(stored);
    };
    if (QString error = reseal_passwords(q, decode, cipher, salt, &dropped); !error.isEmpty())
        return error;
    if (!q.exec(QStringLiteral("INSERT INTO rsm_schema (version) VALUES (2)")))
        return error_text(q.lastError());
    *sealed = true;
    return {};
}

// Version 3's triggers: the database, not the copies, says when a row
// changed and by whom (a member's own UPDATE can set neither), every writer
// takes the writers' lock (so change numbers become visible in order), and
// only the tables' owner writes the team key's rows and the schema version.
QStringList stamping_triggers()
{
    const QString lock = QStringLiteral("PERFORM pg_advisory_xact_lock(%1);").arg(kWriteLock);
    const QString owner = QStringLiteral(
        "pg_has_role(current_user, (SELECT relowner FROM pg_class WHERE oid = TG_RELID), 'USAGE')");
    const QString refuse = QStringLiteral(
        "RAISE EXCEPTION USING ERRCODE = '42501', MESSAGE = 'rsm: only the owner of the team list''s tables may change this'");
    const auto function = [](const QString &name, const QString &body) {
        return QStringLiteral("CREATE OR REPLACE FUNCTION %1() RETURNS trigger LANGUAGE plpgsql SET search_path FROM CURRENT"
                              " AS $body$ BEGIN %2 END $body$")
            .arg(name, body);
    };
    return {
        function(QStringLiteral("rsm_stamp_server"),
                 lock + QStringLiteral(" NEW.change_seq := nextval('rsm_change_seq'); NEW.changed_by := session_user;"
                                       " NEW.changed_at := now();"
                                       " IF TG_OP = 'UPDATE' THEN NEW.row_version := OLD.row_version + 1; NEW.id := OLD.id;"
                                       " ELSE NEW.row_version := 1; END IF; RETURN NEW;")),
        function(QStringLiteral("rsm_stamp_group"),
                 lock + QStringLiteral(" NEW.change_seq := nextval('rsm_change_seq'); RETURN NEW;")),
        function(QStringLiteral("rsm_guard_meta"),
                 lock + QStringLiteral(" IF TG_OP <> 'INSERT' AND OLD.key IN ('salt', 'key_check') AND NOT %1 THEN %2; END IF;"
                                       " IF TG_OP = 'DELETE' THEN IF NOT %1 THEN %2; END IF; RETURN OLD; END IF;"
                                       " IF NEW.key IN ('salt', 'key_check') AND NOT %1 THEN %2; END IF;"
                                       " IF NEW.key = 'credentials_seq' THEN NEW.value := nextval('rsm_change_seq')::text; END IF;"
                                       " IF NEW.key <> 'credentials' AND length(NEW.value) > 256 THEN"
                                       " RAISE EXCEPTION USING ERRCODE = '23514', MESSAGE = 'rsm: value too long'; END IF;"
                                       " RETURN NEW;")
                            .arg(owner, refuse)),
        function(QStringLiteral("rsm_guard_schema"),
                 QStringLiteral("IF NOT %1 THEN %2; END IF; IF TG_OP = 'DELETE' THEN RETURN OLD; END IF; RETURN NEW;")
                     .arg(owner, refuse)),
        QStringLiteral("CREATE TRIGGER rsm_stamp BEFORE INSERT OR UPDATE ON rsm_servers FOR EACH ROW EXECUTE FUNCTION rsm_stamp_server()"),
        QStringLiteral("CREATE TRIGGER rsm_stamp BEFORE INSERT OR UPDATE ON rsm_groups FOR EACH ROW EXECUTE FUNCTION rsm_stamp_group()"),
        QStringLiteral("CREATE TRIGGER rsm_guard BEFORE INSERT OR UPDATE OR DELETE ON rsm_meta FOR EACH ROW EXECUTE FUNCTION rsm_guard_meta()"),
        QStringLiteral("CREATE TRIGGER rsm_guard BEFORE INSERT OR UPDATE OR DELETE ON rsm_schema FOR EACH ROW EXECUTE FUNCTION rsm_guard_schema()"),
    };
}

// Version 3's step, in the caller's transaction: each server gets a binding
// (TeamPasswords::row_binding) and the credentials' document one, the
// triggers above are made, and change numbers some member set beyond the
// sequence are taken back into it. Only by the tables' owner (who alone may
// make triggers), and only with the team's key: a binding made without it
// would be worth nothing, and one made later for rows as they are then
// would vouch for whatever a stranger had written meanwhile. `done`:
// whether it was done.
QString bind_rows(QSqlQuery &q, const PasswordCodec &codec, bool *done)
{
    *done = false;
    if (!q.exec(QStringLiteral("SELECT pg_has_role(current_user, relowner, 'USAGE') FROM pg_class"
                               " WHERE oid = 'rsm_servers'::regclass"))
        || !q.next())
        return error_text(q.lastError());
    if (!q.value(0).toBool())
        return {};
    std::shared_ptr<const TeamPasswords> passwords;
    std::optional<QString> check;
    if (!read_meta(q, std::make_shared<const TeamPasswords>(std::make_shared<PasswordCodec>(codec)), &passwords, &check))
        return error_text(q.lastError());
    if (!passwords->seals() || !check || *check != passwords->key_check())
        return {};
    const QStringList renumber = {
        QStringLiteral("ALTER TABLE rsm_servers ADD COLUMN binding text NOT NULL DEFAULT ''"),
        QStringLiteral("UPDATE rsm_servers SET change_seq = nextval('rsm_change_seq')"
                       " WHERE change_seq > (SELECT last_value FROM rsm_change_seq)"),
        QStringLiteral("UPDATE rsm_groups SET change_seq = nextval('rsm_change_seq')"
                       " WHERE change_seq > (SELECT last_value FROM rsm_change_seq)"),
        QStringLiteral("UPDATE rsm_meta SET value = nextval('rsm_change_seq')::text WHERE key = 'credentials_seq'"),
    };
    for (const QString &step : renumber) {
        if (!q.exec(step))
            return error_text(q.lastError());
    }
    q.setForwardOnly(true);
    if (!q.exec(QStringLiteral("SELECT id, address, port, account, group_name, settings FROM rsm_servers WHERE NOT deleted")))
        return error_text(q.lastError());
    QStringList ids;
    QStringList bindings;
    while (q.next()) {
        const TeamCipher::Binding binding{q.value(0).toString(), q.value(1).toString(), q.value(2).toString(),
                                          q.value(3).toString()};
        ids.append(binding.server_id);
        bindings.append(passwords->row_binding(binding, q.value(4).toString(), q.value(5).toString()));
    }
    q.finish();
    // In batches, each one statement: a binding (Base64) holds no comma.
    constexpr qsizetype kBatch = 5000;
    for (qsizetype at = 0; at < ids.size(); at += kBatch) {
        if (!q.prepare(QStringLiteral("UPDATE rsm_servers AS s SET binding = v.binding"
                                      " FROM unnest(string_to_array(?, ',')::bigint[], string_to_array(?, ','))"
                                      " AS v(id, binding) WHERE s.id = v.id")))
            return error_text(q.lastError());
        q.addBindValue(ids.mid(at, kBatch).join(u','));
        q.addBindValue(bindings.mid(at, kBatch).join(u','));
        if (!q.exec())
            return error_text(q.lastError());
    }
    if (!q.exec(QStringLiteral("SELECT value FROM rsm_meta WHERE key = 'credentials'")))
        return error_text(q.lastError());
    if (q.next()) {
        const QString document = q.value(0).toString();
        q.finish();
        if (!q.prepare(QStringLiteral("INSERT INTO rsm_meta (key, value) VALUES ('credentials_mac', ?)"
                                      " ON CONFLICT (key) DO UPDATE SET value = EXCLUDED.value")))
            return error_text(q.lastError());
        q.addBindValue(passwords->document_binding(document));
        if (!q.exec())
            return error_text(q.lastError());
    }
    for (const QString &step : stamping_triggers()) {
        if (!q.exec(step))
            return error_text(q.lastError());
    }
    if (!q.exec(QStringLiteral("INSERT INTO rsm_schema (version) VALUES (3)")))
        return error_text(q.lastError());
    *done = true;
    return {};
}

} // namespace

QString prepare_tables(QSqlDatabase &db, const PasswordCodec &codec, int *version_out)
{
    const auto failed = [&db](const QSqlQuery &q) {
        const QString text = error_text(q.lastError());
        if (db.isOpen()) // the driver closes a connection the server ended
            db.rollback();
        return QStringLiteral("无法建立团队列表的数据表：%1").arg(text);
    };
    if (!db.transaction())
        return QStringLiteral("无法建立团队列表的数据表：%1").arg(error_text(db.lastError()));
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("SELECT pg_advisory_xact_lock(%1)").arg(kWriteLock))
        || !q.exec(QStringLiteral("SELECT to_regclass('rsm_schema') IS NULL")) || !q.next())
        return failed(q);
    if (q.value(0).toBool() && !q.exec(QStringLiteral("CREATE TABLE rsm_schema (version integer NOT NULL)")))
        return failed(q);
    if (!q.exec(QStringLiteral("SELECT max(version) FROM rsm_schema")) || !q.next())
        return failed(q);
    int version = q.value(0).isNull() ? 0 : q.value(0).toInt();
    if (version > TeamList::kSchemaVersion) {
        q.finish();
        db.rollback();
        return QStringLiteral("团队列表由较新版本的本程序建立（数据表版本 %1，本程序认识 %2），请先升级本程序")
            .arg(version)
            .arg(TeamList::kSchemaVersion);
    }
    // Each version's steps in turn, from the one found.
    if (version < 1) {
        for (const char *statement : kCreateVersion1) {
            if (!q.exec(QString::fromLatin1(statement)))
                return failed(q);
        }
        version = 1;
    }
    if (version < 2) {
        // Left at 1 for a copy with another key: it reads and writes the
        // passwords as they are, and the first copy with the key seals them.
        // So it is, undone, for a role that may not write them (a reader):
        // the list opens, and such a copy's saves are refused.
        if (!q.exec(QStringLiteral("SAVEPOINT seal")))
            return failed(q);
        bool sealed = false;
        if (!seal_passwords(q, codec, &sealed).isEmpty()) {
            sealed = false;
            if (!q.exec(QStringLiteral("ROLLBACK TO SAVEPOINT seal")))
                return failed(q);
        }
        version = sealed ? 2 : 1;
    }
    if (version == 2) {
        // Left at 2 where this role does not own the tables or this copy has
        // not the team's key: every row is then trusted, as before.
        if (!q.exec(QStringLiteral("SAVEPOINT bind")))
            return failed(q);
        bool bound = false;
        if (!bind_rows(q, codec, &bound).isEmpty()) {
            bound = false;
            if (!q.exec(QStringLiteral("ROLLBACK TO SAVEPOINT bind")))
                return failed(q);
        }
        version = bound ? 3 : 2;
    }
    // Tables made before the limits get them from the first copy whose role
    // owns them; for any other role the attempt is undone and the list opens.
    const QStringList wanted = {kLimitsConstraint, kGroupLimitsConstraint, kSealedConstraint};
    if (!q.exec(QStringLiteral("SELECT count(*) FROM pg_constraint WHERE conname IN ('%1')"
                               " AND conrelid IN (to_regclass('rsm_servers'), to_regclass('rsm_groups'))")
                    .arg(wanted.mid(0, version >= 2 ? 3 : 2).join(QStringLiteral("', '"))))
        || !q.next())
        return failed(q);
    if (q.value(0).toInt() < (version >= 2 ? 3 : 2)) {
        if (!q.exec(QStringLiteral("SAVEPOINT limits")))
            return failed(q);
        const QStringList steps = limits_constraints(version >= 2);
        if (!std::all_of(steps.cbegin(), steps.cend(), [&q](const QString &step) { return q.exec(step); })
            && !q.exec(QStringLiteral("ROLLBACK TO SAVEPOINT limits")))
            return failed(q);
    }
    q.finish();
    if (!db.commit())
        return QStringLiteral("无法建立团队列表的数据表：%1").arg(error_text(db.lastError()));
    if (version_out)
        *version_out = version;
    return {};
}

QString rotate_key(QSqlDatabase &db, const QString &list_name, const PasswordCodec &old_codec,
                   const PasswordCodec &new_codec, qsizetype *dropped)
{
    *dropped = 0;
    // An older list is sealed first (under the old key), or refused below.
    int version = 0;
    if (QString error = prepare_tables(db, old_codec, &version); !error.isEmpty())
        return error;
    const auto failed = [&db](const QString &why) {
        if (db.isOpen())
            db.rollback();
        return QStringLiteral("无法更换团队密钥：%1").arg(why);
    };
    if (!db.transaction())
        return failed(error_text(db.lastError()));
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("SELECT pg_advisory_xact_lock(%1)").arg(kWriteLock)))
        return failed(error_text(q.lastError()));
    std::shared_ptr<const TeamPasswords> old;
    std::optional<QString> check;
    if (!read_meta(q, std::make_shared<const TeamPasswords>(std::make_shared<PasswordCodec>(old_codec)), &old, &check))
        return failed(error_text(q.lastError()));
    if (!old->seals() || (check && *check != old->key_check()))
        return failed(QStringLiteral("本机的密码密钥不是团队列表 %1 的密钥").arg(list_name));
    const QByteArray salt = TeamCipher::random_salt();
    const TeamCipher cipher(new_codec.key(), salt);
    const TeamCipher old_cipher(old_codec.key(), old->salt());
    if (!cipher.valid() || !old_cipher.valid())
        return failed(QStringLiteral("无法生成加密密钥"));
    const auto open = [&old_cipher](const QString &stored, const TeamCipher::Binding &binding) {
        return old_cipher.open(stored, binding);
    };
    const TeamPasswords before(std::make_shared<PasswordCodec>(old_codec), old->salt(), version >= 3);
    const TeamPasswords now(std::make_shared<PasswordCodec>(new_codec), salt, version >= 3);
    if (version >= 3) {
        // Judged under the old key before the new one's rows are stored.
        if (const QString error = rebind_rows(q, before, now); !error.isEmpty())
            return failed(error);
    }
    if (const QString error = reseal_passwords(q, open, cipher, salt, dropped); !error.isEmpty())
        return failed(error);
    if (const QString error = reseal_credentials(q, old_cipher, cipher, now, dropped); !error.isEmpty())
        return failed(error);
    // Copies that listen learn of it at once.
    if (!q.exec(QStringLiteral("NOTIFY %1").arg(kChannel)))
        return failed(error_text(q.lastError()));
    q.finish();
    if (!db.commit())
        return failed(error_text(db.lastError()));
    return QString();
}

} // namespace team_schema
