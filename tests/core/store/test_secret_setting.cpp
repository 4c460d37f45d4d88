#include "core/store/key_protection.h"
#include "core/store/personal_logins.h"
#include "core/store/secret_setting.h"
#include "core/store/team_password.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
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

#ifdef Q_OS_WIN
    // A value of the program's registry key, as the registry has it.
    static QByteArray registry_value(const wchar_t *name)
    {
        wchar_t value[1024] = {};
        DWORD size = sizeof(value);
        if (RegGetValueW(HKEY_CURRENT_USER, L"Software\\Chenglan\\remote-server-manager", name, RRF_RT_REG_SZ, nullptr,
                         value, &size)
            != ERROR_SUCCESS)
            return {};
        return QString::fromWCharArray(value).toLatin1();
    }
#endif

private slots:
    void initTestCase()
    {
#ifdef Q_OS_WIN
        // The program's own names: the Windows suite runs in a Wine prefix
        // of its own, so this registry key is the test's.
        QCoreApplication::setOrganizationName(QStringLiteral("Chenglan"));
        QCoreApplication::setApplicationName(QStringLiteral("remote-server-manager"));
        QSettings().remove(QLatin1String(kSecretSettingsKey));
        QSettings().remove(QLatin1String(kProtectedSecretSettingsKey));
#else
        // Settings go to a private folder, never the user's own. The usual
        // umask would make new files readable by all.
        qputenv("XDG_CONFIG_HOME", config_home_.path().toLocal8Bit());
        ::umask(022);
        // No Secret Service answers here, until a test starts its own: the
        // user's own keyring is never touched.
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + config_home_.filePath("no-bus").toLocal8Bit());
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
        QCOMPARE(second.key, first.key);

#ifdef Q_OS_WIN
        QCOMPARE(second.origin, QStringLiteral("protected"));
        QCOMPARE(second.note, QString());
        // Where the key lives, read through the registry itself: sealed,
        // not the key, and nothing under the plain name.
        const QByteArray stored = registry_value(L"enc_secret_protected");
        QVERIFY(stored.size() > 40);
        QVERIFY(!stored.contains(first.key));
        QVERIFY(!QByteArray::fromBase64(stored).contains(first.key));
        QVERIFY(registry_value(L"enc_secret").isEmpty());

        // An older version's plain key is moved in and removed.
        QSettings().remove(QLatin1String(kProtectedSecretSettingsKey));
        QSettings().setValue(QLatin1String(kSecretSettingsKey), QStringLiteral("OlderPlainKey123456"));
        QSettings().sync();
        const SecretSource moved = resolve_enc_secret();
        QCOMPARE(moved.origin, QStringLiteral("moved"));
        QCOMPARE(moved.key, QByteArray("OlderPlainKey123456"));
        QVERIFY(registry_value(L"enc_secret").isEmpty());
        QVERIFY(!registry_value(L"enc_secret_protected").contains("OlderPlainKey"));
        QCOMPARE(resolve_enc_secret().key, QByteArray("OlderPlainKey123456"));
        QCOMPARE(resolve_enc_secret().origin, QStringLiteral("protected"));
#else
        QCOMPARE(second.origin, QStringLiteral("settings"));
        // No Secret Service: the file, said once.
        QVERIFY2(second.note.contains(QSettings().fileName()), qPrintable(second.note));
        // Made owner-only, not changed to it afterwards: the key is never
        // readable by others, however briefly.
        const QString file = QSettings().fileName();
        QCOMPARE(QFile::permissions(file) & kOthers, QFileDevice::Permissions());
        QCOMPARE(QFile::permissions(QFileInfo(file).path()) & kOthers, QFileDevice::Permissions());
#endif
        QVERIFY(generate_secret() != generate_secret());
    }

    // A team list's database password, kept as the key is, apart for each
    // team list; never in the plain settings of Windows.
    void a_team_lists_password_is_kept_by_the_system()
    {
        TeamListAddress team;
        team.user = QStringLiteral("ops");
        team.host = QStringLiteral("127.0.0.1");
        team.database = QStringLiteral("servers");
        QString error;
        const std::optional<QString> where = team_password::keep(team, QStringLiteral("Db-Pw-1"), &error);
        QVERIFY2(where, qPrintable(error));
#ifdef Q_OS_WIN
        QCOMPARE(*where, QStringLiteral("Windows 凭据管理器"));
        QVERIFY(!QSettings().allKeys().join(u' ').contains(QStringLiteral("team")));
#else
        // No Secret Service here: the owner-only file, and it says so.
        QVERIFY2(where->contains(QSettings().fileName()), qPrintable(*where));
        QCOMPARE(QFile::permissions(QSettings().fileName()) & kOthers, QFileDevice::Permissions());
#endif
        QCOMPARE(team_password::find(team), std::optional<QString>(QStringLiteral("Db-Pw-1")));
        TeamListAddress other = team;
        other.database = QStringLiteral("another");
        QCOMPARE(team_password::find(other), std::nullopt);
        team_password::forget(team);
        QCOMPARE(team_password::find(team), std::nullopt);
    }

