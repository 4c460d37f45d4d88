#include "core/store/config_file.h"
#include "core/model/hex.h"

#include "core/store/large_pages.h"
#include "core/store/password_codec.h"
#include "core/store/regular_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStorageInfo>
#include <QStringDecoder>

#ifndef Q_OS_WIN
#include <unistd.h>
#endif

#include <algorithm>
#include <list>
#include <mutex>
#include <type_traits>

namespace config_format {

namespace {

constexpr char16_t kEscapeLead = u'%';

struct Code
{
    char16_t character;
    char16_t hex[2];
};

constexpr Code kCodes[] = {
    {u'|', {u'7', u'C'}}, {u'\r', {u'0', u'D'}}, {u'\n', {u'0', u'A'}},
    {u',', {u'2', u'C'}}, {u'%', {u'2', u'5'}},
};

struct Escape
{
    char16_t character = 0;
    qsizetype length = 0; // 0: no escape here
};

// The escape that starts at `pos` ("%7C" or "%uFEFF"), if any.
Escape escape_at(QStringView text, qsizetype pos)
{
    if (text[pos] != kEscapeLead)
        return {};
    if (pos + 5 < text.size() && (text[pos + 1] == u'u' || text[pos + 1] == u'U')) {
        char16_t unit = 0;
        bool ok = true;
        for (qsizetype i = pos + 2; i < pos + 6 && ok; ++i) {
            const int v = hex_value(text[i].unicode());
            ok = v >= 0;
            unit = char16_t(unit * 16 + v);
        }
        // A lone surrogate is no character: such a code is plain text.
        if (ok && !QChar::isSurrogate(unit))
            return {unit, 6};
    }
    if (pos + 2 >= text.size())
        return {};
    const char16_t a = QChar::toUpper(text[pos + 1].unicode());
    const char16_t b = QChar::toUpper(text[pos + 2].unicode());
    for (const Code &code : kCodes) {
        if (code.hex[0] == a && code.hex[1] == b)
            return {code.character, 3};
    }
    return {};
}

// Characters that reading drops from the ends of a line: white space, and a
// byte-order mark at the very start of the file.
bool dropped_at_line_end(QChar c)
{
    return c.isSpace() || c.unicode() == 0xFEFF;
}

struct EscapeRules
{
    bool comma = false;
    bool protect_start = false; // the first field of a line
    bool protect_end = false;   // the last field of a line
};

QString escape(const QString &text, EscapeRules rules)
{
    qsizetype keep_from = 0; // leading characters reading would drop
    if (rules.protect_start) {
        while (keep_from < text.size() && dropped_at_line_end(text[keep_from]))
            ++keep_from;
    }
    qsizetype keep_to = text.size(); // trailing ones
    if (rules.protect_end) {
        while (keep_to > keep_from && dropped_at_line_end(text[keep_to - 1]))
            --keep_to;
    }
    const auto needs_escape = [&](qsizetype i) {
        if (i < keep_from || i >= keep_to)
            return true;
        const char16_t c = text[i].unicode();
        if (c == u'|' || c == u'\r' || c == u'\n')
            return true;
        if (c == u',')
            return rules.comma;
        return escape_at(text, i).length != 0;
    };

    qsizetype first = 0;
    while (first < text.size() && !needs_escape(first))
        ++first;
    if (first == text.size())
        return text; // the common case: nothing to do, no copy

    QString out = text.left(first);
    out.reserve(text.size() + 8);
    for (qsizetype i = first; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (!needs_escape(i)) {
            out.append(QChar(c));
            continue;
        }
        const Code *code = std::find_if(std::begin(kCodes), std::end(kCodes),
                                        [c](const Code &candidate) { return candidate.character == c; });
        if (code != std::end(kCodes)) {
            out.append(QChar(kEscapeLead));
            out.append(QChar(code->hex[0]));
            out.append(QChar(code->hex[1]));
        } else {
            out.append(QStringLiteral("%u") + QString::number(c, 16).rightJustified(4, u'0').toUpper());
        }
    }
    return out;
}

} // namespace

QString escape_field(const QString &text)
{
    return escape(text, {});
}

QString escape_first_field(const QString &text)
{
    // Written bare, this address would start a line that reads as the
    // groups line or the key check line.
    if (text + u'|' == groups_prefix || text + u'|' == key_check_prefix)
        return QStringLiteral("%u0023") + text.mid(1);
    return escape(text, {false, true, false});
}

QString escape_last_field(const QString &text)
{
    return escape(text, {false, false, true});
}

QString escape_settings_field(const QString &text)
{
    return escape(text, {false, true, true});
}

QString escape_group_name(const QString &text, bool last)
{
    return escape(text, {true, false, last});
}

QString unescape(QStringView text)
{
    qsizetype pos = text.indexOf(QChar(kEscapeLead));
    if (pos < 0)
        return text.toString();

    QString out;
    out.reserve(text.size());
    out.append(text.left(pos));
    while (pos < text.size()) {
        const Escape escape = escape_at(text, pos);
        if (escape.length != 0) {
            out.append(QChar(escape.character));
            pos += escape.length;
        } else {
            out.append(text[pos]);
            ++pos;
        }
    }
    return out;
}

const QString &status_text(ServerStatus status)
{
    static const QString texts[] = {QStringLiteral("未检测"), QStringLiteral("在线"), QStringLiteral("在线(仅ping通)"),
                                    QStringLiteral("离线"), QStringLiteral("检测错误")};
    const auto index = std::size_t(status);
    return index < std::size(texts) ? texts[index] : texts[0];
}

ServerStatus status_of_text(QStringView text)
{
    for (ServerStatus status : {ServerStatus::Online, ServerStatus::PingOnly, ServerStatus::Offline,
                                ServerStatus::CheckError}) {
        if (text == status_text(status))
            return status;
    }
    return ServerStatus::Unchecked;
}

} // namespace config_format

