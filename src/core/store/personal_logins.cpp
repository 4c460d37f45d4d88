#include "core/store/personal_logins.h"

#include "core/store/key_protection.h"
#include "core/store/owner_only_setting.h"
#include "core/process/generic_credential.h"
#include "core/store/team_cipher.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>

#include <memory>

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

QString places_setting_of(const QString &name)
{
    return QStringLiteral("personal_credential_places/") + QString::fromLatin1(name.toUtf8().toHex());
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
    if (!set_owner_only(*settings, setting_of(name), QString(QString::fromLatin1(salt.toBase64()) + u'|' + sealed))) {
        *error = QStringLiteral("无法写入 %1").arg(settings->fileName());
        return std::nullopt;
    }
    return QStringLiteral("仅本用户可读的设置文件 %1（已加密）").arg(settings->fileName());
}

#ifdef Q_OS_WIN

QString target(const QString &name)
{
    return QStringLiteral("remote-server-manager/personal-credential/") + name;
}

std::optional<PersonalLogins::Login> find_in_system(const QString &name)
{
    const std::optional<generic_credential::Entry> found = generic_credential::read(target(name));
    return found ? std::optional(PersonalLogins::Login{found->user, found->secret}) : std::nullopt;
}

std::optional<QString> keep_in_system(const QString &name, const PersonalLogins::Login &login, QString *error)
{
    *error = generic_credential::write(target(name), login.account, login.password);
    if (error->isEmpty())
        return QStringLiteral("Windows 凭据管理器");
    return std::nullopt;
}

void forget_in_system(const QString &name)
{
    generic_credential::remove(target(name));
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
    const std::unique_ptr<QSettings> settings = settings_at(settings_file_);
    settings->remove(setting_of(name));
    settings->remove(places_setting_of(name));
}

int PersonalLogins::reseal_under(const QByteArray &new_key) const
{
    const std::unique_ptr<QSettings> settings = settings_at(settings_file_);
    settings->beginGroup(QStringLiteral("personal_credentials"));
    const QStringList keys = settings->childKeys();
    settings->endGroup();
    int failed = 0;
    for (const QString &hex : keys) {
        const QString name = QString::fromUtf8(QByteArray::fromHex(hex.toLatin1()));
        const QString setting = setting_of(name);
        const std::optional<Login> login = open_setting(settings->value(setting).toString(), key_, name);
        if (!login) {
            ++failed;
            continue;
        }
        QString error;
        if (!keep_in_settings(settings_file_, name, new_key, *login, &error))
            ++failed;
    }
    return failed;
}

bool PersonalLogins::knows_place(const QString &list, const QString &credential, const QString &place) const
{
    return settings_at(settings_file_)->value(places_setting_of(name_of(list, credential))).toStringList().contains(place);
}

void PersonalLogins::add_place(const QString &list, const QString &credential, const QString &place) const
{
    const std::unique_ptr<QSettings> settings = settings_at(settings_file_);
    const QString key = places_setting_of(name_of(list, credential));
    QStringList places = settings->value(key).toStringList();
    if (places.contains(place))
        return;
    places.append(place);
    settings->setValue(key, places);
}
