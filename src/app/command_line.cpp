/*
 * Runs the program's console commands and answers the questions that decide whether a window is
 * opened. One Options object feeds both the parser and the help; is_console_command only looks at
 * the arguments, while run_console_command parses them, rejects combinations that make no sense
 * and hands over to one function per command, whose return value is the exit code. Commands that
 * read or change servers open the list through a ListOwner, and text leaves through Output so that
 * a caller can capture it. Store and launcher calls answer by callback, and a local QEventLoop
 * turns them into blocking ones, so a Qt application object has to exist first.
 */
#include "app/command_line.h"

#include "core/process/interruption.h"
#include "core/exchange/import_plan.h"

#include "core/exchange/import_formats.h"

#include "core/exchange/credential_import.h"

#include "core/model/address_check.h"
#include "core/model/ipv4.h"
#include "core/model/server_rules.h"
#include "core/model/text_safety.h"
#include "core/store/config_file.h"
#include "core/store/key_exchange.h"
#include "core/store/list_credentials.h"
#include "core/store/password_codec.h"
#include "core/store/secret_setting.h"
#include "core/store/list_owner.h"
#include "core/store/team_key_rotation.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QEventLoop>
#include <QHash>
#include <QTimer>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QRegularExpression>

#include <algorithm>
#include <cstdio>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {


// A plain value built afresh wherever arguments are parsed. QCommandLineParser finds an option by
// its name, not by its address, so isSet() and value() work with the fields of any Options that
// has the same names.
struct Options
{
    QCommandLineOption help{{QStringLiteral("h"), QStringLiteral("help"), QStringLiteral("?")},
                            QStringLiteral("显示此帮助并退出。")};
    QCommandLineOption version{{QStringLiteral("v"), QStringLiteral("version")}, QStringLiteral("显示版本号并退出。")};
    // The third argument names the value, and that is what makes Qt expect one. Options built
    // without it, such as list, are plain switches and reject "--list=x".
    QCommandLineOption connect{QStringLiteral("connect"),
                               QStringLiteral("连接到服务器，不打开主窗口：使用列表中第一台相同地址（和端口）的服务器的账号和密码，"
                                              "没有时用端口 3389、账号 administrator。失败时在标准错误输出原因，退出码非零。"),
                               QStringLiteral("地址[:端口]")};
    QCommandLineOption from_menu{QStringLiteral("from-menu"),
                                 QStringLiteral("从菜单或快捷方式启动：当前目录中没有 server_config.txt 时，使用用户数据目录中的列表。")};
    QCommandLineOption list{QStringLiteral("list"),
                            QStringLiteral("列出保存的服务器，每台一行，以制表符分隔：IP地址、端口、用户名、状态、备注、分组（不含密码）。")};
    QCommandLineOption history{QStringLiteral("history"),
                               QStringLiteral("与 --store 一起使用：列出团队列表的修改和连接记录（新的在前），每条一行，以制表符分隔："
                                              "时间、数据库角色、计算机、操作、地址:端口、改动（不含密码）。"
                                              "给出 地址[:端口] 时只列出这台服务器的记录。")};

    QCommandLineOption store{QStringLiteral("store"),
                             QStringLiteral("使用 PostgreSQL 中的团队列表代替 server_config.txt，例如 "
                                            "postgresql://用户@主机:5432/数据库?sslmode=require（总是加密连接；"
                                            "给出 sslrootcert=证书文件 时还核对服务器的证书和主机名）。"
                                            "密码不写在地址中：使用 PGPASSWORD 或 ~/.pgpass。与 --list 或 --connect 一起使用时读取团队列表；与 --import-key 一起使用时核对密钥是否为团队列表的密钥；"
                                            "与 --rotate-team-key 一起使用时更换它的密钥。"),
                             QStringLiteral("地址")};
    QCommandLineOption export_key{QStringLiteral("export-key"),
                                  QStringLiteral("把本机保存的密码密钥写入文件（仅本用户可读），用于把列表连同密钥带到另一个账户或电脑。"
                                                 "此文件能解开列表中的所有密码，请妥善保管，用完删除。"),
                                  QStringLiteral("文件")};
    QCommandLineOption import_key{QStringLiteral("import-key"),
                                  QStringLiteral("从 --export-key 写出的文件读取密码密钥，由系统保存，此后用它读写列表中的密码；"
                                                 "与列表的密钥校验不符时拒绝。"),
                                  QStringLiteral("文件")};
    QCommandLineOption rotate_team_key{
        QStringLiteral("rotate-team-key"),
        QStringLiteral("更换团队密钥（与 --store 一起使用；例如有成员离开团队时）：生成新的随机密钥，由系统保存（旧密钥只在本机还有用它保存的密码时保留），"
                       "团队列表中的所有密码在一个事务中改用新密钥加密，本地列表中的密码也改用新密钥保存。"
                       "之后用 --export-key 把新密钥交给其他成员。")};
    // A switch without a value: the paths are the positional arguments, so one --import covers
    // several files and folders.
    QCommandLineOption import_files{
        QStringLiteral("import"),
        QStringLiteral("导入命令行上给出的文件或文件夹（CSV、地址列表、.rdp、RDCMan 的 .rdg、mRemoteNG 的 confCons.xml、"
                       "Remmina 的 .remmina；文件夹中每个这类文件），不打开主窗口，按预览的默认选择进行："
                       "列表中已有的服务器跳过。输出添加、更新、跳过了哪些及原因；没有读到任何文件时退出码非零。")};
    QCommandLineOption import_update{QStringLiteral("import-update"),
                                     QStringLiteral("与 --import 一起使用：用文件中的内容更新列表中已有的服务器。")};
    // Arguments can be seen in the process list and stay in the shell's history, so the command
    // line carries only the name of the file that holds the password.
    QCommandLineOption master_password_file{
        QStringLiteral("master-password-file"),
        QStringLiteral("与 --import 一起使用：mRemoteNG 文件的主密码，写在这个文件的第一行（不写在命令行上）。"),
        QStringLiteral("文件")};
    QCommandLineOption force{QStringLiteral("force"),
                             QStringLiteral("与 --export-key 一起使用：覆盖已有的文件；与 --import-key 一起使用：替换本机已保存的另一个密钥（旧密钥先备份）。")};

    // Each line break separates two paragraphs; chinese_help splits on it and wraps every
    // paragraph on its own.
    const QString description =
        QStringLiteral("澄岚科技远程批量管理：管理服务器列表并打开远程桌面连接。\n"
                       "列表文件 server_config.txt 在当前工作目录中。不带选项时打开主窗口；"
                       "给出文件或文件夹时（CSV、地址列表、.rdp 文件，RDCMan、mRemoteNG、Remmina 的列表）在主窗口中预览并导入；"
                       "加 --import 时不打开主窗口直接导入。");