namespace {

constexpr int kFieldCount = 7;
constexpr QByteArrayView kUtf8Bom("\xEF\xBB\xBF");

// A field's text: where `shared` is set, a view into the decoded file that
// lives for the rest of the process (see keep_for_process), else a copy.
QString raw_text(QStringView field, bool shared)
{
    return shared ? QString::fromRawData(field.data(), field.size()) : field.toString();
}

// `escapes`: whether the line holds a "%" at all, so that most lines skip
// looking for one in every field.
QString field_text(QStringView field, bool shared, bool escapes = true)
{
    if (escapes && field.contains(u'%'))
        return config_format::unescape(field);
    return raw_text(field, shared);
}

// Ports, user names, statuses and groups repeat across a list: records that
// copy their text share one copy of each repeated text instead of allocating
// it again, which saves time and memory with large lists.
class FieldInterner final
{
public:
    QString take(QStringView field, bool escapes)
    {
        if (escapes && field.contains(u'%'))
            return config_format::unescape(field); // rare: not worth sharing
        // Neighbouring lines most often repeat the last match.
        if (last_ < known_.size() && same(known_[last_], field))
            return known_[last_];
        for (qsizetype i = 0; i < known_.size(); ++i) {
            if (same(known_[i], field)) {
                last_ = i;
                return known_[i];
            }
        }
        QString text = field.toString();
        if (known_.size() < kMaxKnown)
            known_.append(text);
        return text;
    }

private:
    static bool same(const QString &known, QStringView field)
    {
        // Names that differ only in a number ("运维12", "运维13") mostly
        // differ in their last character: look there before comparing all.
        return known.size() == field.size() && (field.isEmpty() || known.back() == field.back())
            && QStringView(known) == field;
    }

    static constexpr qsizetype kMaxKnown = 24;
    QList<QString> known_;
    qsizetype last_ = 0;
};

// Where the first `ends.size()` "|" of `line` are, and whether a "%" comes
// before the last of them (or the end); returns how many were found. One
// pass: this is most of a load.
template<size_t N>
int find_bars(QStringView line, std::array<qsizetype, N> &ends, bool &escapes)
{
    const char16_t *text = reinterpret_cast<const char16_t *>(line.utf16());
    int bars = 0;
    for (qsizetype i = 0; i < line.size(); ++i) {
        if (text[i] == u'|') {
            ends[bars++] = i;
            if (bars == int(N))
                return bars;
        } else if (text[i] == u'%') {
            escapes = true;
        }
    }
    return bars;
}

class LineParser final
{
public:
    explicit LineParser(ConfigData &data)
        : data_(data)
    {
    }

    // Fields may point into the text being parsed (it must never be freed).
    void share_text(bool shared) { shared_ = shared; }

