#include "core/exchange/import_formats.h"

#include "core/exchange/export_csv.h"
#include "core/exchange/manager_files.h"
#include "core/model/address_check.h"
#include "core/model/connection_settings.h"
#include "core/store/regular_file.h"

#include <QFile>
#include <QDir>
#include <QFileInfo>

#include <functional>
#include <QHash>
#include <QStringDecoder>

#include <array>

namespace {

// What the decoder puts in place of bytes it can't convert, so finding it in a field means that
// some of the text is lost.
constexpr char16_t kReplacement = u'\uFFFD';

// Zero bytes in every other place are UTF-16 without a byte-order mark;
// zero bytes elsewhere are a binary file.
enum class ZeroBytes { None, Utf16Le, Utf16Be, Binary };

// Judges by where zero bytes fall in the first 64 KiB. "ab" in little-endian UTF-16 is 61 00 62
// 00: zeros at odd positions and none at even ones, hence Utf16Le; big-endian is the mirror image.
// Zeros on both sides, or an odd file size, give Binary.
ZeroBytes classify_zero_bytes(const QByteArray &bytes)
{
    const qsizetype sample = std::min<qsizetype>(bytes.size(), 64 * 1024);
    qsizetype even = 0;
    qsizetype odd = 0;
    for (qsizetype i = 0; i < sample; ++i) {
        if (bytes[i] == '\0')
            ++(i % 2 ? odd : even);
    }
    // The sample has no zero byte, but one further on still rules out plain text.
    if (even == 0 && odd == 0)
        return bytes.contains('\0') ? ZeroBytes::Binary : ZeroBytes::None;
    const qsizetype pairs = sample / 2;
    // Three pairs in ten are enough, because characters beyond Latin-1, such as Chinese ones,
    // mostly have no zero byte.
    if (bytes.size() % 2 == 0 && even == 0 && odd * 10 >= pairs * 3)
        return ZeroBytes::Utf16Le;
    if (bytes.size() % 2 == 0 && odd == 0 && even * 10 >= pairs * 3)
        return ZeroBytes::Utf16Be;
    return ZeroBytes::Binary;
}

QString decode_with(QStringConverter::Encoding encoding, QByteArrayView bytes, bool *failed = nullptr)
{
    // Stateless makes a sequence cut off at the end of the input count as an error instead of
    // being kept for a next call.
    QStringDecoder decoder(encoding, QStringConverter::Flag::Stateless);
    // decode returns a proxy that converts when it is assigned to a QString, so hasError means
    // something only after this line.
    QString text = decoder.decode(bytes);
    if (failed)
        *failed = decoder.hasError();
    return text;
}

// Control characters other than tab and line ends mark a binary file.
bool looks_binary(QStringView text)
{
    const qsizetype sample = std::min<qsizetype>(text.size(), 64 * 1024);
    qsizetype controls = 0;
    for (qsizetype i = 0; i < sample; ++i) {
        const char16_t c = text[i].unicode();
        if (c < 0x20 && c != u'\t' && c != u'\n' && c != u'\r' && c != u'\f')
            ++controls;
    }
    // One control character in a hundred is the limit: 1 in 100 is binary, 1 in 200 is not. The
    // first condition keeps an empty text, where both sides of the second are 0, from counting as
    // binary.
    return controls > 0 && controls * 100 >= sample;
}

const QString kBadText = QStringLiteral("含有无法识别的字符（文件不是 UTF-8 编码）");

bool has_replacement(const QStringList &fields)
{
    for (const QString &field : fields) {
        if (field.contains(QChar(kReplacement)))
            return true;
    }
    return false;
}

// Lines with their numbers, line ends of every kind.
struct Line
{
    int number;
    QStringView text;
};

// The lines are views into the given text, which must outlive them. Empty lines are kept, so
// numbers match what an editor shows.
QList<Line> split_lines(QStringView text)
{
    QList<Line> lines;
    int number = 1;
    qsizetype start = 0;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == u'\n' || text[i] == u'\r') {
            if (i < text.size() || i > start)
                lines.append(Line{number, text.sliced(start, i - start)});
            if (i + 1 < text.size() && text[i] == u'\r' && text[i + 1] == u'\n')
                ++i;
            start = i + 1;
            ++number;
        }
    }
    return lines;
}