    // Every option, in the help's order: the parser and the help both take
    // them from here, so neither can leave one out.
    QList<const QCommandLineOption *> all() const
    {
        // The pointers refer to this object's own fields, so the list must not outlive it. A field
        // added above but not named here would be unknown to the parser and absent from the help.
        return {&help,         &version,      &connect,       &list,  &history,         &store,
                &from_menu,    &export_key,   &import_key,    &rotate_team_key, &import_files,
                &import_update, &master_password_file, &force};
    }

    void add_to(QCommandLineParser &parser) const
    {
        parser.setApplicationDescription(description);
        for (const QCommandLineOption *option : all())
            parser.addOption(*option);
        // Qt uses this declaration only for its own help text. Any number of positional arguments
        // parses without error, which is why run_console_command checks them for each command
        // itself.
        parser.addPositionalArgument(QStringLiteral("文件"), QStringLiteral("要导入的文件。"), QStringLiteral("[文件...]"));
    }
};

void write_default(FILE *stream, QByteArrayView bytes)
{
    // The length is passed explicitly because a byte view need not end in a zero byte.
    std::fwrite(bytes.data(), 1, size_t(bytes.size()), stream);
    // Flushed after each write so that messages on the two streams keep their order, and a notice
    // printed before a long wait is seen at once.
    std::fflush(stream);
}

// Where a command's text goes: the context's functions if it has them, otherwise the standard
// streams. The choice is made separately for each stream, once, when the object is built; both
// receive UTF-8.
class Output
{
public:
    explicit Output(const CommandLineContext &context)
        : out_(context.write_out ? context.write_out : [](QByteArrayView b) { write_default(stdout, b); }),
          err_(context.write_err ? context.write_err : [](QByteArrayView b) { write_default(stderr, b); })
    {
    }
    void out(const QString &text) const { out_(text.toUtf8()); }
    void err(const QString &text) const { err_(text.toUtf8()); }

private:
    std::function<void(QByteArrayView)> out_;
    std::function<void(QByteArrayView)> err_;
};

// Columns a character takes in a terminal: Chinese and full-width forms
// take two.
int display_width(QStringView text)
{
    int width = 0;
    for (QChar c : text) {
        const char16_t u = c.unicode();
        // The ranges are tested on single UTF-16 units. A character beyond the basic plane arrives
        // as two surrogates that match no range and count one each, so it still adds up to two
        // columns. "IP地址" gives 1 + 1 + 2 + 2 = 6.
        const bool wide = (u >= 0x1100 && u <= 0x115F) || (u >= 0x2E80 && u <= 0xA4CF) || (u >= 0xAC00 && u <= 0xD7A3)
                       || (u >= 0xF900 && u <= 0xFAFF) || (u >= 0xFE30 && u <= 0xFE4F) || (u >= 0xFF00 && u <= 0xFF60)
                       || (u >= 0xFFE0 && u <= 0xFFE6);
        width += wide ? 2 : 1;
    }
    return width;
}

// Chinese punctuation that never starts a line, and that never ends one.
bool closes(QChar c)
{
    return QStringView(u"，。：；、！？）」』》〉…,.:;!?)").contains(c);
}

bool opens(QChar c)
{
    return QStringView(u"（「『《〈(").contains(c);
}

// Where a web address starts: "scheme://".
bool starts_address(QStringView text)
{
    // Anchored at the start, so the caller passes the text from the position it wants to test. The
    // expression is static because wrapped() asks this at nearly every character and should not
    // compile it again.
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*://"));
    return scheme.match(text).hasMatch();
}

// `text` in lines of at most `width` columns, each after `indent` columns
// but the first. Breaks at blanks and between Chinese characters, never
// before a closing mark or after an opening one, never inside a web address
// (which ends at a blank or a full-width mark). What cannot be broken and
// is wider than a line stands alone on its line.
QString wrapped(const QString &text, int indent, int width)
{
    // Runs that stay on one line, each with whether a blank came before it.
    struct Run
    {
        QString text;
        bool blank_before = false;
    };
    // First the text is cut into runs that must not be broken, then the runs are laid out on
    // lines. Any stretch of blanks shrinks to the one flag blank_before, so the width of the
    // original spacing is lost.
    QList<Run> runs;
    bool blank = false;
    qsizetype i = 0;
    while (i < text.size()) {
        if (text[i].isSpace()) {
            blank = true;
            ++i;
            continue;
        }
        const auto wide = [&](qsizetype at) { return display_width(QStringView(text).sliced(at, 1)) == 2; };
        // A piece has at least one character, so the scan moves forward in every round. A wide
        // character outside an address stays a piece by itself, which is what allows a break
        // between two Chinese characters.
        qsizetype end = i + 1;
        if (starts_address(QStringView(text).sliced(i))) {
            while (end < text.size() && !text[end].isSpace() && !(wide(end) && (closes(text[end]) || opens(text[end]))))
                ++end;
        } else if (!wide(i)) {
            while (end < text.size() && !text[end].isSpace() && !wide(end) && !starts_address(QStringView(text).sliced(end)))
                ++end;
        }
        const QString piece = text.mid(i, end - i);
        // Gluing a piece to the run before it is how forbidden breaks are avoided. In "文件，" the
        // mark joins "件", so the two move to the next line together. A blank in between prevents
        // the joining, since a break there is allowed.
        const bool joined = !blank && !runs.isEmpty() && (closes(piece.front()) || opens(runs.last().text.back()));
        if (joined)
            runs.last().text += piece;
        else
            runs.append({piece, blank});
        blank = false;
        i = end;
    }

    QString out;
    int used = 0;
    for (const Run &run : runs) {
        const int run_width = display_width(run.text);
        // The blank before a run is printed only in the middle of a line; at a line's start it
        // would shift the text by one column.
        const int gap = run.blank_before && used > 0 ? 1 : 0;
        // With a width of 10 and 8 columns used, a blank and a run of 2 make 11 and start a new
        // line. The test on used keeps a run wider than the whole line from leaving an empty line
        // above it.
        if (used > 0 && used + gap + run_width > width) {
            out += QChar(u'\n');
            out += QString(indent, QChar(u' '));
            // The indent is not counted, because the caller has already taken it off the width.
            used = 0;
        } else if (gap) {
            out += QChar(u' ');
            used += 1;
        }
        out += run.text;
        used += run_width;
    }
    return out;
}

