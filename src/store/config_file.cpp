/*
 * Reads and writes the server list as text: an optional line of group names, then one line per
 * server with seven fields separated by '|'. Loading decodes the bytes, splits them into lines and
 * lets LineParser undo the escapes and decrypt the passwords. Saving runs the other way through
 * serialize_config, whose bytes are ready for write_file_atomically. The escapes keep separators
 * and line breaks inside a field from being taken for the layout, so both directions must agree on
 * them and on the field order.
 */
#include "config_file.h"

#include "password_codec.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>

namespace config_format {

namespace {

constexpr char16_t kEscapeLead = u'%';

// The hex digits are stored in upper case; escaped_char_at raises its input to match, so "%7c"
// reads like "%7C".
struct Code
{
    char16_t character;
    char16_t hex[2];
};

// Used for writing and reading. Each character that needs_escape accepts must be listed here, or
// escape would drop it from the output.
constexpr Code kCodes[] = {
    {u'|', {u'7', u'C'}}, {u'\r', {u'0', u'D'}}, {u'\n', {u'0', u'A'}},
    {u',', {u'2', u'C'}}, {u'%', {u'2', u'5'}},
};

// The character a "%XY" at `pos` stands for, or 0 if it is no escape.
char16_t escaped_char_at(QStringView text, qsizetype pos)
{
    // Two characters must follow the lead: in "a%7" the lead at 1 has only one, so it is plain
    // text.
    if (pos + 2 >= text.size())
        return 0;
    const char16_t a = QChar::toUpper(text[pos + 1].unicode());
    const char16_t b = QChar::toUpper(text[pos + 2].unicode());
    for (const Code &code : kCodes) {
        if (code.hex[0] == a && code.hex[1] == b)
            return code.character;
    }
    return 0;
}

QString escape(const QString &text, bool escape_comma)
{
    const auto needs_escape = [&](qsizetype i) {
        const char16_t c = text[i].unicode();
        if (c == u'|' || c == u'\r' || c == u'\n')
            return true;
        // Commas separate names only on the groups line; elsewhere they stay readable.
        if (c == u',')
            return escape_comma;
        // A percent sign is escaped only where it would read back as an escape. "50%" stays as it
        // is, while "%7C" becomes "%257C", which unescape turns back into "%7C".
        return c == kEscapeLead && escaped_char_at(text, i) != 0;
    };

    qsizetype first = 0;
    while (first < text.size() && !needs_escape(first))
        ++first;
    if (first == text.size())
        return text; // the common case: nothing to do, no copy

    QString out = text.left(first);
    // Each escape adds two characters, so this leaves room for four before the string has to grow.
    out.reserve(text.size() + 8);
    for (qsizetype i = first; i < text.size(); ++i) {
        if (!needs_escape(i)) {
            out.append(text[i]);
            continue;
        }
        for (const Code &code : kCodes) {
            if (code.character == text[i].unicode()) {
                out.append(QChar(kEscapeLead));
                out.append(QChar(code.hex[0]));
                out.append(QChar(code.hex[1]));
                break;
            }
        }
    }
    return out;
}

} // namespace

QString escape_field(const QString &text)
{
    return escape(text, false);
}

QString escape_group_name(const QString &text)
{
    return escape(text, true);
}

QString unescape(QStringView text)
{
    // Text without a percent sign has nothing to decode and skips the loop.
    qsizetype pos = text.indexOf(QChar(kEscapeLead));
    if (pos < 0)
        return text.toString();

    QString out;
    out.reserve(text.size());
    out.append(text.left(pos));
    while (pos < text.size()) {
        const QChar c = text[pos];
        const char16_t decoded = c == QChar(kEscapeLead) ? escaped_char_at(text, pos) : 0;
        if (decoded != 0) {
            out.append(QChar(decoded));
            // Steps over the whole escape, so a decoded percent sign is never read again as the
            // start of another: "%257C" gives "%7C", not '|'.
            pos += 3;
        } else {
            out.append(c);
            ++pos;
        }
    }
    return out;
}

} // namespace config_format