bool is_comment_or_blank(QStringView line)
{
    const QStringView trimmed = line.trimmed();
    return trimmed.isEmpty() || trimmed.startsWith(u'#');
}

// "host:port" into its parts where the text holds exactly one colon;
// anything else (an IPv6 address among others) stays whole.
void split_host_port(const QString &text, QString *host, QString *port)
{
    const qsizetype colon = text.indexOf(u':');
    if (colon >= 0 && text.indexOf(u':', colon + 1) < 0) {
        *host = text.left(colon).trimmed();
        *port = text.mid(colon + 1).trimmed();
    } else {
        *host = text.trimmed();
    }
}

// --- CSV ---------------------------------------------------------------

enum Column { Address, Port, User, Password, Remark, Group, Settings, Credential, ColumnCount };

std::optional<Column> column_named(const QString &heading)
{
    QString key = heading.trimmed().toLower();
    key.remove(u' ');
    key.remove(u'_');
    key.remove(u'-');
    // Compared without case, spaces, "_" or "-".
    static const std::array<QStringList, ColumnCount> names = {
        QStringLiteral("address|host|hostname|ip|ipaddress|server|serveraddress|computer"
                       "|主机|主机名|ip地址|地址|服务器|服务器地址").split(u'|'),
        QStringLiteral("port|端口").split(u'|'),
        QStringLiteral("user|username|account|login|loginname|账号|帐号|用户名|用户|登录账号").split(u'|'),
        QStringLiteral("password|pass|passwd|pwd|密码").split(u'|'),
        QStringLiteral("remark|remarks|description|comment|note|notes|备注|说明|描述").split(u'|'),
        QStringLiteral("group|groupname|folder|分组|组|组名").split(u'|'),
        QStringLiteral("settings|connectionsettings|options|连接选项").split(u'|'),
        QStringLiteral("credential|credentialname|凭据|凭据名称").split(u'|'),
    };
    for (int column = 0; column < ColumnCount; ++column) {
        if (names[column].contains(key))
            return Column(column);
    }
    return std::nullopt;
}

// The line's words, split at white space.
QStringList words_of(QStringView line)
{
    QStringList words;
    // -1 means "between words"; the extra step past the end of the line closes a last word.
    qsizetype start = -1;
    for (qsizetype i = 0; i <= line.size(); ++i) {
        const bool space = i == line.size() || line[i].isSpace();
        if (space && start >= 0) {
            words.append(line.sliced(start, i - start).toString());
            start = -1;
        } else if (!space && start < 0) {
            start = i;
        }
    }
    return words;
}

bool is_word_character(QChar c)
{
    return c.isLetterOrNumber() || c == u'_';
}

// Whether four numbers joined by dots stand somewhere in the text as a word
// of their own.
bool mentions_address(const QString &text)
{
    for (qsizetype at = 0; at < text.size(); ++at) {
        if (!text[at].isDigit() || (at > 0 && is_word_character(text[at - 1])))
            continue;
        const qsizetype end = four_numbers_end(text, at);
        if (end > 0 && (end == text.size() || !is_word_character(text[end])))
            return true;
    }
    return false;
}

// Of these columns, the one whose cells most often hold an IPv4 address
// (with or without a port), in the first rows; the first one on a tie.
int column_of_addresses(const QList<QStringList> &records, qsizetype from, const QList<int> &columns)
{
    // Four numbers, perhaps with ":port".
    const auto is_address = [](QStringView cell) {
        const qsizetype end = four_numbers_end(cell, 0);
        return end == cell.size()
               || (end > 0 && cell[end] == u':' && end + 1 < cell.size() && is_all_digits(cell.sliced(end + 1).toString()));
    };
    // Needs at least one column. Starting the best count at -1 lets the first column win even when
    // no cell holds an address.
    int best = columns.first();
    int best_count = -1;
    for (int column : columns) {
        int count = 0;
        // At most 200 rows are looked at, and a row too short to have the column counts as no
        // match.
        for (qsizetype r = from; r < records.size() && r < from + 200; ++r)
            count += column < records[r].size() && is_address(QStringView(records[r][column]).trimmed());
        if (count > best_count) {
            best = column;
            best_count = count;
        }
    }
    return best;
}

