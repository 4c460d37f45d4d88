/*
 * Checks the list file's text format and its reading and writing on disk, without a window. Most
 * tests go round in a circle: records are serialized, the bytes parsed again, and the result
 * compared with the start or with the exact text expected. Others feed hand-written bytes to the
 * parser, or write real files in a temporary folder. Parsing leaves passwords in their stored form
 * and a second step with the codec opens them, so tests choose between parse_config alone and
 * parse_decoded. The codec has a fixed key, and the tests share no other state.
 */
#include "core/store/config_file.h"
#include "core/store/password_codec.h"

#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include "support/test_workspace.h"

#ifdef Q_OS_UNIX
#include <sys/resource.h>
#include <sys/wait.h>
#include <csignal>
#include <unistd.h>
#endif

class TestConfigFile final : public QObject
{
    Q_OBJECT

    const PasswordCodec codec{QByteArrayLiteral("TestSecretKey123456")};

    // Flattens each record to one string, so that a failed comparison prints readable text. The
    // password is the decoded one, and settings are left out: a test that cares about them must
    // compare the records themselves.
    static QStringList records(const ConfigData &data)
    {
        QStringList out;
        for (const ServerRecord &r : data.servers)
            out.append(QStringList{r.ip, r.port, r.username, r.password, config_format::status_text(r.status), r.remark, r.group}.join(u'/'));
        return out;
    }

    // Parsed, with the passwords decoded.
    ParseResult parse_decoded(const QByteArray &bytes) const
    {
        // parse_config fills encoded_password; records() prints password, which is why the
        // decoding step has to come before it.
        ParseResult result = parse_config(bytes);
        decode_passwords(result.data.servers, codec);
        return result;
    }

private slots:
    // The line splitter against the plainest reading of the format, on lines
    // with "|" and "%" anywhere, empty fields, extra fields and both line ends.
    void splitting_agrees_with_a_plain_reading()
    {
        // The seed is fixed, so the same 2000 texts come up on each run and a failure can be
        // repeated.
        QRandomGenerator random(20261215);
        // Characters are drawn one by one, so a repeated one comes up more often. Six of the 19
        // are bars: a line of 20 characters has about six, which puts the field count right around
        // the seven where a line starts to be a record. The percent signs make whole, broken and
        // split codes.
        const QString alphabet = QStringLiteral("a|b||%7C|%0A|% 1|.中");
        qsizetype records = 0;
        for (int round = 0; round < 2000; ++round) {
            QStringList lines;
            // The upper bound is not included: one to five lines a round, and below 0 to 39
            // characters a line, so empty lines come up too.
            for (int n = int(random.bounded(1, 6)); n > 0; --n) {
                QString line;
                for (int i = int(random.bounded(0, 40)); i > 0; --i)
                    line += alphabet.at(int(random.bounded(alphabet.size())));
                lines.append(line);
            }
            const QString text = lines.join(random.bounded(2) ? QStringLiteral("\r\n") : QStringLiteral("\n"));
            // Both ways of holding the text must give the same records.
            for (TextStorage storage : {TextStorage::Copied, TextStorage::KeptForProcess}) {
                const ParseResult parsed = parse_config(text.toUtf8(), storage);
                // Index of the record the next good line should have become. Only lines with seven
                // fields or more move it on, so a line wrongly skipped or wrongly taken shifts all
                // that follow and shows up.
                qsizetype next = 0;
                for (const QString &raw : lines) {
                    // Trimmed before the split: blanks at the ends of the line go, those beside an
                    // inner bar stay.
                    const QString line = raw.trimmed();
                    const QStringList fields = line.split(u'|');
                    if (line.isEmpty() || fields.size() < 7)
                        continue;
                    // Checked before the list is indexed, so a missing record fails with the text
                    // that caused it and not with an access past the end.
                    QVERIFY2(next < parsed.data.servers.size(), qPrintable(text));
                    const ServerRecord &r = parsed.data.servers[next++];
                    // The password, field 3, is compared without this: it is kept as stored, codes
                    // and all.
                    const auto plain = [&](int i) { return config_format::unescape(fields[i]); };
                    // No status has these texts: each reads as not measured.
                    QCOMPARE(QStringList({r.ip, r.port, r.username, r.encoded_password, r.remark, r.group}),
                             QStringList({plain(0), plain(1), plain(2), fields[3], plain(5), plain(6)}));
                    QCOMPARE(r.status, ServerStatus::Unchecked);
                    // value(7) is empty where there is no eighth field, so lines with seven fields
                    // are covered as well. A ninth field and later ones are dropped.
                    QCOMPARE(r.settings, fields.value(7).trimmed()); // as written, and nothing after it
                }
                // The other direction: the parser must not have made more records than the plain
                // reading.
                QCOMPARE(parsed.data.servers.size(), next);
                records += next;
            }
        }
        // Keeps the test from passing on nothing: on average each round must have compared more
        // than one record for each way of storage.
        QVERIFY(records > 2000);
    }

