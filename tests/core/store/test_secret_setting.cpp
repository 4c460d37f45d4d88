#include "core/store/secret_setting.h"

#include <QCoreApplication>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <QDir>
#include <QFileInfo>

#include <sys/stat.h>
#endif

constexpr QFileDevice::Permissions kOthers = QFileDevice::ReadGroup | QFileDevice::WriteGroup
                                           | QFileDevice::ReadOther | QFileDevice::WriteOther;

class TestSecretSetting final : public QObject
{
    Q_OBJECT

    QTemporaryDir config_home_;

private slots:
    void initTestCase()
    {
#ifdef Q_OS_WIN
        // The program's own names: the Windows suite runs in a Wine prefix
        // of its own, so this registry key is the test's.
        QCoreApplication::setOrganizationName(QStringLiteral("Chenglan"));
        QCoreApplication::setApplicationName(QStringLiteral("remote-server-manager"));
        QSettings().remove(QLatin1String(kSecretSettingsKey));
#else
        // Settings go to a private folder, never the user's own. The usual
        // umask would make new files readable by all.
        qputenv("XDG_CONFIG_HOME", config_home_.path().toLocal8Bit());
        ::umask(022);
        QCoreApplication::setOrganizationName(QStringLiteral("RsmTest"));
        QCoreApplication::setApplicationName(QStringLiteral("secret-test"));
#endif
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
        for (char c : first.key)
            QVERIFY(QChar::isLetterOrNumber(c) && uchar(c) < 128);

        const SecretSource second = resolve_enc_secret();
        QCOMPARE(second.origin, QStringLiteral("settings"));
        QCOMPARE(second.key, first.key);

#ifdef Q_OS_WIN
        // Where the key lives, read back through the registry itself.
        wchar_t value[64] = {};
        DWORD size = sizeof(value);
        QCOMPARE(RegGetValueW(HKEY_CURRENT_USER, L"Software\\Chenglan\\remote-server-manager", L"enc_secret",
                              RRF_RT_REG_SZ, nullptr, value, &size),
                 LONG(ERROR_SUCCESS));
        QCOMPARE(QString::fromWCharArray(value).toLatin1(), first.key);
#else
        // Made owner-only, not changed to it afterwards: the key is never
        // readable by others, however briefly.
        const QString file = QSettings().fileName();
        QCOMPARE(QFile::permissions(file) & kOthers, QFileDevice::Permissions());
        QCOMPARE(QFile::permissions(QFileInfo(file).path()) & kOthers, QFileDevice::Permissions());
#endif
        QVERIFY(generate_secret() != generate_secret());
    }

#ifndef Q_OS_WIN
    // An older settings file, readable by all, is closed before the key goes in.
    void an_open_settings_file_is_closed_first()
    {
        qunsetenv(kSecretEnvVar);
        QCoreApplication::setApplicationName(QStringLiteral("secret-test-open"));
        const QString file = QSettings().fileName();
        QDir().mkpath(QFileInfo(file).path());
        QFile old(file);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("[General]\nother=1\n");
        old.close();
        QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                                        | QFileDevice::ReadOther);
        QCOMPARE(resolve_enc_secret().origin, QStringLiteral("generated"));
        QCOMPARE(QFile::permissions(file) & kOthers, QFileDevice::Permissions());
        QCOMPARE(QSettings().value("other").toInt(), 1);
    }
#endif
};

QTEST_GUILESS_MAIN(TestSecretSetting)
#include "test_secret_setting.moc"