    void parse(QStringView line)
    {
        line = line.trimmed();
        if (line.isEmpty())
            return;
        if (line.front() == u'#' && line.startsWith(config_format::groups_prefix)) {
            data_.custom_groups.clear();
            data_.saw_groups_line = true;
            const QStringView names = line.mid(config_format::groups_prefix.size());
            for (QStringView name : names.tokenize(u',')) {
                if (!name.isEmpty())
                    data_.custom_groups.append(config_format::unescape(name));
            }
            return;
        }
        if (line.front() == u'#' && line.startsWith(config_format::key_check_prefix)) {
            data_.key_check = line.sliced(config_format::key_check_prefix.size()).toString();
            return;
        }

        // The first seven "|"-separated pieces and the optional eighth (what
        // follows an eighth "|" is ignored), and whether they hold a "%", in
        // one pass over the line.
        std::array<qsizetype, kFieldCount + 1> ends;
        bool escapes = false;
        const int bars = find_bars(line, ends, escapes);
        if (bars < kFieldCount - 1) {
            ++data_.short_lines; // not a record: skipped, and counted
            return;
        }
        if (bars < kFieldCount + 1)
            ends[bars] = line.size();
        const int field_count = bars == kFieldCount - 1 ? kFieldCount : kFieldCount + 1;
        std::array<QStringView, kFieldCount + 1> fields;
        for (int i = 0, start = 0; i < field_count; start = int(ends[i++]) + 1)
            fields[i] = line.sliced(start, ends[i] - start);

        // The password stays encoded, exactly as the file has it, until used.
        // Views into the kept text cost no allocation: nothing to share then.
        const auto repeated = [&](FieldInterner &known, QStringView field) {
            return shared_ ? field_text(field, true, escapes) : known.take(field, escapes);
        };
        ServerRecord &r = data_.servers.emplace_back();
        r.ip = field_text(fields[0], shared_, escapes);
        r.port = repeated(port_, fields[1]);
        r.username = repeated(username_, fields[2]);
        r.status = config_format::status_of_text(fields[4]);
        r.remark = field_text(fields[5], shared_, escapes);
        r.group = repeated(group_, fields[6]);
        r.encoded_password = raw_text(fields[3], shared_);
        // Kept as written: its pairs have an escaping of their own, which
        // leaves no white space at their ends. (Blanks there would not
        // survive a save as the line's last field.)
        if (field_count > kFieldCount)
            r.settings = raw_text(fields[kFieldCount].trimmed(), shared_);
    }

private:
    bool shared_ = false;
    ConfigData &data_;
    FieldInterner port_, username_, group_;
};

// Splits `text` at LF, CR LF and lone CR; calls `fn(line)` for each line.
template<typename Text, typename Fn>
void for_each_line(Text text, Fn fn)
{
    using Char = std::conditional_t<std::is_same_v<Text, QStringView>, char16_t, char>;
    while (!text.isEmpty()) {
        // Found with the library's vectorised search: most lines end in LF alone.
        const qsizetype lf = text.indexOf(Char('\n'));
        const Text segment = lf < 0 ? text : text.first(lf);
        const qsizetype cr = segment.indexOf(Char('\r'));
        qsizetype end = segment.size();
        qsizetype next = lf < 0 ? text.size() : lf + 1;
        if (cr >= 0) {
            end = cr;
            next = cr + 1 < text.size() && text[cr + 1] == Char('\n') ? cr + 2 : cr + 1;
        }
        if (!fn(text.first(end)))
            return;
        text = text.sliced(next);
    }
}

void reserve_records(QList<ServerRecord> &servers, qsizetype count)
{
    servers.reserve(count);
    prefer_large_pages(servers.data(), servers.capacity() * qsizetype(sizeof(ServerRecord)));
}

// Keeps `text` alive until the process ends and returns a view of it.
// Records loaded at start-up then point into the file's text instead of
// holding 100,000s of small allocations, and their copies (in rows, entries,
// worker threads) can never outlive it.
QStringView keep_for_process(QString text)
{
    static std::mutex mutex;
    static std::list<QString> kept; // never shrinks, never moves its strings
    std::lock_guard lock(mutex);
    kept.push_back(std::move(text));
    return kept.back();
}

// Decodes and parses text that is good UTF-8 throughout; false, with `data`
// untouched, when it is not (the decoder fails before any line is parsed).
bool parse_good_text(QByteArrayView text, TextStorage storage, ConfigData &data, QStringView &kept)
{
    // The decoder keeps a U+FEFF that starts its input: only the file's own
    // mark was dropped.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString decoded(decoder.requiredSpace(text.size()), Qt::Uninitialized);
    prefer_large_pages(decoded.data(), decoded.size() * qsizetype(sizeof(QChar)));
    const QChar *end = decoder.appendToBuffer(decoded.data(), text);
    if (decoder.hasError())
        return false;
    decoded.truncate(end - decoded.constData());
    reserve_records(data.servers, std::count(text.begin(), text.end(), '\n') + 1);
    LineParser parser(data);
    QStringView lines = decoded;
    if (storage == TextStorage::KeptForProcess) {
        lines = keep_for_process(std::move(decoded));
        kept = lines;
        parser.share_text(true);
    }
    for_each_line(lines, [&](QStringView line) {
        parser.parse(line);
        return true;
    });
    return true;
}

} // namespace

