#pragma once

#include "model/server_record.h"

#include <QByteArray>
#include <QList>

// Servers as a CSV table that spreadsheet programs open as they are: UTF-8
// with a byte-order mark, CR LF line ends, a header row that the import
// recognises. Passwords are written from `password` (decoded by the
// caller) only when asked for.
QByteArray servers_to_csv(const QList<ServerRecord> &servers, bool with_passwords);

// A field quoted where it holds a comma, a quote, a line break or white
// space at its ends.
QString csv_field(const QString &text);