#ifndef Q_OS_WIN
    // Against a real Secret Service: gnome-keyring, unlocked with a test
    // password, on a private D-Bus of this test's own (no service files:
    // nothing else starts on it).
    void the_key_is_kept_in_the_secret_service()
    {
        const bool required = qEnvironmentVariableIntValue("RSM_REQUIRE_SECRET_SERVICE") == 1;
        QString missing;
        if (!key_protection::has_secret_service_support())
            missing = QStringLiteral("built without libsecret (libsecret-1-dev)");
        for (const char *tool : {"dbus-daemon", "gnome-keyring-daemon"}) {
            if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
                missing = QStringLiteral("%1 is missing: install dbus gnome-keyring").arg(QLatin1String(tool));
        }
        if (!missing.isEmpty() && required)
            QFAIL(qPrintable(missing));
        if (!missing.isEmpty())
            QSKIP(qPrintable(missing));

        QTemporaryDir dir;
        QFile config(dir.filePath("bus.conf"));
        QVERIFY(config.open(QIODevice::WriteOnly));
        config.write("<busconfig><type>session</type><listen>unix:dir=" + dir.path().toLocal8Bit()
                     + "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                       "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/>"
                       "</policy></busconfig>\n");
        config.close();
        QProcess bus;
        bus.start(QStringLiteral("dbus-daemon"), {"--nofork", "--print-address=1", "--config-file=" + config.fileName()});
        QVERIFY(bus.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(bus.canReadLine(), 10000);
        const QByteArray address = bus.readLine().trimmed();

        QProcess keyring;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DBUS_SESSION_BUS_ADDRESS", QString::fromLocal8Bit(address));
        env.insert("HOME", dir.path());
        env.insert("XDG_DATA_HOME", dir.filePath("data"));
        env.insert("XDG_RUNTIME_DIR", dir.path());
        keyring.setProcessEnvironment(env);
        keyring.start(QStringLiteral("gnome-keyring-daemon"), {"--foreground", "--unlock", "--components=secrets"});
        QVERIFY(keyring.waitForStarted());
        keyring.write("test-keyring-password");
        keyring.closeWriteChannel();

        qputenv("DBUS_SESSION_BUS_ADDRESS", address);
        QTRY_VERIFY_WITH_TIMEOUT(key_protection::look_up_in_secret_service().service, 15000);
        qunsetenv(kSecretEnvVar);
        QCoreApplication::setApplicationName(QStringLiteral("secret-test-service"));

        // An older version's plain key is moved in and removed from the file.
        QSettings().setValue(QLatin1String(kSecretSettingsKey), QStringLiteral("OlderPlainKey123456"));
        QSettings().sync();
        const SecretSource moved = resolve_enc_secret();
        QCOMPARE(moved.origin, QStringLiteral("moved"));
        QCOMPARE(moved.key, QByteArray("OlderPlainKey123456"));
        QCOMPARE(moved.note, QString()); // kept by the system: nothing to say
        QVERIFY(!QSettings().contains(QLatin1String(kSecretSettingsKey)));
        QFile file(QSettings().fileName());
        QVERIFY(!file.open(QIODevice::ReadOnly) || !file.readAll().contains("OlderPlainKey"));
        QCOMPARE(key_protection::look_up_in_secret_service().key, QByteArray("OlderPlainKey123456"));
        const SecretSource again = resolve_enc_secret();
        QCOMPARE(again.origin, QStringLiteral("secret service"));
        QCOMPARE(again.key, moved.key);

        // A team list's database password goes there too, under a name of
        // its own, and never into the file.
        TeamListAddress team;
        team.user = QStringLiteral("ops");
        team.host = QStringLiteral("127.0.0.1");
        team.database = QStringLiteral("servers");
        QString error;
        QCOMPARE(team_password::keep(team, QStringLiteral("Db-Pw-2"), &error), std::optional<QString>(QStringLiteral("密钥服务")));
        QCOMPARE(team_password::find(team), std::optional<QString>(QStringLiteral("Db-Pw-2")));
        QCOMPARE(key_protection::look_up_in_secret_service().key, QByteArray("OlderPlainKey123456"));
        QFile settings(QSettings().fileName());
        QVERIFY(!settings.open(QIODevice::ReadOnly) || !settings.readAll().contains("Db-Pw-2"));
        team_password::forget(team);
        QCOMPARE(team_password::find(team), std::nullopt);

        // A member's own login for a team's personal credential: there too.
        const PersonalLogins personal(QByteArrayLiteral("TestSecretKey123456"));
        const PersonalLogins::Login mine{QStringLiteral("CORP\\me"), QStringLiteral("Personal-Pw-3")};
        QCOMPARE(personal.keep(team.short_text(), QStringLiteral("c1"), mine, &error), std::optional<QString>(QStringLiteral("密钥服务")));
        QCOMPARE(personal.find(team.short_text(), QStringLiteral("c1")), std::optional(mine));
        QCOMPARE(personal.find(team.short_text(), QStringLiteral("c2")), std::nullopt);
        QFile after(QSettings().fileName());
        QVERIFY(!after.open(QIODevice::ReadOnly) || !after.readAll().contains("Personal-Pw-3"));
        personal.forget(team.short_text(), QStringLiteral("c1"));
        QCOMPARE(personal.find(team.short_text(), QStringLiteral("c1")), std::nullopt);

        // The key a new team key replaces: kept by the service, never in a
        // file, and gone when forgotten.
        OldKey old_key;
        QCOMPARE(keep_old_enc_secret(QByteArrayLiteral("ReplacedTeamKey1234"), &old_key), QString());
        QVERIFY(old_key.in_system);
        QCOMPARE(old_key.file, QString());
        QCOMPARE(key_protection::look_up_in_secret_service("previous-list-password-key").key,
                 QByteArray("ReplacedTeamKey1234"));
        QCOMPARE(key_protection::look_up_in_secret_service().key, QByteArray("OlderPlainKey123456"));
        forget_old_enc_secret(old_key);
        QCOMPARE(key_protection::look_up_in_secret_service("previous-list-password-key").key, std::nullopt);

        // Remmina's own item for a profile, found by the profile's path.
        if (!QStandardPaths::findExecutable(QStringLiteral("secret-tool")).isEmpty() || required) {
            QProcess store;
            store.start(QStringLiteral("secret-tool"), {"store", "--label=Remmina", "filename", "/home/me/.local/share/remmina/a.remmina",
                                                        "key", "password"});
            QVERIFY(store.waitForStarted());
            store.write("Remmina-Keyring-Pw");
            store.closeWriteChannel();
            QVERIFY(store.waitForFinished() && store.exitCode() == 0);
            QCOMPARE(key_protection::look_up_remmina_password(QStringLiteral("/home/me/.local/share/remmina/a.remmina")),
                     std::optional<QString>(QStringLiteral("Remmina-Keyring-Pw")));
            QCOMPARE(key_protection::look_up_remmina_password(QStringLiteral("/home/me/.local/share/remmina/b.remmina")), std::nullopt);
        }

        // Without any, a new key is made there.
        QVERIFY(key_protection::remove_from_secret_service());
        const SecretSource made = resolve_enc_secret();
        QCOMPARE(made.origin, QStringLiteral("generated"));
        QCOMPARE(key_protection::look_up_in_secret_service().key, made.key);
        QVERIFY(!QSettings().contains(QLatin1String(kSecretSettingsKey)));

        // A locked keyring would have to ask first: it is not asked (a start
        // never waits on a prompt); the file keeps a key and says so, and a
        // later start with the keyring open moves it in.
        QVERIFY(key_protection::remove_from_secret_service());
        QCOMPARE(QProcess::execute(QStringLiteral("dbus-send"),
                                   {"--session", "--print-reply", "--dest=org.freedesktop.secrets", "/org/freedesktop/secrets",
                                    "org.freedesktop.Secret.Service.Lock",
                                    "array:objpath:/org/freedesktop/secrets/collection/login"}),
                 0);
        const SecretSource locked = resolve_enc_secret();
        QCOMPARE(locked.origin, QStringLiteral("generated"));
        QVERIFY2(locked.note.contains(QSettings().fileName()), qPrintable(locked.note));
        QCOMPARE(QSettings().value(QLatin1String(kSecretSettingsKey)).toString().toLatin1(), locked.key);

        keyring.terminate();
        bus.terminate();
        QVERIFY(keyring.waitForFinished() && bus.waitForFinished());
    }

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
