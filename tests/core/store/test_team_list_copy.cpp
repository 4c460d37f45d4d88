/*
 * Writes a sample copy through team_list_copy::write into a temporary directory and reads it back
 * through team_list_copy::read. One test compares the result with what was written, looks for
 * plain text in the raw bytes and asks for a path that was not written. The other runs once per
 * data row, spoils the bytes, the key or the file name between the write and the read, and expects
 * a refusal. Both start from sample(), so a field added to the copy needs a value there and a
 * comparison in the first test.
 */
#include "core/store/config_file.h"
#include "core/store/team_list_copy.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// The team list's copy on this machine: whatever the database held comes
// back field for field, nothing of it can be read without the key, and a
// damaged or altered file is refused, never half read.
class TestTeamListCopy final : public QObject
{
    Q_OBJECT

    static inline const QByteArray kKey = QByteArrayLiteral("TestSecretKey123456");

    // Values are picked to break a careless writer: last_seq and the row id 9'000'000'000 do not
    // fit in 32 bits (the limit is 4'294'967'295), the salt starts with a zero byte that would end
    // a C string, and the group names hold a comma and outer blanks.
    static TeamListCopy sample()
    {
        TeamListCopy copy;
        copy.identity = QStringLiteral("16384:24576");
        copy.last_seq = 1'234'567'890'123LL;
        copy.key_check = QStringLiteral("check");
        copy.salt = QByteArray::fromHex("00ff102030405060708090a0b0c0d0e0");
        copy.credentials = QStringLiteral("{\"credentials\":[{\"id\":\"c1\",\"name\":\"域管理员\"}]}");
        copy.groups = {QStringLiteral("生产"), QStringLiteral("a,b"), QStringLiteral(" 空格 ")};
        copy.credentials_mac = QStringLiteral("m1:mac");
        copy.binds = true;
        copy.read_at = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
        copy.unbound = {7};
        copy.authors = {{1, {QStringLiteral("alice"), QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC)}},
                        {7, {QStringLiteral("mallory"), QDateTime::fromSecsSinceEpoch(1'700'000'100, Qt::UTC)}},
                        {9'000'000'000LL, {QStringLiteral("alice"), QDateTime::fromSecsSinceEpoch(1'700'000'200, Qt::UTC)}}};
        // Entry i belongs to records[i], so both lists keep the same length and order. Id 7 is
        // also the one in unbound and has an entry in authors.
        copy.numbers = {{1, 1}, {7, 42}, {9'000'000'000LL, 3}};
        copy.records = {
            ServerRecord{"127.0.0.1", "3389", "administrator", {}, {}, "机房 一", "生产", "cGFzcw==", {}},
            // Text any writer of the database may have stored: the list
            // file's separators, its escape codes, blanks at the ends.
            ServerRecord{"#GROUPS", "33|89", "DOM\\u%7Cser", {}, {}, "line\nbreak\r|50% %25", "g ", "p|w\n%0A ",
                         " k=v|x "},
            ServerRecord{" 127.0.0.2", {}, {}, {}, {}, "r", {}, {}, {}},
        };
        return copy;
    }

private slots:
    void a_copy_comes_back_as_written()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("list.teamcopy"));
        const TeamListCopy written = sample();
        // write returns its error text, so an empty string means success.
        QCOMPARE(team_list_copy::write(path, written, kKey), QString());
        QString error;
        const std::optional<TeamListCopy> read = team_list_copy::read(path, kKey, &error);
        // Ends the test here when nothing was read, since the lines below dereference the
        // optional.
        QVERIFY2(read, qPrintable(error));
        // Sealed: neither an address nor a stored password shows.
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        QVERIFY(!bytes.contains("127.0.0.1") && !bytes.contains("cGFzcw==") && !bytes.contains("mallory"));
        QCOMPARE(read->credentials_mac, written.credentials_mac);
        QCOMPARE(read->binds, true);
        QCOMPARE(read->unbound, written.unbound);
        QCOMPARE(read->authors, written.authors);
        QCOMPARE(read->identity, written.identity);
        QCOMPARE(read->last_seq, written.last_seq);
        QCOMPARE(read->key_check, written.key_check);
        QCOMPARE(read->salt, written.salt);
        QCOMPARE(read->credentials, written.credentials);
        QCOMPARE(read->groups, written.groups);
        QCOMPARE(read->read_at, written.read_at);
        QCOMPARE(read->records.size(), written.records.size());
        // The sizes were compared first, which keeps read->records[i] in range.
        for (qsizetype i = 0; i < written.records.size(); ++i) {
            QCOMPARE(read->numbers[i].id, written.numbers[i].id);
            QCOMPARE(read->numbers[i].version, written.numbers[i].version);
            const ServerRecord &a = read->records[i], &b = written.records[i];
            // Joined into string lists, one QCOMPARE covers the whole record and names the first
            // index that differs; the status goes in as its text.
            const QStringList got{a.ip, a.port, a.username, a.password, config_format::status_text(a.status), a.remark, a.group, a.encoded_password, a.settings};
            const QStringList want{b.ip, b.port, b.username, b.password, config_format::status_text(b.status), b.remark, b.group, b.encoded_password, b.settings};
            QCOMPARE(got, want);
        }
        // A file that does not exist is no damage: there is no copy, but no error text either.
        QCOMPARE(team_list_copy::read(dir.filePath(QStringLiteral("none")), kKey, &error), std::nullopt);
        QVERIFY(error.isEmpty());
    }

    void a_damaged_copy_is_refused_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("cut short") << "cut";
        QTest::newRow("one byte changed, as an editor would change an address") << "flip";
        QTest::newRow("bytes after its end") << "append";
        QTest::newRow("another user's key") << "key";
        QTest::newRow("another list's copy put in its place") << "rename";
    }

    // The "key" and "rename" rows leave the bytes as written; they differ only in how the file is
    // read or what it is called.
    void a_damaged_copy_is_refused()
    {
        QFETCH(QString, how);
        QTemporaryDir dir;
        QString path = dir.filePath(QStringLiteral("list.teamcopy"));
        QCOMPARE(team_list_copy::write(path, sample(), kKey), QString());
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QByteArray bytes = file.readAll();
        if (how == QLatin1String("cut"))
            bytes.chop(3);
        // Flipping the lowest bit always gives another byte (0x41 becomes 0x40) and keeps the
        // length, so a size check alone would not notice.
        if (how == QLatin1String("flip"))
            bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 0x01);
        if (how == QLatin1String("append"))
            bytes.append("127.0.0.3|3389|u|||r|g|\n");
        // readAll left the position at the end; shrinking to zero also moves it back to the start,
        // so the write begins at offset 0.
        file.resize(0);
        file.write(bytes);
        // Closing flushes the buffered bytes before the file is renamed or read again.
        file.close();
        if (how == QLatin1String("rename")) {
            const QString other = dir.filePath(QStringLiteral("other.teamcopy"));
            QVERIFY(QFile::rename(path, other));
            path = other;
        }
        QString error;
        QCOMPARE(team_list_copy::read(path, how == QLatin1String("key") ? QByteArrayView("AnotherKey987654321") : kKey, &error),
                 std::nullopt);
        // Each kind of damage must give the message that the file was altered, unlike the empty
        // error of an absent file.
        QVERIFY2(error.contains(QStringLiteral("已被改动")), qPrintable(error));
    }
};

QTEST_GUILESS_MAIN(TestTeamListCopy)
#include "test_team_list_copy.moc"
