#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

// Server lists from elsewhere: spreadsheets' CSV, plain address lists and
// Remote Desktop connection files. Only splitting and decoding happen here;
// whether an entry is a good server is for the import plan to say.

// Larger files are refused before they are read.
inline constexpr qint64 kMaxImportFileBytes = 32LL * 1024 * 1024;

enum class ImportFormat { Csv, AddressList, RdpFile };

// One server as a file gave it, fields trimmed, nothing filled in.
struct ImportEntry
{
    QString source; // its line in the file ("12"), or the file's name for a connection file
    QString ip;
    QString port;
    QString username;
    QString password;
    QString remark;
    QString group;
    QString refusal = {}; // why the line cannot be read as a server; empty when it can
};

struct ImportParse
{
    ImportFormat format = ImportFormat::AddressList;
    QList<ImportEntry> entries;
    QString error; // the whole file was refused, and why
    // A CSV with a header: its column names, and which one the addresses
    // were taken from.
    QStringList columns = {};
    int address_column = -1;
};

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
ImportParse parse_import(const QByteArray &bytes, const QString &file_name,
                         std::optional<int> address_column = std::nullopt);

QString import_format_name(ImportFormat format);