    // The expected records are in the form records() gives, joined with slashes and with the
    // password decoded.
    void parse_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QStringList>("groups");
        QTest::addColumn<QStringList>("expected");

        QTest::newRow("only a groups line") << QByteArray("#GROUPS|A,B\n") << QStringList{"A", "B"} << QStringList{};
        QTest::newRow("empty groups line") << QByteArray("#GROUPS|\n") << QStringList{} << QStringList{};
        QTest::newRow("empty pieces dropped") << QByteArray("#GROUPS|A,,B") << QStringList{"A", "B"} << QStringList{};
        QTest::newRow("later groups line wins") << QByteArray("#GROUPS|A\n#GROUPS|B\n") << QStringList{"B"} << QStringList{};
        // The first line has six fields and is dropped. In the second the unescaped bar splits the
        // remark, so "with bar" lands in the group and "group" in the settings, which records()
        // does not print.
        QTest::newRow("six fields skipped, eight keep seven and settings")
            << QByteArray("127.0.0.1|1|u||未检测|r\n127.0.0.2|2|u||未检测|remark|with bar|group\n")
            << QStringList{} << QStringList{"127.0.0.2/2/u//未检测/remark/with bar"};
        // The blanks before the address and after the group go, those around inner bars are data,
        // and the line of blanks alone gives no record.
        QTest::newRow("line ends trimmed, insides kept")
            << QByteArray("  127.0.0.1 | 1|u||未检测| r |g  \n   \n") << QStringList{}
            << QStringList{"127.0.0.1 / 1/u//未检测/ r /g"};
        // A carriage return by itself ends a line too; otherwise the second and third servers
        // would run together into one record.
        QTest::newRow("LF, CRLF and lone CR")
            << QByteArray("127.0.0.1|1|a||未检测|r|g\r\n127.0.0.2|2|b||未检测|r|g\r127.0.0.3|3|c||未检测|r|g\n")
            << QStringList{}
            << QStringList{"127.0.0.1/1/a//未检测/r/g", "127.0.0.2/2/b//未检测/r/g", "127.0.0.3/3/c//未检测/r/g"};
        // The mark must be taken off first, or the line would not begin with "#GROUPS" and the
        // groups would be lost.
        QTest::newRow("BOM before a groups line")
            << QByteArray("\xEF\xBB\xBF#GROUPS|A\n127.0.0.1|1|u||未检测|r|A\n") << QStringList{"A"}
            << QStringList{"127.0.0.1/1/u//未检测/r/A"};
        QTest::newRow("chinese fields")
            << QByteArray("127.0.0.1|3389|管理员||在线|主域控制器|生产") << QStringList{}
            << QStringList{QStringLiteral("127.0.0.1/3389/管理员//在线/主域控制器/生产")};
        // A field that is not Base64 decodes to an empty password and is not an error of the file.
        QTest::newRow("bad password field keeps the record")
            << QByteArray("127.0.0.1|1|u|%%%|未检测|r|g") << QStringList{} << QStringList{"127.0.0.1/1/u//未检测/r/g"};
    }

    void parse()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QStringList, groups);
        QFETCH(QStringList, expected);
        const ParseResult result = parse_decoded(bytes);
        // Nothing in the table counts as an error, not even the skipped lines.
        QCOMPARE(result.error, QString());
        QCOMPARE(result.data.custom_groups, groups);
        QCOMPARE(records(result.data), expected);
    }

    void invalid_utf8_lines_are_named_and_skipped()
    {
        const ParseResult result = parse_decoded(
            QByteArray("#GROUPS|A\n127.0.0.1|1|u||未检测|r|A\n127.0.0.2|2|u||未检测|\xC3(|A\n127.0.0.3|3|u||未检测|r|A\n"));
        QCOMPARE(result.error, QStringLiteral("第 3 行不是有效的 UTF-8 文本，已跳过"));
        QCOMPARE(records(result.data), (QStringList{"127.0.0.1/1/u//未检测/r/A", "127.0.0.3/3/u//未检测/r/A"}));
        QCOMPARE(result.data.custom_groups, QStringList{"A"});
        QVERIFY(parse_decoded(QByteArray("\xFF\nok\n\xFE\n")).error.startsWith(QStringLiteral("第 1 行等 2 行")));
        // A sequence cut off at the line's end is as bad.
        QVERIFY(!parse_decoded(QByteArray("127.0.0.1|1|u||未检测|r|\xE4\xB8\n")).error.isEmpty());
    }

    void passwords_are_decoded_on_load_and_encoded_on_save()
    {
        QList<ServerRecord> list;
        list.append(ServerRecord{"127.0.0.1", "3389", "administrator", QStringLiteral("秘密pw"), ServerStatus::Online, "无备注", "A"});
        const QByteArray bytes = serialize_config(list, {}, codec);
        // Looks for the UTF-8 bytes of the password, the form it would have if it were written in
        // the open.
        QVERIFY(!bytes.contains(QStringLiteral("秘密pw").toUtf8()));
        QCOMPARE(parse_decoded(bytes).data.servers.first().password, QStringLiteral("秘密pw"));
    }

    void an_unchanged_password_is_saved_as_it_was_stored()
    {
        // Even a stored text that decodes to nothing is kept, until changed.
        const QByteArray file = "127.0.0.1|1|u|not base64!|未检测|r|g\n127.0.0.2|1|u|" + codec.encrypt_password("pw").toUtf8()
                              + "|未检测|r|g\n";
        QList<ServerRecord> records = parse_config(file).data.servers;
        QCOMPARE(records.at(0).password, QString());
        // Nothing was decoded or encrypted in between: the stored texts go back byte for byte, and
        // only the key check line is new, because the list holds passwords.
        QCOMPARE(serialize_config(records, {}, codec), native_lines("#KEYCHECK|" + codec.key_check().toLatin1() + "\n" + file));
        // A changed password means both steps: the stored text is cleared and the new one set. It
        // is then encrypted on saving. The comparison relies on the codec giving the same text for
        // the same password each time.
        records[1].encoded_password.clear();
        records[1].password = "new";
        QVERIFY(serialize_config(records, {}, codec).contains(QByteArray("|u|" + codec.encrypt_password("new").toUtf8() + "|")));
    }

    // The record keeps a status as a value: the five texts read back as
    // themselves, and any other ("测试中" of an older version, one typed
    // by hand) as not measured.
    void statuses_are_read_as_values()
    {
        QByteArray file;
        const QStringList texts{"未检测", "在线", "在线(仅ping通)", "离线", "检测错误", "测试中", "up"};
        // The number in the address follows the place in the list, so the records can be compared
        // with the expected values by index.
        for (int i = 0; i < texts.size(); ++i)
            file += QStringLiteral("127.0.0.%1|1|u||%2|r|g\n").arg(i + 1).arg(texts[i]).toUtf8();
        const ParseResult read = parse_config(file);
        QCOMPARE(read.data.servers.size(), texts.size());
        const QList<ServerStatus> expected{ServerStatus::Unchecked, ServerStatus::Online, ServerStatus::PingOnly,
                                           ServerStatus::Offline,   ServerStatus::CheckError, ServerStatus::Unchecked,
                                           ServerStatus::Unchecked};
        for (int i = 0; i < texts.size(); ++i) {
            QCOMPARE(read.data.servers[i].status, expected[i]);
            // The first five texts come back as written; the last two were read as not measured
            // and are written that way from then on.
            QCOMPARE(config_format::status_text(expected[i]), i < 5 ? texts[i] : QStringLiteral("未检测"));
        }
    }

    void plain_fields_are_written_exactly_in_the_plain_format()
    {
        QList<ServerRecord> list;
        list.append(ServerRecord{"127.0.0.5", "3389", "administrator", {}, ServerStatus::Online, QStringLiteral("无备注"), "A"});
        list.append(ServerRecord{"127.0.0.1", "1", "DOMAIN\\user", {}, ServerStatus::Unchecked, "50% off 100%", "B"});
        // No password, so no key check line. A percent sign that starts no code and a backslash
        // are written as they are.
        const QByteArray expected = QStringLiteral("#GROUPS|A,B\n127.0.0.5|3389|administrator||在线|无备注|A\n"
                                                   "127.0.0.1|1|DOMAIN\\user||未检测|50% off 100%|B\n").toUtf8();
        QCOMPARE(serialize_config(list, {"A", "B"}, codec), native_lines(expected));
        // No servers and no groups make an empty file, without even a groups line.
        QCOMPARE(serialize_config({}, {}, codec), QByteArray());
    }

    void special_characters_survive_a_save_and_reload_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("bar") << QStringLiteral("a|b");
        QTest::newRow("line breaks") << QStringLiteral("line1\nline2\r\nline3\r");
        QTest::newRow("comma") << QStringLiteral("x,y");
        // Text that looks like a code must come back as typed: an unescaped "%7C" would be read as
        // a bar.
        QTest::newRow("percent codes written literally") << QStringLiteral("%7C %0a %2C %25 %%25");
        QTest::newRow("percent at end") << QStringLiteral("100%");
        QTest::newRow("backslash") << QStringLiteral("DOMAIN\\user\\");
        // Matters at the ends of a line, which the parser trims. The ideographic and the no-break
        // space count as white space there too.
        QTest::newRow("white space at both ends") << QStringLiteral(" \t\u3000x\u00A0 \v");
        QTest::newRow("byte-order mark first") << QStringLiteral("\uFEFFx");
        // Whole codes, one that is too short and one that names half a surrogate pair: none may be
        // decoded on reading.
        QTest::newRow("literal unicode code") << QStringLiteral("%u0041 %U00a0 %u12 %uD800");
        QTest::newRow("only blanks") << QStringLiteral("  ");
    }

    void special_characters_survive_a_save_and_reload()
    {
        QFETCH(QString, text);
        QList<ServerRecord> list;
        // The text goes into every free field. The group is the last one, so its trailing blanks
        // stand at the end of the line, where trimming would take them.
        list.append(ServerRecord{"127.0.0.1" + text, "1" + text, text, text, ServerStatus::Offline, text, text});
        const QStringList groups{text, QStringLiteral("plain")};
        const QByteArray bytes = serialize_config(list, groups, codec);
        // A raw line break in any field would add to the count.
        QCOMPARE(bytes.count('\n'), 3); // groups, key check, server
        const ParseResult back = parse_decoded(bytes);
        QCOMPARE(back.error, QString());
        // The comma case counts here, since a comma separates the names on the groups line.
        QCOMPARE(back.data.custom_groups, groups);
        QCOMPARE(back.data.servers, list);

        // The same as the only line of a file, and with nothing at all around.
        QList<ServerRecord> alone;
        // The empty password leaves out the key check line, so the text begins the file itself: an
        // unescaped byte-order mark or blank would be lost there.
        alone.append(ServerRecord{text, text, text, {}, ServerStatus::Online, text, text});
        QCOMPARE(parse_decoded(serialize_config(alone, {}, codec)).data.servers, alone);
    }

    // Settings go in an eighth field, only where a server has some, kept
    // exactly as written (unknown keys too); a reader that takes the first
    // seven fields, as older versions do, sees the same list as without.
    void settings_are_an_eighth_field_older_readers_ignore()
    {
        QList<ServerRecord> list;
        list.append(ServerRecord{"127.0.0.1", "3389", "u", "pw", ServerStatus::Online, "r", "A"});
        list.append(ServerRecord{"127.0.0.2", "3389", "u", {}, ServerStatus::Unchecked, "r", "B ", {}, "screen=1024x768;clipboard=off"});
        list.append(ServerRecord{"127.0.0.3", "1", "u", {}, ServerStatus::Unchecked, "r", "", {}, "zoom=150;note=a%3Bb%3Dc%7Cd"});
        const QByteArray bytes = serialize_config(list, {"A"}, codec);
        const QStringList lines = QString::fromUtf8(bytes).split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.value(2).trimmed(), "127.0.0.1|3389|u|" + codec.encrypt_password("pw") + QStringLiteral("|在线|r|A"));
        // The blank that ends the group is escaped even though settings follow it, so an older
        // reader, which stops at the group, sees the same text as in a list without settings.
        QCOMPARE(lines.value(3).trimmed(), "127.0.0.2|3389|u||未检测|r|B%u0020|screen=1024x768;clipboard=off");
        // An empty group keeps its place between the bars, so the settings stay in the eighth
        // field. Their percent codes are not escaped a second time.
        QCOMPARE(lines.value(4).trimmed(), "127.0.0.3|1|u||未检测|r||zoom=150;note=a%3Bb%3Dc%7Cd");
        QCOMPARE(parse_decoded(bytes).data.servers, list);

        // The same list without settings, and the older reading of the file with them.
        QList<ServerRecord> plain = list;
        for (ServerRecord &r : plain)
            r.settings.clear();
        QStringList seven_fields;
        // Fields 0 to 6 are the first seven. The groups and key check lines have fewer and pass
        // whole.
        for (const QString &line : lines)
            seven_fields.append(line.trimmed().section(u'|', 0, 6));
        QStringList plain_lines;
        for (const QString &line : QString::fromUtf8(serialize_config(plain, {"A"}, codec)).split(u'\n', Qt::SkipEmptyParts))
            plain_lines.append(line.trimmed());
        QCOMPARE(seven_fields, plain_lines);
        // A file from an older version reads here, with no settings.
        const ParseResult older = parse_decoded(serialize_config(plain, {"A"}, codec));
        QCOMPARE(older.data.servers, plain);
    }

    // After the groups line, where the list holds passwords: the check of
    // the key they were written with. It tells another key, or a damaged
    // line, from the right one; a list without it is read as always.
    void the_key_check_line_names_the_key()
    {
        QList<ServerRecord> list;
        list.append(ServerRecord{"127.0.0.1", "3389", "u", "pw", ServerStatus::Unchecked, "r", "A"});
        const QByteArray bytes = serialize_config(list, {"A"}, codec);
        // The order matters: groups first, then the key check, then the servers.
        QVERIFY(bytes.startsWith(native_lines("#GROUPS|A\n#KEYCHECK|" + codec.key_check().toLatin1() + "\n127.0.0.1|")));
        QCOMPARE(codec.key_check().size(), 44); // 32 bytes in Base64
        const ConfigData read = parse_config(bytes).data;
        QCOMPARE(read.key_check, codec.key_check());
        QVERIFY(!written_with_another_key(read, codec));
        QVERIFY(written_with_another_key(read, PasswordCodec("AnotherKey")));
        // A damaged line cannot match the codec's check, so the list counts as written with
        // another key.
        QVERIFY(written_with_another_key(parse_config("#KEYCHECK|damaged\n127.0.0.1|1|u|JBI=|未检测|r|g\n").data, codec));
        // Without the line there is nothing to compare, and the list is not held to be another
        // key's.
        QVERIFY(!written_with_another_key(parse_config("127.0.0.1|1|u|JBI=|未检测|r|g\n").data, codec));
        // Nothing to check without passwords: the plain format.
        list[0].password.clear();
        QVERIFY(!serialize_config(list, {"A"}, codec).contains("#KEYCHECK"));

        // A list of another key keeps its line and its stored passwords; a
        // password typed here would be under the wrong key: not written.
        const QString other = PasswordCodec("AnotherKey").key_check();
        QList<ServerRecord> theirs = parse_config("#KEYCHECK|" + other.toLatin1() + "\n127.0.0.1|1|u|ZZZZ|未检测|r|g\n"
                                                  "127.0.0.2|1|u||未检测|r|g\n").data.servers;
        theirs[1].password = QStringLiteral("typed here");
        // The foreign check line is passed in and written back unchanged. The stored "ZZZZ" stays,
        // while the password field of the second server, typed here, is left empty.
        QCOMPARE(serialize_config(theirs, {}, codec, KeyCheckLine{other, false}),
                 native_lines("#KEYCHECK|" + other.toLatin1() + "\n127.0.0.1|1|u|ZZZZ|未检测|r|g\n127.0.0.2|1|u||未检测|r|g\n"));
        // An address that reads as the line's marker stays an address.
        QList<ServerRecord> marker;
        marker.append(ServerRecord{"#KEYCHECK", "1", "u", {}, ServerStatus::Unchecked, "r", "A"});
        QCOMPARE(parse_config(serialize_config(marker, {}, codec)).data.servers, marker);
    }

    void an_address_that_reads_as_the_groups_marker_survives()
    {
        QList<ServerRecord> list;
        list.append(ServerRecord{"#GROUPS", "1", "u", {}, ServerStatus::Unchecked, "r", "A"});
        list.append(ServerRecord{"#GROUPS,x", "2", "u", {}, ServerStatus::Unchecked, "r", "B"});
        const QByteArray bytes = serialize_config(list, {"G"}, codec);
        // One character is enough to break the likeness, so only the "#" is escaped. "#GROUPS,x"
        // has no bar right after the marker and cannot be mistaken for the line, so it is written
        // plainly.
        QCOMPARE(bytes, native_lines("#GROUPS|G\n%u0023GROUPS|1|u||未检测|r|A\n#GROUPS,x|2|u||未检测|r|B\n"));
        const ParseResult back = parse_decoded(bytes);
        QCOMPARE(back.data.servers, list);
        QCOMPARE(back.data.custom_groups, QStringList{"G"});
    }

    // Megabytes of list (several of the 2 MB blocks the reader asks huge
    // pages for, Chinese text so the decoded text is shorter than its buffer)
    // read from disk as parsed from memory, to the last record.
    void a_large_file_reads_whole()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("server_config.txt");
        QByteArray bytes = "#GROUPS|甲组\n";
        for (int i = 0; i < 100'000; ++i) {
            // Each number gets an address of its own, its bytes spread over three parts: 99999
            // becomes 127.1.134.159.
            bytes += QStringLiteral("127.%1.%2.%3|3389|用户%4|pw|在线|机房备注 %4 中文|甲组\n")
                         .arg(i >> 16).arg((i >> 8) & 255).arg(i & 255).arg(i).toUtf8();
        }
        // Guards the test itself: with less text the list would no longer span several blocks.
        QVERIFY(bytes.size() > 5 * 1024 * 1024);
        QCOMPARE(write_file_atomically(path, bytes), QString());
        for (TextStorage storage : {TextStorage::Copied, TextStorage::KeptForProcess}) {
            const ParseResult read = read_config_file(path, storage);
            QCOMPARE(read.error, QString());
            QCOMPARE(read.data.servers.size(), 100'000);
            QCOMPARE(read.data.servers, parse_config(bytes).data.servers);
            // The end of the text is where a wrong length would show, so the last record is looked
            // at by itself.
            QCOMPARE(read.data.servers.last().remark, QStringLiteral("机房备注 99999 中文"));
        }
    }

    void missing_file_is_an_empty_list_and_a_directory_is_an_error()
    {
        QTemporaryDir dir;
        // A missing file is no failure: the list is simply empty. A path that exists but cannot be
        // read as a file must be reported.
        const ParseResult missing = read_config_file(dir.filePath("none.txt"));
        QCOMPARE(missing.error, QString());
        QVERIFY(missing.data.servers.isEmpty());
        QVERIFY(!read_config_file(dir.path()).error.isEmpty());
    }

    void save_replaces_the_file_and_a_failed_save_leaves_it_whole()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("server_config.txt");
        QCOMPARE(write_file_atomically(path, "old\n"), QString());