bool is_blank(const QStringList &fields)
{
    return std::all_of(fields.cbegin(), fields.cend(),
                       [](const QString &field) { return QStringView(field).trimmed().isEmpty(); });
}

// Counts delimiters outside quotes: in "a,b";c with the first part quoted, the comma is skipped
// and the semicolon wins. A doubled quote flips the state twice and so changes nothing. Tabs win a
// tie with either of the others, and a comma wins one with a semicolon.
QChar guess_delimiter(QStringView line)
{
    int tabs = 0;
    int semicolons = 0;
    int commas = 0;
    bool quoted = false;
    for (QChar c : line) {
        if (c == u'"')
            quoted = !quoted;
        else if (!quoted && c == u'\t')
            ++tabs;
        else if (!quoted && c == u';')
            ++semicolons;
        else if (!quoted && c == u',')
            ++commas;
    }
    if (tabs > 0 && tabs >= semicolons && tabs >= commas)
        return u'\t';
    return semicolons > commas ? u';' : u',';
}

bool has_delimiter(QStringView line)
{
    return line.contains(u',') || line.contains(u';') || line.contains(u'\t');
}

ImportParse parse_csv(QStringView text, QChar delimiter, std::optional<int> address_column, ImportProgress *progress)
{
    ImportParse result;
    result.format = ImportFormat::Csv;
    QList<int> lines;
    QList<QStringList> records = split_csv(text, delimiter, &lines);

    // A header names the columns; without one they come in the list's order.
    std::array<int, ColumnCount> where = {0, 1, 2, 3, 4, 5, 6, -1};
    qsizetype first = 0;
    while (first < records.size() && is_blank(records[first]))
        ++first;
    if (first < records.size()) {
        std::array<int, ColumnCount> named;
        named.fill(-1);
        bool any = false;
        QList<int> address_columns;
        for (int i = 0; i < records[first].size(); ++i) {
            const std::optional<Column> column = column_named(records[first][i]);
            if (column == Address)
                address_columns.append(i);
            if (column && named[*column] < 0) {
                named[*column] = i;
                any = true;
            }
        }
        // "Hostname" and "IP Address" side by side: the column that holds
        // addresses is the address.
        if (address_columns.size() > 1)
            named[Address] = column_of_addresses(records, first + 1, address_columns);
        // A row holding an address is data, whatever its other cells say.
        const bool holds_address = std::any_of(records[first].cbegin(), records[first].cend(), mentions_address);
        if (any && !holds_address) {
            if (address_column && *address_column >= 0 && *address_column < records[first].size())
                named[Address] = *address_column;
            result.columns = records[first];
            result.address_column = named[Address];
            if (named[Address] < 0) {
                result.error = QStringLiteral("CSV 表头中没有地址列（应为 address、host、ip、主机 或 IP地址 之一）");
                return result;
            }
            where = named;
            ++first;
        }
    }

    for (qsizetype r = first; r < records.size(); ++r) {
        if (progress && r % ImportProgress::kEvery == 0 && !progress->report(r, records.size()))
            return result;
        const QStringList &fields = records[r];
        if (is_blank(fields))
            continue;
        const auto field = [&](Column column) {
            const int at = where[column];
            return at >= 0 && at < fields.size() ? without_formula_guard(fields[at]) : QString();
        };
        ImportEntry entry;
        entry.source = QString::number(lines[r]);
        // Blanks mean nothing in an address or a port, quoted or not.
        entry.port = field(Port).trimmed();
        if (entry.port.isEmpty())
            split_host_port(field(Address), &entry.ip, &entry.port);
        else
            entry.ip = field(Address).trimmed();
        entry.username = field(User);
        entry.password = field(Password);
        entry.remark = field(Remark);
        entry.group = field(Group);
        entry.credential = field(Credential).trimmed();
        const QString settings = field(Settings).trimmed();
        if (const std::optional<QString> normalized = normalized_settings_text(settings))
            entry.settings = *normalized;
        else
            entry.refusal = QStringLiteral("无法识别的连接选项：") + settings;
        if (has_replacement(fields))
            entry.refusal = kBadText;
        result.entries.append(std::move(entry));
    }
    return result;
}

// --- Address list -------------------------------------------------------