// The help, laid out by display width: Qt's own counts characters, which
// misaligns Chinese text in a terminal, and has English headings.
QString chinese_help(const Options &options)
{
    constexpr int kLineWidth = 80;
    struct Entry
    {
        QString names;
        QString description;
    };
    QList<Entry> entries;
    for (const QCommandLineOption *option : options.all()) {
        QStringList names;
        // Qt keeps names without dashes. One-character names, "?" included, get one dash and
        // longer ones two.
        for (const QString &name : option->names())
            names.append((name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name);
        QString shown = names.join(QStringLiteral(", "));
        if (!option->valueName().isEmpty())
            shown += QStringLiteral(" <") + option->valueName() + u'>';
        entries.append({shown, option->description()});
    }
    // Names longer than this put their description on the next line: the
    // longest address must fit beside the column.
    constexpr int kMostNames = 24;
    // The column is set by the widest names but capped, so a single long option cannot squeeze all
    // the descriptions. With the cap at 24 it is at most 24 + 4 = 28, which leaves 80 - 28 = 52
    // columns for the text.
    int column = 0;
    for (const Entry &entry : entries)
        column = std::max(column, std::min(display_width(entry.names), kMostNames));
    column += 4; // two before the names, two after
    const auto entry_line = [&](const QString &names, const QString &description) {
        QString line = QStringLiteral("  ");
        line += names;
        // Names wider than the column allows keep a line to themselves and the description starts
        // below, at the same column. Otherwise blanks fill the gap: names of 10 in a column of 28
        // take 28 - 2 - 10 = 16, and 2 + 10 + 16 is 28 again.
        if (display_width(names) > column - 4)
            line += QChar(u'\n') + QString(column, QChar(u' '));
        else
            line += QString(column - 2 - display_width(names), QChar(u' '));
        line += wrapped(description, column, kLineWidth - column);
        line += QChar(u'\n');
        return line;
    };

    // value(0) gives an empty string where the argument list is empty, while indexing would be out
    // of range.
    QString text = QStringLiteral("用法: %1 [选项] [文件...]\n").arg(QCoreApplication::arguments().value(0));
    for (const QString &paragraph : options.description.split(u'\n'))
        text += wrapped(paragraph, 0, kLineWidth) + u'\n';
    text += QStringLiteral("\n选项:\n");
    for (const Entry &entry : entries)
        text += entry_line(entry.names, entry.description);
    text += QStringLiteral("\n参数:\n") + entry_line(QStringLiteral("文件"), QStringLiteral("要导入的文件。"));
    return text;
}

// To be asked only after parse() has failed. Unknown options come from the parser's own list; the
// other two cases are recognised by Qt's English wording, and a message that matches neither is
// passed on as Qt wrote it.
QString chinese_parse_error(const QCommandLineParser &parser)
{
    if (!parser.unknownOptionNames().isEmpty())
        return QStringLiteral("未知选项: ") + parser.unknownOptionNames().join(QStringLiteral(", "));
    static const QRegularExpression missing(QStringLiteral("^Missing value after '(.+)'\\.$"));
    if (const QRegularExpressionMatch match = missing.match(parser.errorText()); match.hasMatch())
        return QStringLiteral("选项 %1 缺少值").arg(match.captured(1));
    static const QRegularExpression unexpected(QStringLiteral("^Unexpected value after '(.+)'\\.$"));
    if (const QRegularExpressionMatch match = unexpected.match(parser.errorText()); match.hasMatch())
        return QStringLiteral("未知选项: %1（此选项不带值）").arg(match.captured(1));
    return parser.errorText();
}

// A tab or a line break inside a field would split the line; a control
// character would drive the terminal.
QString tsv_field(QString text)
{
    // Never more than a line: a file of one long block would be printed back whole.
    constexpr qsizetype kMost = 200;
    // A text of 250 characters keeps its first 200 and then states the full count, 250; the size
    // is still that of the original, since the assignment happens last.
    if (text.size() > kMost)
        text = text.left(kMost) + QStringLiteral("…（共 %1 个字符）").arg(text.size());
    // Tabs and line ends turn into plain blanks first, so each field stays in its own column and
    // row; what other control characters become is left to escaped_for_terminal.
    for (QChar &c : text) {
        if (c == u'\t' || c == u'\n' || c == u'\r')
            c = u' ';
    }
    return escaped_for_terminal(text);
}

// The list a command works on (the list file, or the team list --store
// names), kept open while the command needs its store and credentials.
struct OpenedList
{
    // The owner is given the address of this book, so an OpenedList must stay where it is once
    // open_list has filled it. The owner is declared last and therefore destroyed first, while the
    // book and the codec still exist.
    ServerBook book;
    std::shared_ptr<const PasswordCodec> codec;
    std::unique_ptr<ListOwner> owner;

    // Valid only after open_list has created the owner. The function passed in holds a plain
    // pointer to it and asks for the store at each call, so the result must not outlive this
    // object.
    ListCredentials credentials() const
    {
        return ListCredentials([owner = owner.get()] { return owner->store(); }, codec);
    }
};

// The list's servers as the list holds them; statuses of a team list are
// each copy's own, so all are "未检测" there.
ParseResult open_list(const CommandLineContext &context, const std::optional<QString> &store, OpenedList &kept)
{
    // When the place cannot be named, the error comes back and kept.owner and kept.codec remain
    // null. Callers therefore have to leave on an error that is not marked partial before they
    // touch either.
    ParseResult result;
    const std::optional<ListPlace> place = ListPlace::named(store, context.config_file, &result.error);
    if (!place)
        return result;
    kept.codec = std::make_shared<PasswordCodec>(enc_secret_or(context.enc_secret).key);
    kept.owner = std::make_unique<ListOwner>(&kept.book, kept.codec);
    result = kept.owner->open(*place);
    // Only the records in the returned result lose their passwords; kept.book is not changed here.
    // connect_to relies on the empty field to tell that there is nothing to decrypt.
    if (kept.owner->store() && kept.owner->store()->written_with_another_key()) {
        // No garbage password: the client asks.
        for (ServerRecord &r : result.data.servers)
            r.encoded_password.clear();
    }
    return result;
}

// A list that was read in part is still printed: the error goes to the error stream, the rows that
// could be read go to the output, and the exit code says failure, so a script can notice that rows
// may be missing.
int list_servers(const CommandLineContext &context, const Output &output, const std::optional<QString> &store)
{
    OpenedList list;
    const ParseResult result = open_list(context, store, list);
    if (!result.error.isEmpty()) {
        output.err(QStringLiteral("加载配置失败: ") + result.error + u'\n');
        if (!result.partial)
            return kExitFailed;
    }
    ListCredentials credentials = list.credentials();
    // The credential's column only where the list has credentials: the
    // output of a list without stays as it was.
    const bool with_credentials = !credentials.current().isEmpty();
    QString text;
    for (const ServerRecord &r : result.data.servers) {
        // The account shown is the one resolve_login settles on, which need not be the username
        // stored in the row.
        const ResolvedLogin login = resolve_login(r, credentials.current());
        QStringList fields{tsv_field(r.ip), tsv_field(r.port), tsv_field(login.account), tsv_field(config_format::status_text(r.status)),
                           tsv_field(r.remark), tsv_field(r.group)};
        // Decided once for the whole list, so that all rows have the same number of columns: six,
        // or seven with credentials, where a server that takes none has an empty last field.
        if (with_credentials)
            fields.append(tsv_field(login.credential ? login.credential->name : QString()));
        text += fields.join(u'\t') + u'\n';
    }
    output.out(text);
    return result.error.isEmpty() ? 0 : kExitFailed;
}

// Prints one log merged from two readings, changes and connections. Both have to succeed before a
// line is written, so the output is either complete or absent.
int print_history(const QStringList &given, const CommandLineContext &context, const Output &output,
                  const std::optional<QString> &store)
{
    // Checked before anything is opened, so a wrong call costs no connection to the database.
    if (!store || given.size() > 1) {
        output.err(store ? QStringLiteral("--history 至多带一个 地址[:端口]\n")
                         : QStringLiteral("--history 需要 --store：修改记录由团队列表的数据库保存\n"));
        return kExitUsage;
    }
    OpenedList list;
    const ParseResult opened = open_list(context, store, list);
    if (!opened.error.isEmpty() && !opened.partial) {
        output.err(QStringLiteral("加载配置失败: ") + opened.error + u'\n');
        return kExitFailed;
    }
    const QString address = given.isEmpty() ? QString() : given.first().section(u':', 0, 0);
    const QString port = given.isEmpty() ? QString() : given.first().section(u':', 1).isEmpty()
                                                           ? QStringLiteral("3389")
                                                           : given.first().section(u':', 1);
    // The answer may arrive before read_history returns. Quitting a loop that does not run yet has
    // no effect, so starting it afterwards would wait forever; hence the test of the answer before
    // exec(). The second reading below follows the same pattern with the same loop.
    std::optional<ServerHistory> answer;
    QEventLoop loop;
    list.owner->store()->read_history(address, port, 10'000, [&](ServerHistory history) {
        answer = std::move(history);
        loop.quit();
    });
    if (!answer)
        loop.exec();
    if (!answer->error.isEmpty()) {
        output.err(QStringLiteral("无法读取修改记录: ") + answer->error + u'\n');
        return kExitFailed;
    }
    // A list that keeps no history is told apart from one whose history is empty: the first is a
    // failure, the second prints nothing and returns 0.
    if (!answer->kept) {
        output.err(QStringLiteral("这个团队列表还没有修改记录：数据表的所有者用本版本打开一次后开始记录\n"));
        return kExitFailed;
    }
    // The connections beside the changes, one log by time.
    std::optional<ConnectionLog> connections;
    list.owner->store()->read_connections(address, port, 10'000, [&](ConnectionLog log) {
        connections = std::move(log);
        loop.quit();
    });
    if (!connections)
        loop.exec();
    if (!connections->error.isEmpty()) {
        output.err(QStringLiteral("无法读取连接记录: ") + connections->error + u'\n');
        return kExitFailed;
    }
    // The time travels beside the finished line, so sorting compares real times and not the local
    // text, which can repeat or jump back when the clocks change.
    QList<std::pair<QDateTime, QString>> lines;
    const auto line = [](const QDateTime &at, const QStringList &rest) {
        const QString text = (QStringList{tsv_field(at.toLocalTime().toString(Qt::ISODate))} + rest).join(u'\t') + u'\n';
        return std::pair<QDateTime, QString>(at, text);
    };
    for (const HistoryEntry &entry : std::as_const(answer->entries)) {
        const QString place = entry.fields.value(QStringLiteral("address")) + u':' + entry.fields.value(QStringLiteral("port"));
        // Both kinds of entry fill the same six columns: time, who, computer, action, place and
        // changes. A connection changes nothing and leaves the last one empty.
        lines.append(line(entry.at, {tsv_field(entry.by), tsv_field(entry.from), action_text(entry.action), tsv_field(place),
                                     tsv_field(changes_text(entry))}));
    }
    for (const ConnectionEntry &entry : std::as_const(connections->entries))
        lines.append(line(entry.at, {tsv_field(entry.member), tsv_field(entry.computer),
                                     entry.in_tab ? QStringLiteral("连接（标签页）") : QStringLiteral("连接（独立窗口）"),
                                     tsv_field(entry.address + u':' + entry.port), QString()}));
    // Newest first. Being stable, the sort leaves entries of the same moment in the order they
    // were added, changes before connections.
    std::stable_sort(lines.begin(), lines.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
    QString text;
    for (const auto &[at, one] : std::as_const(lines))
        text += one;
    output.out(text);
    return 0;
}