ParseResult parse_config(const QByteArray &bytes, TextStorage storage)
{
    ParseResult result;
    QByteArrayView rest(bytes);
    // Files saved by common Windows editors start with a UTF-8 byte-order mark.
    if (rest.startsWith(kUtf8Bom))
        rest = rest.sliced(kUtf8Bom.size());

    // Usually the whole file is good UTF-8: decoded and parsed at once.
    if (parse_good_text(rest, storage, result.data, result.kept_text))
        return result;

    // Otherwise line by line: a bad line is skipped and named, the good
    // lines around it are kept.
    reserve_records(result.data.servers, std::count(rest.begin(), rest.end(), '\n') + 1);
    LineParser parser(result.data);
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    int line_number = 0;
    int first_bad = 0;
    int bad_lines = 0;
    for_each_line(rest, [&](QByteArrayView raw) {
        ++line_number;
        utf8.resetState();
        const QString line = utf8.decode(raw);
        if (utf8.hasError()) {
            if (bad_lines++ == 0)
                first_bad = line_number;
            return true;
        }
        parser.parse(line);
        return true;
    });
    result.partial = true;
    result.error = bad_lines == 1
        ? QStringLiteral("第 %1 行不是有效的 UTF-8 文本，已跳过").arg(first_bad)
        : QStringLiteral("第 %1 行等 %2 行不是有效的 UTF-8 文本，已跳过").arg(first_bad).arg(bad_lines);
    return result;
}

ParseResult parse_config_text(QStringView text)
{
    ParseResult result;
    LineParser parser(result.data);
    for_each_line(text, [&](QStringView line) {
        parser.parse(line);
        return true;
    });
    return result;
}

QString stored_password(const ServerRecord &record, const PasswordCodec &codec)
{
    return record.encoded_password.isEmpty() ? codec.encrypt_password(record.password) : record.encoded_password;
}

void decode_passwords(QList<ServerRecord> &records, const PasswordCodec &codec)
{
    for (ServerRecord &r : records) {
        if (r.encoded_password.isEmpty())
            continue;
        r.password = codec.decrypt_password(r.encoded_password);
        r.encoded_password.clear();
    }
}

bool written_with_another_key(const ConfigData &data, const PasswordCodec &codec)
{
    return data.key_check && *data.key_check != codec.key_check();
}

QByteArray serialize_config(const QList<ServerRecord> &servers, const QStringList &custom_groups,
                            const PasswordCodec &codec, const std::optional<KeyCheckLine> &check)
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
    if (!custom_groups.isEmpty()) {
        text += config_format::groups_prefix;
        for (qsizetype i = 0; i < custom_groups.size(); ++i) {
            if (i > 0)
                text += QChar(u',');
            text += config_format::escape_group_name(custom_groups[i], i + 1 == custom_groups.size());
        }
        text += eol;
    }
    const bool new_passwords = !check || check->new_passwords;
    const auto has_password = [](const ServerRecord &r) { return !r.encoded_password.isEmpty() || !r.password.isEmpty(); };
    if (check || std::any_of(servers.cbegin(), servers.cend(), has_password))
        text += config_format::key_check_prefix + (check ? check->text : codec.key_check()) + eol;
    for (const ServerRecord &r : servers) {
        text += config_format::escape_first_field(r.ip) + sep + escape_field(r.port) + sep + escape_field(r.username) + sep
              + (new_passwords ? stored_password(r, codec) : r.encoded_password) + sep + config_format::status_text(r.status) + sep
              + escape_field(r.remark) + sep + config_format::escape_last_field(r.group);
        // The eighth field only where there is one: a list without settings
        // stays the seven-field format that every version reads, and the
        // first seven fields of a line are the same either way.
        Q_ASSERT(!r.settings.contains(u'|') && !r.settings.contains(u'\n') && !r.settings.contains(u'\r'));
        if (!r.settings.isEmpty())
            text += sep + r.settings;
        text += eol;
    }
    return text.toUtf8();
}