ImportParse parse_address_list(QStringView text, ImportProgress *progress)
{
    ImportParse result;
    result.format = ImportFormat::AddressList;
    const QList<Line> lines = split_lines(text);
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (progress && i % ImportProgress::kEvery == 0 && !progress->report(i, lines.size()))
            return result;
        const Line &line = lines[i];
        if (is_comment_or_blank(line.text))
            continue;
        ImportEntry entry;
        entry.source = QString::number(line.number);
        const QStringList words = words_of(line.text);
        // value() returns an empty string past the end of the list, so a line holding just an
        // address needs no case of its own.
        split_host_port(words.value(0), &entry.ip, &entry.port);
        entry.username = words.value(1);
        // The entry is still added with its first two words filled in, so the refused line can be
        // told by its content as well as its number.
        if (words.size() > 2)
            entry.refusal = QStringLiteral("无法识别的行（应为“地址[:端口] [用户名]”）");
        else if (has_replacement(words))
            entry.refusal = kBadText;
        result.entries.append(std::move(entry));
    }
    return result;
}

// --- Remote Desktop connection file ----------------------------------------

// The settings a connection file states, from its lines by lower-case name.
// What it leaves out, or states in a way not understood, stays as the main
// window says.
ConnectionSettings settings_of_rdp(const QHash<QString, QString> &values)
{
    using S = ConnectionSettings;
    S settings;
    // A missing line and one that isn't a whole number both give nullopt, which keeps them apart
    // from a stated 0. The comparisons below depend on that.
    const auto number = [&](const char *name) -> std::optional<int> {
        bool ok = false;
        const int value = values.value(QLatin1String(name)).toInt(&ok);
        return ok ? std::optional(value) : std::nullopt;
    };
    const int width = number("desktopwidth").value_or(0);
    const int height = number("desktopheight").value_or(0);
    // Width and height are taken together or not at all: one of them out of range drops both.
    const bool sized = width >= kMinSessionSide && width <= kMaxSessionSide && height >= kMinSessionSide
                    && height <= kMaxSessionSide;
    // The order matters: full screen wins over smart sizing, and smart sizing over a plain window.
    // A window without a usable size leaves the screen setting at its default.
    if (number("screen mode id") == 2) {
        settings.screen = S::Screen::FullScreen;
    } else if (number("smart sizing") == 1) {
        settings.screen = S::Screen::Fit; // the file's size, scaled to the window
    } else if (number("screen mode id") == 1 && sized) {
        settings.screen = S::Screen::Window;
    }
    if (sized && settings.screen != S::Screen::FullScreen && settings.screen != S::Screen::AsMainWindow) {
        settings.width = width;
        settings.height = height;
    }
    if (number("use multimon") == 1) {
        // A monitor list that is missing or can't be parsed means all monitors.
        const std::optional<QList<int>> chosen = parse_monitor_list(values.value(QStringLiteral("selectedmonitors")));
        settings.monitors = chosen ? S::Monitors::Chosen : S::Monitors::All;
        settings.chosen_monitors = chosen.value_or(QList<int>());
    }
    // Differs from the printers and smart cards below: nullopt != 0 is true, so the clipboard
    // stays on unless the file says 0, while those two need an explicit 1.
    settings.clipboard = number("redirectclipboard") != 0;
    // An empty value means no drives and a missing line means nothing was said, hence the lookup
    // by iterator. A list of particular drives leaves the default too.
    if (const auto drives = values.constFind(QStringLiteral("drivestoredirect")); drives != values.cend()) {
        if (drives->isEmpty())
            settings.drives = S::Drives::None;
        else if (*drives == u'*')
            settings.drives = S::Drives::All;
    }
    settings.printers = number("redirectprinters") == 1;
    settings.smart_cards = number("redirectsmartcards") == 1;
    if (const std::optional<int> audio = number("audiomode"); audio == 1 || audio == 2)
        settings.sound = *audio == 1 ? S::Sound::There : S::Sound::None;
    settings.admin_session = number("administrative session") == 1;
    // Usage 1 or 2 (always, or where the server cannot be reached) with a name; 0 and 4 mean none.
    const QString gateway = values.value(QStringLiteral("gatewayhostname"));
    const std::optional<int> usage = number("gatewayusagemethod");
    if (!gateway.isEmpty() && (usage == 1 || usage == 2)) {
        settings.gateway = gateway;
        settings.gateway_use = usage == 2 ? S::GatewayUse::Fallback : S::GatewayUse::Always;
        // Needs an explicit 0; a missing line leaves the gateway login at its default.
        if (number("promptcredentialonce") == 0)
            settings.gateway_login = S::GatewayLogin::Own;
        if (connection_settings_problem(settings))
            settings.gateway.clear(); // not a name this program can pass on
    }
    return settings;
}