#ifdef Q_OS_UNIX
        // Neither the group nor others may read the saved file.
        QCOMPARE(QFile::permissions(path) & (QFileDevice::ReadOther | QFileDevice::ReadGroup), QFileDevice::Permissions());
#endif
        QCOMPARE(write_file_atomically(path, "new\n"), QString());
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("new\n"));
        file.close();

        // The folder is gone: nothing can be written, and nothing is half-written.
        QVERIFY(!write_file_atomically(dir.filePath("missing/server_config.txt"), "x").isEmpty());

#ifdef Q_OS_UNIX
        // A file-size limit hit in the middle of the save (in a child, so the
        // limit stays there): the old file stays whole.
        const pid_t child = fork();
        if (child == 0) {
            // The signal sent at the size limit would end the process; ignored, it lets the write
            // fail with an error that the save can report.
            std::signal(SIGXFSZ, SIG_IGN);
            // 4096 bytes against a save of 1 MB: the limit is reached partway.
            rlimit limit{4096, 4096};
            setrlimit(RLIMIT_FSIZE, &limit);
            const QString error = write_file_atomically(path, QByteArray(1 << 20, 'x'));
            // The codes are the other way round: 0 means the save failed as it should. _exit skips
            // destructors and exit handlers, so the child does not remove the temporary folder the
            // parent still uses.
            _exit(error.isEmpty() ? 1 : 0);
        }
        int status = 0;
        QCOMPARE(waitpid(child, &status, 0), child);
        // A child killed by a signal has no exit code to trust, so this is checked first.
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 0);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("new\n"));
#endif
        // The failed saves must not leave a temporary file behind either.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"server_config.txt"});
    }
};

QTEST_GUILESS_MAIN(TestConfigFile)
#include "test_config_file.moc"
