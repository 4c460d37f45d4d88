#include "core/store/secret_setting.h"

#include <QFile>
#include <QRandomGenerator>
#include <QSettings>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

namespace {

// While it lives, the files and folders this process makes are its owner's
// alone from the moment they exist. Windows keeps the key in the registry.
class OwnerOnlyFiles final
{
public:
#ifdef Q_OS_UNIX
    OwnerOnlyFiles() : old_(::umask(077)) {}
    ~OwnerOnlyFiles() { ::umask(old_); }

private:
    mode_t old_;
#endif
};

} // namespace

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

SecretSource resolve_enc_secret()
{
    const QByteArray from_env = qgetenv(kSecretEnvVar);
    if (!from_env.isEmpty())
        return {from_env, QStringLiteral("environment"), {}};

    QSettings settings;
    const QByteArray stored = settings.value(QLatin1String(kSecretSettingsKey)).toString().toUtf8();
    if (!stored.isEmpty())
        return {stored, QStringLiteral("settings"), {}};

    // The key unlocks every stored password: it is never readable by other
    // users, not even for a moment. A settings file that exists already is
    // closed to them before the key goes in; a new one is made closed.
    SecretSource made{generate_secret(), QStringLiteral("generated"), {}};
    if (QFile::exists(settings.fileName())) // a file, not the Windows registry
        QFile::setPermissions(settings.fileName(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    {
        const OwnerOnlyFiles owner_only;
        settings.setValue(QLatin1String(kSecretSettingsKey), QString::fromLatin1(made.key));
        settings.sync();
    }
    if (settings.status() != QSettings::NoError) {
        made.warning = QStringLiteral("无法保存密码密钥到 %1，本次保存的密码下次启动将无法读取")
                           .arg(settings.fileName());
    }
    return made;
}

SecretSource enc_secret_or(const std::optional<QByteArray> &given)
{
    if (given && !given->isEmpty())
        return SecretSource{*given, QStringLiteral("given"), {}};
    return resolve_enc_secret();
}