// "name:type:value" lines; the names that matter here.
ImportParse parse_rdp(QStringView text, const QString &file_name)
{
    // Collects the lines first and interprets them afterwards, because the port, the domain and
    // the settings depend on several lines whose order in the file is free. Where a name occurs
    // twice, the later line wins.
    ImportParse result;
    result.format = ImportFormat::RdpFile;
    QString address, server_port, username, domain;
    QHash<QString, QString> values; // the connection settings' lines
    bool found = false;
    for (const Line &line : split_lines(text)) {
        const QStringView trimmed = line.text.trimmed();
        const qsizetype first = trimmed.indexOf(u':');
        const qsizetype second = first < 0 ? -1 : trimmed.indexOf(u':', first + 1);
        if (second < 0)
            continue;
        const QString name = trimmed.left(first).trimmed().toString().toLower();
        const QString value = trimmed.sliced(second + 1).trimmed().toString();
        if (name == QLatin1String("full address")) {
            address = value;
            found = true;
        } else if (name == QLatin1String("server port")) {
            server_port = value;
        } else if (name == QLatin1String("username")) {
            username = value;
        } else if (name == QLatin1String("domain")) {
            domain = value;
        } else {
            values.insert(name, value);
        }
    }
    if (!found) {
        result.error = QStringLiteral("不是远程桌面连接文件（没有 full address 一行）");
        return result;
    }
    ImportEntry entry;
    entry.source = file_name;
    split_host_port(address, &entry.ip, &entry.port);
    // A port within the address takes precedence over the "server port" line.
    if (entry.port.isEmpty())
        entry.port = server_port;
    // "CORP" and "admin" become "CORP\admin"; a name that already holds a "\" or an "@" carries
    // its own domain and is left as it is.
    entry.username = !domain.isEmpty() && !username.isEmpty() && !username.contains(u'\\') && !username.contains(u'@')
                         ? domain + u'\\' + username
                         : username;
    entry.settings = connection_settings_text(settings_of_rdp(values));
    if (has_replacement({entry.ip, entry.port, entry.username}))
        entry.refusal = kBadText;
    result.entries.append(std::move(entry));
    return result;
}

// Accepts blanks before the colon and ignores case, but the name must start the line, so a remark
// that mentions it further along doesn't count.
bool mentions_full_address(QStringView text)
{
    // Only the start of a large file: connection files are short.
    static const QString name = QStringLiteral("full address");
    for (const Line &line : split_lines(text.left(64 * 1024))) {
        const QStringView rest = line.text.trimmed();
        if (rest.startsWith(name, Qt::CaseInsensitive) && rest.sliced(name.size()).trimmed().startsWith(u':'))
            return true;
    }
    return false;
}

} // namespace

// A byte-order mark decides the encoding and is cut off; without one the zero bytes decide.
// nullopt means that the bytes are not text. Undecodable bytes are no failure here: they turn into
// replacement characters, and the parsers refuse the rows that hold them.
std::optional<QString> decode_import_text(const QByteArray &bytes)
{
    QString text;
    if (bytes.startsWith("\xEF\xBB\xBF")) {
        text = decode_with(QStringConverter::Utf8, QByteArrayView(bytes).sliced(3));
    } else if (bytes.startsWith("\xFF\xFE")) {
        text = decode_with(QStringConverter::Utf16LE, QByteArrayView(bytes).sliced(2));
    } else if (bytes.startsWith("\xFE\xFF")) {
        text = decode_with(QStringConverter::Utf16BE, QByteArrayView(bytes).sliced(2));
    } else {
        switch (classify_zero_bytes(bytes)) {
        case ZeroBytes::Binary:
            return std::nullopt;
        case ZeroBytes::Utf16Le:
            text = decode_with(QStringConverter::Utf16LE, bytes);
            break;
        case ZeroBytes::Utf16Be:
            text = decode_with(QStringConverter::Utf16BE, bytes);
            break;
        case ZeroBytes::None: {
            // Bytes with no zeros are tried as UTF-8 first, because text in another code page
            // rarely passes as valid UTF-8 by chance.
            bool failed = false;
            text = decode_with(QStringConverter::Utf8, bytes, &failed);
#ifdef Q_OS_WIN
            // A spreadsheet saved in the ANSI code page (GBK on Chinese Windows).
            if (failed)
                text = decode_with(QStringConverter::System, bytes);
#endif
            break;
        }
        }
    }
    // Catches binary data that has no zero bytes, or that happens to begin with a byte-order mark.
    if (looks_binary(text))
        return std::nullopt;
    return text;
}

