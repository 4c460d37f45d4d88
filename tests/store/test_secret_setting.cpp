/*
 * Checks where the encryption secret comes from: the environment first, then the settings, and a
 * newly generated one when neither has it. The order of the slots matters, as Qt Test runs them as
 * declared: the first sets the environment variable, and the second unsets it before it follows a
 * secret from its generation into the settings file and back.
 */
#include "store/secret_setting.h"

#include <QCoreApplication>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

class TestSecretSetting final : public QObject
{
    Q_OBJECT

    QTemporaryDir config_home_;

private slots:
    void initTestCase()
    {
        // Settings go to a private folder, never the user's own.
        qputenv("XDG_CONFIG_HOME", config_home_.path().toLocal8Bit());
        // A default-constructed QSettings derives its file from these two names, so they must be
        // set before the first lookup.
        QCoreApplication::setOrganizationName(QStringLiteral("RsmTest"));
        QCoreApplication::setApplicationName(QStringLiteral("secret-test"));
    }

    void environment_wins()
    {
        qputenv(kSecretEnvVar, "FromTheEnvironment1");
        const SecretSource source = resolve_enc_secret();
        QCOMPARE(source.key, QByteArray("FromTheEnvironment1"));
        QCOMPARE(source.origin, QStringLiteral("environment"));
    }

    void generated_once_then_read_from_settings()
    {
        qunsetenv(kSecretEnvVar);
        const SecretSource first = resolve_enc_secret();
        QCOMPARE(first.origin, QStringLiteral("generated"));
        QCOMPARE(first.key.size(), kGeneratedSecretLength);
        // The second condition is needed because letters and digits outside ASCII would pass the
        // first.
        for (char c : first.key)
            QVERIFY(QChar::isLetterOrNumber(c) && uchar(c) < 128);

        const SecretSource second = resolve_enc_secret();
        QCOMPARE(second.origin, QStringLiteral("settings"));
        QCOMPARE(second.key, first.key);

        const QString file = QSettings().fileName();
        // The masked bits must come out empty: neither the group nor others may read the file that
        // holds the secret.
        QCOMPARE(QFile::permissions(file) & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions());
        QVERIFY(generate_secret() != generate_secret());
    }
};

QTEST_GUILESS_MAIN(TestSecretSetting)
#include "test_secret_setting.moc"
