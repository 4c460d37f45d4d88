#pragma once

#include "core/exchange/import_entry.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

// Server lists from elsewhere: spreadsheets' CSV, plain address lists,
// Remote Desktop connection files, and the files of other connection
// managers (manager_files.h). Only splitting and decoding happen here;
// whether an entry is a good server is for the import plan to say.

// The text of a file to import: UTF-8 or UTF-16 with a byte-order mark,
// UTF-16 without one, UTF-8, else (on Windows) the ANSI code page. Text
// that is no valid UTF-8 elsewhere keeps U+FFFD where it failed. nullopt
// for a file that is not text.
std::optional<QString> decode_import_text(const QByteArray &bytes);

// RFC 4180 records; quoted fields may hold delimiters, quotes ("") and line
// breaks. `first_lines` gets each record's first line number (from 1).
QList<QStringList> split_csv(QStringView text, QChar delimiter, QList<int> *first_lines = nullptr);

// The file's bytes; a file larger than kMaxImportFileBytes is refused
// before any of it is read.
std::optional<QByteArray> read_import_file(const QString &path, QString *error);

// Tells the format from the content (a ".rdp" name only confirms it).
// `address_column`: for a CSV with a header, the column that holds the
// addresses, in place of the one the header and the cells suggest.
// With `progress`, reports how far it came and stops when told to (the
// result is then incomplete and meant to be thrown away).
ImportParse parse_import(const QByteArray &bytes, const QString &file_name,
                         std::optional<int> address_column = std::nullopt, ImportProgress *progress = nullptr,
                         const ImportContext &context = {});

// The files of a folder that an import takes (every file of a kind it
// knows, by name), sorted; files named are taken as they are.
QStringList import_paths_in(const QStringList &paths);

QString import_format_name(ImportFormat format);
