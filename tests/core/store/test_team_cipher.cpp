#include "core/store/team_cipher.h"

#include <QTest>

// The team list's passwords: a stored value opens only with the team's key,
// for the server it was sealed for, unaltered.
class TestTeamCipher final : public QObject
{
    Q_OBJECT

    static QByteArray salt() { return QByteArray::fromHex("000102030405060708090a0b0c0d0e0f"); }
    static TeamCipher::Binding binding()
    {
        return {QStringLiteral("42"), QStringLiteral("127.0.0.1"), QStringLiteral("3389"), QStringLiteral("DOM\\admin")};
    }

private slots:
    // Computed apart from this program: the derived keys with
    // `openssl kdf -keylen 32 -kdfopt digest:SHA256 -kdfopt key:TestSecretKey123456
    // -kdfopt hexsalt:000102…0f -kdfopt info:"remote-server-manager team … v1" HKDF`,
    // the key check with `openssl dgst -sha256 -mac HMAC -macopt hexkey:<check key>`,
    // the sealed value with Python's `cryptography` (AESGCM) over the same
    // nonce and associated data.
    void known_answers()
    {
        const TeamCipher cipher(QByteArrayLiteral("TestSecretKey123456"), salt());
        QVERIFY(cipher.valid());
        QCOMPARE(cipher.seal_with_nonce(QStringLiteral("Pa55-密码"), binding(),
                                        QByteArray::fromHex("101112131415161718191a1b")),
                 QStringLiteral("g1:EBESExQVFhcYGRobuenPAlm+OrlZflRh6L4dIBlFKbLO0mSo+KM3"));
        QCOMPARE(cipher.key_check(), QStringLiteral("h1:Bk5EpSXkCqJzlzJpXRzco0L/9QinC4NBr9nWFpdDjNY="));
    }

    void a_sealed_password_opens_for_its_server_only()
    {
        const TeamCipher cipher(QByteArrayLiteral("TestSecretKey123456"), salt());
        for (const QString &password : {QString(), QStringLiteral("Pa55-密码"), QStringLiteral("𝄞").repeated(300)}) {
            const QString sealed = cipher.seal(password, binding());
            QVERIFY(TeamCipher::is_sealed(sealed));
            QCOMPARE(cipher.open(sealed, binding()), std::optional<QString>(password));
            // The same password twice: two values, nothing tells they are equal.
            QVERIFY(cipher.seal(password, binding()) != sealed);
        }

        const QString sealed = cipher.seal(QStringLiteral("secret"), binding());
        // Moved to another row, or the row pointed elsewhere.
        for (QString TeamCipher::Binding::*field : {&TeamCipher::Binding::server_id, &TeamCipher::Binding::address,
                                                    &TeamCipher::Binding::port, &TeamCipher::Binding::account}) {
            TeamCipher::Binding other = binding();
            other.*field += u'0';
            QCOMPARE(cipher.open(sealed, other), std::nullopt);
        }
        // Fields that only run into each other differently.
        TeamCipher::Binding shifted = binding();
        shifted.address = QStringLiteral("127.0.0.13");
        shifted.port = QStringLiteral("389");
        QCOMPARE(cipher.open(sealed, shifted), std::nullopt);

        // Every byte altered in turn: nonce, text and tag.
        const QByteArray bytes = QByteArray::fromBase64(sealed.sliced(3).toLatin1());
        for (qsizetype i = 0; i < bytes.size(); ++i) {
            QByteArray flipped = bytes;
            flipped[i] = char(flipped[i] ^ 0x01);
            const QString altered = QStringLiteral("g1:") + QString::fromLatin1(flipped.toBase64());
            QCOMPARE(cipher.open(altered, binding()), std::nullopt);
        }
        QCOMPARE(cipher.open(sealed.chopped(4), binding()), std::nullopt);
        QCOMPARE(cipher.open(QStringLiteral("g1:not base64!"), binding()), std::nullopt);
        QCOMPARE(cipher.open(QStringLiteral("g1:"), binding()), std::nullopt);
        // The list file's codec: not sealed, so never opened here.
        QVERIFY(!TeamCipher::is_sealed(QStringLiteral("cGFzcw==")));
        QCOMPARE(cipher.open(QStringLiteral("cGFzcw=="), binding()), std::nullopt);
    }

    void another_key_or_salt_opens_nothing_and_checks_differently()
    {
        const TeamCipher cipher(QByteArrayLiteral("TestSecretKey123456"), salt());
        const QString sealed = cipher.seal(QStringLiteral("secret"), binding());
        const TeamCipher other_key(QByteArrayLiteral("TestSecretKey123457"), salt());
        QByteArray other_salt_bytes = salt();
        other_salt_bytes[15] = 'x';
        const TeamCipher other_salt(QByteArrayLiteral("TestSecretKey123456"), other_salt_bytes);
        for (const TeamCipher *other : {&other_key, &other_salt}) {
            QVERIFY(other->valid());
            QCOMPARE(other->open(sealed, binding()), std::nullopt);
            QVERIFY(other->key_check() != cipher.key_check());
        }
        // A random salt is new each time and of the size the cipher takes.
        const QByteArray a = TeamCipher::random_salt(), b = TeamCipher::random_salt();
        QCOMPARE(a.size(), TeamCipher::kSaltSize);
        QVERIFY(a != b);
        QVERIFY(TeamCipher(QByteArrayLiteral("k"), a).valid());

        // Without a usable key or salt nothing is sealed, opened or checked.
        for (const TeamCipher &broken : {TeamCipher({}, salt()), TeamCipher(QByteArrayLiteral("k"), QByteArray("short"))}) {
            QVERIFY(!broken.valid());
            QCOMPARE(broken.seal(QStringLiteral("secret"), binding()), QString());
            QCOMPARE(broken.open(sealed, binding()), std::nullopt);
            QCOMPARE(broken.key_check(), QString());
        }
    }
};

QTEST_GUILESS_MAIN(TestTeamCipher)
#include "test_team_cipher.moc"
