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
                 lock + QStringLiteral(" IF TG_OP <> 'INSERT' AND OLD.key IN (%3) AND NOT %1 THEN %2; END IF;"
                                       " IF TG_OP = 'DELETE' THEN IF NOT %1 THEN %2; END IF; RETURN OLD; END IF;"
                                       " IF NEW.key IN (%3) AND NOT %1 THEN %2; END IF;"
                                       " IF NEW.key = 'credentials_seq' THEN NEW.value := nextval('rsm_change_seq')::text; END IF;"
                                       " IF NEW.key <> 'credentials' AND length(NEW.value) > 256 THEN"
                                       " RAISE EXCEPTION USING ERRCODE = '23514', MESSAGE = 'rsm: value too long'; END IF;"
                                       " RETURN NEW;")
                            .arg(owner, refuse, QStringLiteral("'salt', 'key_check', 'history_days', 'connection_log'"))),
        function(QStringLiteral("rsm_guard_schema"),
                 QStringLiteral("IF NOT %1 THEN %2; END IF; IF TG_OP = 'DELETE' THEN RETURN OLD; END IF; RETURN NEW;")
                     .arg(owner, refuse)),
        QStringLiteral("CREATE TRIGGER rsm_stamp BEFORE INSERT OR UPDATE ON rsm_servers FOR EACH ROW EXECUTE FUNCTION rsm_stamp_server()"),
        QStringLiteral("CREATE TRIGGER rsm_stamp BEFORE INSERT OR UPDATE ON rsm_groups FOR EACH ROW EXECUTE FUNCTION rsm_stamp_group()"),
        QStringLiteral("CREATE TRIGGER rsm_guard BEFORE INSERT OR UPDATE OR DELETE ON rsm_meta FOR EACH ROW EXECUTE FUNCTION rsm_guard_meta()"),
        QStringLiteral("CREATE TRIGGER rsm_guard BEFORE INSERT OR UPDATE OR DELETE ON rsm_schema FOR EACH ROW EXECUTE FUNCTION rsm_guard_schema()"),
    };
}

