/*
 * Checks that passwords survive encryption and decryption under one fixed key, that tokens are
 * repeatable and fit the list file, and that a token which cannot be decoded yields an empty
 * password. Each _data slot fills the rows that Qt Test feeds to the slot of the same name.
 */
#include "core/store/password_codec.h"

#include <QTest>

class TestPasswordCodec final : public QObject
{
    Q_OBJECT

    const PasswordCodec codec{QByteArrayLiteral("TestSecretKey123456")};

private slots:
    void round_trip_data()
    {
        QTest::addColumn<QString>("password");
        QTest::newRow("empty") << QString();
        QTest::newRow("ascii") << QStringLiteral("P@ssw0rd!|,%");
        QTest::newRow("non-ascii") << QStringLiteral("密码Пароль🔑");
        // 36 bytes against a 19-byte key, so the key has to repeat within one password.
        QTest::newRow("longer than the key") << QStringLiteral("abcdefghijklmnopqrstuvwxyz0123456789");
    }

    void round_trip()
    {
        QFETCH(QString, password);
        const QString token = codec.encrypt_password(password);
        QCOMPARE(codec.decrypt_password(token), password);
        for (QChar c : token)
            QVERIFY(c.isLetterOrNumber() || c == u'+' || c == u'/' || c == u'=');
        // The list file separates its fields with '|', so one inside a token would split the
        // record.
        QVERIFY(!token.contains(u'|'));
    }

    void key_restarts_for_every_password()
    {
        // 'a' XOR 'T' = 0x35, Base64 "NQ=="; the same for every record.
        QCOMPARE(codec.encrypt_password(QStringLiteral("a")), QStringLiteral("NQ=="));
        QCOMPARE(codec.encrypt_password(QStringLiteral("a")), QStringLiteral("NQ=="));
        QCOMPARE(codec.encrypt_password(QString()), QString());
    }

    void decode_failures_give_empty_password_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("expected");
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("outside-alphabet characters ignored") << QStringLiteral("N Q=\t=") << QStringLiteral("a");
        // Three characters are no full Base64 group of four.
        QTest::newRow("wrong length") << QStringLiteral("NQ=") << QString();
        QTest::newRow("padding inside") << QStringLiteral("N=Q=") << QString();
        QTest::newRow("only junk") << QStringLiteral("!!!") << QString();
        // 0xFF XOR 'T' is no UTF-8 start byte: "qw==" decodes to 0xAB.
        QTest::newRow("not utf-8 after xor") << QStringLiteral("qw==") << QString();
        // "é" is C3 A9; XOR 'x' makes BB D1, and XOR "Te" then makes EF B4, a three-byte UTF-8
        // sequence cut short, hence empty.
        QTest::newRow("other key") << PasswordCodec(QByteArrayLiteral("x")).encrypt_password(QStringLiteral("é")) << QString();
    }

    void decode_failures_give_empty_password()
    {
        QFETCH(QString, token);
        QFETCH(QString, expected);
        QCOMPARE(codec.decrypt_password(token), expected);
    }
};

QTEST_GUILESS_MAIN(TestPasswordCodec)
#include "test_password_codec.moc"