// Goes through the text once, character by character, so that quoted fields may hold delimiters
// and line ends. The fields a and "x,""y""" come out as a and x,"y". first_lines may be null;
// otherwise it gets one number per record.
QList<QStringList> split_csv(QStringView text, QChar delimiter, QList<int> *first_lines)
{
    QList<QStringList> records;
    QStringList fields;
    QString field;
    bool quoted = false;
    qsizetype quote_end = -1; // where the field's quoted text ended, or -1
    bool record_started = false;
    int line = 1;
    int record_line = 1;
    // A quoted field keeps its text exactly; blanks around the quotes, and
    // at the ends of an unquoted field, are not part of it.
    const auto end_field = [&] {
        // With quotes, the text up to quote_end is kept untouched and what follows is trimmed: "a
        // " and a blank after it give "a " with its inner blank, and "ab"cd gives abcd.
        if (quote_end < 0)
            fields.append(field.trimmed());
        else
            fields.append(field.left(quote_end) + QStringView(field).sliced(quote_end).trimmed());
        field.clear();
        quote_end = -1;
    };
    const auto end_record = [&] {
        // The last field has no delimiter after it, so it must be closed before the record is
        // stored.
        end_field();
        records.append(fields);
        if (first_lines)
            first_lines->append(record_line);
        fields.clear();
        record_started = false;
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        // Set by the first character of a record, even a line end. An empty line thus gives a
        // record with one empty field, while a line end closing the text adds none.
        if (!record_started) {
            record_started = true;
            record_line = line;
        }
        if (quoted) {
            if (c == u'"') {
                // Two quotes in a row stand for one quote character; a single one ends the quoted
                // part.
                if (i + 1 < text.size() && text[i + 1] == u'"') {
                    field.append(u'"');
                    ++i;
                } else {
                    quoted = false;
                    quote_end = field.size();
                }
            } else {
                // CR LF counts as one line, at its LF. Both characters still go into the field.
                if (c == u'\n' || (c == u'\r' && !(i + 1 < text.size() && text[i + 1] == u'\n')))
                    ++line;
                field.append(c);
            }
        } else if (c == u'"' && quote_end < 0 && QStringView(field).trimmed().isEmpty()) {
            // Drops the blanks before the opening quote. A quote after other text, as in 5" disk,
            // or after the quoted part has closed, doesn't get here and is kept as a character.
            field.clear();
            quoted = true;
        } else if (c == delimiter) {
            end_field();
        } else if (c == u'\r' || c == u'\n') {
            if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
                ++i;
            end_record();
            ++line;
        } else {
            field.append(c);
        }
    }
    // Stores a last record that has no line end. If a quote was left open, that record holds the
    // rest of the text.
    if (record_started)
        end_record();
    return records;
}

