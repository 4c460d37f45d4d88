#include "core/store/personal_logins.h"

#include "core/store/key_protection.h"
#include "core/store/team_cipher.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>

#include <memory>

#ifdef Q_OS_WIN
#include <windows.h>
#include <wincred.h>
#else
#include <sys/stat.h>
#endif

namespace {

QString name_of(const QString &list, const QString &credential)
{
    return list + u'/' + credential;
}

QByteArray login_bytes(const PersonalLogins::Login &login)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("account"), login.account}, {QStringLiteral("password"), login.password}})
        .toJson(QJsonDocument::Compact);
}

std::optional<PersonalLogins::Login> login_of(const QByteArray &bytes)
{
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject o = document.object();
    return PersonalLogins::Login{o.value(QLatin1String("account")).toString(), o.value(QLatin1String("password")).toString()};
}

std::unique_ptr<QSettings> settings_at(const QString &file)
{
    return file.isEmpty() ? std::make_unique<QSettings>() : std::make_unique<QSettings>(file, QSettings::IniFormat);
}

// Settings keys take no '/' or '@': the name in hex.
QString setting_of(const QString &name)
{
    return QStringLiteral("personal_credentials/") + QString::fromLatin1(name.toUtf8().toHex());
}

TeamCipher::Binding binding_of(const QString &name)
{
    return {QStringLiteral("personal:") + name, {}, {}, {}};
}

// The fallback's value: the salt, then the sealed login, so that each value
// has a key of its own and one moved to another name does not open.
std::optional<PersonalLogins::Login> open_setting(const QString &value, const QByteArray &key, const QString &name)
{
    const qsizetype bar = value.indexOf(u'|');
    if (bar < 0)
        return std::nullopt;
    const TeamCipher cipher(key, QByteArray::fromBase64(value.left(bar).toLatin1()));
    const std::optional<QString> opened = cipher.open(QStringView(value).mid(bar + 1), binding_of(name));
    return opened ? login_of(opened->toUtf8()) : std::nullopt;
}

std::optional<QString> keep_in_settings(const QString &file, const QString &name, const QByteArray &key,
                                        const PersonalLogins::Login &login, QString *error)
{
    const QByteArray salt = TeamCipher::random_salt();
    const TeamCipher cipher(key, salt);
    const QString sealed = cipher.valid() ? cipher.seal(QString::fromUtf8(login_bytes(login)), binding_of(name)) : QString();
    if (sealed.isEmpty()) {
        *error = QStringLiteral("无法加密这个账号的密码");
        return std::nullopt;
    }
    const std::unique_ptr<QSettings> settings = settings_at(file);
#ifndef Q_OS_WIN // the file is its owner's alone, made so and kept so
    if (QFile::exists(settings->fileName()))
        QFile::setPermissions(settings->fileName(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const mode_t old = ::umask(077);
#endif
    settings->setValue(setting_of(name), QString(QString::fromLatin1(salt.toBase64()) + u'|' + sealed));
    settings->sync();
#ifndef Q_OS_WIN
    ::umask(old);
#endif
    if (settings->status() != QSettings::NoError) {
        *error = QStringLiteral("无法写入 %1").arg(settings->fileName());
        return std::nullopt;
    }
    return QStringLiteral("仅本用户可读的设置文件 %1（已加密）").arg(settings->fileName());
}

#ifdef Q_OS_WIN

std::wstring target(const QString &name)
{
    return QString(QStringLiteral("remote-server-manager/personal-credential/") + name).toStdWString();
}

std::optional<PersonalLogins::Login> find_in_system(const QString &name)
{
    PCREDENTIALW found = nullptr;
    if (!CredReadW(target(name).c_str(), CRED_TYPE_GENERIC, 0, &found))
        return std::nullopt;
    PersonalLogins::Login login{
        QString::fromWCharArray(found->UserName ? found->UserName : L""),
        QString::fromUtf16(reinterpret_cast<const char16_t *>(found->CredentialBlob), qsizetype(found->CredentialBlobSize / 2))};
    CredFree(found);
    return login;
}

std::optional<QString> keep_in_system(const QString &name, const PersonalLogins::Login &login, QString *error)
{
    std::wstring target_name = target(name);
    std::wstring user = login.account.toStdWString();
    CREDENTIALW credential{};
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = target_name.data();
    credential.UserName = user.data();
    credential.CredentialBlobSize = DWORD(login.password.size() * 2);
    credential.CredentialBlob = reinterpret_cast<LPBYTE>(const_cast<QChar *>(login.password.constData()));
    credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
    if (CredWriteW(&credential, 0))
        return QStringLiteral("Windows 凭据管理器");
    *error = QStringLiteral("Windows 凭据管理器拒绝保存（错误 %1）").arg(GetLastError());
    return std::nullopt;
}

void forget_in_system(const QString &name)
{
    CredDeleteW(target(name).c_str(), CRED_TYPE_GENERIC, 0);
}

#else

QByteArray purpose(const QString &name)
{
    return "personal-credential:" + name.toUtf8();
}

std::optional<PersonalLogins::Login> find_in_system(const QString &name)
{
    const key_protection::Lookup found = key_protection::look_up_in_secret_service(purpose(name));
    return found.key ? login_of(*found.key) : std::nullopt;
}

std::optional<QString> keep_in_system(const QString &name, const PersonalLogins::Login &login, QString *error)
{
    if (!key_protection::look_up_in_secret_service(purpose(name)).service)
        return std::nullopt;
    if (!key_protection::store_in_secret_service(login_bytes(login), error, purpose(name),
                                                 QStringLiteral("远程批量管理：个人凭据 %1").arg(name)))
        return std::nullopt;
    return QStringLiteral("密钥服务");
}

void forget_in_system(const QString &name)
{
    key_protection::remove_from_secret_service(purpose(name));
}

#endif

} // namespace

PersonalLogins::PersonalLogins(QByteArray key, QString settings_file, bool system_store)
    : key_(std::move(key)), settings_file_(std::move(settings_file)), system_store_(system_store)
{
}

std::optional<PersonalLogins::Login> PersonalLogins::find(const QString &list, const QString &credential) const
{
    const QString name = name_of(list, credential);
    if (system_store_) {
        if (std::optional<Login> found = find_in_system(name))
            return found;
    }
    const QVariant value = settings_at(settings_file_)->value(setting_of(name));
    return value.isValid() ? open_setting(value.toString(), key_, name) : std::nullopt;
}

std::optional<QString> PersonalLogins::keep(const QString &list, const QString &credential, const Login &login,
                                            QString *error) const
{
    const QString name = name_of(list, credential);
    if (system_store_) {
        QString refused;
        if (std::optional<QString> where = keep_in_system(name, login, &refused)) {
            settings_at(settings_file_)->remove(setting_of(name));
            return where;
        }
#ifdef Q_OS_WIN
        *error = refused;
        return std::nullopt;
#endif
    }
    return keep_in_settings(settings_file_, name, key_, login, error);
}

void PersonalLogins::forget(const QString &list, const QString &credential) const
{
    const QString name = name_of(list, credential);
    if (system_store_)
        forget_in_system(name);
    settings_at(settings_file_)->remove(setting_of(name));
}
