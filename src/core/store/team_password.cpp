/*
 * Finds, keeps and deletes one database password per team list, with one implementation for
 * Windows and another for other platforms, chosen at compile time. Each entry is named from the
 * address's short_text(), so the functions of one platform must build that name alike or a kept
 * password is not found again. Off Windows there are two places, the Secret Service and a settings
 * key: find asks the service first, keep falls back to the settings, and forget clears both.
 */
#include "core/store/team_password.h"

#include "core/store/key_protection.h"
#include "core/store/owner_only_setting.h"
#include "core/process/generic_credential.h"

#include <QSettings>

namespace team_password {

#ifdef Q_OS_WIN

namespace {

QString target(const TeamListAddress &address)
{
    return QStringLiteral("remote-server-manager/team-list/") + address.short_text();
}

} // namespace

std::optional<QString> find(const TeamListAddress &address)
{
    const std::optional<generic_credential::Entry> found = generic_credential::read(target(address));
    return found ? std::optional(found->secret) : std::nullopt;
}

std::optional<QString> keep(const TeamListAddress &address, const QString &password, QString *error)
{
    *error = generic_credential::write(target(address), address.user, password);
    if (error->isEmpty())
        return QStringLiteral("Windows 凭据管理器");
    return std::nullopt;
}

void forget(const TeamListAddress &address)
{
    generic_credential::remove(target(address));
}

#else

namespace {

QByteArray purpose(const TeamListAddress &address)
{
    return "team-list-password:" + address.short_text().toUtf8();
}

// The fallback's key: the address in hex, as settings keys take no '/' or '@'.
QString setting(const TeamListAddress &address)
{
    // The address a@b gives the key ending in 614062: two hex digits for each UTF-8 byte.
    return QStringLiteral("team_list_passwords/") + QString::fromLatin1(address.short_text().toUtf8().toHex());
}

} // namespace

std::optional<QString> find(const TeamListAddress &address)
{
    const key_protection::Lookup found = key_protection::look_up_in_secret_service(purpose(address));
    if (found.key)
        return QString::fromUtf8(*found.key);
    // Reached also when the service answers but has no entry, so a password kept in the settings
    // is still found. isValid() tells a missing key from an empty password.
    const QVariant plain = QSettings().value(setting(address));
    if (plain.isValid())
        return plain.toString();
    return std::nullopt;
}

std::optional<QString> keep(const TeamListAddress &address, const QString &password, QString *error)
{
    if (key_protection::look_up_in_secret_service(purpose(address)).service
        && key_protection::store_in_secret_service(password.toUtf8(), error, purpose(address),
                                                   QStringLiteral("远程批量管理：团队列表 %1 的数据库密码")
                                                       .arg(address.short_text()))) {
        // An older value left here would be returned by find whenever the service gives no answer.
        QSettings().remove(setting(address));
        return QStringLiteral("密钥服务");
    }
    // No Secret Service: the owner-only settings file, closed before the
    // password goes in.
    QSettings settings;
    if (!set_owner_only(settings, setting(address), password)) {
        *error = QStringLiteral("无法写入 %1").arg(settings.fileName());
        return std::nullopt;
    }
    return QStringLiteral("仅本用户可读的设置文件 %1").arg(settings.fileName());
}

void forget(const TeamListAddress &address)
{
    key_protection::remove_from_secret_service(purpose(address));
    QSettings().remove(setting(address));
}

#endif

} // namespace team_password