// Writes the key in use, the one enc_secret_or picks for this context. Whether an existing file
// may be replaced is decided by export_key_file from the force flag.
int export_key(const QString &path, bool force, const CommandLineContext &context, const Output &output)
{
    if (const QString error = export_key_file(path, enc_secret_or(context.enc_secret).key, force); !error.isEmpty()) {
        output.err(QStringLiteral("导出密钥失败：") + error + u'\n');
        return kExitFailed;
    }
    output.out(QStringLiteral("密码密钥已写入 %1（仅本用户可读）。此文件能解开列表中的所有密码，请妥善保管，用完删除。\n")
                   .arg(QDir::toNativeSeparators(path)));
    return 0;
}

// Works in two steps whose order matters: read_key_file compares the key with the list it is meant
// for, and only a key that passes reaches keep_imported_key, which stores it. A refused key
// therefore leaves the stored one as it was.
int import_key(const QString &path, bool force, const CommandLineContext &context, const Output &output,
               const std::optional<QString> &store)
{
    QString error;
    const std::optional<ListPlace> place = ListPlace::named(store, context.config_file, &error);
    if (!place) {
        output.err(QStringLiteral("导入密钥失败：无法核对团队列表的密钥（%1），未导入\n").arg(error));
        return kExitFailed;
    }
    const std::optional<QByteArray> key = read_key_file(path, place->file, place->team, place->password, &error);
    if (!key) {
        output.err(QStringLiteral("导入密钥失败：") + error + u'\n');
        return kExitFailed;
    }
    QString where;
    QString backup;
    bool needs_force = false;
    if (const QString failed = keep_imported_key(*key, force, &where, &backup, &needs_force); !failed.isEmpty()) {
        output.err(QStringLiteral("导入密钥失败：") + failed + u'\n');
        return kExitFailed;
    }
    QString text = QStringLiteral("密码密钥已导入，保存在%1。\n").arg(where);
    if (!backup.isEmpty())
        text += QStringLiteral("旧密钥已备份到 %1（仅本用户可读）。\n").arg(QDir::toNativeSeparators(backup));
    // The import has worked, but the environment variable takes precedence over the stored key.
    // Without this note the user would see no effect and not know why.
    if (!qEnvironmentVariableIsEmpty(kSecretEnvVar))
        text += QStringLiteral("注意：设置了环境变量 %1 时，程序仍使用该变量中的密钥。\n").arg(QLatin1String(kSecretEnvVar));
    output.out(text);
    return 0;
}

