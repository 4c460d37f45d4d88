#include "core/store/credential_file.h"
#include "core/store/password_codec.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// The credentials beside a list file: never a password in the clear, a
// change by one copy never undoing another's, and nothing opened with a
// key or an entry it was not sealed for.
class TestCredentialFile final : public QObject
{
    Q_OBJECT

    static std::shared_ptr<const PasswordCodec> codec(const QByteArray &key = QByteArrayLiteral("TestSecretKey123456"))
    {
        return std::make_shared<PasswordCodec>(key);
    }
    static QString add(const CredentialFile &file, const QString &name, const QString &password)
    {
        return file.update([&](CredentialSet &set, const CredentialFile::Sealer &seal) {
            const QString id = CredentialSet::new_id();
            if (!set.add({id, name, QStringLiteral("CORP\\") + name, seal(id, password)}))
                return QStringLiteral("名称已存在");
            return QString();
        });
    }

private slots:
    void passwords_are_sealed_and_open_only_here()
    {
        QTemporaryDir dir;
        const QString path = CredentialFile::path_beside(dir.filePath(QStringLiteral("server_config.txt")));
        QCOMPARE(QFileInfo(path).fileName(), QStringLiteral("server_config.credentials"));
        const CredentialFile file(path, codec());
        QCOMPARE(file.read().credentials.all().size(), 0); // none yet: no error
        QVERIFY(file.read().error.isEmpty());
        QCOMPARE(add(file, QStringLiteral("a"), QStringLiteral("Secret-密码-1")), QString());
        QCOMPARE(add(file, QStringLiteral("A"), QStringLiteral("x")), QStringLiteral("名称已存在"));

        QFile raw(path);
        QVERIFY(raw.open(QIODevice::ReadOnly));
        const QByteArray bytes = raw.readAll();
        raw.close(); // Windows replaces no file another holds open
        QVERIFY(!bytes.contains("Secret"));
        QVERIFY(!bytes.contains(QStringLiteral("密码").toUtf8()));
#ifdef Q_OS_UNIX
        QCOMPARE(QFile(path).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions());
#endif
        const CredentialFile::Reading reading = file.read();
        QVERIFY(!reading.other_key);
        const NamedCredential first = reading.credentials.all().first();
        QCOMPARE(file.password(first, reading.salt), std::optional<QString>(QStringLiteral("Secret-密码-1")));

        // Another user's key: nothing opens, and nothing is written over it.
        const CredentialFile theirs(path, codec(QByteArrayLiteral("AnotherKey-0987654321")));
        QVERIFY(theirs.read().other_key);
        QCOMPARE(theirs.password(first, reading.salt), std::nullopt);
        QVERIFY(add(theirs, QStringLiteral("b"), QStringLiteral("x")).contains(QStringLiteral("另一个密码密钥")));

        // A sealed password moved to another entry does not open there.
        QCOMPARE(add(file, QStringLiteral("b"), QString()), QString());
        const CredentialSet both = file.read().credentials;
        QVERIFY(both.find_by_name(QStringLiteral("b")));
        NamedCredential moved = *both.find_by_name(QStringLiteral("b"));
        moved.sealed_password = first.sealed_password;
        QCOMPARE(file.password(moved, reading.salt), std::nullopt);
    }

    void two_copies_changing_it_keep_both_changes()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("server_config.credentials"));
        const CredentialFile a(path, codec());
        const CredentialFile b(path, codec());
        QCOMPARE(add(a, QStringLiteral("one"), QStringLiteral("1")), QString());
        const QString one = a.read().credentials.all().first().id;
        // b renames what a added, a adds another: each change is made to the
        // file as it is, so neither undoes the other.
        QCOMPARE(b.update([&](CredentialSet &set, const CredentialFile::Sealer &) {
            set.rename(one, QStringLiteral("renamed"));
            return QString();
        }),
                 QString());
        QCOMPARE(add(a, QStringLiteral("two"), QStringLiteral("2")), QString());
        const CredentialSet now = b.read().credentials;
        QCOMPARE(now.all().size(), 2);
        QCOMPARE(now.find(one)->name, QStringLiteral("renamed"));
        QVERIFY(now.find_by_name(QStringLiteral("two")));
    }

    void a_damaged_file_is_said_and_kept()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("server_config.credentials"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("{\"format\":1,\"credentials\":[");
        f.close();
        const CredentialFile file(path, codec());
        QVERIFY(file.read().error.contains(QStringLiteral("已损坏")));
        QVERIFY(!add(file, QStringLiteral("x"), QString()).isEmpty());
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("{\"format\":1,\"credentials\":["));
    }
};

QTEST_GUILESS_MAIN(TestCredentialFile)
#include "test_credential_file.moc"