// Whether this connection's role owns the tables (who alone may make
// triggers and functions on them); false when it could not be asked.
bool owns_tables(QSqlQuery &q, bool *owner)
{
    if (!q.exec(QStringLiteral("SELECT pg_has_role(current_user, relowner, 'USAGE') FROM pg_class"
                               " WHERE oid = 'rsm_servers'::regclass"))
        || !q.next())
        return false;
    *owner = q.value(0).toBool();
    return true;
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
    bool owner = false;
    if (!owns_tables(q, &owner))
        return error_text(q.lastError());
    if (!owner)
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

// Version 4's step, in the caller's transaction: the history of every
// server, written by the database as rows change (a member's copy neither
// writes nor alters it: only the owner's functions may), readable by every
// role that reads the servers. Passwords never enter it: a change of one is
// "password": "changed". Rows older than the owner's `history_days` (365
// unless set) are dropped as new ones come. Only by the tables' owner; made
// again whole over what an earlier attempt left.
QString add_history(QSqlQuery &q, bool *done)
{
    *done = false;
    bool owner = false;
    if (!owns_tables(q, &owner))
        return error_text(q.lastError());
    if (!owner)
        return {};
    const QString owner_only = QStringLiteral(
        "pg_has_role(current_user, (SELECT relowner FROM pg_class WHERE oid = 'rsm_history'::regclass), 'USAGE')");
    const QString refuse = QStringLiteral(
        "RAISE EXCEPTION USING ERRCODE = '42501', MESSAGE = 'rsm: the history is written by the database alone'");
    // A key's rotation seals every password anew: that is no change of one.
    const QString rotating = QStringLiteral(
        "(coalesce(current_setting('rsm.rotating', true), '') = 'on' AND pg_has_role(session_user,"
        " (SELECT relowner FROM pg_class WHERE oid = 'rsm_servers'::regclass), 'USAGE'))");
    const QString names = QStringLiteral("ARRAY['address', 'port', 'account', 'remark', 'group_name', 'settings']");
    const auto fields_of = [](const char *row) {
        return QStringLiteral("jsonb_build_object('address', %1.address, 'port', %1.port, 'account', %1.account,"
                              " 'remark', %1.remark, 'group_name', %1.group_name, 'settings', %1.settings)")
            .arg(QLatin1String(row));
    };
    const QString cleanup = QStringLiteral(
        "DELETE FROM rsm_history WHERE changed_at < now() - make_interval(days =>"
        " coalesce((SELECT value FROM rsm_meta WHERE key = 'history_days')::integer, 365));");
    const QStringList steps = {
        QStringLiteral("CREATE TABLE IF NOT EXISTS rsm_history ("
                       " id bigserial PRIMARY KEY, server_id bigint NOT NULL,"
                       " action text NOT NULL," // add, change, delete, restore
                       " changed_by text NOT NULL, changed_from text NOT NULL,"
                       " changed_at timestamptz NOT NULL DEFAULT now(),"
                       " fields jsonb NOT NULL," // the server after the change
                       " changes jsonb NOT NULL)"), // {"field": [before, after]}, "password": "changed"
        QStringLiteral("CREATE INDEX IF NOT EXISTS rsm_history_server ON rsm_history (server_id, id)"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS rsm_history_at ON rsm_history (changed_at)"),
        // One statement's rows at once (transition tables): a member's
        // import of thousands costs one insert here, not one each.
        QStringLiteral(
            "CREATE OR REPLACE FUNCTION rsm_history_added() RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER"
            " SET search_path FROM CURRENT AS $body$ BEGIN"
            " INSERT INTO rsm_history (server_id, action, changed_by, changed_from, fields, changes)"
            "  SELECT n.id, CASE WHEN n.deleted THEN 'delete' ELSE 'add' END, session_user, n.changed_from, %1,"
            "   (SELECT jsonb_object_agg(k, jsonb_build_array(NULL, to_jsonb(n) -> k)) FROM unnest(%2) k)"
            "  FROM added n;"
            " %3 RETURN NULL; END $body$")
            .arg(fields_of("n"), names, cleanup),
        QStringLiteral(
            "CREATE OR REPLACE FUNCTION rsm_history_changed() RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER"
            " SET search_path FROM CURRENT AS $body$ BEGIN"
            " INSERT INTO rsm_history (server_id, action, changed_by, changed_from, fields, changes)"
            "  SELECT n.id, CASE WHEN o.deleted AND NOT n.deleted THEN 'restore' WHEN n.deleted AND NOT o.deleted"
            "   THEN 'delete' ELSE 'change' END, session_user, n.changed_from, %1, c.changes"
            "  FROM before o JOIN after n ON n.id = o.id CROSS JOIN LATERAL (SELECT coalesce(jsonb_object_agg(k,"
            "   jsonb_build_array(to_jsonb(o) -> k, to_jsonb(n) -> k)) FILTER (WHERE (to_jsonb(o) -> k) IS DISTINCT FROM"
            "   (to_jsonb(n) -> k)), '{}') || CASE WHEN o.password IS DISTINCT FROM n.password AND NOT n.deleted"
            "   AND NOT %4 THEN jsonb_build_object('password', 'changed') ELSE '{}' END AS changes FROM unnest(%2) k) c"
            "  WHERE NOT (o.deleted AND n.deleted) AND (o.deleted <> n.deleted OR c.changes <> '{}');"
            " %3 RETURN NULL; END $body$")
            .arg(fields_of("n"), names, cleanup, rotating),
        QStringLiteral(
            "CREATE OR REPLACE FUNCTION rsm_history_removed() RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER"
            " SET search_path FROM CURRENT AS $body$ BEGIN"
            " INSERT INTO rsm_history (server_id, action, changed_by, changed_from, fields, changes)"
            "  SELECT o.id, 'delete', session_user, '', %1, '{}' FROM removed o WHERE NOT o.deleted;"
            " RETURN NULL; END $body$")
            .arg(fields_of("o")),
        QStringLiteral("CREATE OR REPLACE FUNCTION rsm_guard_history() RETURNS trigger LANGUAGE plpgsql"
                       " SET search_path FROM CURRENT AS $body$ BEGIN IF NOT %1 THEN %2; END IF; RETURN NULL; END $body$")
            .arg(owner_only, refuse),
        QStringLiteral("DROP TRIGGER IF EXISTS rsm_history_added ON rsm_servers"),
        QStringLiteral("CREATE TRIGGER rsm_history_added AFTER INSERT ON rsm_servers REFERENCING NEW TABLE AS added"
                       " FOR EACH STATEMENT EXECUTE FUNCTION rsm_history_added()"),
        QStringLiteral("DROP TRIGGER IF EXISTS rsm_history_changed ON rsm_servers"),
        QStringLiteral("CREATE TRIGGER rsm_history_changed AFTER UPDATE ON rsm_servers REFERENCING OLD TABLE AS before"
                       " NEW TABLE AS after FOR EACH STATEMENT EXECUTE FUNCTION rsm_history_changed()"),
        // A row removed outright (a role given more than the copies need).
        QStringLiteral("DROP TRIGGER IF EXISTS rsm_history_removed ON rsm_servers"),
        QStringLiteral("CREATE TRIGGER rsm_history_removed AFTER DELETE ON rsm_servers REFERENCING OLD TABLE AS removed"
                       " FOR EACH STATEMENT EXECUTE FUNCTION rsm_history_removed()"),
        // Only the owner's functions write it; nobody's own statement does.
        QStringLiteral("DROP TRIGGER IF EXISTS rsm_guard ON rsm_history"),
        QStringLiteral("CREATE TRIGGER rsm_guard BEFORE INSERT OR UPDATE OR DELETE OR TRUNCATE ON rsm_history"
                       " FOR EACH STATEMENT EXECUTE FUNCTION rsm_guard_history()"),
        // Who connected where: written by the copies as they connect, the
        // member and the time by the database; kept as long as the history,
        // not at all where the owner turned it off (connection_log = off).
        QStringLiteral("CREATE TABLE IF NOT EXISTS rsm_connections (id bigserial PRIMARY KEY,"
                       " address text NOT NULL, port text NOT NULL, member text NOT NULL DEFAULT session_user,"
                       " computer text NOT NULL DEFAULT '', how text NOT NULL DEFAULT 'window',"
                       " at timestamptz NOT NULL DEFAULT now(),"
                       " CONSTRAINT rsm_connections_limits CHECK (length(address) <= 255 AND length(port) <= 5"
                       " AND length(computer) <= 255 AND how IN ('window', 'tab')))"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS rsm_connections_place ON rsm_connections (address, port, id)"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS rsm_connections_at ON rsm_connections (at)"),
        QStringLiteral(
            "CREATE OR REPLACE FUNCTION rsm_stamp_connection() RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER"
            " SET search_path FROM CURRENT AS $body$ BEGIN"
            " IF coalesce((SELECT value FROM rsm_meta WHERE key = 'connection_log'), 'on') = 'off' THEN RETURN NULL; END IF;"
            " NEW.member := session_user; NEW.at := now();"
            " DELETE FROM rsm_connections WHERE at < now() - make_interval(days =>"
            "  coalesce((SELECT value FROM rsm_meta WHERE key = 'history_days')::integer, 365));"
            " RETURN NEW; END $body$"),
        QStringLiteral("CREATE OR REPLACE FUNCTION rsm_guard_connections() RETURNS trigger LANGUAGE plpgsql"
                       " SET search_path FROM CURRENT AS $body$ BEGIN IF NOT %1 THEN %2; END IF; RETURN NULL; END $body$")
            .arg(QString(owner_only).replace(QStringLiteral("'rsm_history'"), QStringLiteral("'rsm_connections'")),
                 QStringLiteral("RAISE EXCEPTION USING ERRCODE = '42501', MESSAGE = 'rsm: the connection log is kept by the database'")),
        QStringLiteral("DROP TRIGGER IF EXISTS rsm_stamp ON rsm_connections"),
        QStringLiteral("CREATE TRIGGER rsm_stamp BEFORE INSERT ON rsm_connections FOR EACH ROW EXECUTE FUNCTION rsm_stamp_connection()"),
        QStringLiteral("DROP TRIGGER IF EXISTS rsm_guard ON rsm_connections"),
        QStringLiteral("CREATE TRIGGER rsm_guard BEFORE UPDATE OR DELETE OR TRUNCATE ON rsm_connections"
                       " FOR EACH STATEMENT EXECUTE FUNCTION rsm_guard_connections()"),
        QStringLiteral("REVOKE ALL ON rsm_connections FROM PUBLIC"),
        // Who writes the servers records connections; who reads them reads the log.
        QStringLiteral("DO $do$ DECLARE r record; BEGIN FOR r IN SELECT DISTINCT grantee FROM information_schema.role_table_grants"
                       " WHERE table_name = 'rsm_servers' AND privilege_type = 'INSERT' AND grantee <> current_user LOOP"
                       " EXECUTE format('GRANT INSERT ON rsm_connections TO %I', r.grantee);"
                       " EXECUTE format('GRANT USAGE ON SEQUENCE rsm_connections_id_seq TO %I', r.grantee); END LOOP; END $do$"),
        QStringLiteral("DO $do$ DECLARE r record; BEGIN FOR r IN SELECT DISTINCT grantee FROM information_schema.role_table_grants"
                       " WHERE table_name = 'rsm_servers' AND privilege_type = 'SELECT' AND grantee <> current_user LOOP"
                       " EXECUTE format('GRANT SELECT ON rsm_connections TO %I', r.grantee); END LOOP; END $do$"),
        QStringLiteral("REVOKE ALL ON rsm_history FROM PUBLIC"),
        stamping_triggers().at(2), // how long the history is kept is the owner's to say
        // Whoever reads the servers reads their history.
        QStringLiteral("DO $do$ DECLARE r record; BEGIN FOR r IN SELECT DISTINCT grantee FROM information_schema.role_table_grants"
                       " WHERE table_name = 'rsm_servers' AND privilege_type = 'SELECT' AND grantee <> current_user LOOP"
                       " EXECUTE format('GRANT SELECT ON rsm_history TO %I', r.grantee); END LOOP; END $do$"),
        QStringLiteral("INSERT INTO rsm_schema (version) VALUES (4)"),
    };
    for (const QString &step : steps) {
        if (!q.exec(step))
            return error_text(q.lastError());
    }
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
    if (version == 3) {
        // Left at 3 where this role does not own the tables: the owner's
        // next start adds the history.
        if (!q.exec(QStringLiteral("SAVEPOINT history")))
            return failed(q);
        bool added = false;
        if (!add_history(q, &added).isEmpty()) {
            added = false;
            if (!q.exec(QStringLiteral("ROLLBACK TO SAVEPOINT history")))
                return failed(q);
        }
        version = added ? 4 : 3;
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
    // The history takes the passwords sealed anew for what they are.
    if (!q.exec(QStringLiteral("SELECT pg_advisory_xact_lock(%1)").arg(kWriteLock))
        || !q.exec(QStringLiteral("SELECT set_config('rsm.rotating', 'on', true)")))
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
