/*
 * Feeds byte strings written in place to parse_import and compares what comes back: the detected
 * format, the error text and the entries, each flattened to one string. Many cases are table rows,
 * where a slot ending in _data fills the columns that its partner slot fetches once per row. The
 * other slots cover what surrounds the parser: split_csv with its line numbers, read_import_file
 * on paths it must turn down, and servers_to_csv, whose output has to survive the trip back
 * through parse_import. The slots share no state, so one can be run alone, and those that need
 * real files make their own temporary directory.
 */
#include "core/exchange/export_csv.h"
#include "core/exchange/import_formats.h"

#include <QFile>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QTest>

#include <future>
#include <thread>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

// Reading other programs' server lists: which format, which fields, and
// files that are not what they claim.
class TestImportFormats final : public QObject
{
    Q_OBJECT

    // An entry as "source|ip|port|user|password|remark|group[|refusal]".
    static QStringList entries(const ImportParse &parse)
    {
        QStringList out;
        for (const ImportEntry &e : parse.entries) {
            // The fields are joined without escaping, so a "|" inside a value shows up as an extra
            // bar in the expected text. Settings are left out here, and tests that care about them
            // look at the entry itself.
            QString line = QStringList{e.source, e.ip, e.port, e.username, e.password, e.remark, e.group}.join(u'|');
            // An accepted entry gives exactly seven fields; the eighth appears only with a
            // refusal, so an unexpected refusal makes the comparison fail.
            if (!e.refusal.isEmpty())
                line += u'|' + e.refusal;
            out.append(line);
        }
        return out;
    }

