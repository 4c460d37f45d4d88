/*
 * Opens the window on damaged, huge or random list files and checks what it shows. A table-driven
 * test puts one bad stretch between two good lines and expects both to load, with the book and the
 * table agreeing on the count. The other tests feed it noise, and a folder where the file belongs.
 * Each case starts in a workspace of its own, so no file carries over.
 */
#include "support/test_workspace.h"

#include <QDir>
#include <QRandomGenerator>
#include <QTest>

// Whatever the list file holds, the window comes up with its good lines.
class TestBadInputs final : public QObject
{
    Q_OBJECT

    static const QByteArray &good_a() { static const QByteArray line = "127.0.0.1|3389|a||在线|r|G\n"; return line; }
    // Written after the bad stretch: finding it as the last record shows that reading went on past
    // the damage.
    static const QByteArray &good_b() { static const QByteArray line = "127.0.0.2|3389|b||离线|r|G\n"; return line; }

private slots:
    void window_comes_up_with_the_good_lines_data()
    {
        QTest::addColumn<QByteArray>("middle");
        QTest::addColumn<int>("records");
        QTest::addColumn<bool>("error");
        // A single field is short of the seven a record needs, so the line is skipped without an
        // error.
        QTest::newRow("a line of 50 MB") << QByteArray(50 << 20, 'x') + '\n' << 2 << false;
        QTest::newRow("a 50 MB record") << "127.0.0.3|1|u||s|" + QByteArray(50 << 20, 'r') + "|G\n" << 3 << false;
        // The size is given because a plain C string would end at the first NUL.
        QTest::newRow("NUL bytes") << QByteArray("127.0.0.3|1|u\0v||s|r|G\n\0\0\0\n", 26) << 3 << false;
        // C0 AF is not valid UTF-8: the line is dropped and, unlike one short of fields, reported.
        QTest::newRow("invalid UTF-8") << QByteArray("127.0.0.3|1|\xC0\xAF||s|r|G\n") << 2 << true;
        // Far more than seven fields, all empty, still make a record.
        QTest::newRow("only separators") << QByteArray(1 << 20, '|') + '\n' << 3 << false;
        QByteArray many;
        many.reserve(7 << 20);
        // Every thousandth line is a record: 1000 of them and the two good lines make 1002.
        for (int i = 0; i < 1'000'000; ++i)
            many += i % 1000 ? QByteArray("x|y\n") : QByteArray("127.1.0.0|") + QByteArray::number(i) + "|u||s|r|G\n";
        QTest::newRow("a million lines") << many << 1002 << false;
    }

    void window_comes_up_with_the_good_lines()
    {
        QFETCH(QByteArray, middle);
        QFETCH(int, records);
        QFETCH(bool, error);
        TestWorkspace ws;
        ws.write_file("server_config.txt", good_a() + middle + good_b());
        WindowDriver *m = ws.open_window();
        QVERIFY(m->root->isVisible());
        QCOMPARE(int(m->book->size()), records);
        QCOMPARE(m->table->rowCount(), records);
        QCOMPARE(m->book->at(0).username, QStringLiteral("a")); // nothing before the bad part is lost
        QCOMPARE(m->book->records().last().username, QStringLiteral("b"));
        QCOMPARE(ws.dialogs->texts("error").size(), error ? 1 : 0);
    }

    void random_bytes()
    {
        // A fixed seed gives the same bytes on each run, so a failure can be repeated.
        QRandomGenerator random(42);
        for (int round = 0; round < 5; ++round) {
            QByteArray bytes(1 << 20, Qt::Uninitialized);
            for (char &c : bytes)
                c = char(random.bounded(256));
            TestWorkspace ws;
            ws.write_file("server_config.txt", bytes);
            WindowDriver *m = ws.open_window();
            QVERIFY(m->root->isVisible());
            // How many records noise yields is not known beforehand, only that both counts must
            // agree.
            QCOMPARE(m->table->rowCount(), int(m->book->size()));
        }
    }

    void a_folder_in_place_of_the_file()
    {
        TestWorkspace ws;
        QDir(ws.path()).mkdir("server_config.txt");
        WindowDriver *m = ws.open_window();
        QVERIFY(m->root->isVisible());
        QCOMPARE(m->table->rowCount(), 0);
        QCOMPARE(ws.dialogs->texts("error").size(), 1);
        QVERIFY(ws.dialogs->texts("error").first().startsWith(QStringLiteral("加载配置失败: ")));
        QVERIFY(!m->save_config()); // and the folder is left alone
        QVERIFY(QFileInfo(ws.file_path("server_config.txt")).isDir());
    }
};

QTEST_MAIN(TestBadInputs)
#include "test_bad_inputs.moc"
