#include "core/store/secret_setting.h"

#include "core/store/config_file.h"
#include "core/store/key_protection.h"
#include "core/store/owner_only_setting.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QRandomGenerator>
#include <QSettings>
#include <QStandardPaths>

QByteArray generate_secret(int length)
{
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    constexpr quint32 alphabet_size = sizeof(alphabet) - 1;
    QByteArray key(length, Qt::Uninitialized);
    QRandomGenerator *rng = QRandomGenerator::system(); // the OS's cryptographic source
    for (char &c : key)
        c = alphabet[rng->bounded(alphabet_size)];
    return key;
}

namespace {

// The plain setting, where older versions kept the key, and where Linux
// keeps it when no Secret Service answers. The key unlocks every stored
// password: the file is never readable by other users, not even for a
// moment. A settings file that exists already is closed to them before the
// key goes in; a new one is made closed.
QString store_plain(QSettings &settings, const QByteArray &key)
{
    if (!set_owner_only(settings, QLatin1String(kSecretSettingsKey), QString::fromUtf8(key)))
        return QStringLiteral("无法保存密码密钥到 %1，本次保存的密码下次启动将无法读取").arg(settings.fileName());
    return {};
}

QByteArray plain_setting(const QSettings &settings)
{
    return settings.value(QLatin1String(kSecretSettingsKey)).toString().toUtf8();
}

#ifdef Q_OS_WIN

QString keep_protected(QSettings &settings, const QByteArray &key)
{
    QString error;
    const std::optional<QByteArray> sealed = key_protection::protect(key, &error);
    if (!sealed)
        return QStringLiteral("无法用 Windows 数据保护 (DPAPI) 保存密码密钥（%1）").arg(error);
    settings.setValue(QLatin1String(kProtectedSecretSettingsKey), QString::fromLatin1(sealed->toBase64()));
    settings.sync();
    if (settings.status() != QSettings::NoError)
        return QStringLiteral("无法保存密码密钥到注册表，本次保存的密码下次启动将无法读取");
    return {};
}

SecretSource resolve_kept()
{
    QSettings settings;
    const QString sealed = settings.value(QLatin1String(kProtectedSecretSettingsKey)).toString();
    if (!sealed.isEmpty()) {
        QString error;
        if (std::optional<QByteArray> key = key_protection::unprotect(QByteArray::fromBase64(sealed.toLatin1()), &error))
            return {*key, QStringLiteral("protected"), {}};
        // Sealed under another logon (a copied profile): a new key would
        // hide the old passwords for good, so none is made; the list says
        // that its passwords are under another key.
        return {generate_secret(), QStringLiteral("generated"),
                QStringLiteral("无法读取受保护的密码密钥（%1）；本次使用临时密钥，不会保存").arg(error)};
    }
    if (const QByteArray plain = plain_setting(settings); !plain.isEmpty()) {
        SecretSource moved{plain, QStringLiteral("moved"), keep_protected(settings, plain)};
        if (moved.warning.isEmpty())
            settings.remove(QLatin1String(kSecretSettingsKey));
        return moved;
    }
    SecretSource made{generate_secret(), QStringLiteral("generated"), {}};
    made.warning = keep_protected(settings, made.key);
    return made;
}

QString keep_given(QSettings &settings, const QByteArray &key, QString *where)
{
    const QString error = keep_protected(settings, key);
    if (error.isEmpty()) {
        settings.remove(QLatin1String(kSecretSettingsKey));
        *where = QStringLiteral("Windows 数据保护 (DPAPI) 下，仅本 Windows 用户可读");
    }
    return error;
}

std::optional<QByteArray> kept_key()
{
    QSettings settings;
    const QString sealed = settings.value(QLatin1String(kProtectedSecretSettingsKey)).toString();
    if (!sealed.isEmpty()) {
        QString error;
        return key_protection::unprotect(QByteArray::fromBase64(sealed.toLatin1()), &error);
    }
    const QByteArray plain = plain_setting(settings);
    return plain.isEmpty() ? std::nullopt : std::optional<QByteArray>(plain);
}

#else

SecretSource resolve_kept()
{
    QSettings settings;
    const key_protection::Lookup found = key_protection::look_up_in_secret_service();
    if (found.key && !found.key->isEmpty())
        return {*found.key, QStringLiteral("secret service"), {}};
    const QByteArray plain = plain_setting(settings);
    if (found.service) {
        // Moved in, or made there; the plain setting goes once the service has it.
        SecretSource kept{plain.isEmpty() ? generate_secret() : plain,
                          plain.isEmpty() ? QStringLiteral("generated") : QStringLiteral("moved"), {}};
        QString error;
        if (key_protection::store_in_secret_service(kept.key, &error)) {
            if (!plain.isEmpty()) {
                settings.remove(QLatin1String(kSecretSettingsKey));
                settings.sync();
            }
            return kept;
        }
        if (!plain.isEmpty())
            return {plain, QStringLiteral("settings"), {},
                    QStringLiteral("密钥服务未能保存密码密钥（%1），密钥仍在 %2").arg(error, settings.fileName())};
    }
    const QString where = key_protection::has_secret_service_support()
                              ? QStringLiteral("没有可用的密钥服务，密码密钥保存在 %1（仅本用户可读）").arg(settings.fileName())
                              : QStringLiteral("本程序编译时未带密钥服务支持，密码密钥保存在 %1（仅本用户可读）").arg(settings.fileName());
    if (!plain.isEmpty())
        return {plain, QStringLiteral("settings"), {}, where};
    SecretSource made{generate_secret(), QStringLiteral("generated"), {}, where};
    made.warning = store_plain(settings, made.key);
    return made;
}

QString keep_given(QSettings &settings, const QByteArray &key, QString *where)
{
    QString error;
    if (key_protection::store_in_secret_service(key, &error)) {
        settings.remove(QLatin1String(kSecretSettingsKey));
        *where = QStringLiteral("系统的密钥服务 (Secret Service) 中");
        return {};
    }
    const QString failed = store_plain(settings, key);
    if (failed.isEmpty())
        *where = QStringLiteral("设置文件 %1 中（仅本用户可读）").arg(QDir::toNativeSeparators(settings.fileName()));
    return failed;
}

std::optional<QByteArray> kept_key()
{
    const key_protection::Lookup found = key_protection::look_up_in_secret_service();
    if (found.key && !found.key->isEmpty())
        return found.key;
    QSettings settings;
    const QByteArray plain = plain_setting(settings);
    return plain.isEmpty() ? std::nullopt : std::optional<QByteArray>(plain);
}

#endif

} // namespace