    static QByteArray utf16le(const QString &text, bool bom)
    {
        QByteArray bytes = bom ? QByteArray("\xFF\xFE") : QByteArray();
        // size() counts UTF-16 units, hence two bytes for each. The units are copied in the host's
        // byte order, which agrees with the FF FE mark on a little-endian machine.
        bytes.append(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
        return bytes;
    }

private slots:
    void formats_and_fields_data()
    {
        // The names must match those in the QFETCH lines of the partner slot, and each row streams
        // its values in this order. A plain literal goes into a QString column; a QByteArray
        // column needs its type spelled out.
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("format");
        QTest::addColumn<QStringList>("expected");

        QTest::newRow("csv, English header, columns in any order")
            << QByteArray("Host,User,Port,Description,Group,Password,Extra\n"
                          "127.0.0.1,admin,3390,web,prod,pw1,x\n\n"
                          "127.0.0.2:4000,,,,,,\n")
            << "a.csv" << int(ImportFormat::Csv)
            << QStringList{"2|127.0.0.1|3390|admin|pw1|web|prod", "4|127.0.0.2|4000||||"};
        // The byte-order mark stands right before the first heading. If it stayed attached, that
        // heading would not be recognised and the file would have no address column.
        QTest::newRow("csv, Chinese header, byte-order mark, semicolons")
            << QByteArray("\xEF\xBB\xBF" "IP地址;端口;账号;密码;备注;分组\r\n127.0.0.1;3389;运维;;主库;生产\r\n")
            << "b.csv" << int(ImportFormat::Csv)
            << QStringList{"2|127.0.0.1|3389|运维||主库|生产"};
        // The first line holds no known heading, so it is already data and the source is "1". The
        // name ends in .txt, yet the tabs make it CSV: the content decides here.
        QTest::newRow("csv without header: address, port, user, password, remark, group")
            << QByteArray("127.0.0.1\t3389\troot\tsecret\tnote\tG\n")
            << "c.txt" << int(ImportFormat::Csv)
            << QStringList{"1|127.0.0.1|3389|root|secret|note|G"};
        QTest::newRow("quoted fields hold line breaks, quotes, | and delimiters")
            << QByteArray("address,remark,group\n127.0.0.1,\"two\r\nlines | \"\"quoted\"\", a,b\",\"g|1\"\n127.0.0.2,x,\n")
            << "d.csv" << int(ImportFormat::Csv)
            << QStringList{"2|127.0.0.1||||two\r\nlines | \"quoted\", a,b|g|1", "4|127.0.0.2||||x|"};
        // The comment and the blank line take numbers 1 and 2. With two words after the address
        // the line is refused, but it stays in the result with its first word as the user, so that
        // it can be shown to somebody.
        QTest::newRow("address list: comments, ports, users, stray words")
            << QByteArray("# office\n\n127.0.0.1\n  127.0.0.2:3390 ops  \n127.0.0.3 a b\n")
            << "list.txt" << int(ImportFormat::AddressList)
            << QStringList{"3|127.0.0.1|||||", "4|127.0.0.2|3390|ops|||",
                           "5|127.0.0.3||a||||无法识别的行（应为“地址[:端口] [用户名]”）"};
        // The only comma is in a comment, which must not tip the guess towards CSV.
        QTest::newRow("address list whose comment has a comma")
            << QByteArray("# servers, 2026\n127.0.0.9\n") << "l.txt" << int(ImportFormat::AddressList)
            << QStringList{"2|127.0.0.9|||||"};
        const QString rdp = QStringLiteral("screen mode id:i:2\r\nfull address:s:127.0.0.5:3391\r\nusername:s:张三\r\n"
                                           "domain:s:CORP\r\n");
        // A connection file yields one entry, so its source is the file name instead of a line
        // number. The domain is put before the user with a backslash, and the port is split off
        // the full address.
        QTest::newRow("connection file, UTF-16 with byte-order mark")
            << utf16le(rdp, true) << "web.rdp" << int(ImportFormat::RdpFile)
            << QStringList{"web.rdp|127.0.0.5|3391|CORP\\张三|||"};
        // Without a mark only the bytes can tell: ASCII letters in UTF-16 have a zero in every
        // other byte, and those zeros must not get the file refused as binary.
        QTest::newRow("connection file, UTF-16 without byte-order mark")
            << utf16le(rdp, false) << "x.rdp" << int(ImportFormat::RdpFile)
            << QStringList{"x.rdp|127.0.0.5|3391|CORP\\张三|||"};
        // The name says nothing about the format, so the "full address" line has to. A user
        // written as u@corp without a domain line is left as it is.
        QTest::newRow("connection file, UTF-8 without byte-order mark, port on its own line")
            << QByteArray("full address:s:127.0.0.6\nserver port:i:3392\nusername:s:u@corp\n")
            << "named-anything.txt" << int(ImportFormat::RdpFile)
            << QStringList{"named-anything.txt|127.0.0.6|3392|u@corp|||"};
    }

    void formats_and_fields()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, name);
        QFETCH(int, format);
        QFETCH(QStringList, expected);
        const ImportParse parse = parse_import(bytes, name);
        // The error comes first because a failed QCOMPARE leaves the slot: the log then shows the
        // parser's own message and not merely a list that differs.
        QCOMPARE(parse.error, QString());
        QCOMPARE(int(parse.format), format);
        QCOMPARE(entries(parse), expected);
    }

    // What a connection file says of the screen, monitors, redirections,
    // admin session and gateway becomes the server's settings.
    void connection_file_settings_become_the_servers_data()
    {
        // The expected text is what ends up in the entry's settings, pairs joined by ";". An empty
        // text means the file gives the server no setting of its own.
        QTest::addColumn<QString>("lines");
        QTest::addColumn<QString>("settings");

        // A file as the client saves it with its defaults.
        QTest::newRow("the client's defaults")
            << "screen mode id:i:2\nuse multimon:i:0\ndesktopwidth:i:1920\ndesktopheight:i:1080\naudiomode:i:0\n"
               "redirectprinters:i:1\nredirectsmartcards:i:1\nredirectclipboard:i:1\ndrivestoredirect:s:\n"
               "gatewayhostname:s:\ngatewayusagemethod:i:4\n"
            << "screen=full;drives=none;printers=on;smartcards=on";
        // With screen mode 1 the size is recorded, while the row above, with mode 2, has a size
        // too and yields just "full".
        QTest::newRow("window") << "screen mode id:i:1\ndesktopwidth:i:1280\ndesktopheight:i:720\n" << "screen=1280x720";
        // A size of 100x80 is dropped altogether and not raised to some minimum, so the server is
        // left without a screen setting.
        QTest::newRow("window too small for the client") << "screen mode id:i:1\ndesktopwidth:i:100\ndesktopheight:i:80\n"
                                                          << "";
        QTest::newRow("smart sizing") << "screen mode id:i:1\nsmart sizing:i:1\ndesktopwidth:i:1600\ndesktopheight:i:900\n"
                                      << "screen=fit:1600x900";
        QTest::newRow("smart sizing, no size") << "screen mode id:i:1\nsmart sizing:i:1\n" << "screen=fit";
        // The monitor numbers keep the file's order: "1,0" is not sorted.
        QTest::newRow("chosen monitors") << "use multimon:i:1\nselectedmonitors:s:1,0\n" << "monitors=1,0";
        QTest::newRow("all monitors") << "use multimon:i:1\n" << "monitors=all";
        QTest::newRow("redirections and sound")
            << "redirectclipboard:i:0\ndrivestoredirect:s:*\naudiomode:i:1\nadministrative session:i:1\n"
            << "clipboard=off;drives=all;sound=remote;admin=on";
        // Naming single drives has no counterpart among the settings, so neither "all" nor "none"
        // would be true and nothing is recorded.
        QTest::newRow("some drives only: as the window says") << "drivestoredirect:s:C:\\;\n" << "";
        QTest::newRow("gateway, detect, own account")
            << "gatewayhostname:s:rdg.corp.test:443\ngatewayusagemethod:i:2\npromptcredentialonce:i:0\n"
            << "gateway=rdg.corp.test:443;gateway_use=fallback;gateway_login=own";
        // This row has a host with usage 0, the next one a usage with an unusable host. Both give
        // no gateway setting at all, not half of one.
        QTest::newRow("gateway named but not used") << "gatewayhostname:s:rdg\ngatewayusagemethod:i:0\n" << "";
        QTest::newRow("gateway that is no host name") << "gatewayhostname:s:a b\ngatewayusagemethod:i:1\n" << "";
    }

    void connection_file_settings_become_the_servers()
    {
        QFETCH(QString, lines);
        QFETCH(QString, settings);
        // The address line is put in front of every row because a .rdp file without one is refused
        // as a whole and would have no entry to look at.
        const ImportParse parse = parse_import(("full address:s:127.0.0.5\n" + lines).toUtf8(), "a.rdp");
        // This also guards the index below: with no entry the slot ends here.
        QCOMPARE(parse.entries.size(), 1);
        QCOMPARE(parse.entries[0].settings, settings);
    }

    void a_settings_column_reads_back_and_a_bad_one_is_refused()
    {
        // The semicolons inside the settings cells must not be taken for the delimiter. In the
        // last line "clipboard=on" disappears on reading while "printers=on" stays, so the
        // comparison is with the shortened text.
        const QByteArray csv = "address,settings\n127.0.0.1,screen=full;zoom=2\n127.0.0.2,\n127.0.0.3,fullscreen\n"
                               "127.0.0.4,\"clipboard=on;printers=on\"\n";
        const ImportParse parse = parse_import(csv, "a.csv");
        QCOMPARE(parse.error, QString());
        QCOMPARE(parse.entries.size(), 4);
        QCOMPARE(parse.entries[0].settings, "screen=full;zoom=2");
        QCOMPARE(parse.entries[1].settings, QString());
        // The bad option refuses its own line only: parse.error is empty and all four entries are
        // there.
        QCOMPARE(parse.entries[2].refusal, QStringLiteral("无法识别的连接选项：fullscreen"));
        QCOMPARE(parse.entries[3].settings, "printers=on"); // written as the list file writes it
    }

    void whole_files_refused_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("error");
        QTest::newRow("empty") << QByteArray() << "a.csv" << "文件是空的";
        QTest::newRow("blank lines only") << QByteArray("\r\n \n\t\n") << "a.csv" << "文件是空的";
        // 37 is odd, so each run of 256 bytes holds every byte value once, zeros included (it
        // begins 11, 48, 85). The pattern is fixed, so a failure can be repeated.
        QByteArray binary(4096, '\0');
        for (int i = 0; i < binary.size(); ++i)
            binary[i] = char((i * 37 + 11) % 256);
        QTest::newRow("binary") << binary << "a.csv" << "不是文本文件";
        // The length is given because the literal contains zero bytes: without it the array would
        // end after 8 of the 16.
        QTest::newRow("png header") << QByteArray("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16) << "x.csv" << "不是文本文件";
        // "user" and "port" are known headings, so the line is taken as a header. Without an
        // address column no line could be used, hence one error for the file and not one for each
        // line.
        QTest::newRow("header without an address column") << QByteArray("user,port\nroot,22\n") << "a.csv"
                                                          << "CSV 表头中没有地址列（应为 address、host、ip、主机 或 IP地址 之一）";
        QTest::newRow(".rdp without a full address") << QByteArray("username:s:x\n") << "a.rdp"
                                                     << "不是远程桌面连接文件（没有 full address 一行）";
    }

    void whole_files_refused()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, name);
        QFETCH(QString, error);
        const ImportParse parse = parse_import(bytes, name);
        QCOMPARE(parse.error, error);
        // An error for the file comes with no entries, so a caller never gets half a list along
        // with it.
        QVERIFY(parse.entries.isEmpty());
    }

    void invalid_utf8_is_not_taken_as_text_silently()
    {
        // "主机" in GBK, as a Chinese Windows spreadsheet saves it.
        const QByteArray gbk_remark = "127.0.0.1,3389,root,,\xD6\xF7\xBB\xFA,\n";
        // D6 opens a two-byte sequence in UTF-8, but F7 cannot continue it, so the remark is
        // certainly not valid UTF-8.
        const ImportParse parse = parse_import(gbk_remark, QStringLiteral("gbk.csv"));
        QCOMPARE(parse.entries.size(), 1);
#ifdef Q_OS_WIN
        // The ANSI code page decides; whatever it is, nothing is lost as U+FFFD.
        QVERIFY(!parse.entries[0].remark.contains(QChar(0xFFFD)));
#else
        // The line is kept and refused instead of the whole file, since other lines may be plain
        // ASCII.
        QCOMPARE(parse.entries[0].refusal, QStringLiteral("含有无法识别的字符（文件不是 UTF-8 编码）"));
#endif
    }

    void large_fields_and_files()
    {
        // Megabyte fields are read whole; whether they are kept is the plan's call.
        const QByteArray big(1024 * 1024, 'r');
        const ImportParse parse = parse_import("127.0.0.1,3389,u,p,\"" + big + "\",g\n", QStringLiteral("big.csv"));
        QCOMPARE(parse.entries.size(), 1);
        QCOMPARE(parse.entries[0].remark.size(), big.size());

        QTemporaryDir dir;
        QFile file(dir.filePath(QStringLiteral("huge.csv")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.resize(100LL * 1024 * 1024)); // sparse: nothing to read in a refusal
        file.close();
        QString error;
        QVERIFY(!read_import_file(file.fileName(), &error));
        // 104857600 bytes divided by 1024 twice is the 100.0 shown, so the message's MB is 1024 *
        // 1024 bytes.
        QCOMPARE(error, QStringLiteral("文件过大（100.0 MB），最多导入 32 MB 的文件"));
        QVERIFY(!read_import_file(dir.path(), &error));
        QVERIFY(!read_import_file(dir.filePath(QStringLiteral("missing.csv")), &error));
        QVERIFY(!error.isEmpty());
    }

    void a_host_name_column_beside_an_address_column_is_not_the_address()
    {
        // "Host" alone served as the address in the first table row above, so a host name heading
        // is a possible address column. Here an IP column exists as well and must win, whether it
        // stands after the names or before them.
        for (const QByteArray &csv : {QByteArray("Hostname,IP Address,Port,User,Description\n"
                                                 "web01,127.0.0.5,3390,ops,前台\ndb01,127.0.0.6,,dba,库\n"),
                                      QByteArray("IP,主机名\n127.0.0.5,web01\n127.0.0.6,db01\n")}) {
            const ImportParse parse = parse_import(csv, QStringLiteral("hosts.csv"));
            QCOMPARE(parse.error, QString());
            QCOMPARE(parse.entries.size(), 2);
            QCOMPARE(parse.entries[0].ip, QStringLiteral("127.0.0.5"));
            QCOMPARE(parse.entries[1].ip, QStringLiteral("127.0.0.6"));
        }
    }

#ifdef Q_OS_UNIX
    // A FIFO with no writer would hold the open (and the window) until one
    // came: it is refused at once.
    void a_fifo_to_import_is_refused_at_once()
    {
        QTemporaryDir dir;
        const QString fifo = dir.filePath(QStringLiteral("servers.csv"));
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        // The promise lets the main thread wait with a time limit, which join() cannot do.
        std::promise<QString> promise;
        std::future<QString> refusal = promise.get_future();
        // The read runs on its own thread so that an open which blocks holds up that thread and
        // not the test program.
        std::thread reader([&] {
            QString error;
            promise.set_value(read_import_file(fifo, &error) ? QString() : error);
        });
        const bool answered = refusal.wait_for(std::chrono::seconds(3)) == std::future_status::ready;
        if (!answered) { // let the blocked open go
            // Opening the write end releases a reader stuck in open, without which join() would
            // never return. O_NONBLOCK makes this call fail at once if nobody is reading, so the
            // rescue cannot hang itself.
            const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0)
                ::close(fd);
        }
        // The join has to precede the checks: a failed QVERIFY returns from the slot, and
        // destroying a thread that is still joinable ends the program.
        reader.join();
        QVERIFY(answered);
        QVERIFY2(refusal.get().contains(QStringLiteral("不是普通文件")), "refused as what it is");
    }
