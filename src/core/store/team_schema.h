#pragma once

// The team list's tables: made, upgraded from older versions (sealing and
// binding what those left plain), guarded by the database's own triggers,
// and their passwords sealed anew under a new key. Each works on the
// caller's connection.
#include <QString>
#include <QtGlobal>

class PasswordCodec;
class QSqlDatabase;

namespace team_schema {

// Also seals the passwords of a list of the older format where this
// copy's key is the one they were written with.
// `version`: the tables' version once prepared.
QString prepare_tables(QSqlDatabase &db, const PasswordCodec &codec, int *version = nullptr);
// Every password and credential sealed under `new_codec` in one
// transaction; `dropped`: those the old key could not open. `list_name`
// names the list in messages.
QString rotate_key(QSqlDatabase &db, const QString &list_name, const PasswordCodec &old_codec,
                   const PasswordCodec &new_codec, qsizetype *dropped);

} // namespace team_schema