int rotate_key(const CommandLineContext &context, const Output &output, const std::optional<QString> &store)
{
    // Has to come first: the team address dereferenced below exists only for a place named by a
    // store.
    if (!store) {
        output.err(QStringLiteral("--rotate-team-key 要与 --store 一起使用，指定团队列表\n"));
        return kExitUsage;
    }
    QString error;
    const std::optional<ListPlace> place = ListPlace::named(store, context.config_file, &error);
    if (!place) {
        output.err(QStringLiteral("更换团队密钥失败：%1\n").arg(error));
        return kExitUsage;
    }
    // A reference into place, which therefore has to stay alive until the report has been made.
    const TeamListAddress &address = *place->team;
    const TeamKeyRotation rotation =
        rotate_team_key(address, place->password, enc_secret_or(context.enc_secret).key, place->file);
    if (!rotation.error.isEmpty()) {
        output.err(QStringLiteral("更换团队密钥失败：%1\n").arg(rotation.error));
        return kExitFailed;
    }
    output.out(rotation_report(address, rotation));
    return 0;
}

int connect_to(const QString &target, const CommandLineContext &context, const Output &output,
               const std::optional<QString> &store)
{
    // The address and port are checked completely before the list is opened, so a mistyped target
    // opens no file and no database. The messages quote target as it was typed, not the split
    // form.
    QString ip = target.trimmed();
    QString port;
    if (const std::optional<AddressAndPort> split = split_ip_port(ip)) {
        ip = split->ip;
        port = split->port;
    }
    if (const std::optional<QString> problem = address_problem(ip)) {
        output.err(QStringLiteral("连接失败：%1（%2）\n").arg(*problem, target));
        return kExitUsage;
    }
    if (!is_exact_ipv4(ip)) {
        output.err(QStringLiteral("连接失败：") + QString::fromUtf16(kInexactIpv4) + QStringLiteral("（%1）\n").arg(target));
        return kExitUsage;
    }
    // An empty port is not an error. It means that none was given, and the list or the default
    // will supply one.
    if (const std::optional<QString> problem = port.isEmpty() ? std::nullopt : port_problem(port)) {
        output.err(QStringLiteral("连接失败：%1：%2\n").arg(*problem, port));
        return kExitUsage;
    }

    OpenedList list;
    const ParseResult result = open_list(context, store, list);
    if (!result.error.isEmpty() && !result.partial) {
        output.err(QStringLiteral("加载配置失败: ") + result.error + u'\n');
        return kExitFailed;
    }
    // What is used when no row matches: the given address, the given port or the default one, the
    // default username and no password. The values are matched to the fields by position, so a
    // change to LaunchRequest has to be followed here.
    LaunchRequest request{ip,    port.isEmpty() ? server_default::port : port,
                          server_default::username, QString(), false, std::nullopt, true,
                          resolution_choice::full_screen, false};
    const auto match = std::find_if(result.data.servers.cbegin(), result.data.servers.cend(),
                                    [&](const ServerRecord &r) { return r.ip == ip && (port.isEmpty() || r.port == port); });
    if (match != result.data.servers.cend()) {
        // Needed when no port was typed: the row's port then replaces the default one.
        request.port = match->port;
        // A list written with another key has no password left here (see
        // open_list): the client asks.
        const QString own_password = match->encoded_password.isEmpty()
                                         ? match->password
                                         : list.codec->decrypt_password(match->encoded_password);
        ListCredentials credentials = list.credentials();
        // The row's position in the result serves as its position in the book. Should the book be
        // shorter, the row gets an empty ServerTrust and no id is asked for past the end.
        const qsizetype index = match - result.data.servers.cbegin();
        const ServerTrust trust = index < list.book.size() ? list.owner->store()->trust(list.book.id_at(index)) : ServerTrust{};
        LaunchLogin login = launch_login(*match, own_password, credentials, trust);
        if (!login.new_place.isEmpty()) {
            // Nobody here to say yes: the window asks, the command line does not send it.
            const QString who = changed_by_text(login.trust);
            login.why_asked = QStringLiteral("个人凭据“%1”的账号和密码从未发往 %2%3，为安全起见没有发送（在窗口中连接一次并确认后即可）")
                                  .arg(login.credential_name, login.new_place,
                                       who.isEmpty() ? QString() : QStringLiteral("（这台服务器%1）").arg(who));
            // The credential's account is held back along with its password. The request carries
            // the row's own username instead, and the client asks for the password.
            login.account = match->username;
            login.password.clear();
        }
        request.username = login.account;
        request.password = login.password;
        if (!login.why_asked.isEmpty())
            output.err(login.why_asked + u'\n');
        request.settings = login.settings;
    }

    // Ends once the launch has gone one way or the other and its session
    // file is removed: a client started just before must still find it.
    QEventLoop loop;
    Launcher launcher(context.launch);
    QString failure;
    bool over = false;
    // Two events have to happen, in either order: the launch is decided and the last session file
    // is gone. Each of them calls this, and the one that comes second ends the loop.
    const auto end_when_done = [&] {
        if (over && launcher.files_waiting() == 0)
            loop.quit();
    };
    QObject::connect(&launcher, &Launcher::files_removed, &loop, end_when_done);
    LaunchReport report;
    report.connecting = [&](const QString &note) {
        if (!note.isEmpty())
            output.err(note + u'\n');
    };
    report.failed = [&](const QString &why) {
        failure = why;
        over = true;
        // launch() may report before the loop below runs, when a direct quit would be lost. A
        // timer of zero runs the check once the loop is turning, after the launcher has returned
        // from its own call.
        QTimer::singleShot(0, &loop, end_when_done);
    };
    report.launched = [&] {
        over = true;
        QTimer::singleShot(0, &loop, end_when_done);
    };
    launcher.launch(request, report);
    // Nothing is left to wait for if the launch was decided and no file remains. In every other
    // case the loop runs until end_when_done finds both conditions met.
    if (!over || launcher.files_waiting() > 0)
        loop.exec();
    if (!failure.isEmpty()) {
        output.err(QStringLiteral("连接失败：") + failure + u'\n');
        return kExitFailed;
    }
    // Who connected where, where the list keeps it: written before the end
    // (a reading on the same connection comes after it).
    if (ListStore *kept = list.owner->store(); kept && kept->keeps_history()) {
        // The request's port is recorded, not the typed one, so a port that came from the list or
        // from the default shows up in the history.
        kept->record_connection(request.ip, request.port, false);
        QEventLoop recorded;
        kept->read_connections({}, {}, 1, [&recorded](const ConnectionLog &) { recorded.quit(); });
        recorded.exec();
    }
    return 0;
}

} // namespace

