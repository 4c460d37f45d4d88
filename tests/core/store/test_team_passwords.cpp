#include "core/store/team_passwords.h"

#include <QTest>

// A password goes from the book's form to the team list's and back; what
// cannot be opened is kept as it is, never lost and never written plain.
class TestTeamPasswords final : public QObject
{
    Q_OBJECT

    static std::shared_ptr<const PasswordCodec> codec()
    {
        return std::make_shared<PasswordCodec>(QByteArrayLiteral("TestSecretKey123456"));
    }
    static std::shared_ptr<const PasswordCodec> codec(const QByteArray &key)
    {
        return std::make_shared<PasswordCodec>(key);
    }
    static QByteArray salt() { return QByteArray::fromHex("000102030405060708090a0b0c0d0e0f"); }
    static TeamCipher::Binding server(const QString &address = QStringLiteral("127.0.0.1"))
    {
        return {QStringLiteral("7"), address, QStringLiteral("3389"), QStringLiteral("admin")};
    }

private slots:
    void a_password_goes_there_and_back()
    {
        const TeamPasswords passwords(codec(), salt());
        const QString book_form = codec()->encrypt_password(QStringLiteral("Pa55-密码"));
        const std::optional<QString> stored = passwords.to_stored(book_form, server());
        QVERIFY(stored && TeamCipher::is_sealed(*stored));
        QVERIFY(!stored->contains(QStringLiteral("Pa55")));
        bool opened = false;
        QCOMPARE(passwords.to_book(*stored, server(), &opened), book_form);
        QVERIFY(opened);
        // No password is none on both sides.
        QCOMPARE(passwords.to_stored(QString(), server()), std::optional<QString>(QString()));
        QCOMPARE(passwords.to_book(QString(), server()), QString());
    }

    void what_does_not_open_is_kept_sealed()
    {
        const TeamPasswords passwords(codec(), salt());
        const QString stored = *passwords.to_stored(codec()->encrypt_password(QStringLiteral("secret")), server());
        // Pointed elsewhere, or sealed under another team key.
        const TeamPasswords other_key(codec(QByteArrayLiteral("AnotherKey")), salt());
        for (const auto &[who, binding] : {std::pair(&passwords, server(QStringLiteral("127.0.0.2"))),
                                           std::pair(&other_key, server())}) {
            bool opened = true;
            const QString book_form = who->to_book(stored, binding, &opened);
            QVERIFY(!opened);
            QCOMPARE(book_form, stored);
            QVERIFY(TeamCipher::is_sealed(book_form)); // the book's decoder gives no password for it
            QCOMPARE(who->to_stored(book_form, binding), std::optional<QString>(stored)); // written back unchanged
        }
        // Without a usable cipher nothing is written in its place.
        const TeamPasswords broken(codec(), QByteArray("short"));
        QCOMPARE(broken.to_stored(codec()->encrypt_password(QStringLiteral("secret")), server()), std::nullopt);
        // The list file's codec gives no password for a sealed value.
        QCOMPARE(codec()->decrypt_password(stored), QString());
    }

    void a_list_of_the_older_format_passes_values_through()
    {
        const TeamPasswords older(codec());
        QVERIFY(!older.seals());
        const QString book_form = codec()->encrypt_password(QStringLiteral("secret"));
        QCOMPARE(older.to_book(book_form, server()), book_form);
        QCOMPARE(older.to_stored(book_form, server()), std::optional<QString>(book_form));
        QCOMPARE(older.key_check(), codec()->key_check());
        // With the list's salt: the cipher's own check, another for another salt.
        const auto sealing = older.with_salt(salt());
        QVERIFY(sealing->seals() && sealing->key_check().startsWith(QStringLiteral("h1:")));
        QVERIFY(sealing->key_check() != older.with_salt(QByteArray(16, 'x'))->key_check());
    }
};

QTEST_GUILESS_MAIN(TestTeamPasswords)
#include "test_team_passwords.moc"
