/*
 * Checks the address rules from loose to strict. is_valid_ip wants four runs of ASCII digits and
 * ignores their value, is_exact_ipv4 takes only the plain decimal spelling with parts up to 255,
 * and split_ip_port cuts "address:port" in two or gives nothing. Each slot ending in _data fills
 * the rows for the slot of the same name, which Qt Test then runs once a row.
 */
#include "core/model/address_check.h"
#include "core/model/ipv4.h"

#include <QTest>

class TestAddressCheck final : public QObject
{
    Q_OBJECT

private slots:
    void ip_check_data()
    {
        QTest::addColumn<QString>("ip");
        QTest::addColumn<bool>("valid");
        QTest::newRow("plain") << "127.0.0.1" << true;
        QTest::newRow("any four runs of digits") << "999.1.1.1" << true;
        QTest::newRow("long run") << "1.2.3.4444" << true;
        QTest::newRow("three runs") << "127.0.0" << false;
        QTest::newRow("empty") << "" << false;
        // A pattern that ends in "$" would let this through, as "$" also matches before a final
        // line break.
        QTest::newRow("trailing newline") << "127.0.0.1\n" << false;
        QTest::newRow("blank inside") << "127.0.0. 1" << false;
        // Unicode counts this and the next one as digits, so a test by QChar::isDigit would accept
        // them.
        QTest::newRow("full-width digit") << QStringLiteral("127.0.0.１") << false;
        QTest::newRow("arabic-indic digit") << QStringLiteral("127.0.0.\u0661") << false;
        QTest::newRow("name") << "localhost" << false;
    }

    void ip_check()
    {
        QFETCH(QString, ip);
        QFETCH(bool, valid);
        QCOMPARE(is_valid_ip(ip), valid);
    }

    // What may be contacted: the address that the table shows, and no other.
    void exact_addresses_data()
    {
        QTest::addColumn<QString>("ip");
        QTest::addColumn<bool>("exact");
        QTest::newRow("plain") << "127.0.0.1" << true;
        QTest::newRow("a zero and the top") << "127.0.0.255" << true;
        QTest::newRow("a zero alone") << "127.0.0.0" << true;
        // Many address parsers read a leading zero as octal: 010 would be 8, and the connection
        // would go to 127.0.0.8.
        QTest::newRow("octal by a leading zero") << "127.0.0.010" << false;
        // The first part still has the value 127, so a check of values alone would pass it; the
        // spelling is what is refused.
        QTest::newRow("a run of zeros") << "0000000000000000000000127.0.0.1" << false;
        QTest::newRow("above 255") << "127.0.0.256" << false;
        QTest::newRow("long run") << "127.0.0.1000" << false;
        QTest::newRow("five parts") << "127.0.0.1.5" << false;
        QTest::newRow("empty part") << "127..0.1" << false;
        QTest::newRow("trailing dot") << "127.0.0.1." << false;
        QTest::newRow("name") << "localhost" << false;
    }

    void exact_addresses()
    {
        QFETCH(QString, ip);
        QFETCH(bool, exact);
        QCOMPARE(is_exact_ipv4(ip), exact);
    }

    void digits_only()
    {
        QVERIFY(is_all_digits("3389"));
        QVERIFY(is_all_digits("03389"));
        // A loop that only looks for a wrong character finds none in empty text, so this case
        // needs a check of its own.
        QVERIFY(!is_all_digits(""));
        QVERIFY(!is_all_digits("33a"));
        QVERIFY(!is_all_digits("-1"));
        QVERIFY(!is_all_digits(QStringLiteral("３３８９")));
    }

    void split_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("ip");
        QTest::addColumn<QString>("port");
        QTest::newRow("joined") << "127.0.0.5:3390" << "127.0.0.5" << "3390";
        QTest::newRow("blanks at the ends") << "  127.0.0.5:3390 \t" << "127.0.0.5" << "3390";
        QTest::newRow("blanks around the colon") << "127.0.0.5 : 3390" << "" << "";
        QTest::newRow("no port yet") << "127.0.0.5:" << "" << "";
        QTest::newRow("not an address") << "host:3390" << "" << "";
        QTest::newRow("full-width port") << QStringLiteral("127.0.0.5:３") << "" << "";
    }

    void split()
    {
        QFETCH(QString, text);
        QFETCH(QString, ip);
        QFETCH(QString, port);
        const auto parts = split_ip_port(text);
        // An empty address in a row stands for "no result": a text that is only half right gives
        // nothing, not an address with an empty port.
        QCOMPARE(parts.has_value(), !ip.isEmpty());
        if (parts) {
            QCOMPARE(parts->ip, ip);
            QCOMPARE(parts->port, port);
        }
    }
};

QTEST_GUILESS_MAIN(TestAddressCheck)
#include "test_address_check.moc"