namespace {

constexpr int kFieldCount = 7;
constexpr QByteArrayView kUtf8Bom("\xEF\xBB\xBF");

// Ports, user names, statuses and groups repeat across a list: records share
// one copy of each repeated text instead of allocating it again, which saves
// time and memory with large lists.
class FieldInterner final
{
public:
    QString take(QStringView field)
    {
        if (field.contains(u'%'))
            return config_format::unescape(field); // rare: not worth sharing
        // as_const keeps the loop from detaching the list. Returning a known string shares its
        // data instead of copying the characters.
        for (const QString &known : std::as_const(known_)) {
            if (known == field)
                return known;
        }
        QString text = field.toString();
        // Once 24 texts are known, further ones are returned unshared, which bounds the search
        // above for columns with many different values.
        if (known_.size() < kMaxKnown)
            known_.append(text);
        return text;
    }

private:
    static constexpr qsizetype kMaxKnown = 24;
    QList<QString> known_;
};

// Adds what each line holds to `data`. It keeps references, so the codec and the data must outlive
// it.
class LineParser final
{
public:
    LineParser(const PasswordCodec &codec, ConfigData &data)
        : codec_(codec), data_(data)
    {
    }

    void parse(QStringView line)
    {
        line = line.trimmed();
        if (line.isEmpty())
            return;
        if (line.startsWith(config_format::groups_prefix)) {
            // A later groups line replaces an earlier one. The flag tells an empty groups line
            // from a file without one.
            data_.custom_groups.clear();
            data_.saw_groups_line = true;
            const QStringView names = line.mid(config_format::groups_prefix.size());
            for (QStringView name : names.tokenize(u',')) {
                // Empty names are skipped: "a,,b" gives two groups.
                if (!name.isEmpty())
                    data_.custom_groups.append(config_format::unescape(name));
            }
            return;
        }

        std::array<QStringView, kFieldCount> fields;
        int count = 0;
        // Empty pieces count as fields, so a server without a password still has seven. Stopping
        // at seven keeps the writes inside the array; whatever follows a seventh '|' is ignored.
        for (QStringView piece : line.tokenize(u'|')) {
            fields[count++] = piece;
            if (count == kFieldCount)
                break;
        }
        if (count < kFieldCount)
            return; // not a record: dropped silently

        // The order must match the members of ServerRecord and the line built in serialize_config.
        // A token the codec cannot decode yields an empty password, and the record is kept.
        data_.servers.append(ServerRecord{
            config_format::unescape(fields[0]), port_.take(fields[1]), username_.take(fields[2]),
            codec_.decrypt_password(fields[3]), status_.take(fields[4]), config_format::unescape(fields[5]),
            group_.take(fields[6])});
    }

private:
    const PasswordCodec &codec_;
    ConfigData &data_;
    // One interner per column, so that many different ports cannot use up the places of the
    // groups.
    FieldInterner port_, username_, status_, group_;
};

// Splits `text` at LF, CR LF and lone CR; calls `fn(line)` for each line.
template<typename Text, typename Fn>
void for_each_line(Text text, Fn fn)
{
    // Ends when nothing is left, so a line break at the very end adds no empty last line.
    while (!text.isEmpty()) {
        qsizetype end = 0;
        while (end < text.size() && text[end] != u'\n' && text[end] != u'\r')
            ++end;
        qsizetype next = end;
        // CR LF is skipped as one break; counted as two, it would produce an empty line and spoil
        // the line number in errors.
        if (next < text.size())
            next += (text[next] == u'\r' && next + 1 < text.size() && text[next + 1] == u'\n') ? 2 : 1;
        if (!fn(text.first(end)))
            return;
        text = text.sliced(next);
    }
}

} // namespace