#endif

    void split_csv_keeps_line_numbers_and_empty_fields()
    {
        QList<int> lines;
        const QList<QStringList> records = split_csv(u"a,,\"x\ny\"\n\n,b\r\nlast", u',', &lines);
        QCOMPARE(records, (QList<QStringList>{{"a", "", "x\ny"}, {""}, {"", "b"}, {"last"}}));
        QCOMPARE(lines, (QList<int>{1, 3, 4, 5}));
        // An unterminated quote runs to the end rather than losing the rest.
        QCOMPARE(split_csv(u"\"open,a\nb", u','), (QList<QStringList>{{"open,a\nb"}}));
        // Quoted text is kept exactly; blanks outside quotes are not text.
        QCOMPARE(split_csv(u" plain , \" lead\" ,\"trail \"  ,\" \"", u','),
                 (QList<QStringList>{{"plain", " lead", "trail ", " "}}));
    }

    void export_reads_back_as_the_same_servers()
    {
        const QList<ServerRecord> servers = {
            {"127.0.0.1", "3389", "administrator", "p,w\"1", ServerStatus::Online, "主库, \"北京\"\n第二行", "生产", {}},
            {"127.0.0.2", "13389", "DOMAIN\\ops", "", ServerStatus::Unchecked, " padded ", "默认分组", {}},
            {"127.0.0.3", "3390", "u;v", "=1+1", ServerStatus::Offline, "a|b\tc", "测试", {}},
            // What a spreadsheet would run as a formula, and cells like the guard itself.
            {"127.0.0.4", "3389", "@SUM(A1)", " lead", ServerStatus::Online, "=HYPERLINK(\"http://x\")", "+1+2", {}},
            {"127.0.0.5", "3389", "-2+3", "'=x", ServerStatus::Online, "\tTab", "''@", {}},
            {"127.0.0.6", "3389", "'plain", "\rCR", ServerStatus::Online, "'", "a=b", {}},
            {"127.0.0.7", "3389", "u", "", ServerStatus::Online, "r", "g", {}, "screen=1024x768;clipboard=off;note=a%3Bb"},
        };
        // Both forms are read back, because leaving the passwords out must not shift or change any
        // other column.
        for (bool with_passwords : {false, true}) {
            const QByteArray csv = servers_to_csv(servers, with_passwords);
            // The mark at the start lets spreadsheets recognise UTF-8, and the reader has to
            // accept it again.
            QVERIFY(csv.startsWith("\xEF\xBB\xBF" "IP地址,端口,用户名,"));
            QVERIFY(csv.contains("\r\n"));
            const ImportParse parse = parse_import(csv, QStringLiteral("export.csv"));
            QCOMPARE(parse.error, QString());
            QCOMPARE(parse.entries.size(), servers.size());
            for (qsizetype i = 0; i < servers.size(); ++i) {
                const ImportEntry &e = parse.entries[i];
                const ServerRecord &s = servers[i];
                QCOMPARE(QStringList({e.ip, e.port, e.username, e.remark, e.group, e.settings}),
                         QStringList({s.ip, s.port, s.username, s.remark, s.group, s.settings}));
                QCOMPARE(e.password, with_passwords ? s.password : QString());
            }
        }
        // "p,w" begins the first server's password, and quoting leaves those three characters
        // together, so a leaked password would be found.
        QVERIFY(!servers_to_csv(servers, false).contains("p,w"));
        // The settings column is there only when some server has settings.
        QVERIFY(servers_to_csv(servers, false).contains(QStringLiteral(",分组,连接选项\r\n").toUtf8()));
        // The first six servers have no settings; the seventh is the only one that brings the
        // column in.
        QVERIFY(servers_to_csv(servers.mid(0, 6), false).contains(QStringLiteral(",分组\r\n").toUtf8()));
        // No cell that a spreadsheet would run: each such one starts with "'".
        const QString table = QString::fromUtf8(servers_to_csv(servers, true));
        // split_csv is used because parse_import takes the guard off again: here the cells have to
        // be seen as a spreadsheet would get them.
        for (const QStringList &row : split_csv(table, u',')) {
            for (const QString &cell : row)
                QVERIFY2(cell.isEmpty() || !QStringView(u"=+-@\t\r").contains(cell.front()), qPrintable(cell));
        }
    }
};

// No widgets are involved, so a core application is enough and the tests run without a display.
QTEST_GUILESS_MAIN(TestImportFormats)
#include "test_import_formats.moc"