SecretSource resolve_enc_secret()
{
    const QByteArray from_env = qgetenv(kSecretEnvVar);
    if (!from_env.isEmpty())
        return {from_env, QStringLiteral("environment"), {}};
    return resolve_kept();
}

QString back_up_enc_secret(const QByteArray &key, QString *path)
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QDir().mkpath(folder);
    // A name of its own: two replacements within a second keep both old keys.
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    *path = QDir(folder).filePath(QStringLiteral("password-key-backup-%1.txt").arg(stamp));
    for (int n = 2; QFileInfo::exists(*path); ++n)
        *path = QDir(folder).filePath(QStringLiteral("password-key-backup-%1-%2.txt").arg(stamp).arg(n));
    return write_file_atomically(*path, key + '\n');
}

namespace {

constexpr char kOldKeyPurpose[] = "previous-list-password-key";

// The system's keeping of the old key; false where there is none.
bool keep_old_in_system(const QByteArray &key, QString *where)
{
#ifdef Q_OS_WIN
    QString error;
    const std::optional<QByteArray> sealed = key_protection::protect(key, &error);
    if (!sealed)
        return false;
    QSettings settings;
    settings.setValue(QLatin1String(kOldSecretSettingsKey), QString::fromLatin1(sealed->toBase64()));
    settings.sync();
    *where = QStringLiteral("Windows 数据保护 (DPAPI) 下的注册表值 %1").arg(QLatin1String(kOldSecretSettingsKey));
    return settings.status() == QSettings::NoError;
#else
    QString error;
    if (!key_protection::look_up_in_secret_service(kOldKeyPurpose).service
        || !key_protection::store_in_secret_service(key, &error, kOldKeyPurpose,
                                                    QStringLiteral("远程批量管理：更换前的密码密钥")))
        return false;
    *where = QStringLiteral("系统的密钥服务 (Secret Service) 中");
    return true;
#endif
}

} // namespace

QString keep_old_enc_secret(const QByteArray &key, OldKey *kept)
{
    *kept = {};
    if (keep_old_in_system(key, &kept->where)) {
        kept->in_system = true;
        return {};
    }
    const QString error = back_up_enc_secret(key, &kept->file);
    kept->where = QStringLiteral("%1（仅本用户可读）").arg(QDir::toNativeSeparators(kept->file));
    return error;
}

void forget_old_enc_secret(const OldKey &kept)
{
    if (!kept.file.isEmpty())
        QFile::remove(kept.file);
    if (!kept.in_system)
        return;
#ifdef Q_OS_WIN
    QSettings().remove(QLatin1String(kOldSecretSettingsKey));
#else
    key_protection::remove_from_secret_service(kOldKeyPurpose);
#endif
}

QString keep_enc_secret(const QByteArray &key, QString *where)
{
    QSettings settings;
    QString kept_in;
    const QString error = keep_given(settings, key, &kept_in);
    if (where)
        *where = kept_in;
    return error;
}

SecretSource enc_secret_or(const std::optional<QByteArray> &given)
{
    if (given && !given->isEmpty())
        return SecretSource{*given, QStringLiteral("given"), {}};
    return resolve_enc_secret();
}

std::optional<QByteArray> kept_enc_secret()
{
    return kept_key();
}