ParseResult parse_config(const QByteArray &bytes, const PasswordCodec &codec)
{
    ParseResult result;
    QByteArrayView rest(bytes);
    // Files saved by common Windows editors start with a UTF-8 byte-order mark.
    if (rest.startsWith(kUtf8Bom))
        rest = rest.sliced(kUtf8Bom.size());
    // Counts LF only, so it is just an estimate; with lone CR line ends the list simply grows as
    // needed.
    result.data.servers.reserve(rest.count('\n') + 1);
    LineParser parser(codec, result.data);

    // Usually the whole file is good UTF-8: decode it once.
    QStringDecoder whole(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // Stateless makes a sequence cut off at the end an error instead of keeping it for a next
    // call.
    const QString text = whole.decode(rest);
    if (!whole.hasError()) {
        // The lines are views into `text`; the parser copies what it keeps, so nothing points
        // there after the return.
        for_each_line(QStringView(text), [&](QStringView line) {
            parser.parse(line);
            return true;
        });
        return result;
    }

    // Otherwise line by line, stopping at the first bad one.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    int line_number = 0;
    for_each_line(rest, [&](QByteArrayView raw) {
        ++line_number;
        utf8.resetState();
        const QString line = utf8.decode(raw);
        if (utf8.hasError()) {
            // The servers read before the bad line stay in the result next to the error, so
            // callers must look at the error before they use the data.
            result.error = QStringLiteral("第 %1 行不是有效的 UTF-8 文本").arg(line_number);
            return false;
        }
        parser.parse(line);
        return true;
    });
    return result;
}

QByteArray serialize_config(const ServerList &servers, const QStringList &custom_groups,
                            const PasswordCodec &codec)
{
    using config_format::escape_field;
#ifdef Q_OS_WIN
    const QLatin1StringView eol("\r\n");
#else
    const QLatin1StringView eol("\n");
#endif
    const QChar sep(u'|');

    QString text;
    text.reserve(servers.size() * 96 + 64);
    // Without groups the line is left out, and reading the file back leaves saw_groups_line
    // untouched.
    if (!custom_groups.isEmpty()) {
        text += config_format::groups_prefix;
        for (qsizetype i = 0; i < custom_groups.size(); ++i) {
            if (i > 0)
                text += QChar(u',');
            text += config_format::escape_group_name(custom_groups[i]);
        }
        text += eol;
    }
    for (const ServerRecord &r : servers) {
        // The password token needs no escaping: Base64 has no '|', percent sign or line break.
        text += escape_field(r.ip) + sep + escape_field(r.port) + sep + escape_field(r.username) + sep
              + codec.encrypt_password(r.password) + sep + escape_field(r.status) + sep
              + escape_field(r.remark) + sep + escape_field(r.group) + eol;
    }
    return text.toUtf8();
}

ParseResult read_config_file(const QString &path, const PasswordCodec &codec)
{
    QFile file(path);
    // A missing file is no error: it reads as an empty list.
    if (!file.exists())
        return {};
    if (QFileInfo(path).isDir())
        return {{}, QStringLiteral("%1 是一个文件夹").arg(path)};
    if (!file.open(QIODevice::ReadOnly))
        return {{}, file.errorString()};
    const QByteArray bytes = file.readAll();
    // readAll returns what it got even when reading fails; without this check a partial read would
    // pass for a shorter list.
    if (file.error() != QFileDevice::NoError)
        return {{}, file.errorString()};
    return parse_config(bytes, codec);
}

QString write_file_atomically(const QString &path, const QByteArray &bytes)
{
    // Asked before the commit, which creates the file.
    const bool existed = QFile::exists(path);
    // Writes go to a temporary file that takes the place of `path` only in commit, so a failure
    // before that leaves the old list whole. An empty return value means success.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    if (!existed) {
        // Passwords are only obfuscated: keep a new list file private.
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    if (file.write(bytes) != bytes.size()) {
        // Taken first, because cancelWriting sets an error text of its own.
        const QString error = file.errorString();
        file.cancelWriting();
        return error;
    }
    if (!file.commit())
        return file.errorString();
    return {};
}