namespace {

// The options that QApplication takes for itself, with whether a value follows.
// The master password's file: its first line, without the line end.
std::optional<QString> read_master_password(const QString &path, QString *error)
{
    // Returns nothing only if the file cannot be opened. An empty file or an empty first line
    // gives an empty password, which still counts as given.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("无法读取主密码文件 %1：%2").arg(QDir::toNativeSeparators(path), file.errorString());
        return std::nullopt;
    }
    // Reads at most 64 KiB, since only the first line matters; a large file named by mistake is
    // not loaded whole.
    const QByteArray bytes = file.read(64 * 1024);
    QString first = QString::fromUtf8(bytes).section(u'\n', 0, 0);
    // Takes off the carriage return of a Windows line end, which would otherwise become part of
    // the password.
    if (first.endsWith(u'\r'))
        first.chop(1);
    return first;
}

// Waits for the answer of a change that comes through the event loop.
template<typename Start>
QString answered(Start start)
{
    // The callback given to start carries an error text, empty for success, and may be called at
    // once or later from the event loop. It refers to these locals, so the function has to wait
    // here until it has been called.
    std::optional<QString> answer;
    QEventLoop loop;
    start([&](const QString &error) {
        answer = error;
        loop.quit();
    });
    if (!answer)
        loop.exec();
    return answer.value_or(QString());
}

// The files and folders given, read and parsed into `sources`; what could
// not be read goes to `failures`. False once the reading was interrupted.
bool read_import_sources(const QStringList &given, const std::optional<QString> &master, ImportProgress &progress,
                         QList<ImportSource> *sources, QStringList *failures)
{
    QStringList paths;
    // Each argument is expanded separately, so that a folder with nothing to import can be named
    // in the failures.
    for (const QString &path : given) {
        const QStringList found = import_paths_in({path});
        if (found.isEmpty())
            failures->append(QDir::toNativeSeparators(path) + QStringLiteral("：文件夹中没有可导入的文件"));
        paths += found;
    }
    for (const QString &path : paths) {
        const QString name = QDir::toNativeSeparators(path);
        QString error;
        const std::optional<QByteArray> bytes = read_import_file(path, &error);
        // A file that cannot be read is noted and the others go on; only an interruption ends the
        // whole reading.
        if (!bytes) {
            failures->append(name + QStringLiteral("：") + error);
            continue;
        }
        ImportContext import_context;
        import_context.path = path;
        import_context.master_password = master;
        ImportParse parsed = parse_import(*bytes, QFileInfo(path).fileName(), std::nullopt, &progress, import_context);
        // Tested before the result is looked at, because an interrupted parse must not be taken
        // for a finished one or reported as a faulty file.
        if (progress.cancelled())
            return false;
        // The hint is added only if no password was given; with a wrong one it would mislead.
        // Since it makes the error text non-empty, the file is refused below even if the parser
        // returned entries.
        if (parsed.wants_master_password && !master)
            parsed.error += QStringLiteral("（用 --master-password-file 给出主密码）");
        if (!parsed.error.isEmpty()) {
            failures->append(name + QStringLiteral("：") + parsed.error);
            continue;
        }
        sources->append(ImportSource{name, std::move(parsed.entries)});
    }
    return true;
}