FileBytes read_file_bytes(const QString &path)
{
    FileBytes read;
    RegularFile opened = open_regular_file(path);
    read.exists = opened.exists;
    read.error = opened.error;
    if (!opened.file)
        return read;
    if (opened.size > kMaxListFileBytes) {
        read.error = QStringLiteral("文件过大（%1 MB），列表文件最多 %2 MB")
                         .arg(double(opened.size) / (1024 * 1024), 0, 'f', 1)
                         .arg(kMaxListFileBytes / (1024 * 1024));
        return read;
    }
    QFile &file = *opened.file;
    // The buffer is made, and hinted, before the read writes into it.
    QByteArray bytes(opened.size, Qt::Uninitialized);
    prefer_large_pages(bytes.data(), bytes.size());
    bytes.truncate(std::max<qint64>(file.read(bytes.data(), bytes.size()), 0));
    // Whatever a short read left, or the file grew by, up to the cap.
    bytes += file.read(kMaxListFileBytes + 1 - bytes.size());
    if (file.error() != QFileDevice::NoError) {
        read.error = file.errorString();
        return read;
    }
    if (bytes.size() > kMaxListFileBytes) {
        read.error = QStringLiteral("文件过大，列表文件最多 %1 MB").arg(kMaxListFileBytes / (1024 * 1024));
        return read;
    }
    read.bytes = std::move(bytes);
    return read;
}

ParseResult read_config_file(const QString &path, TextStorage storage)
{
    FileBytes read = read_file_bytes(path);
    if (!read.error.isEmpty())
        return {{}, read.error};
    if (!read.exists)
        return {};
    return parse_config(read.bytes, storage);
}

namespace {

// Why a write failed, in words a user can act on: a full disk is the usual
// cause, and the system's own text for it is English.
QString write_failure(const QFileDevice &file, const QString &path, qint64 needed)
{
    const QStorageInfo storage(QFileInfo(path).absolutePath());
    if (storage.isValid() && storage.bytesAvailable() >= 0 && storage.bytesAvailable() < needed + 4096) {
        return QStringLiteral("磁盘已满（%1 所在的磁盘只剩 %2 KB），未写入，原文件保持不变")
            .arg(QDir::toNativeSeparators(QFileInfo(path).absolutePath()))
            .arg(storage.bytesAvailable() / 1024);
    }
    return file.errorString();
}

} // namespace

QString write_file_atomically(const QString &path, const QByteArray &bytes, Readers readers, bool *in_use)
{
    if (in_use)
        *in_use = false;
    const bool existed = QFile::exists(path);
    QSaveFile file(path);
    // Unbuffered: a buffered write below Qt's buffer size reports success,
    // its flush fails inside commit(), and commit() renames anyway (Qt 6.4),
    // replacing the old file with a cut one.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return write_failure(file, path, bytes.size());
    if (!existed || readers == Readers::OwnerOnly) {
        // Passwords are only obfuscated: such a file is private, and a mode
        // that someone else gave the old one does not carry over.
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    bool written = file.write(bytes) == bytes.size() && file.flush();
#ifndef Q_OS_WIN
    // The data on the disk before the new name points at it (Qt's own sync
    // in commit() does not report a failure).
    written = written && ::fsync(file.handle()) == 0;
#endif
    if (!written) {
        const QString error = write_failure(file, path, bytes.size());
        file.cancelWriting();
        return error;
    }
    if (!file.commit()) {
        if (in_use)
            *in_use = file.error() == QFileDevice::RenameError;
        return write_failure(file, path, bytes.size());
    }
    return {};
}

QString refusal_to_write(const QString &path)
{
    const QFileInfo info(path);
    if (info.isSymLink())
        return QStringLiteral("%1 是一个符号链接，为安全起见不写入它（读取不受影响）").arg(info.fileName());
#ifdef Q_OS_UNIX
    if (info.exists() && info.ownerId() != uint(::geteuid()))
        return QStringLiteral("%1 属于其他用户，为安全起见不写入它（读取不受影响）").arg(info.fileName());
#endif
    return {};
}

QString copy_file_atomically(const QString &from, const QString &to)
{
    if (const QString refusal = refusal_to_write(to); !refusal.isEmpty())
        return refusal;
    QFile source(from);
    if (!source.open(QIODevice::ReadOnly))
        return source.errorString();
    const QByteArray bytes = source.readAll();
    if (source.error() != QFileDevice::NoError)
        return source.errorString();
    return write_file_atomically(to, bytes);
}
