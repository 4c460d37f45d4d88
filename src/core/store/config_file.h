#pragma once

#include "core/model/server_record.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

class PasswordCodec;

// The server list file: an optional "#GROUPS|a,b" line, then one line per
// record, "ip|port|username|encoded password|status|remark|group", with an
// eighth field, "|settings", only for a server with connection settings of
// its own (older readers ignore it; see ConnectionSettings for its text).
//
// Field escaping: the format has no quoting, so a "|", CR or LF inside a
// field, and a "," inside a custom group name, are written as %7C, %0D, %0A
// and %2C. Characters that reading drops from a line's ends (white space at
// the end of the last field or group name, white space or a byte-order mark
// at the start of the first field) are written as %uHHHH. A "%" is written
// as %25 only where it is followed by one of these codes, so ordinary text
// ("50%", "DOMAIN\user") is written unchanged and a file without these
// characters is exactly the plain format.
namespace config_format {

inline const QString groups_prefix = QStringLiteral("#GROUPS|");
// After the groups line, where the list holds passwords: the key check of
// the key they were written with (PasswordCodec::key_check).
inline const QString key_check_prefix = QStringLiteral("#KEYCHECK|");

QString escape_field(const QString &text);
QString escape_first_field(const QString &text);
QString escape_last_field(const QString &text);
// The eighth field, which reading trims at both ends.
QString escape_settings_field(const QString &text);
QString escape_group_name(const QString &text, bool last);
QString unescape(QStringView text);

// The fifth field. A text no status has (one written by hand, or
// "测试中" of an older version) reads as not measured.
const QString &status_text(ServerStatus status);
ServerStatus status_of_text(QStringView text);

} // namespace config_format

struct ConfigData
{
    QList<ServerRecord> servers;
    QStringList custom_groups;
    bool saw_groups_line = false; // a groups line was read, even an empty one
    std::optional<QString> key_check; // the key check line's text, where there is one
    int short_lines = 0;          // lines skipped for having fewer than seven fields
};

struct ParseResult
{
    ConfigData data;
    // Empty when the whole input was read; otherwise what went wrong. Lines
    // that are not UTF-8 are skipped and named here; every good line is in
    // `data`.
    QString error;
    // The file was read but some lines were skipped: `data` holds the rest.
    bool partial = false;
    // With TextStorage::KeptForProcess, the whole decoded text, kept.
    QStringView kept_text = {};
};

enum class TextStorage {
    Copied,         // every field owns its text
    KeptForProcess, // fields point into the decoded file, kept until the process ends
};

// Passwords stay encoded in the records (`encoded_password`).
ParseResult parse_config(const QByteArray &bytes, TextStorage storage = TextStorage::Copied);
// The same from text already decoded (without a byte-order mark).
ParseResult parse_config_text(QStringView text);

// The password field a save writes: the stored encoding of an unchanged
// password, else the codec's encoding of the password.
QString stored_password(const ServerRecord &record, const PasswordCodec &codec);
// Decodes every stored password into `password`.
void decode_passwords(QList<ServerRecord> &records, const PasswordCodec &codec);

// What a save writes of the key: the key check line, and whether
// passwords typed in this run are written at all. A list read with another
// key than its own keeps its check line and its passwords as they were;
// a new password would be encoded with the wrong key, so it is not written.
struct KeyCheckLine
{
    QString text;
    bool new_passwords = true;
};

// With no `check`, the codec's own key check, written where some server
// has a password.
QByteArray serialize_config(const QList<ServerRecord> &servers, const QStringList &custom_groups,
                            const PasswordCodec &codec, const std::optional<KeyCheckLine> &check = std::nullopt);

// Whether a list's key check line says it was written with another key
// than the codec's (a damaged line does too); a list without one never does.
bool written_with_another_key(const ConfigData &data, const PasswordCodec &codec);

// A list file larger than this is refused before it is read.
inline constexpr qint64 kMaxListFileBytes = 256LL * 1024 * 1024;

struct FileBytes
{
    QByteArray bytes;
    QString error; // empty when read, or when there is no such file
    bool exists = false;
};

// Reads a whole regular file into memory, up to kMaxListFileBytes.
FileBytes read_file_bytes(const QString &path);

// Reads the whole file; a missing file is an empty list, not a failure.
ParseResult read_config_file(const QString &path, TextStorage storage = TextStorage::Copied);

// Who may read a file that is written.
enum class Readers {
    OwnerOnly, // it holds passwords, even encoded ones: 0600, whatever the old file's mode
    AsBefore,  // an old file's mode stays; a new file is owner-only
};

// Replaces the file with `bytes` atomically: either the old file stays whole
// or the new one is complete. Returns the failure's text, or "" on success.
// `in_use` (if given) tells a new file that was written but could not take
// the old one's place: on Windows a file that another program holds open
// (an editor, a virus scanner, a sync tool) cannot be replaced until it
// lets go, so a later attempt may succeed.
QString write_file_atomically(const QString &path, const QByteArray &bytes, Readers readers = Readers::OwnerOnly,
                              bool *in_use = nullptr);

// Why the list (or its backup) must not be written at `path`, or "": a
// symbolic link, which another user may have planted to have the list
// written over a file of this user's, or a file owned by another user.
// Reading such a file is fine.
QString refusal_to_write(const QString &path);

// Copies `from` over `to` atomically, owner-only, unless refusal_to_write
// says no: an older `to` stays whole until the copy is complete. Returns
// the failure's text, or "" on success.
QString copy_file_atomically(const QString &from, const QString &to);
