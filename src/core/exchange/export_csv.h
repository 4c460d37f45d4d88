#pragma once

#include "core/model/credentials.h"
#include "core/model/server_record.h"

#include <QByteArray>
#include <QList>

// Servers as a CSV table that spreadsheet programs open as they are: UTF-8
// with a byte-order mark, CR LF line ends, a header row that the import
// recognises. Passwords are written from `password` (decoded by the
// caller) only when asked for.
// A server that uses one of `credentials` has its name in a "凭据" column
// (only where some server does), not its id among the settings.
QByteArray servers_to_csv(const QList<ServerRecord> &servers, bool with_passwords, const CredentialSet &credentials = {});

// A field quoted where it holds a comma, a quote, a line break or white
// space at its ends.
QString csv_field(const QString &text);

// Spreadsheets run a cell that begins with "=", "+", "-", "@", a tab or a CR
// as a formula: such a cell is written after a "'", which they show as
// text. Cells that already begin with "'"s before one of those get one more,
// so that reading back drops exactly the one that writing added.
bool needs_formula_guard(QStringView cell);
// The cell as written, for a cell read back: one "'" fewer where writing
// put one.
QString without_formula_guard(const QString &cell);