ImportParse parse_import(const QByteArray &bytes, const QString &file_name, std::optional<int> address_column,
                         ImportProgress *progress, const ImportContext &context)
{
    ImportParse result;
    const std::optional<QString> decoded = decode_import_text(bytes);
    if (!decoded) {
        result.error = QStringLiteral("不是文本文件");
        return result;
    }
    const QString &text = *decoded;
    if (QStringView(text).trimmed().isEmpty()) {
        result.error = QStringLiteral("文件是空的");
        return result;
    }
    if (const std::optional<ManagerKind> kind = manager_kind(text)) {
        ImportParse parsed = parse_manager_file(*kind, text, file_name, context, progress);
        for (ImportEntry &entry : parsed.entries) {
            if (entry.refusal.isEmpty()
                && has_replacement({entry.ip, entry.port, entry.username, entry.password, entry.remark, entry.group}))
                entry.refusal = kBadText;
        }
        return parsed;
    }
    if (mentions_full_address(text) || file_name.endsWith(QLatin1String(".rdp"), Qt::CaseInsensitive))
        return parse_rdp(text, file_name);

    for (const Line &line : split_lines(text)) {
        if (is_comment_or_blank(line.text))
            continue;
        if (has_delimiter(line.text))
            return parse_csv(text, guess_delimiter(line.text), address_column, progress);
        break;
    }
    return parse_address_list(text, progress);
}

QString import_format_name(ImportFormat format)
{
    switch (format) {
    case ImportFormat::Csv:
        return QStringLiteral("CSV 表格");
    case ImportFormat::AddressList:
        return QStringLiteral("地址列表");
    case ImportFormat::RdpFile:
        return QStringLiteral("远程桌面连接文件");
    case ImportFormat::RdcMan:
        return QStringLiteral("RDCMan 文件");
    case ImportFormat::MRemoteNg:
        return QStringLiteral("mRemoteNG 文件");
    case ImportFormat::Remmina:
        return QStringLiteral("Remmina 连接");
    }
    return {};
}

// Returns the bytes, or nullopt with a message in *error, which must not be null and is left alone
// on success.
std::optional<QByteArray> read_import_file(const QString &path, QString *error)
{
    // Checked first so that a folder gets a message of its own.
    if (QFileInfo(path).isDir()) {
        *error = QStringLiteral("是文件夹，不是文件");
        return std::nullopt;
    }
    RegularFile opened = open_regular_file(path);
    if (!opened.file) {
        *error = opened.exists ? opened.error : QStringLiteral("文件不存在");
        return std::nullopt;
    }
    // Refuses by size before anything is read into memory. A file of exactly the limit is still
    // accepted.
    if (opened.size > kMaxImportFileBytes) {
        *error = QStringLiteral("文件过大（%1 MB），最多导入 %2 MB 的文件")
                     .arg(double(opened.size) / (1024 * 1024), 0, 'f', 1)
                     .arg(kMaxImportFileBytes / (1024 * 1024));
        return std::nullopt;
    }
    QFile &file = *opened.file;
    // Read no further than the limit, should the file have grown since.
    QByteArray bytes = file.read(kMaxImportFileBytes + 1);
    // read() gives an empty array on failure too, so the error state is what tells that from an
    // empty file.
    if (file.error() != QFileDevice::NoError) {
        *error = file.errorString();
        return std::nullopt;
    }
    // The one extra byte asked for above shows that the file goes past the limit; without it a
    // cut-off file would look complete.
    if (bytes.size() > kMaxImportFileBytes) {
        *error = QStringLiteral("文件过大，最多导入 %1 MB 的文件").arg(kMaxImportFileBytes / (1024 * 1024));
        return std::nullopt;
    }
    return bytes;
}

QStringList import_paths_in(const QStringList &paths)
{
    static const QStringList kinds = {QStringLiteral("*.csv"),     QStringLiteral("*.txt"), QStringLiteral("*.rdp"),
                                      QStringLiteral("*.rdg"),     QStringLiteral("*.xml"),
                                      QStringLiteral("*.remmina")};
    // Subfolders too (another manager's folder of profiles beside its
    // file), a few levels down, never through a link back up.
    constexpr int kMostDepth = 8;
    QStringList files;
    const std::function<void(const QString &, int)> walk = [&](const QString &path, int depth) {
        const QDir folder(path);
        for (const QString &name : folder.entryList(kinds, QDir::Files | QDir::Readable, QDir::Name))
            files.append(folder.filePath(name));
        if (depth >= kMostDepth)
            return;
        for (const QString &name : folder.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks | QDir::Readable,
                                                    QDir::Name))
            walk(folder.filePath(name), depth + 1);
    };
    for (const QString &path : paths) {
        if (!QFileInfo(path).isDir())
            files.append(path);
        else
            walk(path, 0);
    }
    return files;
}