int import_without_window(const QStringList &given, bool update, const std::optional<QString> &master_file,
                          const CommandLineContext &context, const Output &output, const std::optional<QString> &store)
{
    // The steps run in an order that leaves the list unchanged as long as possible: read the
    // files, open the list, plan, store new credentials, change the book in memory, save it, and
    // only then report.
    std::optional<QString> master;
    if (master_file) {
        QString error;
        master = read_master_password(*master_file, &error);
        if (!master) {
            output.err(error + u'\n');
            return kExitFailed;
        }
    }
    // Ctrl+C stops the reading (an mRemoteNG file's derivations may take
    // long) and nothing is written.
    ImportProgress progress;
    const ScopedInterruption interruption(progress.cancel_flag());
    const auto interrupted = [&] {
        if (!progress.cancelled())
            return false;
        output.err(QStringLiteral("已中断：没有导入任何服务器，列表没有改动\n"));
        return true;
    };
    // Every file read and parsed before the list is opened: a file refused
    // whole (a wrong master password) adds nothing.
    QList<ImportSource> sources;
    QStringList failures;
    // A single unreadable file does not end the import. The failures are printed, and the run goes
    // on as long as at least one source was read.
    if (!read_import_sources(given, master, progress, &sources, &failures))
        return interrupted() ? kExitInterrupted : kExitFailed;
    for (const QString &failure : std::as_const(failures))
        output.err(QStringLiteral("无法导入 ") + failure + u'\n');
    if (sources.isEmpty()) {
        output.err(QStringLiteral("没有读到任何可导入的文件\n"));
        return kExitFailed;
    }

    auto codec = std::make_shared<PasswordCodec>(enc_secret_or(context.enc_secret).key);
    // The function holds its own share of the codec, so the book can decrypt for as long as it
    // exists.
    ServerBook book([codec](QStringView encoded) { return codec->decrypt_password(encoded); });
    ListOwner owner(&book, codec);
    QString opened;
    // opened ends up empty only if the list was read without an error and without short lines. A
    // partly read list, which the listing command accepts, is refused here because saving it would
    // drop whatever was not read.
    if (const std::optional<ListPlace> place = ListPlace::named(store, context.config_file, &opened)) {
        const ParseResult read = owner.open(*place);
        opened = read.error;
        if (opened.isEmpty() && read.data.short_lines > 0)
            opened = QStringLiteral("%1 中有不足七个字段的行，请先在主窗口中打开它").arg(context.config_file);
    }
    if (!opened.isEmpty()) {
        // Nothing is written over a list that could not be read whole.
        output.err(QStringLiteral("加载配置失败: ") + opened + QStringLiteral("，未导入\n"));
        return kExitFailed;
    }

    // The last look at the interruption flag. Once names are being resolved, Ctrl+C no longer
    // stops the import, so it cannot end between storing the credentials and saving the servers.
    if (interrupted())
        return kExitInterrupted;
    // Host names are resolved before the plan is made, because the plan compares the entries with
    // the servers already in the book.
    resolve_import_names(sources, context.name_resolver ? context.name_resolver : system_name_resolver());
    ImportPlan plan = plan_import(std::move(sources), book);
    ListCredentials credentials([&owner] { return owner.store(); }, codec);
    const QList<ImportedCredential> made = link_import_credentials(plan, credentials.current(), credentials.available());
    // New credentials are stored before the servers that refer to them. If that fails, the
    // function leaves before the book has been touched, and no server can point to a credential
    // that does not exist.
    if (!made.isEmpty()) {
        const QString error = answered([&](auto done) { credentials.update(making_credentials(made), done); });
        if (!error.isEmpty()) {
            output.err(QStringLiteral("保存凭据失败: ") + error + QStringLiteral("，未导入\n"));
            return kExitFailed;
        }
    }
    const ImportOutcome outcome = apply_import(
        plan, book, update,
        ImportGrouping{std::nullopt, group_name::fallback, groups_with_default_login(credentials.current())});
    QString saved;
    // The reason for a failed save comes with this signal, while the callback of save() only tells
    // that it is over. The connection has to be made before save() starts, or an immediate result
    // would be missed.
    QObject::connect(&owner, &ListOwner::save_finished, &owner,
                     [&saved](const ListStore::SaveResult &result) { saved = result.error; });
    QEventLoop loop;
    bool over = false;
    owner.save([&](bool) {
        over = true;
        loop.quit();
    });
    if (!over)
        loop.exec();
    if (!saved.isEmpty()) {
        output.err(QStringLiteral("保存配置失败: ") + saved + QStringLiteral("，未导入\n"));
        return kExitFailed;
    }

    QString text;
    qsizetype skipped = 0;
    QString why;
    for (const ImportLine &line : std::as_const(plan.lines)) {
        // Only added rows, and existing ones if an update was asked for, count as brought in. For
        // 6 new, 3 existing and 1 other line, 4 are skipped without --import-update and 1 with it.
        if (line.kind == ImportLine::Add || (line.kind == ImportLine::Existing && update))
            continue;
        ++skipped;
        why += QStringLiteral("  %1  %2  %3\n")
                   .arg(tsv_field(line.entry.source), tsv_field(line.entry.ip), tsv_field(line.note));
    }
    text += QStringLiteral("已添加 %1 台，已更新 %2 台，").arg(outcome.added.size()).arg(outcome.replaced.size());
    // Existing servers whose content is the same already are counted apart, so that "updated"
    // covers only rows that were really replaced.
    if (outcome.untouched > 0)
        text += QStringLiteral("%1 台已有且没有变化，").arg(outcome.untouched);
    text += QStringLiteral("跳过 %1 台\n").arg(skipped);
    if (!why.isEmpty())
        text += QStringLiteral("跳过的：\n") + why;
    // Only those that came in.
    if (const qsizetype without = plan.coming_without_password(update); without > 0)
        text += QStringLiteral("%1 台服务器的密码在本机解不开，已不带密码导入（连接时需输入）\n").arg(without);
    if (!made.isEmpty()) {
        QStringList names;
        for (const ImportedCredential &one : made)
            names.append(one.credential.name);
        text += QStringLiteral("新建凭据：%1\n").arg(names.join(QStringLiteral("、")));
    }
    // What the preview's 说明 says of each server that came in: the
    // credential it takes (whoever wrote the file chose that name), a
    // password that did not open, a profile the file does not hold.
    QString said;
    for (const ImportLine &line : std::as_const(plan.lines)) {
        // The opposite of the test in the loop above, so a line's note appears either under the
        // skipped ones or here, not in both places.
        if ((line.kind == ImportLine::Add || (line.kind == ImportLine::Existing && update)) && !line.note.isEmpty())
            said += QStringLiteral("  %1  %2  %3\n")
                        .arg(tsv_field(line.entry.source), tsv_field(line.entry.ip), tsv_field(line.note));
    }
    if (!said.isEmpty())
        text += QStringLiteral("说明：\n") + said;
    output.out(text);
    return 0;
}

// Qt takes these out of the command line itself, and our parser does not know them. The flag tells
// whether the next argument is the option's value and has to be passed over with it.
const QList<std::pair<QLatin1StringView, bool>> &qt_gui_options()
{
    static const QList<std::pair<QLatin1StringView, bool>> options = {
        {QLatin1StringView("-platform"), true},    {QLatin1StringView("-platformpluginpath"), true},
        {QLatin1StringView("-platformtheme"), true}, {QLatin1StringView("-plugin"), true},
        {QLatin1StringView("-qwindowgeometry"), true}, {QLatin1StringView("-qwindowicon"), true},
        {QLatin1StringView("-qwindowtitle"), true}, {QLatin1StringView("-style"), true},
        {QLatin1StringView("-stylesheet"), true},  {QLatin1StringView("-session"), true},
        {QLatin1StringView("-display"), true},     {QLatin1StringView("-geometry"), true},
        {QLatin1StringView("-reverse"), false},    {QLatin1StringView("-widgetcount"), false},
        {QLatin1StringView("-nograb"), false},     {QLatin1StringView("-dograb"), false},
    };
    return options;
}

} // namespace

// Lists all spellings, short ones and aliases included, without their dashes, as Qt stores them.
QStringList command_line_option_names()
{
    const Options options;
    QStringList names;
    for (const QCommandLineOption *option : options.all())
        names += option->names();
    return names;
}

// Decides without running or printing anything. True means either that a known command is present
// or that the arguments do not parse, in which case run_console_command prints the error.
bool is_console_command(const QStringList &arguments)
{
    static const QStringList names = {QStringLiteral("-h"),       QStringLiteral("--help"),   QStringLiteral("-?"),
                                      QStringLiteral("-v"),     QStringLiteral("--version"),
                                      QStringLiteral("--list"),   QStringLiteral("--connect"),
                                      QStringLiteral("--export-key"), QStringLiteral("--import-key"),
                                      QStringLiteral("--rotate-team-key"), QStringLiteral("--import")};
    // parse() takes the first element for the program's name and skips it, so a placeholder stands
    // there; without it the first real argument would go unchecked.
    QStringList ours{QStringLiteral("program")};
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments[i];
        // Everything after "--" is a file name, even if it looks like an option. It can neither
        // name a command nor be a parse error, so the scan ends here.
        if (argument == QLatin1String("--"))
            break;
        if (names.contains(argument) || argument.startsWith(QLatin1String("--connect="))
            || argument.startsWith(QLatin1String("--export-key=")) || argument.startsWith(QLatin1String("--import-key=")))
            return true;
        const auto qt = std::find_if(qt_gui_options().cbegin(), qt_gui_options().cend(),
                                     [&](const auto &option) { return argument == option.first; });
        if (qt != qt_gui_options().cend()) {
            // For "-style fusion" the index moves past "fusion" as well, which would otherwise be
            // taken for a file. If the value is missing at the end, the loop simply ends.
            i += qt->second ? 1 : 0;
            continue;
        }
        ours.append(argument);
    }
    // A mistyped option is answered on the console, before any window or
    // display is touched.
    QCommandLineParser parser;
    const Options options;
    options.add_to(parser);
    // Options that parse but are no command, such as --store alone, give false, and the window
    // opens with them.
    return !parser.parse(ours);
}

