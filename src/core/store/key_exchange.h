#pragma once

#include "core/store/team_address.h"

#include <QByteArray>
#include <QString>

#include <optional>

// Taking the password key to another account or computer: written to an
// owner-only file there, read back here. The command line (--export-key,
// --import-key) and "团队列表…" share these, and their words.

// Writes `key` to `path`, owner-only; never over an existing file unless
// `force`. Why not, or "".
QString export_key_file(const QString &path, const QByteArray &key, bool force);

// A key file's key, checked against the list file's key check and, where
// `team` is given, the team list's (a network round trip: off the window's
// thread). nullopt with `error` saying why it is not to be taken.
std::optional<QByteArray> read_key_file(const QString &path, const QString &list_file,
                                        const std::optional<TeamListAddress> &team, const QString &team_password,
                                        QString *error);

// The user's key replaced by `key`: refused where another key is kept and
// `force` is not given (`needs_force` then says so), else the old one
// backed up to an owner-only file first (`backup`). `where` says where the
// new one went. Why not, or "".
QString keep_imported_key(const QByteArray &key, bool force, QString *where, QString *backup, bool *needs_force);