// The arguments include the program's name as the first element, which parse() skips. The order of
// the checks is part of the behaviour: a parse error comes first, then help and version, which win
// over any other option, then the conflicts between commands.
int run_console_command(const QStringList &arguments, const CommandLineContext &context)
{
    const Output output(context);
    QCommandLineParser parser;
    const Options options;
    options.add_to(parser);
    if (!parser.parse(arguments)) {
        output.err(chinese_parse_error(parser) + QStringLiteral("\n使用 --help 查看用法。\n"));
        return kExitUsage;
    }
    if (parser.isSet(options.help)) {
        output.out(chinese_help(options));
        return 0;
    }
    if (parser.isSet(options.version)) {
        output.out(QCoreApplication::applicationName() + u' ' + QCoreApplication::applicationVersion() + u'\n');
        return 0;
    }
    // Only options that choose an action are counted. --store, --force and the like modify one and
    // may stand beside it.
    const int commands = int(parser.isSet(options.list)) + int(parser.isSet(options.connect)) + int(parser.isSet(options.history))
                       + int(parser.isSet(options.export_key)) + int(parser.isSet(options.import_key))
                       + int(parser.isSet(options.rotate_team_key)) + int(parser.isSet(options.import_files));
    if (commands > 1) {
        output.err(QStringLiteral("--list、--connect、--history、--export-key、--import-key、--rotate-team-key 和 --import 不能同时使用\n"));
        return kExitUsage;
    }
    if ((parser.isSet(options.import_update) || parser.isSet(options.master_password_file)) && !parser.isSet(options.import_files)) {
        output.err(QStringLiteral("--import-update 和 --master-password-file 只能与 --import 一起使用\n"));
        return kExitUsage;
    }
    // Keeps "not given" apart from "given but empty": no value means the local list file, while
    // any value, even an empty one, is passed on to be judged as a place.
    const std::optional<QString> store =
        parser.isSet(options.store) ? std::optional(parser.value(options.store)) : std::nullopt;
    if (parser.isSet(options.import_files)) {
        if (parser.positionalArguments().isEmpty()) {
            output.err(QStringLiteral("--import 需要至少一个文件或文件夹\n"));
            return kExitUsage;
        }
        return import_without_window(
            parser.positionalArguments(), parser.isSet(options.import_update),
            parser.isSet(options.master_password_file) ? std::optional(parser.value(options.master_password_file)) : std::nullopt,
            context, output, store);
    }
    if (parser.isSet(options.rotate_team_key))
        return rotate_key(context, output,
                          store);
    if (parser.isSet(options.export_key))
        return export_key(parser.value(options.export_key), parser.isSet(options.force), context, output);
    if (parser.isSet(options.import_key))
        return import_key(parser.value(options.import_key), parser.isSet(options.force), context, output,
                          store);
    if (parser.isSet(options.history))
        return print_history(parser.positionalArguments(), context, output, store);
    // Stands below the import and history commands because those use positional arguments, as
    // files and as an address. From here on a stray argument is an error and not silently ignored.
    if (!parser.positionalArguments().isEmpty()) {
        output.err(QStringLiteral("--list 和 --connect 不带文件参数\n"));
        return kExitUsage;
    }
    if (parser.isSet(options.list))
        return list_servers(context, output,
                            store);
    // Reached when the arguments hold only modifiers, or nothing at all; the help is shown and
    // this is not treated as a failure.
    if (!parser.isSet(options.connect)) {
        output.out(chinese_help(options));
        return 0;
    }
    return connect_to(parser.value(options.connect), context, output,
                      store);
}

// Returns the folder only if the working directory was really changed to it. In all other cases, a
// folder that cannot be created included, the result is empty and the directory stays as it was.
std::optional<QString> settle_working_directory(const QStringList &arguments, const QString &config_file,
                                                QString data_folder)
{
    QCommandLineParser parser;
    const Options options;
    options.add_to(parser);
    parser.parse(arguments);
    // The test for the file has to come before the change of directory: a relative config_file
    // refers to the current folder, and a list found there takes precedence over the user's own.
    if (!parser.isSet(options.from_menu) || QFileInfo::exists(config_file))
        return std::nullopt;
    // Qt builds this path from the organization's and the application's name, so both have to be
    // set before the call.
    if (data_folder.isEmpty())
        data_folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (data_folder.isEmpty() || !QDir().mkpath(data_folder) || !QDir::setCurrent(data_folder))
        return std::nullopt;
    return data_folder;
}

QString team_list_argument(const QStringList &arguments)
{
    QCommandLineParser parser;
    const Options options;
    options.add_to(parser);
    parser.parse(arguments);
    // An option that is absent and one with an empty value both give an empty string here.
    return parser.value(options.store);
}

// Parses with the full set of options so that their values are not mistaken for files: in "--store
// address a.csv" only "a.csv" is returned.
QStringList files_to_import(const QStringList &arguments)
{
    QCommandLineParser parser;
    const Options options;
    options.add_to(parser);
    parser.parse(arguments); // the window ignores what it does not know
    return parser.positionalArguments();
}

// Needed on Windows, where a program built for windows starts without a console of its own;
// elsewhere it does nothing. It has to run before the first output. Without a parent console it
// returns and leaves the streams alone.
void attach_parent_console()
{
#ifdef Q_OS_WIN
    if (!AttachConsole(ATTACH_PARENT_PROCESS))
        return;
    // Output sent to a file or a pipe already has somewhere to go.
    const auto reopen = [](DWORD which, FILE *stream) {
        const HANDLE handle = GetStdHandle(which);
        // Only a stream without a usable handle is reopened on the console. With "--list >
        // servers.txt" the handle is a disk file, so the output keeps going there while the errors
        // can still reach the console.
        if (handle == nullptr || handle == INVALID_HANDLE_VALUE || GetFileType(handle) == FILE_TYPE_UNKNOWN)
            std::freopen("CONOUT$", "w", stream);
    };
    reopen(STD_OUTPUT_HANDLE, stdout);
    reopen(STD_ERROR_HANDLE, stderr);
    // Output writes UTF-8, and under the console's usual code page the Chinese text would come out
    // garbled.
    SetConsoleOutputCP(CP_UTF8);
#endif
}
